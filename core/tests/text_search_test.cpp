/*
 * Tests the byte-level search helpers. find_linear must return the leftmost match offset or npos,
 * and contains must agree with it. star_glob_match must treat '*' as the only wildcard, matching
 * any run of bytes including none, with every other byte literal and case-sensitive.
 */
#include "text_search.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarnwick {
namespace {

// Needles on both sides of the length where the search changes method.
TEST(FindLinear, LeftmostOccurrenceOrNpos) {
    const std::string long_needle = "abcabcabcabcabcabd"; // 18 bytes
    // The prefix agrees with long_needle in its first 17 bytes and differs only at the last,
    // forcing a near miss before the run of 'x'. Appending long_needle then puts the only match at
    // offset 1018.
    const std::string near_misses = "abcabcabcabcabcabc" + std::string(1000, 'x');
    const struct {
        std::string haystack;
        std::string needle;
        std::size_t at;
    } cases[] = {
        {"", "", 0},
        {"abc", "", 0},
        {"", "a", std::string::npos},
        {"abc", "abc", 0},
        {"xabcabc", "abc", 1},
        {"ab", "abc", std::string::npos},
        {"aaaaaaaaaaaaaaab", "aaaaaaaaaaaaaaab", 0},    // 16 bytes
        {"aaaaaaaaaaaaaaaab", "aaaaaaaaaaaaaaab", 1},   // found after a near miss
        {"aaaaaaaaaaaaaaaaab", "aaaaaaaaaaaaaaaab", 1}, // 17 bytes
        {"x" + long_needle + long_needle, long_needle, 1},
        {near_misses, long_needle, std::string::npos},
        {near_misses + long_needle, long_needle, near_misses.size()},
        {std::string("a\0b\0c", 5), std::string("\0c", 2), 3},
    };
    // An empty needle is found at offset 0 even in an empty haystack. contains must be true
    // exactly when find_linear returns an offset.
    for (const auto &c : cases) {
        EXPECT_EQ(find_linear(c.haystack, c.needle), c.at)
            << "'" << c.needle << "' in '" << c.haystack.substr(0, 40) << "'";
        EXPECT_EQ(contains(c.haystack, c.needle), c.at != std::string::npos);
    }
}

TEST(FindLinear, HugeRepetitiveInputStaysExact) {
    // Every start agrees with the needle for 5000 bytes before failing on 'b', so comparing each
    // start in full would take about 5e10 steps. The result must still be exact. With a 'b'
    // appended, the only match starts at 9,995,000.
    const std::string haystack(10'000'000, 'a');
    const std::string needle = std::string(5000, 'a') + "b";
    EXPECT_EQ(find_linear(haystack, needle), std::string::npos);
    EXPECT_EQ(find_linear(haystack + "b", needle), haystack.size() - 5000);
}

// '?', brackets and backslash are literal, so "a?c" matches only itself. The backslash pattern
// matches any text that starts with a backslash.
TEST(StarGlobMatch, StarIsTheOnlyWildcard) {
    const struct {
        std::string_view pattern;
        std::string_view text;
        bool matches;
    } cases[] = {
        {"ls", "ls", true},
        {"ls", "ls ", false},
        {"ls", "LS", false},
        {"", "", true},
        {"", "x", false},
        {"*", "", true},
        {"*", "anything at all", true},
        {"**", "x", true},
        {"git *", "git push", true},
        {"git *", "git ", true},
        {"git *", "git", false},
        {"git *", "Git push", false},
        {"*.txt", "notes.txt", true},
        {"*.txt", "notes.txt.bak", false},
        {"a*a", "a", false},
        {"a*a", "aa", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "acb", false},
        {"*ab*b", "abab", true},
        {"*aa*a", "aaa", true},
        {"*aa*a", "aa", false},
        {"*aab*", "aaab", true},
        {"*abab*", "aababa", true},
        {"*abcabd*", "abcabcabd", true},
        {"*abcabd*", "abcabcab", false},
        {"a?c", "abc", false},
        {"a?c", "a?c", true},
        {"[ab]", "a", false},
        {"[ab]*", "[ab]x", true},
        {"\\*", "\\x", true}, // no escape for "*"
    };
    // Cases like "*aa*a" against "aa" need the last literal segment to find bytes left over after
    // the earlier ones. A greedy or misaligned match would accept them wrongly.
    for (const auto &c : cases) {
        EXPECT_EQ(star_glob_match(c.pattern, c.text), c.matches)
            << "'" << c.pattern << "' vs '" << c.text << "'";
    }
}

} // namespace
} // namespace tarnwick
