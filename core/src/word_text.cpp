// Below the stages of the parse: the rules a word's text is read by, shared by
// the tree walk and the re-reading from words.
#include "word_text.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace tarnwick {

// The order of the checks matters. "$((" is tested before "$(" because every "$((" also contains
// "$(". So "$((1+2))" is arithmetic, not command substitution. Backticks win over both.
ExpansionKind expansion_from_text(std::string_view t) {
    if (t.find('`') != std::string_view::npos) {
        return ExpansionKind::command_substitution;
    }
    if (t.find("$((") != std::string_view::npos) {
        return ExpansionKind::arithmetic;
    }
    if (t.find("$(") != std::string_view::npos) {
        return ExpansionKind::command_substitution;
    }
    if (t.find("${") != std::string_view::npos) {
        return ExpansionKind::parameter;
    }
    // A lone "$" has size 1, so it falls through. It reaches none unless a later rule holds.
    if (t.find('$') != std::string_view::npos && t.size() >= 2) {
        return ExpansionKind::parameter;
    }
    // Tilde counts only as the first character, so "a~b" is not a tilde word.
    if (!t.empty() && t.front() == '~') {
        return ExpansionKind::tilde;
    }
    if (t.find_first_of("*?[") != std::string_view::npos) {
        return ExpansionKind::glob;
    }
    // All three characters must appear, in any order or position. So "}{," counts as brace, and
    // "{a}" without a comma does not.
    if (t.find('{') != std::string_view::npos && t.find('}') != std::string_view::npos &&
        t.find(',') != std::string_view::npos) {
        return ExpansionKind::brace;
    }
    return ExpansionKind::none;
}

// Empty text and a lone "+" both fail at the size check.
std::optional<std::uint32_t> parse_fd(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && t[i] == '+') {
        ++i;
    }
    if (i == t.size()) {
        return std::nullopt;
    }
    std::uint64_t v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') {
            return std::nullopt;
        }
        v = v * 10 + static_cast<std::uint64_t>(t[i] - '0');
        // The check runs after each digit, so v never goes past 2^32-1 before the next multiply,
        // and the uint64 cannot wrap. "4294967296" fails on its last digit.
        if (v > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(v);
}

bool is_assignment_word(std::string_view w) {
    std::size_t i = 0;
    // A digit is accepted only after the first character, so "1a=x" stops at i == 0 and is
    // rejected.
    while (i < w.size() &&
           (w[i] == '_' || (w[i] >= 'A' && w[i] <= 'Z') || (w[i] >= 'a' && w[i] <= 'z') ||
            (i > 0 && w[i] >= '0' && w[i] <= '9'))) {
        ++i;
    }
    if (i == 0) {
        return false;
    }
    // The subscript is not examined: everything up to the first ']' is skipped. "a[x]+=1"
    // therefore passes.
    if (i < w.size() && w[i] == '[') {
        const std::size_t close = w.find(']', i);
        if (close == std::string_view::npos) {
            return false;
        }
        i = close + 1;
    }
    if (i < w.size() && w[i] == '+') {
        ++i;
    }
    return i < w.size() && w[i] == '=';
}

} // namespace tarnwick
