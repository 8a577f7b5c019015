// A small declarative command-line parser. One table of `ArgSpec` rows describes
// every argument; parsing, the help pages, the usage line and the error messages
// all read that table, so they cannot drift apart.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::cli {

enum class ArgKind : std::uint8_t {
    positional,     // at most one value, no option name
    flag,           // no value, at most once
    single_value,   // one value, at most once
    repeated_value, // one value per occurrence, any number of occurrences
    help,           // added by the parser: prints the help and stops
    version,        // added by the parser: prints the version and stops
};

struct ArgSpec {
    std::string_view id;
    ArgKind kind = ArgKind::flag;
    char short_name = '\0';      // '\0' when the argument has no short form
    std::string_view long_name;  // without the leading "--"; empty for a positional
    std::string_view value_name; // shown in angle brackets for value-taking options
    std::string_view help;
    std::string_view long_help;     // replaces `help` in the long page when not empty
    std::string_view default_value; // shown as "[default: ...]" when not empty
    bool hidden = false;            // accepted, never listed
};

struct CommandDefinition {
    std::string_view name;
    std::string_view version;
    std::string_view about;
    std::string_view long_about;
    std::span<const ArgSpec> args; // in help order; help and version come after them
};

enum class CliErrorKind : std::uint8_t {
    unknown_argument,    // an option the definition lacks, or a surplus positional
    missing_value,       // a value-taking option without its value
    unexpected_value,    // a value given to a flag
    repeated_argument,   // a flag or single-value option given twice
    invalid_utf8,        // an argument that is not valid UTF-8
    unknown_argument_id, // a read-back asked for an id the definition lacks
};

struct CliError {
    CliErrorKind kind = CliErrorKind::unknown_argument;
    std::string argument;   // the offending argument or option, as the user wrote it
    std::string value;      // the unexpected value, for unexpected_value
    std::string suggestion; // a similar option name ("--json"), possibly empty
};

// The values found for one table row, in the order given (flags record one
// empty text per occurrence).
struct ParsedArgs {
    std::vector<std::vector<std::string>> values; // indexed like CommandDefinition::args

    bool has(std::size_t index) const { return !values[index].empty(); }
};

enum class ParseAction : std::uint8_t { run, short_help, long_help, version, error };

struct ParseOutcome {
    ParseAction action = ParseAction::run;
    ParsedArgs args;
    CliError error;
};

// Parses the arguments that follow the program path. The first help, version
// or error event ends the walk, as the user sees it in argument order.
ParseOutcome parse_arguments(const CommandDefinition &definition,
                             std::span<const std::string_view> arguments);

// The program's file name for the usage line: the last component of the path
// under which it was started, or the command name when there is none.
std::string_view program_file_name(const CommandDefinition &definition, const char *argv0);

std::string render_usage_line(const CommandDefinition &definition, std::string_view bin_name);
std::string render_help(const CommandDefinition &definition, std::string_view bin_name,
                        bool long_form);
std::string render_version(const CommandDefinition &definition);
std::string render_error(const CommandDefinition &definition, std::string_view bin_name,
                         const CliError &error);

// Row index of `id`, or args.size() when the definition has no such row.
std::size_t find_argument(const CommandDefinition &definition, std::string_view id);

} // namespace tarnwick::cli
