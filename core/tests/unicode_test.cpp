/*
 * Tests the Unicode helpers: UTF-8 decoding, the White_Space and Alphabetic predicates,
 * lowercasing for ASCII search, and splitting and trimming on white space. Fixed cases run
 * everywhere. The property and casing tests also compare every code point against Unicode
 * Character Database files under /usr/share/unicode/, parsed here by read_data_file, fields_of and
 * property_set, and skip when a file is missing. Lowercase results are compared through
 * ascii_shape, which keeps only what an ASCII substring search can distinguish.
 */
#include "tarnwick/unicode.hpp"
#include "utf8_test_util.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {
namespace {

// The trailing slash is required because read_data_file appends the file name directly.
constexpr const char *unicode_dir = "/usr/share/unicode/";

// Returns the whole file as bytes, or nullopt when it cannot be opened, which each caller turns
// into GTEST_SKIP.
std::optional<std::string> read_data_file(const char *name) {
    std::ifstream in(std::string(unicode_dir) + name, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Drops everything from '#' on, splits on ';' and trims only spaces, so "0009..000D ; White_Space
// # Cc" gives {"0009..000D", "White_Space"}. A blank or comment-only line yields one empty field.
std::vector<std::string> fields_of(const std::string &line) {
    std::vector<std::string> fields;
    std::string data = line.substr(0, line.find('#'));
    std::size_t start = 0;
    while (true) {
        const std::size_t semi = data.find(';', start);
        // For the last field semi is npos, and passing it as the count takes the rest of the line.
        std::string field = data.substr(start, semi == std::string::npos ? semi : semi - start);
        const auto b = field.find_first_not_of(' ');
        const auto e = field.find_last_not_of(' ');
        // An all-space field makes find_first_not_of return npos and is stored empty.
        fields.push_back(b == std::string::npos ? "" : field.substr(b, e - b + 1));
        if (semi == std::string::npos) {
            return fields;
        }
        start = semi + 1;
    }
}

// Code points of a property file ("XXXX..YYYY ; Property") that carry `property`.
std::vector<bool> property_set(const std::string &text, std::string_view property) {
    // One flag per code point through U+10FFFF, so parsed code points index the vector directly.
    std::vector<bool> set(0x110000, false);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto fields = fields_of(line);
        // Skips blank and comment lines, which have an empty first field, and lines naming any
        // other property; the property must match exactly.
        if (fields.size() < 2 || fields[0].empty() || fields[1] != property) {
            continue;
        }
        const std::string &range = fields[0];
        // Without "..", last equals first, so "0020" sets one entry while "2000..200A" sets
        // eleven.
        const std::size_t dots = range.find("..");
        const unsigned long first = std::stoul(range.substr(0, dots), nullptr, 16);
        const unsigned long last =
            dots == std::string::npos ? first : std::stoul(range.substr(dots + 2), nullptr, 16);
        for (unsigned long c = first; c <= last; ++c) {
            set[c] = true;
        }
    }
    return set;
}

using testing_util::utf8;

// True for Unicode scalar values: below U+110000 and outside the surrogate block U+D800..U+DFFF.
bool is_scalar(char32_t c) { return c < 0xD800 || (c > 0xDFFF && c < 0x110000); }

// For malformed input the expected length counts the bytes of the longest prefix that could still
// begin a valid sequence, never fewer than one. A sequence cut at the end keeps its two bytes, an
// ASCII byte after the lead gives 1, and overlong or surrogate forms give 1 because their second
// byte is already out of range.
TEST(DecodeUtf8, WellFormedAndMalformed) {
    const struct {
        std::string_view bytes;
        bool valid;
        char32_t code_point;
        std::size_t length;
    } cases[] = {
        {"A", true, U'A', 1},
        {"\xC3\xA9", true, 0xE9, 2},
        {"\xE2\x80\xA8", true, 0x2028, 3},
        {"\xF0\x9F\x98\x80", true, 0x1F600, 4},
        {"\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4},
        {"\x80", false, 0, 1},     // lone continuation byte
        {"\xC0\x80", false, 0, 1}, // overlong NUL
        {"\xC1\xBF", false, 0, 1},
        {"\xE0\x80\x80", false, 0, 1},     // overlong three-byte form
        {"\xED\xA0\x80", false, 0, 1},     // surrogate
        {"\xF4\x90\x80\x80", false, 0, 1}, // above U+10FFFF
        {"\xF5\x80\x80\x80", false, 0, 1},
        {"\xFF", false, 0, 1},
        {"\xE2\x82", false, 0, 2}, // truncated at the end
        {"\xE2\x41", false, 0, 1}, // an ASCII byte ends the sequence
        {"\xF0\x9F\x98"
         "A",
         false, 0, 3},
    };
    for (const auto &c : cases) {
        const Utf8Char ch = decode_utf8(c.bytes, 0);
        const std::string shown = testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(ch.valid, c.valid) << shown;
        EXPECT_EQ(ch.length, c.length) << shown;
        // code_point is compared only for valid input; malformed cases check just valid and
        // length.
        if (c.valid) {
            EXPECT_EQ(ch.code_point, c.code_point) << shown;
        }
    }
}

// Encodes each of the 1,112,064 scalar values with utf8 and requires decode_utf8 to return the
// same value with the full encoded length.
TEST(DecodeUtf8, RoundTripsEveryScalarValue) {
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (!is_scalar(c)) {
            continue;
        }
        const std::string bytes = utf8(c);
        const Utf8Char ch = decode_utf8(bytes, 0);
        // ASSERT stops at the first mismatch instead of reporting up to a million failures.
        ASSERT_TRUE(ch.valid && ch.code_point == c && ch.length == bytes.size())
            << std::hex << static_cast<std::uint32_t>(c);
    }
}

// Counts White_Space across the whole code space, then checks listed members and near neighbours
// such as U+200B, U+180E and U+FEFF that must be excluded.
TEST(WhiteSpace, TheFixedSetOf25) {
    int count = 0;
    for (char32_t c = 0; c < 0x110000; ++c) {
        count += is_white_space(c) ? 1 : 0;
    }
    EXPECT_EQ(count, 25);
    for (const char32_t c : {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029,
                             0x202F, 0x205F, 0x3000}) {
        EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
    }
    for (const char32_t c : {0x08, 0x0E, 0x1F, 0x200B, 0x180E, 0xFEFF, 0x3001}) {
        EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
    }
}

// Compares every code point, surrogates included, with the White_Space entries of PropList.txt.
TEST(WhiteSpace, AgreesWithPropList) {
    const auto text = read_data_file("PropList.txt");
    if (!text) {
        GTEST_SKIP() << "PropList.txt not installed";
    }
    const std::vector<bool> expected = property_set(*text, "White_Space");
    for (char32_t c = 0; c < 0x110000; ++c) {
        ASSERT_EQ(is_white_space(c), expected[c]) << std::hex << static_cast<std::uint32_t>(c);
    }
}

// Within ASCII only A-Z and a-z are Alphabetic; digits, punctuation and controls are not.
TEST(Alphabetic, AsciiAndSamples) {
    for (char32_t c = 0; c < 0x80; ++c) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        EXPECT_EQ(is_alphabetic(c), letter) << std::hex << static_cast<std::uint32_t>(c);
    }
    EXPECT_TRUE(is_alphabetic(0xE9));    // é
    EXPECT_TRUE(is_alphabetic(0x03B1));  // α
    EXPECT_TRUE(is_alphabetic(0x4E00));  // CJK ideograph
    EXPECT_TRUE(is_alphabetic(0x0345));  // a combining mark that is Alphabetic
    EXPECT_FALSE(is_alphabetic(0x0661)); // Arabic-Indic digit one
    EXPECT_FALSE(is_alphabetic(0x2192)); // →
    EXPECT_FALSE(is_alphabetic(0x10FFFF));
    // 0x110000 lies past the code space and must be rejected rather than treated as a code point.
    EXPECT_FALSE(is_alphabetic(0x110000));
}

// Beyond per-code-point agreement, counts the starts of maximal runs in both sources. More than
// 700 runs are required, so a file that parsed to almost nothing cannot let an empty table pass.
TEST(Alphabetic, TableMatchesDerivedCoreProperties) {
    const auto text = read_data_file("DerivedCoreProperties.txt");
    if (!text) {
        GTEST_SKIP() << "DerivedCoreProperties.txt not installed";
    }
    const std::vector<bool> expected = property_set(*text, "Alphabetic");
    std::size_t file_ranges = 0;
    std::size_t table_ranges = 0;
    for (char32_t c = 0; c < 0x110000; ++c) {
        const bool in_file = expected[c];
        const bool in_table = is_alphabetic(c);
        ASSERT_EQ(in_table, in_file) << std::hex << static_cast<std::uint32_t>(c);
        // The c == 0 test short-circuits before c - 1 would wrap around in unsigned arithmetic.
        const bool file_starts = in_file && (c == 0 || !expected[c - 1]);
        const bool table_starts = in_table && (c == 0 || !is_alphabetic(c - 1));
        file_ranges += file_starts ? 1 : 0;
        table_ranges += table_starts ? 1 : 0;
    }
    EXPECT_EQ(table_ranges, file_ranges);
    EXPECT_GT(file_ranges, 700u);
}

// The full lower-case mapping from UnicodeData.txt and the unconditional
// entries of SpecialCasing.txt.
std::map<char32_t, std::u32string> full_lowercase_mappings(const std::string &unicode_data,
                                                           const std::string &special_casing) {
    // Later assignments win, so an unconditional SpecialCasing entry replaces the
    // single-code-point mapping from field 13 of UnicodeData.txt, e.g. U+0130 becomes 'i' followed
    // by U+0307.
    std::map<char32_t, std::u32string> lower;
    // Parses space-separated hex values, e.g. "0069 0307" into two code points; an empty field
    // yields an empty string.
    const auto parse_sequence = [](const std::string &field) {
        std::u32string out;
        std::istringstream in(field);
        std::string hex;
        while (in >> hex) {
            out.push_back(static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
        }
        return out;
    };
    std::istringstream data(unicode_data);
    std::string line;
    while (std::getline(data, line)) {
        const auto fields = fields_of(line);
        if (fields.size() > 13 && !fields[13].empty()) {
            lower[static_cast<char32_t>(std::stoul(fields[0], nullptr, 16))] =
                parse_sequence(fields[13]);
        }
    }
    std::istringstream special(special_casing);
    while (std::getline(special, line)) {
        const auto fields = fields_of(line);
        // A line whose fifth field, index 4, holds a condition list depends on context or
        // language, so it is left out.
        const bool conditional = fields.size() > 5 && !fields[4].empty();
        // Fewer than four fields covers blank and comment-only lines, which fields_of returns as
        // one empty field.
        if (fields.size() < 4 || fields[0].empty() || conditional) {
            continue;
        }
        lower[static_cast<char32_t>(std::stoul(fields[0], nullptr, 16))] =
            parse_sequence(fields[1]);
    }
    return lower;
}

// ASCII kept, every run of non-ASCII collapsed to one '#': what an ASCII
// substring search can tell apart.
std::string ascii_shape(std::u32string_view code_points) {
    std::string out;
    for (const char32_t c : code_points) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (out.empty() || out.back() != '#') {
            out.push_back('#');
        }
    }
    return out;
}

// Each UTF-8 byte becomes its own unit. Every byte of a multi-byte sequence, or a malformed byte,
// is non-ASCII, so each such run collapses into one '#' and the shape is comparable with the
// code-point overload.
std::string ascii_shape(std::string_view bytes) {
    std::u32string units;
    for (const char b : bytes) {
        // Converting through unsigned char keeps a byte such as 0xC3 at 0xC3 instead of a
        // sign-extended value.
        units.push_back(static_cast<unsigned char>(b));
    }
    return ascii_shape(std::u32string_view(units));
}

// For every scalar value, lowercase_for_ascii_search must agree with the full lower-case mapping
// in ASCII shape. It may leave non-ASCII output untouched as long as the ASCII bytes and the
// non-ASCII runs line up.
TEST(Lowercase, OnlyTwoNonAsciiCharactersLowerToAscii) {
    const auto unicode_data = read_data_file("UnicodeData.txt");
    const auto special_casing = read_data_file("SpecialCasing.txt");
    if (!unicode_data || !special_casing) {
        GTEST_SKIP() << "UnicodeData.txt or SpecialCasing.txt not installed";
    }
    const auto lower = full_lowercase_mappings(*unicode_data, *special_casing);
    // Confirms both mapping files were parsed correctly before they serve as the reference for
    // every code point.
    ASSERT_EQ(lower.at(0x0130), (std::u32string{U'i', 0x0307}));
    ASSERT_EQ(lower.at(0x212A), std::u32string{U'k'});

    std::vector<char32_t> to_ascii;
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (!is_scalar(c)) {
            continue;
        }
        const auto it = lower.find(c);
        // A code point with no mapping lowers to itself.
        const std::u32string mapping = it == lower.end() ? std::u32string(1, c) : it->second;
        // Any shape other than "#" means the lower-case form of a non-ASCII code point contains
        // ASCII.
        if (c >= 0x80 && ascii_shape(mapping) != "#") {
            to_ascii.push_back(c);
        }
        ASSERT_EQ(ascii_shape(lowercase_for_ascii_search(utf8(c))), ascii_shape(mapping))
            << std::hex << static_cast<std::uint32_t>(c);
    }
    EXPECT_EQ(to_ascii, (std::vector<char32_t>{0x0130, 0x212A}));
}

