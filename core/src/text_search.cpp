#include "text_search.hpp"

#include <vector>

namespace tarnwick {

std::size_t find_linear(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) {
        return 0;
    }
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

} // namespace tarnwick
