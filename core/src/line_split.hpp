// A line cut at its top-level control operators the way bash's own reader
// cuts it, for lines the grammar cannot read: bash ends a simple command at
// the first unquoted `|`, `;`, `&`, `&&`, `||`, `|&` or newline whatever
// words came before it, while the grammar's error recovery may carry the
// commands after that operator into the broken construct.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "parser.hpp"

namespace tarnwick {

// One word of a part: a byte range of the line, quotes and nested
// constructs included; a redirection operator is a word of its own.
struct SplitWord {
    std::size_t start = 0;
    std::size_t end = 0;
    bool redirection = false; // `>`, `2>&1`'s `2>&`, `&>>` ...
    friend bool operator==(const SplitWord &, const SplitWord &) = default;
};

// One simple command's text between two operators, blanks trimmed.
struct SplitPart {
    std::size_t start = 0;
    std::size_t end = 0;
    std::vector<SplitWord> words;
    friend bool operator==(const SplitPart &, const SplitPart &) = default;
};

struct LineSplit {
    std::vector<SplitPart> parts;    // never empty parts
    std::vector<Operator> operators; // between parts: parts.size() - 1 of them
};

// The parts and the operators joining them; `;`, `&` and a newline between
// two statements are a sequence, as in the walk of a whole line. No value
// where the reading is not certain to be bash's: an unclosed quote,
// substitution or parenthesis, an unmatched `)`, a here-document with lines
// after it (its body), `;;`, an empty command between operators, a line that
// ends in `|`, `&&` or `||`, or a part that starts with a reserved word (`if`,
// `{`, `[[`, ...), whose operators belong to the compound command rather than
// to the line.
std::optional<LineSplit> split_at_operators(std::string_view text);

// The index of the word bash runs as the part's command: the first word
// after its assignments, redirections (with their targets) and a leading
// `!` or `time`. None when there is no such word, or when it is `[[`.
std::optional<std::size_t> command_word(std::string_view text, const SplitPart &part);

// `name=`, `name+=` or `name[...]=` and a value: a word bash assigns.
bool is_assignment_word(std::string_view word);

} // namespace tarnwick
