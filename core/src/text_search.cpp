#include "text_search.hpp"

#include <vector>

namespace tarnwick {

// Knuth-Morris-Pratt: every byte of the haystack is compared a bounded number
// of times, whatever the needle.
std::size_t find_long_needle(std::string_view haystack, std::string_view needle) {
    std::vector<std::size_t> border(needle.size(), 0);
    for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
        while (k > 0 && needle[i] != needle[k]) {
            k = border[k - 1];
        }
        if (needle[i] == needle[k]) {
            ++k;
        }
        border[i] = k;
    }
    for (std::size_t i = 0, k = 0; i < haystack.size(); ++i) {
        while (k > 0 && haystack[i] != needle[k]) {
            k = border[k - 1];
        }
        if (haystack[i] == needle[k]) {
            ++k;
        }
        if (k == needle.size()) {
            return i + 1 - needle.size();
        }
    }
    return std::string_view::npos;
}

bool star_glob_match(std::string_view pattern, std::string_view text) {
    const std::size_t first_star = pattern.find('*');
    if (first_star == std::string_view::npos) {
        return pattern == text;
    }
    const std::size_t last_star = pattern.rfind('*');
    const std::string_view head = pattern.substr(0, first_star);
    const std::string_view tail = pattern.substr(last_star + 1);
    if (!text.starts_with(head)) {
        return false;
    }
    std::string_view rest = text.substr(head.size());
    // The tail is cut off first, so head, pieces and tail never share bytes
    // ("a*a" does not match "a").
    if (!rest.ends_with(tail)) {
        return false;
    }
    rest.remove_suffix(tail.size());
    // Each piece between stars is taken at its first occurrence after the
    // previous one: the earliest end leaves the most room for the rest.
    for (std::size_t pos = first_star + 1; pos < last_star;) {
        const std::size_t next = pattern.find('*', pos);
        const std::string_view piece = pattern.substr(pos, next - pos);
        if (!piece.empty()) {
            const std::size_t at = find_linear(rest, piece);
            if (at == std::string_view::npos) {
                return false;
            }
            rest.remove_prefix(at + piece.size());
        }
        pos = next + 1;
    }
    return true;
}

} // namespace tarnwick
