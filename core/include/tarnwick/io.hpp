// Whole-file reads, complete writes and the checks made on JSON text before it
// is parsed: what the rules reader and both programs need around their input
// and output.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tarnwick {

// The whole content of the file at `path`, or the errno of the failure. A path
// holding a NUL byte fails with EINVAL: the system would read a shorter one.
std::expected<std::string, int> read_whole_file(const std::string &path);

// Writes all of `text` to `fd`, retrying after interruptions and waiting while
// a non-blocking descriptor is full. 0, or the errno of the failed write (EIO
// when the system wrote nothing without saying why), which errno then holds.
int write_all(int fd, std::string_view text);

// Whether JSON text may go to the parser: it does not begin with a byte order
// mark (which the parser would skip, though it is no JSON white space) and its
// arrays and objects nest at most `max_depth` deep. The depth is counted on the
// text, brackets in strings ignored, so a value too deep is never built; the
// count is exact for valid JSON, and the parser rejects anything else anyway.
bool json_text_within(std::string_view text, std::size_t max_depth);

} // namespace tarnwick
