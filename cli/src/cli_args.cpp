/*
 * Parses command-line arguments against a table of ArgSpec rows, and renders the help pages, usage
 * line, version line and error messages from that same table. The built-in help and version rows
 * follow the definition's rows in one index space, so row() and row_count() serve lookup, listing
 * and suggestion alike. parse_arguments hands the arguments to a Parser that walks them once and
 * sends each one to positional, long or short-cluster handling. Values land in ParsedArgs, indexed
 * like the definition's args, and the first help, version or error event ends the walk.
 * render_error adds a near-miss suggestion or a "--" tip, then the usage line and a pointer to
 * --help.
 */
#include "cli_args.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "tarnwick/unicode.hpp"

namespace tarnwick::cli {
namespace {

// The parser's own two options, listed after the definition's arguments.
constexpr std::array<ArgSpec, 2> builtin_args = {{
    {.id = "help",
     .kind = ArgKind::help,
     .short_name = 'h',
     .long_name = "help",
     .value_name = "",
     .help = "Print help (see more with '--help')",
     .long_help = "Print help (see a summary with '-h')",
     .default_value = "",
     .hidden = false},
    {.id = "version",
     .kind = ArgKind::version,
     .short_name = 'V',
     .long_name = "version",
     .value_name = "",
     .help = "Print version",
     .long_help = "",
     .default_value = "",
     .hidden = false},
}};

// Ends every error message, after the usage line.
constexpr std::string_view help_pointer = "For more information, try '--help'.\n";

// Index space: the definition's rows first, then the built-in rows.
std::size_t row_count(const CommandDefinition &def) {
    // Counts the definition's rows plus the two built-ins, so loops bounded by this also visit
    // help and version.
    return def.args.size() + builtin_args.size();
}

// Indices past the definition's rows map into builtin_args; with 5 definition rows, index 6 is
// builtin_args[1], the version row.
const ArgSpec &row(const CommandDefinition &def, std::size_t index) {
    return index < def.args.size() ? def.args[index] : builtin_args[index - def.args.size()];
}

bool takes_value(ArgKind kind) {
    return kind == ArgKind::single_value || kind == ArgKind::repeated_value;
}

// Help and version count as options here, so they can be found by name and offered as suggestions.
bool is_option(const ArgSpec &spec) { return spec.kind != ArgKind::positional; }

// The first matching row wins. Positionals are skipped even though their long_name is empty, so an
// empty name never matches one.
std::optional<std::size_t> find_long(const CommandDefinition &def, std::string_view name) {
    for (std::size_t i = 0; i < row_count(def); ++i) {
        const ArgSpec &spec = row(def, i);
        if (is_option(spec) && spec.long_name == name) {
            return i;
        }
    }
    return std::nullopt;
}

// Rows with no short form ('\0') are excluded explicitly rather than relying on '\0' never being
// typed.
std::optional<std::size_t> find_short(const CommandDefinition &def, char c) {
    for (std::size_t i = 0; i < row_count(def); ++i) {
        const ArgSpec &spec = row(def, i);
        if (is_option(spec) && spec.short_name != '\0' && spec.short_name == c) {
            return i;
        }
    }
    return std::nullopt;
}

// Only the definition's rows are searched, and only the first positional row is ever returned, so
// that row is the one that gets filled.
std::optional<std::size_t> find_positional(const CommandDefinition &def) {
    for (std::size_t i = 0; i < def.args.size(); ++i) {
        if (def.args[i].kind == ArgKind::positional) {
            return i;
        }
    }
    return std::nullopt;
}

// An argument that the parser reads as an option rather than as a value.
bool looks_like_option(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// Always shows the long spelling, even when the user typed the short letter, e.g. "--output
// <FILE>" for a value-taking row.
std::string option_display(const ArgSpec &spec) {
    std::string out = "--";
    out += spec.long_name;
    if (takes_value(spec.kind)) {
        out += " <";
        out += spec.value_name;
        out += '>';
    }
    return out;
}

// For a value_name of PATH this gives "[PATH]", in both the usage line and the Arguments section.
std::string positional_display(const ArgSpec &spec) {
    std::string out = "[";
    out += spec.value_name;
    out += ']';
    return out;
}

// Edit distance, abandoned early: only near misses are worth suggesting.
bool near_miss(std::string_view typed, std::string_view name) {
    // A length difference above the limit rejects the pair before the distance table is built;
    // "jsn" against "json" passes with distance 1.
    constexpr std::size_t limit = 2;
    const std::size_t diff =
        typed.size() > name.size() ? typed.size() - name.size() : name.size() - typed.size();
    if (diff > limit || name.empty()) {
        return false;
    }
    // Only two rows of the Levenshtein table are kept; after each swap, prev holds the row just
    // finished.
    std::vector<std::size_t> prev(name.size() + 1), cur(name.size() + 1);
    for (std::size_t j = 0; j <= name.size(); ++j) {
        prev[j] = j;
    }
    for (std::size_t i = 1; i <= typed.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= name.size(); ++j) {
            const std::size_t subst = prev[j - 1] + (typed[i - 1] == name[j - 1] ? 0 : 1);
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, subst});
        }
        std::swap(prev, cur);
    }
    const std::size_t distance = prev[name.size()];
    // The distance must also be below the name's length, so a name is never offered when every
    // letter would change. Empty input gives distance name.size() and is rejected.
    return distance <= limit && distance < name.size();
}

