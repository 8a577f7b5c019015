// The re-reading, its first step: a line cut at its top-level control
// operators the way bash's own reader cuts it, into parts with their words
// and here-document bodies, which reread.cpp parses one by one.
//
// It is for lines the grammar cannot read: bash ends a simple command at the
// first unquoted `|`, `;`, `&`, `&&`, `||`, `|&` or newline whatever words
// came before it, while the grammar's error recovery may carry the commands
// after that operator into the broken construct.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_model.hpp"

namespace tarnwick {

// One word of a part: a byte range of the line, quotes, nested constructs
// and line continuations (a backslash-newline, which bash removes before it
// reads tokens) included; a redirection operator is a word of its own, with
// the file descriptor's digits or `{NAME}` glued before it.
struct SplitWord {
    std::size_t start = 0;
    std::size_t end = 0;
    bool redirection = false; // `>`, `2>&1`'s `2>&`, `{fd}>`, `&>>` ...
    friend bool operator==(const SplitWord &, const SplitWord &) = default;
};

// A byte range of the line.
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const Span &, const Span &) = default;
};

// One command's text between two operators, blanks trimmed: a simple
// command, or a compound command (an arithmetic `(( ))` and a `coproc` of a
// compound command included) or function definition with the redirections
// after its closer.
struct SplitPart {
    std::size_t start = 0;
    std::size_t end = 0;
    std::vector<SplitWord> words;
    // The bodies of the part's here-documents that bash reads after the line
    // the part ends on, in order; a body inside [start, end) is not listed.
    std::vector<Span> bodies;
    // Starts with a reserved word that opens a compound command (`if`, `{`,
    // `while`, ...) or with a function definition.
    bool compound = false;
    // Cut by the plain lexer, past the point where the reading is certain.
    bool plain = false;
    friend bool operator==(const SplitPart &, const SplitPart &) = default;
};

struct LineSplit {
    std::vector<SplitPart> parts;    // never empty parts
    std::vector<Operator> operators; // between parts: parts.size() - 1 of them
    std::vector<Span> bodies;        // every here-document body, in text order
    // Where the reading stops being certain to be bash's: the start of the
    // line (after a top-level newline) on which it lost its way, the text's
    // length when it never did. The parts from there on are cut by a plain
    // lexer (see split_line).
    std::size_t certain_end = 0;
    bool degraded = false;
};

// Whether `at` lies inside one of `bodies` (in text order, as a split gives them).
bool inside_body(const std::vector<Span> &bodies, std::size_t at);

// The parts and the operators joining them; `;`, `&` and a newline between
// two statements are a sequence, as in the walk of a whole line. Here-document
// bodies are stepped over as bash reads them, after the newline that ends the
// line holding `<<WORD`; a compound command runs from its reserved word to
// its matching closer, counted at command positions as bash counts them, and
// its operators belong to it. No value where the reading is not certain to
// be bash's: an unclosed quote, substitution, parenthesis or compound
// command, an unmatched `)` or closer, a here-document without a delimiter
// word, `;;` outside a `case`, an empty command between operators, a line
// that ends in `|`, `&&` or `||`, a word after a compound command's closer
// or a subshell, an empty command or a missing `then` or `do` inside a
// compound command, a function without a compound body, `!` after `|`,
// `coproc` without a command, `((` that bash reads again as two subshells,
// a here-document delimiter holding a substitution.
//
// The line is read as bash's lexer reads it: a backslash-newline outside
// single quotes (`'...'` and `$'...'`), comments and quoted here-document
// bodies is no byte at all, within a word or an operator as well (`|\`
// newline `|` is `||`, `es\` newline `ac` is `esac`); a here-document's
// delimiter is its word with quotes removed (`$'...'` decoded), or the word as
// written when no part of it is quoted, and an unquoted body's lines are
// joined at their backslash-newlines before each is held against it.
std::optional<LineSplit> split_at_operators(std::string_view text);

// The same cut, degraded instead of given up where the reading is not
// certain. Bash runs each line as soon as it has read it, so the lines before
// the one where the reading lost its way are cut as above; from the start of
// that line on, the text is cut at every control operator and newline that a
// plain lexer sees outside quotes (no constructs, no here-documents), which
// may cut more often than bash does but never less. Parts of an empty or
// blank text: none.
LineSplit split_line(std::string_view text);

// The text the part is parsed as: its own bytes, then a newline and each of
// its here-document bodies. The bytes are the line's, line continuations
// included, so a word's offsets are offsets into the line.
std::string part_text(std::string_view text, const SplitPart &part);

// Whether bash may read `word` as a reserved word, where a command starts.
bool is_reserved(std::string_view word);

// A word's text as bash's lexer reads it: `raw`, its line continuations
// outside single quotes removed (into `buf` when there are any). Enough for
// reserved words, names, numbers and assignments, which hold no quotes.
std::string_view read_text(std::string_view raw, std::string &buf);

// The index of the word bash runs as the part's command: the first word
// after its assignments, redirections (with their targets) and a leading
// `!`, `time` (with `-p` and `--`) or `coproc` (`time` only at the start of
// a pipeline: after a `|` it is a program; after `coproc` nothing more is a
// prefix). None when there is no such word, when it is `[[`, or when the
// part is a compound command. In a plain part, whose cut may fall inside a
// compound command, leading reserved words are stepped over too (`then ls`
// runs `ls`), and one that a command never follows (`case`, `for`, `select`,
// `function`) leaves none.
std::optional<std::size_t> command_word(std::string_view text, const SplitPart &part,
                                        bool after_pipe = false);

} // namespace tarnwick
