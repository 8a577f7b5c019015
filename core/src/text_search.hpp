// Substring search for texts that both come from outside (commands, rules
// files, protected paths): the quadratic worst case of a naive search is not
// acceptable there.
#pragma once

#include <string_view>

namespace tarnwick {

// Leftmost occurrence of `needle` in `haystack`, or npos; an empty needle is
// found at 0. Linear in both lengths.
std::size_t find_linear(std::string_view haystack, std::string_view needle);

} // namespace tarnwick