// Returns the first near miss in table order, skipping hidden rows; an empty result means no tip
// is shown.
std::string suggest_long(const CommandDefinition &def, std::string_view typed) {
    for (std::size_t i = 0; i < row_count(def); ++i) {
        const ArgSpec &spec = row(def, i);
        if (is_option(spec) && !spec.hidden && !spec.long_name.empty() &&
            near_miss(typed, spec.long_name)) {
            return "--" + std::string(spec.long_name);
        }
    }
    return {};
}

// next indexes the next unread argument. fail and stop move out, so a Parser gives one outcome and
// must not be used after returning.
struct Parser {
    const CommandDefinition &def;
    std::span<const std::string_view> arguments;
    std::size_t next = 0;
    ParseOutcome out;

    ParseOutcome fail(CliErrorKind kind, std::string argument, std::string value = {},
                      std::string suggestion = {}) {
        out.action = ParseAction::error;
        out.error = CliError{kind, std::move(argument), std::move(value), std::move(suggestion)};
        return std::move(out);
    }

    ParseOutcome stop(ParseAction action) {
        out.action = action;
        return std::move(out);
    }

    // Records one occurrence of row `index`; `inline_value` is the text after
    // "=" (or after a short option letter) when the argument carried one.
    std::optional<ParseOutcome> take(std::size_t index,
                                     std::optional<std::string_view> inline_value) {
        // Callers only pass option rows, found through find_long or find_short, so the positional
        // case is never reached through them.
        const ArgSpec &spec = row(def, index);
        switch (spec.kind) {
        case ArgKind::help:
        case ArgKind::version:
        case ArgKind::flag:
            // Any inline value given to a no-value row is an error: "--quiet=1" and "-q=1" both
            // report unexpected_value.
            if (inline_value) {
                return fail(CliErrorKind::unexpected_value, option_display(spec),
                            std::string(*inline_value));
            }
            if (spec.kind == ArgKind::help) {
                return stop(ParseAction::long_help);
            }
            if (spec.kind == ArgKind::version) {
                return stop(ParseAction::version);
            }
            // A flag given twice is rejected; the first occurrence is stored as one empty text, so
            // has() becomes true.
            if (out.args.has(index)) {
                return fail(CliErrorKind::repeated_argument, option_display(spec));
            }
            out.args.values[index].emplace_back();
            return std::nullopt;
        case ArgKind::single_value:
        case ArgKind::repeated_value: {
            // A repeat is caught before its value is consumed, so the reported argument is the
            // option, not the value.
            if (spec.kind == ArgKind::single_value && out.args.has(index)) {
                return fail(CliErrorKind::repeated_argument, option_display(spec));
            }
            std::string_view value;
            if (inline_value) {
                value = *inline_value;
            } else {
                // A following argument that looks like an option is not taken as the value: "--out
                // -x" is missing_value, but "--out=-x" and "--out -" are accepted.
                if (next >= arguments.size() || looks_like_option(arguments[next])) {
                    return fail(CliErrorKind::missing_value, option_display(spec));
                }
                value = arguments[next++];
                // A consumed value moves next past itself, so run() never sees it; its UTF-8 is
                // checked here instead.
                if (!is_valid_utf8(value)) {
                    return fail(CliErrorKind::invalid_utf8, {});
                }
            }
            out.args.values[index].emplace_back(value);
            return std::nullopt;
        }
        case ArgKind::positional:
            break;
        }
        return std::nullopt;
    }

    std::optional<ParseOutcome> take_positional(std::string_view arg) {
        const std::optional<std::size_t> index = find_positional(def);
        // Only one positional value is held; a second one, or one with no positional row, is
        // reported as unknown_argument.
        if (!index || out.args.has(*index)) {
            return fail(CliErrorKind::unknown_argument, std::string(arg));
        }
        out.args.values[*index].emplace_back(arg);
        return std::nullopt;
    }

