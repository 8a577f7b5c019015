/*
 * Drives the tarnwick command: cli_main parses argv against the cli_arguments table, reads the
 * values back into a Cli record through ValueReader, then either runs agent set-up or removal, or
 * analyses one command or a stream of lines from standard input. Each analysis goes through
 * analyze_and_report, which appends a JSON line or a text report to a string that is later written
 * to standard output with write(2). The process ends through finish, which first checks the stdio
 * buffer that set-up writes through, or through fail_output when a write fails. The exit status is
 * the risk level for one command, the highest level for a stream, 2 for usage errors, 1 for other
 * failures and output_failure_status for a failed write.
 */
#include "main.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "setup.hpp"
#include "tarnwick/analysis.hpp"
#include "tarnwick/io.hpp"
#include "tarnwick/unicode.hpp"
#include "tarnwick/version.hpp"

namespace tarnwick::cli {
namespace {

// The program's arguments, in help order. Parsing, help and errors all read this.
constexpr std::array<ArgSpec, 13> cli_arguments = {{
    {.id = "command",
     .kind = ArgKind::positional,
     .short_name = '\0',
     .long_name = "",
     .value_name = "COMMAND",
     .help = "Shell command to analyze",
     .long_help = "",
     .default_value = "",
     .hidden = false},
    {.id = "json",
     .kind = ArgKind::flag,
     .short_name = '\0',
     .long_name = "json",
     .value_name = "JSON",
     .help = "Output as JSON",
     .long_help = "",
     .default_value = "",
     .hidden = false},
    {.id = "stdin",
     .kind = ArgKind::flag,
     .short_name = '\0',
     .long_name = "stdin",
     .value_name = "STDIN",
     .help = "Read commands from stdin (one per line)",
     .long_help = "",
     .default_value = "",
     .hidden = false},
    {.id = "cwd",
     .kind = ArgKind::single_value,
     .short_name = '\0',
     .long_name = "cwd",
     .value_name = "CWD",
     .help = "Current working directory for context",
     .long_help = "",
     .default_value = "",
     .hidden = false},
    {.id = "project_root",
     .kind = ArgKind::single_value,
     .short_name = '\0',
     .long_name = "project-root",
     .value_name = "PROJECT_ROOT",
     .help = "Project root directory for context",
     .long_help = "",
     .default_value = "",
     .hidden = false},
    {.id = "home_dir",
     .kind = ArgKind::single_value,
     .short_name = '\0',
     .long_name = "home-dir",
     .value_name = "HOME_DIR",
     .help = "User home directory for context",
     .long_help = "",
     .default_value = "",
     .hidden = false},
    {.id = "protected_paths",
     .kind = ArgKind::repeated_value,
     .short_name = '\0',
     .long_name = "protected-paths",
     .value_name = "PROTECTED_PATHS",
     .help = "Protected paths (comma-separated)",
     .long_help = "",
     .default_value = "",
     .hidden = false},
    {.id = "shell",
     .kind = ArgKind::single_value,
     .short_name = '\0',
     .long_name = "shell",
     .value_name = "SHELL",
     .help = "Shell type (bash or zsh)",
     .long_help = "",
     .default_value = "bash",
     .hidden = false},
    {.id = "rules",
     .kind = ArgKind::single_value,
     .short_name = '\0',
     .long_name = "rules",
     .value_name = "RULES",
     .help = "Path to custom rules TOML file",
     .long_help = "",
     .default_value = "",
     .hidden = false},
    {.id = "quiet",
     .kind = ArgKind::flag,
     .short_name = 'q',
     .long_name = "quiet",
     .value_name = "QUIET",
     .help = "Suppress output, only set exit code",
     .long_help = "",
     .default_value = "",
     .hidden = false},
    {.id = "_exit_code",
     .kind = ArgKind::flag,
     .short_name = '\0',
     .long_name = "exit-code",
     .value_name = "EXIT_CODE",
     .help = "Exit codes are always active: 0=safe, 1=caution, 2=danger, 3=critical. The "
             "hook script passes this flag; it has no effect",
     .long_help = "",
     .default_value = "",
     .hidden = true},
    {.id = "setup",
     .kind = ArgKind::flag,
     .short_name = '\0',
     .long_name = "setup",
     .value_name = "SETUP",
     .help = "Auto-configure all detected AI agents (Claude Code, Codex, Cursor, etc.)",
     .long_help = "",
     .default_value = "",
     .hidden = false},
    {.id = "uninstall",
     .kind = ArgKind::flag,
     .short_name = '\0',
     .long_name = "uninstall",
     .value_name = "UNINSTALL",
     .help = "Remove tarnwick from all AI agent configs",
     .long_help = "",
     .default_value = "",
     .hidden = false},
}};

// One risk level's word, and the SGR parameters placed between ESC[ and m around that word when
// colour is on.
struct LevelStyle {
    RiskLevel value;
    std::string_view word;
    std::string_view sgr;
};

// format_text_report picks a row by the level's numeric value, so the rows must stay in the enum's
// order; the table must also pass one_row_per_value at compile time.
constexpr std::array<LevelStyle, value_count<RiskLevel>> level_styles = {{
    {RiskLevel::safe, "SAFE", "32"},
    {RiskLevel::caution, "CAUTION", "33"},
    {RiskLevel::danger, "DANGER", "31"},
    {RiskLevel::critical, "CRITICAL", "1;91"},
}};
static_assert(one_row_per_value(level_styles));

// ---- Writing. Standard output is written with write(2) only, so every failure
// is seen where it happens and nothing waits in a buffer.

void write_stderr(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

// Writes the errno text to standard error and ends at once with output_failure_status. std::_Exit
// skips exit handlers and stdio flushing, so nothing more is written to the stream that just
// failed.
[[noreturn]] void fail_output(int err) {
    std::string message = "Error: cannot write to standard output: ";
    message += std::strerror(err);
    message += '\n';
    write_stderr(message);
    std::_Exit(output_failure_status);
}

// Every report passes through here. write_all returns 0 or an errno, and any failure ends the
// process rather than letting the run go on with output lost.
void write_stdout(std::string_view text) {
    if (const int err = write_all(STDOUT_FILENO, text); err != 0) {
        fail_output(err);
    }
}

// Ends the run. Set-up writes through stdio, so its buffer is flushed and
// checked here: a lost progress report must not pass as success.
[[noreturn]] void finish(int status) {
    // errno is cleared first so a value left by an earlier call is not blamed on the flush; EIO is
    // reported when the stream failed without setting errno.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        fail_output(errno != 0 ? errno : EIO);
    }
    std::exit(status);
}

// An environment value that is not valid text counts as unset.
const char *env_text(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr && is_valid_utf8(value) ? value : nullptr;
}

// Decided when the first level word is written, then kept for the run.
bool colour_for_run() {
    // -1 marks undecided, then 0 or 1. The environment and the terminal are consulted only on the
    // first call, so every report of a run uses the same choice.
    static signed char decided = -1;
    if (decided < 0) {
        decided = colour_wanted(env_text("CLICOLOR_FORCE"), env_text("NO_COLOR"),
                                env_text("CLICOLOR"), ::isatty(STDOUT_FILENO) == 1)
                      ? 1
                      : 0;
    }
    return decided == 1;
}

// `lower` must already be lowercase, since only `text` is folded and only A to Z: "ZSH" matches
// "zsh", but a mixed-case `lower` never matches anything.
bool equals_ascii_lowercased(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

// Whether a read of `fd` would return at once; an error counts as no.
bool input_ready(int fd) {
    // A zero timeout makes poll return at once. POLLHUP counts as ready because a read at end of
    // input returns 0 without waiting.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

// Reports waiting beyond this size are written even while more input is ready,
// so a long run of lines does not pile up in memory.
constexpr std::size_t max_pending_output = std::size_t{64} << 10;

// Reads standard input line by line. The reports are gathered and written
// whenever the next read would wait for input, so an interactive writer sees
// each report before tarnwick blocks, while a file or pipe full of lines costs
// one write per batch rather than one per line.
[[noreturn]] void run_stdin(const AnalysisContext *context, const CustomRules *rules, bool json,
                            bool quiet) {
    // Highest level seen so far; it becomes the exit status, and stays 0 when every line is blank.
    std::uint8_t highest = 0;
    std::string buffer;
    std::size_t start = 0;   // first byte of the current line
    std::size_t scanned = 0; // bytes already searched for a line feed
    bool at_end = false;
    // One 64 KiB read buffer, reused for every read(2).
    std::array<char, 65536> chunk{};
    std::string pending; // reports not yet written

    const auto flush = [&] {
        if (!pending.empty()) {
            write_stdout(pending);
            pending.clear();
        }
    };
    // Never returns: finish ends the process with status 1.
    const auto fail = [&](std::string_view message) {
        flush(); // the reports of earlier lines come first
        write_stderr(message);
        finish(1);
    };
    const auto handle_line = [&](std::string_view line) {
        // Only one trailing carriage return is removed, so lines ending in CR LF are analysed
        // without it.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // Validity is checked before trimming, and an invalid line ends the whole run with status
        // 1 instead of being skipped.
        if (!is_valid_utf8(line)) {
            fail("Error reading stdin: stream did not contain valid UTF-8\n");
        }
        line = trim_white_space(line);
        // Blank or all-space lines produce no report and leave the exit status unchanged.
        if (line.empty()) {
            return;
        }
        // The report is only appended to pending; it is written when input stalls, the stream ends
        // or pending reaches max_pending_output.
        highest = std::max(highest, analyze_and_report(line, context, rules, json, quiet, pending));
        if (pending.size() >= max_pending_output) {
            flush();
        }
    };

    for (;;) {
        // The search starts at scanned, so bytes already searched are not searched again. Example:
        // when "ab\ncd" arrives, "ab" is handled, start and scanned become 3, and the next pass
        // finds no line feed.
        const std::size_t newline = buffer.find('\n', scanned);
        if (newline != std::string::npos) {
            handle_line(std::string_view(buffer).substr(start, newline - start));
            start = newline + 1;
            scanned = start;
            continue;
        }
        // At end of input, a last line without a line feed is still handled before the final flush
        // and exit.
        if (at_end) {
            if (start < buffer.size()) {
                handle_line(std::string_view(buffer).substr(start));
            }
            flush();
            finish(highest);
        }
        // Consumed lines are dropped before reading more, so the buffer holds the unfinished line
        // plus at most one chunk. Continuing the example, "cd" moves to the front and scanned
        // becomes 2, so a following "\n" is found at index 2.
        buffer.erase(0, start);
        start = 0;
        scanned = buffer.size();
        // Reports are written before a read that would block, so an interactive writer sees each
        // one before tarnwick waits.
        if (!input_ready(STDIN_FILENO)) {
            flush();
        }
        const ssize_t n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
        if (n > 0) {
            buffer.append(chunk.data(), static_cast<std::size_t>(n));
        } else if (n == 0) {
            at_end = true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            flush();
            pollfd p{STDIN_FILENO, POLLIN, 0};
            ::poll(&p, 1, -1);
        } else {
            // Any other read error ends the run with status 1, after the reports of earlier lines.
            std::string message = "Error reading stdin: ";
            message += std::strerror(errno);
            message += '\n';
            fail(message);
        }
    }
}

// Collects the read-back values; the first id the definition lacks is kept as
// the error.
struct ValueReader {
    const CommandDefinition &definition;
    const ParsedArgs &args;
    std::optional<CliError> error;

    // Gives the recorded occurrences of `id`, or nullptr when the id is absent from the definition
    // or the parse has no slot for it; once an error is set, later misses do not replace it.
    const std::vector<std::string> *values(std::string_view id) {
        const std::size_t index = find_argument(definition, id);
        if (index >= definition.args.size() || index >= args.values.size()) {
            if (!error) {
                error = CliError{CliErrorKind::unknown_argument_id, std::string(id), {}, {}};
            }
            return nullptr;
        }
        return &args.values[index];
    }

    // True when the flag was given at least once; an unknown id reads as false and sets the error.
    bool flag(std::string_view id) {
        const auto *v = values(id);
        return v != nullptr && !v->empty();
    }

    // When an option is given more than once, the first value wins.
    std::optional<std::string> value(std::string_view id) {
        const auto *v = values(id);
        if (v == nullptr || v->empty()) {
            return std::nullopt;
        }
        return v->front();
    }

    // Falls back to the definition's default_value, such as "bash" for shell; an unknown id gives
    // an empty string.
    std::string value_or_default(std::string_view id) {
        if (auto v = value(id)) {
            return *std::move(v);
        }
        const std::size_t index = find_argument(definition, id);
        return index < definition.args.size() ? std::string(definition.args[index].default_value)
                                              : std::string();
    }
};

} // namespace

// Copies the cli_arguments table into the definition; the name passed in is kept as it was.
CommandDefinition define_cli_arguments(CommandDefinition definition) {
    definition.version = tarnwick::version;
    definition.about = "Semantic shell command safety classifier";
    definition.long_about = "Analyzes shell commands for security risks using AST parsing, "
                            "data-flow analysis, and context-aware risk scoring.";
    definition.args = cli_arguments;
    return definition;
}

// Rebuilds the definition cli_main uses, so render_error can name the program and its arguments.
std::string format_cli_error(const CliError &error) {
    const CommandDefinition definition = define_cli_arguments(CommandDefinition{
        .name = "tarnwick", .version = "", .about = "", .long_about = "", .args = {}});
    return render_error(definition, definition.name, error);
}

std::expected<Cli, CliError> read_cli(const CommandDefinition &definition, const ParsedArgs &args) {
    // Every field is read before the error is checked, so the error names the first unknown id in
    // this order.
    ValueReader reader{definition, args, std::nullopt};
    Cli cli;
    cli.command = reader.value("command");
    cli.json = reader.flag("json");
    cli.stdin_ = reader.flag("stdin");
    cli.cwd = reader.value("cwd");
    cli.project_root = reader.value("project_root");
    cli.home_dir = reader.value("home_dir");
    // Each --protected-paths value is split at every comma and the pieces of all occurrences are
    // kept in order. Example: "a,b" then "c" give a, b, c; "a,,b" gives a, an empty piece and b.
    if (const auto *pieces = reader.values("protected_paths")) {
        for (const std::string &value : *pieces) {
            std::size_t from = 0;
            for (;;) {
                const std::size_t comma = value.find(',', from);
                // When no comma is left, comma - from is huge and substr takes the rest of the
                // string.
                cli.protected_paths.push_back(value.substr(from, comma - from));
                if (comma == std::string::npos) {
                    break;
                }
                from = comma + 1;
            }
        }
    }
    cli.shell = reader.value_or_default("shell");
    cli.rules = reader.value("rules");
    cli.quiet = reader.flag("quiet");
    cli._exit_code = reader.flag("_exit_code");
    cli.setup = reader.flag("setup");
    cli.uninstall = reader.flag("uninstall");
    if (reader.error) {
        return std::unexpected(std::move(*reader.error));
    }
    return cli;
}

std::optional<AnalysisContext> build_context(const Cli &cli) {
    // Only a case-insensitive "zsh" selects zsh; any other value, recognised or not, means bash.
    const Shell shell = equals_ascii_lowercased(cli.shell, "zsh") ? Shell::zsh : Shell::bash;
    // With no path option and the default shell there is nothing to pass, so the analysis runs
    // with a null context.
    if (!cli.cwd && !cli.project_root && !cli.home_dir && cli.protected_paths.empty() &&
        shell == Shell::bash) {
        return std::nullopt;
    }
    AnalysisContext context;
    context.cwd = cli.cwd;
    context.project_root = cli.project_root;
    context.home_dir = cli.home_dir;
    context.protected_paths = cli.protected_paths;
    context.shell = shell;
    return context;
}

bool colour_wanted(const char *clicolor_force, const char *no_color, const char *clicolor,
                   bool stdout_is_terminal) {
    // Precedence: CLICOLOR_FORCE with any value but "0" forces colour, then a set NO_COLOR turns
    // it off, then CLICOLOR equal to "0" turns it off, and otherwise colour follows the terminal
    // test. Example: CLICOLOR_FORCE=0, NO_COLOR unset and CLICOLOR=1 on a terminal give true.
    if (clicolor_force != nullptr && std::strcmp(clicolor_force, "0") != 0) {
        return true;
    }
    if (no_color != nullptr) {
        return false;
    }
    return (clicolor == nullptr || std::strcmp(clicolor, "0") != 0) && stdout_is_terminal;
}

// Label printed after a pipeline flow in the text report. Display sinks and the count_ sentinel
// give none, and format_text_report then prints "data flow".
std::optional<std::string> sink_label(const TaintSink &sink) {
    switch (sink.kind) {
    case TaintSinkKind::network_send:
        return "T1041";
    case TaintSinkKind::file_write:
        return "file write: " + sink.path;
    case TaintSinkKind::execution:
        return "execution sink";
    case TaintSinkKind::display:
    case TaintSinkKind::count_: // not a kind
        break;
    }
    return std::nullopt;
}

// Only ASCII letters of each display name are lowercased; other bytes, UTF-8 sequences included,
// are copied unchanged.
std::vector<std::string> risk_factor_names(std::span<const RiskFactor> factors) {
    std::vector<std::string> names;
    names.reserve(factors.size());
    for (const RiskFactor factor : factors) {
        std::string name(risk_factor_display_name(factor));
        for (char &c : name) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        names.push_back(std::move(name));
    }
    return names;
}

// Each mapping becomes "ID (name)" from its technique_id and technique_name, in input order.
std::vector<std::string> format_mitre_list(std::span<const MitreMapping> mappings) {
    std::vector<std::string> items;
    items.reserve(mappings.size());
    for (const MitreMapping &m : mappings) {
        items.push_back(m.technique_id + " (" + m.technique_name + ")");
    }
    return items;
}

std::string format_text_report(const AnalysisResult &result, bool colour) {
    // A level outside the table prints as UNKNOWN with SGR parameter 0 instead of indexing past
    // the end.
    const auto level_index = static_cast<std::size_t>(result.level);
    const LevelStyle style = level_index < level_styles.size()
                                 ? level_styles[level_index]
                                 : LevelStyle{result.level, "UNKNOWN", "0"};
    std::string out;
    // The escape sequence wraps only the level word and is reset right after it, so the rest of
    // the line is uncoloured.
    if (colour) {
        out += "\x1b[";
        out += style.sgr;
        out += 'm';
        out += style.word;
        out += "\x1b[0m";
    } else {
        out += style.word;
    }
    // Example: a caution result with score 42 and reason "x", without colour, gives "CAUTION (42):
    // x" and a line feed.
    out += " (";
    out += std::to_string(result.score);
    out += "): ";
    out += result.reason;

    // Pipeline flows, risk factors and MITRE mappings are listed only for danger and critical;
    // lower levels stay on one line.
    if (result.level == RiskLevel::danger || result.level == RiskLevel::critical) {
        if (result.pipeline_flow) {
            for (const TaintFlow &flow : result.pipeline_flow->taint_flows) {
                out += "\n  Pipeline: ";
                out += flow.escalation_reason;
                out += " (";
                out += sink_label(flow.sink).value_or("data flow");
                out += ')';
            }
        }
        // Adds the title and the comma-separated items, or nothing at all, title included, when
        // the list is empty.
        const auto join = [&out](std::string_view title, const std::vector<std::string> &items) {
            if (items.empty()) {
                return;
            }
            out += title;
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (i > 0) {
                    out += ", ";
                }
                out += items[i];
            }
        };
        join("\n  Risk factors: ", risk_factor_names(result.risk_factors));
        join("\n  MITRE ATT&CK: ", format_mitre_list(result.mitre_mappings));
    }
    out += '\n';
    return out;
}

std::uint8_t analyze_and_report(std::string_view command, const AnalysisContext *context,
                                const CustomRules *rules, bool json, bool quiet, std::string &out) {
    // Rules loaded from --rules are used when given; otherwise the analysis goes through
    // analyze_with_found_rules.
    const AnalysisResult result = rules != nullptr ? analyze_with_rules(command, context, rules)
                                                   : analyze_with_found_rules(command, context);
    // Quiet mode still analyses and returns the level, because the exit status carries the
    // verdict.
    if (!quiet) {
        if (json) {
            out += serialize_analysis_result(result, JsonStyle::compact);
            out += '\n';
        } else {
            out += format_text_report(result, colour_for_run());
        }
    }
    // The level's numeric value becomes the exit status through finish.
    return static_cast<std::uint8_t>(result.level);
}

void cli_main(int argc, char **argv) {
    // A closed pipe must surface as a failed write, never as a silent death.
    std::signal(SIGPIPE, SIG_IGN);

    const CommandDefinition definition = define_cli_arguments(CommandDefinition{
        .name = "tarnwick", .version = "", .about = "", .long_about = "", .args = {}});
    std::vector<std::string_view> arguments;
    // argv[0] names the program and is not parsed; an argc below 1 reserves nothing.
    arguments.reserve(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    const ParseOutcome parsed = parse_arguments(definition, arguments);
    // argv[0] is passed as nullptr when argc is 0.
    const std::string_view bin_name = program_file_name(definition, argc > 0 ? argv[0] : nullptr);
    // Each case but run ends the process through finish, which never returns, so none falls
    // through.
    switch (parsed.action) {
    case ParseAction::short_help:
        write_stdout(render_help(definition, bin_name, false));
        finish(0);
    case ParseAction::long_help:
        write_stdout(render_help(definition, bin_name, true));
        finish(0);
    case ParseAction::version:
        write_stdout(render_version(definition));
        finish(0);
    case ParseAction::error:
        // Usage errors go to standard error and end with status 2.
        write_stderr(render_error(definition, bin_name, parsed.error));
        finish(2);
    case ParseAction::run:
        break;
    }

    const std::expected<Cli, CliError> read = read_cli(definition, parsed.args);
    if (!read) {
        // An id missing from the definition is also a usage error, rendered against a fresh
        // definition.
        write_stderr(format_cli_error(read.error()));
        finish(2);
    }
    const Cli &cli = *read;

    // Set-up and removal take precedence over any command or --stdin and end the run on their own.
    if (cli.setup) {
        const std::expected<void, std::string> outcome = run_setup();
        if (!outcome) {
            // run_setup printed through stdio; flushing first keeps its report ahead of this line
            // when both streams share a file.
            std::fflush(stdout);
            write_stderr("Setup failed: " + outcome.error() + "\n");
            finish(1);
        }
        finish(0);
    }
    if (cli.uninstall) {
        // Removal reports per-agent errors on standard output and ends with status 0 unless that
        // output fails.
        run_uninstall();
        finish(0);
    }
    // Neither a command nor --stdin leaves nothing to analyse, which ends with status 1.
    if (!cli.command && !cli.stdin_) {
        write_stderr("Error: provide a command to analyse or use --stdin\n");
        finish(1);
    }

    std::optional<CustomRules> rules;
    if (cli.rules) {
        // A rules file that stat cannot see only warns; the run continues as if --rules were
        // absent.
        struct stat info {};
        if (::stat(cli.rules->c_str(), &info) != 0) {
            write_stderr("Warning: rules file not found: " + *cli.rules + "\n");
        } else {
            rules = load_rules_file(*cli.rules);
        }
    }
    const std::optional<AnalysisContext> context = build_context(cli);
    // These pointers stay valid for the rest of the run because the optionals live until the
    // process ends, including inside run_stdin, which never returns.
    const AnalysisContext *context_ptr = context ? &*context : nullptr;
    const CustomRules *rules_ptr = rules ? &*rules : nullptr;

    // With --stdin any positional command is ignored, since run_stdin never returns.
    if (cli.stdin_) {
        run_stdin(context_ptr, rules_ptr, cli.json, cli.quiet);
    }
    std::string report;
    // *cli.command holds a value here: the run ended earlier when neither it nor --stdin was
    // given, and the --stdin path never comes back.
    const std::uint8_t level =
        analyze_and_report(*cli.command, context_ptr, rules_ptr, cli.json, cli.quiet, report);
    write_stdout(report);
    finish(level);
}

} // namespace tarnwick::cli