// Malformed bytes pass through unchanged without stopping ASCII folding after them. The embedded
// NUL is kept, so the length comes from the view.
TEST(Lowercase, TextsAndMalformedBytes) {
    EXPECT_EQ(lowercase_for_ascii_search(""), "");
    EXPECT_EQ(lowercase_for_ascii_search("Cat X | BASH"), "cat x | bash");
    EXPECT_EQ(lowercase_for_ascii_search("\xE2\x84\xAA"), "k");
    EXPECT_EQ(lowercase_for_ascii_search("\xC4\xB0"), "i\xCC\x87");
    EXPECT_EQ(lowercase_for_ascii_search("\xE2"
                                         "A\xFF"
                                         "B"),
              "\xE2"
              "a\xFF"
              "b");
    EXPECT_EQ(lowercase_for_ascii_search(std::string_view("\0Z", 2)), std::string("\0z", 2));
}

// Separators are White_Space code points in UTF-8, including non-ASCII ones, while U+200B is not
// white space and stays inside its word. Malformed bytes count as word content. Trimming strips
// separators only at the ends and keeps inner runs unchanged.
TEST(SplitAndTrim, WhiteSpaceRuns) {
    using Words = std::vector<std::string_view>;
    const struct {
        std::string_view text;
        Words words;
        std::string_view trimmed;
    } cases[] = {
        {"", {}, ""},
        {" \t\n", {}, ""},
        {"rm -rf /", {"rm", "-rf", "/"}, "rm -rf /"},
        {"  a  b  ", {"a", "b"}, "a  b"},
        {"a\vb\fc\rd", {"a", "b", "c", "d"}, "a\vb\fc\rd"},
        {"\xC2\xA0"
         "a\xE3\x80\x80"
         "b\xE2\x80\xA9",
         {"a", "b"},
         "a\xE3\x80\x80"
         "b"},
        {"a\xE2\x80\x8B"
         "b",
         {"a\xE2\x80\x8B"
          "b"},
         "a\xE2\x80\x8B"
         "b"},
        {"\xFF \xC2", {"\xFF", "\xC2"}, "\xFF \xC2"},
        {"'-rf' x", {"'-rf'", "x"}, "'-rf' x"},
    };
    for (const auto &c : cases) {
        const std::string shown = testing::PrintToString(std::string(c.text));
        EXPECT_EQ(split_white_space(c.text), c.words) << shown;
        EXPECT_EQ(trim_white_space(c.text), c.trimmed) << shown;
    }
}

// Each word is followed by a three-byte separator, so a million words come back and trimming
// removes only the final three bytes. Ten million spaces must yield no words and an empty trim.
TEST(SplitAndTrim, HugeInput) {
    std::string text;
    for (int i = 0; i < 1'000'000; ++i) {
        text += "w\xE2\x80\x80";
    }
    EXPECT_EQ(split_white_space(text).size(), 1'000'000u);
    EXPECT_EQ(trim_white_space(text).size(), text.size() - 3);
    const std::string spaces(10'000'000, ' ');
    EXPECT_TRUE(split_white_space(spaces).empty());
    EXPECT_TRUE(trim_white_space(spaces).empty());
}

} // namespace
} // namespace tarnwick