    std::optional<ParseOutcome> take_long(std::string_view arg) {
        // The split is on the first "=", so "--out=a=b" gives the name "out" and the value "a=b".
        const std::string_view body = arg.substr(2);
        const std::size_t eq = body.find('=');
        const std::string_view name = body.substr(0, eq);
        std::optional<std::string_view> inline_value;
        if (eq != std::string_view::npos) {
            inline_value = body.substr(eq + 1);
        }
        const std::optional<std::size_t> index = find_long(def, name);
        if (!index) {
            return fail(CliErrorKind::unknown_argument, "--" + std::string(name), {},
                        suggest_long(def, name));
        }
        // Help is long or short by the spelling used, not by the row.
        if (row(def, *index).kind == ArgKind::help && !inline_value) {
            return stop(ParseAction::long_help);
        }
        return take(*index, inline_value);
    }

    // A cluster of short options such as "-qV"; a value-taking letter takes the
    // rest of the cluster (after an optional "=") or the next argument.
    std::optional<ParseOutcome> take_short_cluster(std::string_view arg) {
        // pos starts after the leading "-". A multibyte character can never equal a char
        // short_name, so it is reported unknown with all its bytes.
        std::size_t pos = 1;
        while (pos < arg.size()) {
            const Utf8Char ch = decode_utf8(arg, pos);
            const std::string_view letter = arg.substr(pos, ch.length);
            const std::optional<std::size_t> index =
                ch.length == 1 ? find_short(def, letter[0]) : std::nullopt;
            if (!index) {
                std::string shown(1, '-');
                shown += letter;
                return fail(CliErrorKind::unknown_argument, std::move(shown));
            }
            pos += ch.length;
            std::optional<std::string_view> inline_value;
            const ArgSpec &spec = row(def, *index);
            // A value-taking letter swallows the rest of the cluster, so "-ofile" and "-o=file"
            // both give "file". A "=" after any letter also makes an inline value, which no-value
            // rows reject.
            if (pos < arg.size() && (takes_value(spec.kind) || arg[pos] == '=')) {
                inline_value = arg.substr(arg[pos] == '=' ? pos + 1 : pos);
                pos = arg.size();
            }
            if (spec.kind == ArgKind::help && !inline_value) {
                return stop(ParseAction::short_help);
            }
            // Letters are taken left to right and the first event stops the cluster: "-qVx" stops
            // at V before x is looked at.
            if (auto done = take(*index, inline_value)) {
                return done;
            }
        }
        return std::nullopt;
    }

    ParseOutcome run() {
        // Only the definition's rows get slots; help and version are never stored because they
        // stop the parse before any value would be recorded.
        out.args.values.resize(def.args.size());
        bool only_positionals = false;
        while (next < arguments.size()) {
            const std::string_view arg = arguments[next++];
            // Every argument run() reads is checked before dispatch, so an invalid one is reported
            // in argument order.
            if (!is_valid_utf8(arg)) {
                return fail(CliErrorKind::invalid_utf8, {});
            }
            std::optional<ParseOutcome> done;
            // Once "--" is seen, every later argument, including another "--", goes to
            // take_positional. A lone "-" is also positional, being too short to look like an
            // option.
            if (only_positionals || !looks_like_option(arg)) {
                done = take_positional(arg);
            } else if (arg == "--") {
                only_positionals = true;
            } else if (arg.starts_with("--")) {
                done = take_long(arg);
            } else {
                done = take_short_cluster(arg);
            }
            if (done) {
                return std::move(*done);
            }
        }
        // Reaching the end with no event leaves action at its default, run.
        return std::move(out);
    }
};

struct HelpEntry {
    std::string left;
    std::string_view help;
    std::string_view default_value;
};

// An empty section is omitted entirely, title included.
void append_section(std::string &out, std::string_view title, const std::vector<HelpEntry> &entries,
                    bool long_form) {
    if (entries.empty()) {
        return;
    }
    out += '\n';
    out += title;
    out += ":\n";
    // In the short form the help column starts two spaces past the widest left column: for lefts
    // of 11 and 13 characters, the shorter one gets 4 spaces.
    std::size_t width = 0;
    for (const HelpEntry &e : entries) {
        width = std::max(width, e.left.size());
    }
    bool first = true;
    for (const HelpEntry &e : entries) {
        // The long form puts each help on its own line, indented 10 spaces, with blank lines
        // between entries and between help and default.
        if (long_form && !first) {
            out += '\n';
        }
        first = false;
        out += "  ";
        out += e.left;
        if (long_form) {
            out += '\n';
            if (!e.help.empty()) {
                out += "          ";
                out += e.help;
                out += '\n';
            }
            if (!e.default_value.empty()) {
                if (!e.help.empty()) {
                    out += '\n';
                }
                out += "          [default: ";
                out += e.default_value;
                out += "]\n";
            }
            continue;
        }
        if (!e.help.empty() || !e.default_value.empty()) {
            out.append(width - e.left.size() + 2, ' ');
            out += e.help;
            if (!e.default_value.empty()) {
                if (!e.help.empty()) {
                    out += ' ';
                }
                out += "[default: ";
                out += e.default_value;
                out += ']';
            }
        }
        out += '\n';
    }
}

} // namespace

