// The command model: one shell line as simple commands, the operators between
// them and notes about suspicious bytes and parse trouble. Every stage of the
// parse writes it, and the analysis reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

enum class QuoteKind : std::uint8_t { single, double_, ansi_c, heredoc, none };

enum class ExpansionKind : std::uint8_t {
    parameter,
    command_substitution,
    arithmetic,
    process_substitution,
    brace,
    tilde,
    glob,
    none,
};

struct Arg {
    std::string text;
    bool quoted = false;
    bool has_expansion = false;
    QuoteKind quote_kind = QuoteKind::none;
    ExpansionKind expansion = ExpansionKind::none;
    friend bool operator==(const Arg &, const Arg &) = default;
};

enum class RedirectOp : std::uint8_t { input, output, append, heredoc, herestring };

struct Redirect {
    std::string target;
    std::optional<std::uint32_t> fd;
    RedirectOp op = RedirectOp::output;
    friend bool operator==(const Redirect &, const Redirect &) = default;
};

struct Assignment {
    std::string name;
    std::string value;
    friend bool operator==(const Assignment &, const Assignment &) = default;
};

struct SimpleCommand {
    std::string raw_text;
    std::vector<Arg> args;
    std::vector<Redirect> redirects;
    std::vector<Assignment> assignments;
    std::optional<std::string> executable;
    bool in_subshell = false;
    friend bool operator==(const SimpleCommand &, const SimpleCommand &) = default;
};

enum class Operator : std::uint8_t { pipe, and_, or_, sequence, background };

enum class ParseNoteKind : std::uint8_t {
    control_characters,
    unicode_whitespace,
    carriage_return,
    ansi_c_quoting,
    escaped_operator,
    parse_error,
};

// A tagged value: only the payload of its own kind is filled.
struct ParseNote {
    ParseNoteKind kind = ParseNoteKind::parse_error;
    std::vector<std::uint8_t> bytes; // control_characters
    std::vector<char32_t> chars;     // unicode_whitespace
    std::string message;             // parse_error
    friend bool operator==(const ParseNote &, const ParseNote &) = default;
};

struct ParsedCommand {
    std::vector<SimpleCommand> commands; // never empty
    std::vector<Operator> operators;
    std::vector<ParseNote> notes;
    // The parser's work for this line, in the runtime's own deterministic
    // count, and whether it passed parse_work_budget and was abandoned.
    std::uint64_t parse_work = 0;
    bool over_budget = false;
};

} // namespace tarnwick
