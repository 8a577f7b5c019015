// Substring search and glob matching for texts that come from outside
// (commands, rules files, protected paths): the quadratic worst case of a
// naive search is not acceptable there.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarnwick {

// Up to this length the library's search, at most this many comparisons per
// byte of the haystack, is linear too and needs no table.
inline constexpr std::size_t short_needle = 16;

// find_linear for needles longer than `short_needle`.
std::size_t find_long_needle(std::string_view haystack, std::string_view needle);

// Leftmost occurrence of `needle` in `haystack`, or npos; an empty needle is
// found at 0. Linear in both lengths.
inline std::size_t find_linear(std::string_view haystack, std::string_view needle) {
    return needle.size() <= short_needle ? haystack.find(needle)
                                         : find_long_needle(haystack, needle);
}

// Whether `needle` occurs in `haystack`; linear in both lengths.
inline bool contains(std::string_view haystack, std::string_view needle) {
    return find_linear(haystack, needle) != std::string_view::npos;
}

// Whether `pattern` matches the whole of `text`, where '*' stands for any run
// of bytes (the empty one too) and every other byte for itself; case matters.
// A pattern without '*' matches only the equal text.
bool star_glob_match(std::string_view pattern, std::string_view text);

} // namespace tarnwick
