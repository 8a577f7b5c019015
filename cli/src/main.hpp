// The tarnwick program: its command line, the run driver and the report.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli_args.hpp"
#include "tarnwick/context.hpp"
#include "tarnwick/custom_rules.hpp"
#include "tarnwick/result.hpp"

namespace tarnwick::cli {

// The parsed command line; a flag is false when its option is absent.
struct Cli {
    std::optional<std::string> command;
    bool json = false;
    bool stdin_ = false;
    std::optional<std::string> cwd;
    std::optional<std::string> project_root;
    std::optional<std::string> home_dir;
    std::vector<std::string> protected_paths;
    std::string shell = "bash";
    std::optional<std::string> rules;
    bool quiet = false;
    // The hook script passes it; the exit status is the level with or
    // without it, so it is never read.
    bool _exit_code = false;
    bool setup = false;
    bool uninstall = false;
};

// Exit status when standard output cannot be written; outside the level range
// so that a hook never mistakes it for a verdict.
inline constexpr int output_failure_status = 74;

// Adds version, about texts and the program's arguments to a definition named
// "tarnwick".
CommandDefinition define_cli_arguments(CommandDefinition definition);

// Formats an error from reading the parsed values back, against a fresh definition.
std::string format_cli_error(const CliError &error);

// Reads the parsed values back into the record.
std::expected<Cli, CliError> read_cli(const CommandDefinition &definition, const ParsedArgs &args);

// The context shared by every analysis of the run, or none when no context
// option asks for one.
std::optional<AnalysisContext> build_context(const Cli &cli);

// Runs the program and ends the process with its exit status.
[[noreturn]] void cli_main(int argc, char **argv);

// Analyses one command line, appends its report to `out` (nothing when
// `quiet`) and returns the level (0 to 3).
std::uint8_t analyze_and_report(std::string_view command, const AnalysisContext *context,
                                const CustomRules *rules, bool json, bool quiet, std::string &out);

// The text report of one result, with its trailing line feed.
std::string format_text_report(const AnalysisResult &result, bool colour);

std::optional<std::string> sink_label(const TaintSink &sink);
std::vector<std::string> risk_factor_names(std::span<const RiskFactor> factors);
std::vector<std::string> format_mitre_list(std::span<const MitreMapping> mappings);

// Whether the level word is coloured, from the environment and whether standard
// output is a terminal.
bool colour_wanted(const char *clicolor_force, const char *no_color, const char *clicolor,
                   bool stdout_is_terminal);

} // namespace tarnwick::cli