ParseOutcome parse_arguments(const CommandDefinition &definition,
                             std::span<const std::string_view> arguments) {
    Parser parser{definition, arguments, 0, {}};
    return parser.run();
}

// Trailing slashes are dropped before the last component is taken: "/usr/bin/tarnwick/" gives
// "tarnwick", and "/" falls back to the command name. The result views argv0's storage.
std::string_view program_file_name(const CommandDefinition &definition, const char *argv0) {
    if (argv0 == nullptr) {
        return definition.name;
    }
    std::string_view path = argv0;
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
    }
    return path.empty() ? definition.name : path;
}

// "[OPTIONS]" is always shown; the positional is appended only when the definition has one.
std::string render_usage_line(const CommandDefinition &definition, std::string_view bin_name) {
    std::string out = "Usage: ";
    out += bin_name;
    out += " [OPTIONS]";
    if (const std::optional<std::size_t> index = find_positional(definition)) {
        out += ' ';
        out += positional_display(definition.args[*index]);
    }
    out += '\n';
    return out;
}

std::string render_help(const CommandDefinition &definition, std::string_view bin_name,
                        bool long_form) {
    std::vector<HelpEntry> positionals;
    std::vector<HelpEntry> options;
    for (std::size_t i = 0; i < row_count(definition); ++i) {
        const ArgSpec &spec = row(definition, i);
        if (spec.hidden) {
            continue;
        }
        // The long page uses long_help when it is set and falls back to help otherwise.
        const std::string_view help =
            long_form && !spec.long_help.empty() ? spec.long_help : spec.help;
        if (spec.kind == ArgKind::positional) {
            positionals.push_back({positional_display(spec), help, spec.default_value});
            continue;
        }
        std::string left;
        // Rows without a short form get four spaces so their "--" lines up with the "--" after
        // "-x, ".
        if (spec.short_name != '\0') {
            left = {'-', spec.short_name, ',', ' '};
        } else {
            left = "    ";
        }
        left += option_display(spec);
        options.push_back({std::move(left), help, spec.default_value});
    }

    // The about text is chosen by form in the same way; when it is not empty, a blank line
    // separates it from the usage line.
    std::string out(long_form && !definition.long_about.empty() ? definition.long_about
                                                                : definition.about);
    if (!out.empty()) {
        out += "\n\n";
    }
    out += render_usage_line(definition, bin_name);
    append_section(out, "Arguments", positionals, long_form);
    append_section(out, "Options", options, long_form);
    return out;
}

std::string render_version(const CommandDefinition &definition) {
    std::string out(definition.name);
    out += ' ';
    out += definition.version;
    out += '\n';
    return out;
}

std::string render_error(const CommandDefinition &definition, std::string_view bin_name,
                         const CliError &error) {
    std::string out = "error: ";
    switch (error.kind) {
    case CliErrorKind::unknown_argument:
        out += "unexpected argument '" + error.argument + "' found";
        break;
    case CliErrorKind::missing_value:
        out += "a value is required for '" + error.argument + "' but none was supplied";
        break;
    case CliErrorKind::unexpected_value:
        out += "unexpected value '" + error.value + "' for '" + error.argument +
               "' found; no more were expected";
        break;
    case CliErrorKind::repeated_argument:
        out += "the argument '" + error.argument + "' cannot be used multiple times";
        break;
    case CliErrorKind::invalid_utf8:
        out += "invalid UTF-8 was detected in one or more arguments";
        break;
    case CliErrorKind::unknown_argument_id:
        out += "internal error: no argument with id '" + error.argument + "'";
        break;
    }
    out += "\n\n";
    // A suggestion takes priority. The "--" tip appears only for an unknown option-like argument
    // when a positional exists, e.g. "use '-- -x'".
    if (!error.suggestion.empty()) {
        out += "  tip: a similar argument exists: '" + error.suggestion + "'\n\n";
    } else if (error.kind == CliErrorKind::unknown_argument && looks_like_option(error.argument) &&
               find_positional(definition)) {
        out += "  tip: to pass '" + error.argument + "' as a value, use '-- " + error.argument +
               "'\n\n";
    }
    out += render_usage_line(definition, bin_name);
    out += '\n';
    out += help_pointer;
    return out;
}

// Only the definition's rows are searched, so "help" and "version" also return args.size(), the
// not-found value.
std::size_t find_argument(const CommandDefinition &definition, std::string_view id) {
    for (std::size_t i = 0; i < definition.args.size(); ++i) {
        if (definition.args[i].id == id) {
            return i;
        }
    }
    return definition.args.size();
}

} // namespace tarnwick::cli
