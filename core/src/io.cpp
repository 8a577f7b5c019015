/*
 * Reads a whole file into a string, writes a whole buffer to a descriptor, and checks how deeply
 * JSON text nests. Failures come back as errno values. The functions share no state, and each may
 * be called on its own.
 */
#include "tarnwick/io.hpp"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

// A path with an embedded NUL would be cut short by c_str(), so it fails with EINVAL instead of
// opening some other file.
std::expected<std::string, int> read_whole_file(const std::string &path) {
    if (path.find('\0') != std::string::npos) {
        return std::unexpected(EINVAL);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(errno);
    }
    std::string content;
    struct stat info {};
    // The size from fstat only reserves capacity. Reading goes on until read returns 0, so a file
    // that reports size 0 or grows meanwhile is still read fully.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        content.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            content.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            const int err = errno;
            ::close(fd);
            return std::unexpected(err);
        }
    }
    ::close(fd);
    return content;
}

// Returns 0 once every byte is written, otherwise the errno. On EAGAIN it waits in poll with no
// timeout, so a nonblocking descriptor blocks here.
int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        // A write of zero bytes is reported as EIO, so a failure never returns 0.
        if (n == 0) {
            errno = EIO;
        }
        return errno;
    }
    return 0;
}

// Counts `[` and `{` outside strings rather than parsing; closers at depth 0 are ignored. With
// max_depth 1, "[[1]]" reaches depth 2 and returns false.
bool json_text_within(std::string_view text, std::size_t max_depth) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        return false;
    }
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

} // namespace tarnwick
