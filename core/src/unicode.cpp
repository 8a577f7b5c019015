/*
 * Decodes UTF-8 one code point at a time and builds white-space splitting, trimming, validation
 * and an ASCII-oriented lowercase on that decoder. The Alphabetic test pairs an ASCII fast path
 * with a binary search over a sorted range table, which a compile-time check guards. Malformed
 * bytes never stop a scan: decode_utf8 reports them as invalid with a length of at least one, and
 * each caller treats them as ordinary non-space bytes or, in is_valid_utf8, as failure.
 */
#include "tarnwick/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace tarnwick {

namespace {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

constexpr CodePointRange alphabetic_ranges[] = {
#include "unicode_alphabetic_table.inc"
};

// Each range must end at least two below the next one's start, so touching ranges such as [10,20]
// and [21,30] fail too and must be merged into one; that keeps is_alphabetic's single-range lookup
// exact.
constexpr bool ranges_sorted() {
    for (std::size_t i = 1; i < std::size(alphabetic_ranges); ++i) {
        if (alphabetic_ranges[i - 1].last + 1 >= alphabetic_ranges[i].first) {
            return false;
        }
    }
    return true;
}
static_assert(ranges_sorted(), "the Alphabetic table must be sorted, merged and disjoint");

bool is_continuation(unsigned char b) { return (b & 0xC0U) == 0x80U; }

} // namespace

// pos must lie inside text, because the lead byte is read without a check. A malformed sequence
// reports only the bytes read up to the fault, so a scan resumes at the offending byte: lead 0xE2
// followed by 'a' gives length 1, and 'a' is read next.
Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80U) {
        return {lead, 1, true};
    }
    std::size_t need = 0;
    char32_t value = 0;
    // Bounds of the second byte exclude overlong forms, surrogates and values
    // above U+10FFFF, so those are malformed as the standard requires.
    unsigned char second_lo = 0x80U;
    unsigned char second_hi = 0xBFU;
    if (lead >= 0xC2U && lead <= 0xDFU) {
        need = 1;
        value = lead & 0x1FU;
    } else if (lead >= 0xE0U && lead <= 0xEFU) {
        need = 2;
        value = lead & 0x0FU;
        if (lead == 0xE0U) {
            second_lo = 0xA0U;
        } else if (lead == 0xEDU) {
            second_hi = 0x9FU;
        }
    } else if (lead >= 0xF0U && lead <= 0xF4U) {
        need = 3;
        value = lead & 0x07U;
        if (lead == 0xF0U) {
            second_lo = 0x90U;
        } else if (lead == 0xF4U) {
            second_hi = 0x8FU;
        }
    } else {
        return {0, 1, false};
    }
    std::size_t len = 1;
    for (std::size_t k = 0; k < need; ++k) {
        const std::size_t i = pos + len;
        if (i >= text.size()) {
            return {0, len, false};
        }
        const unsigned char b = byte(i);
        const bool ok = k == 0 ? (b >= second_lo && b <= second_hi) : is_continuation(b);
        if (!ok) {
            return {0, len, false};
        }
        // Each continuation byte adds six low bits: for C3 A9 the value starts at 0x03 and becomes
        // (0x03 << 6) | 0x29 = 0xE9, with length 2.
        value = (value << 6U) | (b & 0x3FU);
        ++len;
    }
    return {value, len, true};
}

bool is_white_space(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_alphabetic(char32_t c) {
    // Below 0x80 only ASCII letters count, so digits and the underscore are not alphabetic and the
    // table is not consulted.
    if (c < 0x80) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    }
    std::size_t lo = 0;
    std::size_t hi = std::size(alphabetic_ranges);
    // Finds the first range whose last is at least c; c is alphabetic only if that range also
    // starts at or below it. With ranges [10,20] and [30,40], c = 25 lands on [30,40] and fails
    // because 30 > 25.
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (alphabetic_ranges[mid].last < c) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < std::size(alphabetic_ranges) && alphabetic_ranges[lo].first <= c;
}

// The returned views point into text and live only as long as its storage; invalid bytes count as
// word bytes, and empty input gives no words.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    bool in_word = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Char ch = decode_utf8(text, pos);
        if (ch.valid && is_white_space(ch.code_point)) {
            if (in_word) {
                words.push_back(text.substr(start, pos - start));
                in_word = false;
            }
        } else if (!in_word) {
            start = pos;
            in_word = true;
        }
        pos += ch.length;
    }
    if (in_word) {
        words.push_back(text.substr(start));
    }
    return words;
}

std::string_view trim_white_space(std::string_view text) {
    // begin starts at text.size() to mark that no non-space has been seen yet; end follows the
    // last non-space character, so trailing white space drops out.
    std::size_t begin = text.size();
    std::size_t end = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Char ch = decode_utf8(text, pos);
        if (!(ch.valid && is_white_space(ch.code_point))) {
            if (begin == text.size()) {
                begin = pos;
            }
            end = pos + ch.length;
        }
        pos += ch.length;
    }
    if (begin == text.size()) {
        // All-space or empty input gives an empty view at the end of text.
        return text.substr(text.size());
    }
    return text.substr(begin, end - begin);
}

// Only ASCII letters are lowered. Other code points, malformed bytes included, are copied as they
// are, except two whose Unicode lowercase forms begin with an ASCII letter, so that an ASCII
// needle still finds them.
std::string lowercase_for_ascii_search(std::string_view text) {
    std::string out;
    if (std::none_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80U; })) {
        // Pure ASCII, the common case: one copy, lowered in place.
        out.assign(text);
        for (char &c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    }
    // The reserve is only a hint: U+0130 grows from two bytes to three, and U+212A shrinks from
    // three bytes to one.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[pos]);
        if (b < 0x80U) {
            out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a')
                                               : static_cast<char>(b));
            ++pos;
            continue;
        }
        const Utf8Char ch = decode_utf8(text, pos);
        if (ch.valid && ch.code_point == 0x0130) {
            out += "i\xCC\x87"; // LATIN CAPITAL LETTER I WITH DOT ABOVE
        } else if (ch.valid && ch.code_point == 0x212A) {
            out.push_back('k'); // KELVIN SIGN
        } else {
            out.append(text.substr(pos, ch.length));
        }
        pos += ch.length;
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Utf8Char c = decode_utf8(text, pos);
        if (!c.valid) {
            return false;
        }
        pos += c.length;
    }
    return true;
}

} // namespace tarnwick
