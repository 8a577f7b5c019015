// The few Unicode facts the analysis needs, without a Unicode library: the
// program starts once per shell command, so start-up must stay cheap.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// One step of UTF-8 decoding. A malformed or truncated sequence yields
// `valid == false` for its maximal ill-formed prefix (at least one byte), so
// a walk always advances and never stops inside an ASCII byte.
struct Utf8Char {
    char32_t code_point = 0; // meaningful only when valid
    std::size_t length = 1;  // bytes consumed, 1 to 4
    bool valid = false;
};

// Decodes the character that starts at byte `pos` (pos < text.size()).
Utf8Char decode_utf8(std::string_view text, std::size_t pos);

// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The White_Space property: U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 (25 code points).
bool is_white_space(char32_t c);

// The Alphabetic property (DerivedCoreProperties).
bool is_alphabetic(char32_t c);

// The pieces of `text` between runs of White_Space characters; empty pieces
// are skipped. The views point into `text`. Malformed bytes belong to words.
std::vector<std::string_view> split_white_space(std::string_view text);

// `text` without the White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text);

// A text that contains an ASCII word exactly where the full, locale-independent
// Unicode lower-case mapping of `text` does. ASCII letters are lowered, U+0130
// becomes "i" U+0307 and U+212A KELVIN SIGN becomes "k"; no other character's
// lower-case mapping holds an ASCII byte, so every other character (and every
// malformed byte) keeps its own non-ASCII bytes. Only for searching ASCII words.
std::string lowercase_for_ascii_search(std::string_view text);

} // namespace tarnwick
