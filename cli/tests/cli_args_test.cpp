// In-process tests of the argument table, the read-back into `Cli`, the
// context and the text report.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "main.hpp"
#include "tarnwick/version.hpp"

namespace tarnwick::cli {
namespace {

CommandDefinition tarnwick_definition() {
    return define_cli_arguments(CommandDefinition{
        .name = "tarnwick", .version = "", .about = "", .long_about = "", .args = {}});
}

// parse_arguments takes string views, so the views here point into argv, which the caller keeps
// alive for the whole call.
ParseOutcome parse(const std::vector<std::string> &argv) {
    const std::vector<std::string_view> views(argv.begin(), argv.end());
    return parse_arguments(tarnwick_definition(), views);
}

// Uses EXPECT rather than ASSERT so that a rejected command line is recorded but the test goes on.
// A default Cli is then returned so the field checks that follow still run and report their own
// mismatches.
Cli parse_ok(const std::vector<std::string> &argv) {
    const ParseOutcome outcome = parse(argv);
    EXPECT_EQ(outcome.action, ParseAction::run);
    const auto cli = read_cli(tarnwick_definition(), outcome.args);
    EXPECT_TRUE(cli.has_value());
    return cli.value_or(Cli{});
}

// One refusal: the command line, the error kind it must give, and the argument as the error names
// it. That name is the long form with its value name for value options (for example "--cwd
// <CWD>"), the long form even when the short one was typed ("-q" gives "--quiet"), and empty for
// text that is not UTF-8.
struct RejectCase {
    std::vector<std::string> argv;
    CliErrorKind kind;
    std::string_view argument; // as the message names it
};

TEST(ArgumentParser, RejectsWhatTheTableDoesNotAccept) {
    // "-qx" names only "-x" because a cluster is judged letter by letter. "--bogus=1" names the
    // part before '='. A second positional ("status", "b") is refused because only one COMMAND is
    // taken. The last four cover a stray byte, an overlong encoding, a surrogate and a code point
    // above U+10FFFF.
    const RejectCase cases[] = {
        {{"--bogus"}, CliErrorKind::unknown_argument, "--bogus"},
        {{"--Json"}, CliErrorKind::unknown_argument, "--Json"},
        {{"-x"}, CliErrorKind::unknown_argument, "-x"},
        {{"-qx"}, CliErrorKind::unknown_argument, "-x"},
        {{"--bogus=1"}, CliErrorKind::unknown_argument, "--bogus"},
        {{"git", "status"}, CliErrorKind::unknown_argument, "status"},
        {{"--", "a", "b"}, CliErrorKind::unknown_argument, "b"},
        {{"--cwd"}, CliErrorKind::missing_value, "--cwd <CWD>"},
        {{"--cwd", "--json"}, CliErrorKind::missing_value, "--cwd <CWD>"},
        {{"--rules", "--"}, CliErrorKind::missing_value, "--rules <RULES>"},
        {{"--json=x"}, CliErrorKind::unexpected_value, "--json"},
        {{"--json="}, CliErrorKind::unexpected_value, "--json"},
        {{"-q=1"}, CliErrorKind::unexpected_value, "--quiet"},
        {{"--help=x"}, CliErrorKind::unexpected_value, "--help"},
        {{"--json", "--json"}, CliErrorKind::repeated_argument, "--json"},
        {{"-q", "--quiet"}, CliErrorKind::repeated_argument, "--quiet"},
        {{"-qq"}, CliErrorKind::repeated_argument, "--quiet"},
        {{"--exit-code", "--exit-code"}, CliErrorKind::repeated_argument, "--exit-code"},
        {{"--cwd", "a", "--cwd=b"}, CliErrorKind::repeated_argument, "--cwd <CWD>"},
        {{"--shell", "zsh", "--shell", "bash"}, CliErrorKind::repeated_argument, "--shell <SHELL>"},
        {{"\xff"}, CliErrorKind::invalid_utf8, ""},
        {{"--cwd", "\xc0\xaf"}, CliErrorKind::invalid_utf8, ""},      // overlong '/'
        {{"--", "ls \xed\xa0\x80"}, CliErrorKind::invalid_utf8, ""},  // surrogate
        {{"--cwd=\xf4\x90\x80\x80"}, CliErrorKind::invalid_utf8, ""}, // above U+10FFFF
    };
    for (const RejectCase &c : cases) {
        const ParseOutcome outcome = parse(c.argv);
        SCOPED_TRACE(c.argv.front());
        // ASSERT ends the whole test at the first case that does not fail, since the error fields
        // of a successful parse have nothing to compare.
        ASSERT_EQ(outcome.action, ParseAction::error);
        EXPECT_EQ(outcome.error.kind, c.kind);
        EXPECT_EQ(outcome.error.argument, c.argument);
    }
}

// Help and version act as soon as they are met, so later bogus arguments are never seen, but an
// error met earlier still wins. After "--", "-h" is the command. A detached value that looks like
// an option is refused, while the attached form "--cwd=-h" is taken as the value.
TEST(ArgumentParser, HelpAndVersionStopAtTheFirstEvent) {
    const struct {
        std::vector<std::string> argv;
        ParseAction action;
    } cases[] = {
        {{"-h"}, ParseAction::short_help},
        {{"--help"}, ParseAction::long_help},
        {{"-V"}, ParseAction::version},
        {{"--version"}, ParseAction::version},
        {{"-qh"}, ParseAction::short_help},
        {{"--json", "--help", "--bogus"}, ParseAction::long_help},
        {{"-V", "a", "b"}, ParseAction::version},
        {{"--bogus", "--help"}, ParseAction::error},
        {{"--", "-h"}, ParseAction::run},
        {{"--cwd", "-h"}, ParseAction::error}, // a value may not look like an option
        {{"--cwd=-h"}, ParseAction::run},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argv.front());
        EXPECT_EQ(parse(c.argv).action, c.action);
    }
}

TEST(ArgumentParser, ReadsValuesBackIntoCli) {
    // With no arguments, every flag is false, every optional path is unset, protected_paths is
    // empty and shell falls back to "bash".
    const Cli none = parse_ok({});
    EXPECT_FALSE(none.command);
    EXPECT_FALSE(none.json || none.stdin_ || none.quiet || none._exit_code || none.setup ||
                 none.uninstall);
    EXPECT_EQ(none.shell, "bash");
    EXPECT_TRUE(none.protected_paths.empty());
    EXPECT_FALSE(none.cwd || none.project_root || none.home_dir || none.rules);

    // Mixes detached values with the '=' form. The shell value comes back exactly as typed
    // ("ZSH"); case is only judged later by build_context.
    const Cli all = parse_ok({"--json", "--stdin", "--cwd", "/w", "--project-root=/p", "--home-dir",
                              "/h", "--shell", "ZSH", "--rules", "r.toml", "-q", "--exit-code",
                              "--setup", "--uninstall", "rm -rf x"});
    EXPECT_EQ(all.command, "rm -rf x");
    EXPECT_TRUE(all.json && all.stdin_ && all.quiet && all._exit_code && all.setup &&
                all.uninstall);
    EXPECT_EQ(all.cwd, "/w");
    EXPECT_EQ(all.project_root, "/p");
    EXPECT_EQ(all.home_dir, "/h");
    EXPECT_EQ(all.shell, "ZSH");
    EXPECT_EQ(all.rules, "r.toml");

    // "--" lets "-n" be the command, and a lone "-" or an empty string is a command too. "--json"
    // after "ls" stays a flag and is not part of the command. "--cwd=a=b" splits at the first '='
    // only, so the value is "a=b".
    EXPECT_EQ(parse_ok({"--", "-n"}).command, "-n");
    EXPECT_EQ(parse_ok({"-"}).command, "-");
    EXPECT_EQ(parse_ok({""}).command, "");
    EXPECT_EQ(parse_ok({"ls", "--json"}).command, "ls");
    EXPECT_EQ(parse_ok({"--cwd", "-"}).cwd, "-");
    EXPECT_EQ(parse_ok({"--cwd="}).cwd, "");
    EXPECT_EQ(parse_ok({"--cwd=a=b"}).cwd, "a=b");
    EXPECT_EQ(parse_ok({"--shell=fish"}).shell, "fish");
}

TEST(ArgumentParser, ProtectedPathsAreSplitAndAppendedInOrder) {
    // Repeating --protected-paths appends instead of raising repeated_argument. Each value is
    // split on commas, and empty pieces are kept: "/a,,/b," gives four entries, two of them empty.
    EXPECT_EQ(parse_ok({"--protected-paths", "/a,/b", "--protected-paths=/c"}).protected_paths,
              (std::vector<std::string>{"/a", "/b", "/c"}));
    EXPECT_EQ(parse_ok({"--protected-paths", "/a,,/b,"}).protected_paths,
              (std::vector<std::string>{"/a", "", "/b", ""}));
}

// read_cli asks the definition for ids it does not hold, and reports that as unknown_argument_id
// rather than failing silently. The message names the missing id (here one mentioning stdin) and
// carries the usage line.
TEST(ArgumentParser, ReadBackReportsAnIdMissingFromTheDefinition) {
    // A definition without the rows the read-back asks for.
    const CommandDefinition base = tarnwick_definition();
    // Keeps only the first two rows of the full table, so the rows read_cli looks up later are
    // absent.
    const CommandDefinition partial{.name = "tarnwick",
                                    .version = "",
                                    .about = "",
                                    .long_about = "",
                                    .args = base.args.first(2)};
    // An empty command line parses under the partial table, so the failure checked below comes
    // from read_cli alone.
    const ParseOutcome outcome = parse_arguments(partial, {});
    const auto cli = read_cli(partial, outcome.args);
    ASSERT_FALSE(cli.has_value());
    EXPECT_EQ(cli.error().kind, CliErrorKind::unknown_argument_id);
    const std::string text = format_cli_error(cli.error());
    EXPECT_NE(text.find("stdin"), std::string::npos);
    EXPECT_NE(text.find("Usage: tarnwick [OPTIONS] [COMMAND]\n"), std::string::npos);
}

TEST(HelpText, ShortAndLongPagesDifferAsDocumented) {
    const CommandDefinition def = tarnwick_definition();
    // The expected texts show that define_cli_arguments supplies the about texts: the short page
    // opens with the summary and the long page with the long description.
    const std::string short_help = render_help(def, "tw", false);
    const std::string long_help = render_help(def, "tw", true);

    EXPECT_TRUE(short_help.starts_with("Semantic shell command safety classifier\n\n"
                                       "Usage: tw [OPTIONS] [COMMAND]\n\nArguments:\n"));
    EXPECT_TRUE(long_help.starts_with(
        "Analyzes shell commands for security risks using AST parsing, data-flow analysis, and "
        "context-aware risk scoring.\n\nUsage: tw [OPTIONS] [COMMAND]\n"));
    EXPECT_NE(short_help.find("  [COMMAND]  Shell command to analyze\n"), std::string::npos);
    EXPECT_NE(short_help.find("Shell type (bash or zsh) [default: bash]\n"), std::string::npos);
    EXPECT_NE(short_help.find("  -q, --quiet "), std::string::npos);
    EXPECT_NE(short_help.find("      --cwd <CWD> "), std::string::npos);
    EXPECT_NE(short_help.find("Print help (see more with '--help')\n"), std::string::npos);
    EXPECT_NE(long_help.find("  -h, --help\n          Print help (see a summary with '-h')\n"),
              std::string::npos);
    EXPECT_NE(long_help.find("      --json\n          Output as JSON\n\n      --stdin\n"),
              std::string::npos);
    EXPECT_NE(long_help.find("[default: bash]"), std::string::npos);
    // On both pages the exit-code option is hidden, flags show no value name, and the options
    // appear in the order --uninstall, --help, --version.
    for (const std::string *page : {&short_help, &long_help}) {
        EXPECT_EQ(page->find("exit-code"), std::string::npos);
        EXPECT_EQ(page->find("EXIT_CODE"), std::string::npos);
        EXPECT_EQ(page->find("<JSON>"), std::string::npos); // flags show no value name
        EXPECT_NE(page->find("Remove tarnwick from all AI agent configs"), std::string::npos);
        EXPECT_LT(page->find("--uninstall"), page->find("--help"));
        EXPECT_LT(page->find("--help"), page->find("--version"));
    }
    // The version line is the definition's name, a space, tarnwick::version and a newline.
    EXPECT_EQ(render_version(def), "tarnwick " + std::string(tarnwick::version) + "\n");
}

// Takes the last path component and ignores a trailing slash ("bin/tw/" gives "tw"). It falls back
// to the definition's name when the path is empty, is "/" or is null.
TEST(HelpText, ProgramFileNameIsTheLastPathComponent) {
    const CommandDefinition def = tarnwick_definition();
    EXPECT_EQ(program_file_name(def, "/usr/local/bin/tarnwick"), "tarnwick");
    EXPECT_EQ(program_file_name(def, "./tw"), "tw");
    EXPECT_EQ(program_file_name(def, "bin/tw/"), "tw");
    EXPECT_EQ(program_file_name(def, ""), "tarnwick");
    EXPECT_EQ(program_file_name(def, "/"), "tarnwick");
    EXPECT_EQ(program_file_name(def, nullptr), "tarnwick");
}

TEST(HelpText, ErrorsCarryUsageAndPointer) {
    const CommandDefinition def = tarnwick_definition();
    // A misspelled option gets the usage line, a hint naming the nearest real option and a pointer
    // to --help.
    const std::string text = render_error(def, "tw", parse({"--jsno"}).error);
    EXPECT_EQ(text, "error: unexpected argument '--jsno' found\n\n"
                    "  tip: a similar argument exists: '--json'\n\n"
                    "Usage: tw [OPTIONS] [COMMAND]\n\n"
                    "For more information, try '--help'.\n");
    // The hidden option is never suggested.
    EXPECT_EQ(parse({"--exit-cod"}).error.suggestion, "");
    // A short option that is not known gets a tip to pass it after "--" as a command.
    EXPECT_NE(render_error(def, "tw", parse({"-n"}).error).find("use '-- -n'"), std::string::npos);
}

// A context is built only when some context option asks for one. --shell counts only when it names
// zsh in any letter case; "bash", "fish" and "zsh " with a trailing space leave no context.
// --protected-paths counts even with an empty value, and so do --cwd, --project-root and
// --home-dir. --json, --rules and -q never do.
TEST(Context, BuiltOnlyWhenAContextOptionAsksForIt) {
    const struct {
        std::vector<std::string> argv;
        bool built;
        Shell shell;
    } cases[] = {
        {{"ls"}, false, Shell::bash},
        {{"--shell", "fish", "ls"}, false, Shell::bash},
        {{"--shell", "bash", "ls"}, false, Shell::bash},
        {{"--shell", "Zsh", "ls"}, true, Shell::zsh},
        {{"--shell", "ZSH", "ls"}, true, Shell::zsh},
        {{"--shell", "zsh ", "ls"}, false, Shell::bash},
        {{"--protected-paths", "/secret", "ls"}, true, Shell::bash},
        {{"--protected-paths", "", "ls"}, true, Shell::bash},
        {{"--cwd", "/w", "ls"}, true, Shell::bash},
        {{"--project-root", "/p", "ls"}, true, Shell::bash},
        {{"--home-dir", "/h", "ls"}, true, Shell::bash},
        {{"--json", "--rules", "r", "-q", "ls"}, false, Shell::bash},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.argv));
        const auto context = build_context(parse_ok(c.argv));
        ASSERT_EQ(context.has_value(), c.built);
        if (context) {
            EXPECT_EQ(context->shell, c.shell);
        }
    }
    // Options that were not given stay unset in the built context, and the protected list keeps
    // exactly what was passed.
    const auto context = build_context(parse_ok({"--protected-paths", "/secret", "--cwd", "/w"}));
    ASSERT_TRUE(context);
    EXPECT_EQ(context->protected_paths, std::vector<std::string>{"/secret"});
    EXPECT_EQ(context->cwd, "/w");
    EXPECT_FALSE(context->project_root);
    EXPECT_FALSE(context->home_dir);
}

// Each case gives FORCE_COLOR, NO_COLOR, CLICOLOR and whether output is a terminal. Any
// FORCE_COLOR but "0", even an empty one, turns colour on regardless of the rest; "0" falls
// through to the next rule. NO_COLOR, even empty, then turns colour off, as does CLICOLOR "0".
// Otherwise the terminal decides, so CLICOLOR "1" alone does not colour a pipe.
TEST(ColourRule, ForceWinsThenNoColorThenClicolorAndTerminal) {
    const struct {
        const char *force;
        const char *no_color;
        const char *clicolor;
        bool terminal;
        bool coloured;
    } cases[] = {
        {"1", nullptr, nullptr, false, true},
        {"", nullptr, nullptr, false, true},
        {"1", "1", "0", false, true},
        {"0", nullptr, nullptr, true, true},
        {"0", nullptr, nullptr, false, false},
        {nullptr, "", nullptr, true, false},
        {nullptr, "1", nullptr, true, false},
        {"0", "", nullptr, true, false},
        {nullptr, nullptr, "0", true, false},
        {nullptr, nullptr, "1", true, true},
        {nullptr, nullptr, "", true, true},
        {nullptr, nullptr, nullptr, true, true},
        {nullptr, nullptr, nullptr, false, false},
        {nullptr, nullptr, "1", false, false},
    };
    for (const auto &c : cases) {
        // Unset variables are printed as "-" so a failing case can be told apart from one set to
        // an empty string.
        EXPECT_EQ(colour_wanted(c.force, c.no_color, c.clicolor, c.terminal), c.coloured)
            << (c.force ? c.force : "-") << '/' << (c.no_color ? c.no_color : "-") << '/'
            << (c.clicolor ? c.clicolor : "-") << '/' << c.terminal;
    }
}

// Builds a result with command "x" and only level, score and reason set, so each report test adds
// just the parts it checks.
AnalysisResult result_at(RiskLevel level, std::uint8_t score, std::string reason) {
    AnalysisResult r;
    r.command.push_back('x'); // `= "x"` trips a -Wrestrict false positive in GCC 12
    r.level = level;
    r.score = score;
    r.reason = std::move(reason);
    return r;
}

// The path is only shown for file-write sinks, so it defaults to empty.
TaintFlow flow(TaintSinkKind sink, std::string reason, std::string path = {}) {
    TaintFlow f;
    f.sink = TaintSink{sink, std::move(path)};
    f.escalation_reason = std::move(reason);
    return f;
}

// At danger, the header "LEVEL (score): reason" is followed by one Pipeline line per flow as
// "reason (sink label)", the factor names joined by ", ", and the MITRE entries as "id (name)".
TEST(TextReport, DangerExampleHasFourLines) {
    AnalysisResult r = result_at(RiskLevel::danger, 65, "R");
    r.pipeline_flow = PipelineFlow{FlowType::pipe, {flow(TaintSinkKind::network_send, "E")}, 65};
    r.risk_factors = {RiskFactor::network_exfiltration, RiskFactor::secrets_exposure};
    r.mitre_mappings = {{"T1041", "Exfiltration Over C2 Channel", "Exfiltration"}};
    EXPECT_EQ(format_text_report(r, false),
              "DANGER (65): R\n"
              "  Pipeline: E (T1041)\n"
              "  Risk factors: networkexfiltration, secretsexposure\n"
              "  MITRE ATT&CK: T1041 (Exfiltration Over C2 Channel)\n");
}

// Below danger, flows, factors and mappings are all left out. At critical with an empty reason and
// no flows, only the header remains, with a space after the colon.
TEST(TextReport, ExtraLinesOnlyAtDangerAndCritical) {
    AnalysisResult r = result_at(RiskLevel::caution, 45, "Git mutation");
    r.pipeline_flow = PipelineFlow{FlowType::pipe, {flow(TaintSinkKind::execution, "E")}, 45};
    r.risk_factors = {RiskFactor::force_flag};
    r.mitre_mappings = {{"T1", "N", "T"}};
    EXPECT_EQ(format_text_report(r, false), "CAUTION (45): Git mutation\n");

    AnalysisResult bare = result_at(RiskLevel::critical, 100, "");
    bare.pipeline_flow = PipelineFlow{FlowType::sequence, {}, 100};
    EXPECT_EQ(format_text_report(bare, false), "CRITICAL (100): \n");
    EXPECT_EQ(format_text_report(result_at(RiskLevel::safe, 0, "ok"), false), "SAFE (0): ok\n");
}

// One Pipeline line per flow, in list order. A display sink has no label and shows as "(data
// flow)", and the mixed flow type itself is never printed.
TEST(TextReport, PipelineLinesFollowTheFlowList) {
    AnalysisResult r = result_at(RiskLevel::critical, 90, "R");
    r.pipeline_flow = PipelineFlow{FlowType::mixed,
                                   {flow(TaintSinkKind::display, "shown"),
                                    flow(TaintSinkKind::file_write, "saved", "/tmp/out"),
                                    flow(TaintSinkKind::execution, "run")},
                                   90};
    r.risk_factors = {RiskFactor::write};
    EXPECT_EQ(format_text_report(r, false), "CRITICAL (90): R\n"
                                            "  Pipeline: shown (data flow)\n"
                                            "  Pipeline: saved (file write: /tmp/out)\n"
                                            "  Pipeline: run (execution sink)\n"
                                            "  Risk factors: write\n");
}

// Only the level word is wrapped in an SGR colour code and reset. The score and reason stay plain,
// and each level has its own code.
TEST(TextReport, ColourWrapsOnlyTheLevelWord) {
    const struct {
        RiskLevel level;
        std::string_view prefix;
    } cases[] = {
        {RiskLevel::safe, "\x1b[32mSAFE\x1b[0m (7): r\n"},
        {RiskLevel::caution, "\x1b[33mCAUTION\x1b[0m (7): r\n"},
        {RiskLevel::danger, "\x1b[31mDANGER\x1b[0m (7): r\n"},
        {RiskLevel::critical, "\x1b[1;91mCRITICAL\x1b[0m (7): r\n"},
    };
    for (const auto &c : cases) {
        AnalysisResult r = result_at(c.level, 7, "r");
        EXPECT_EQ(format_text_report(r, true), c.prefix);
    }
}

TEST(TextReport, Helpers) {
    // sink_label gives the technique id for network sends, "file write: " plus the path,
    // "execution sink", and nothing for display.
    EXPECT_EQ(sink_label(TaintSink{TaintSinkKind::network_send, {}}), "T1041");
    EXPECT_EQ(sink_label(TaintSink{TaintSinkKind::file_write, "/etc/hosts"}),
              "file write: /etc/hosts");
    EXPECT_EQ(sink_label(TaintSink{TaintSinkKind::execution, {}}), "execution sink");
    EXPECT_EQ(sink_label(TaintSink{TaintSinkKind::display, {}}), std::nullopt);

    const RiskFactor factors[] = {RiskFactor::recursive_delete, RiskFactor::force_flag,
                                  RiskFactor::write, RiskFactor::escapes_project_boundary};
    // Factor names are the enumerator names with underscores dropped.
    EXPECT_EQ(risk_factor_names(factors),
              (std::vector<std::string>{"recursivedelete", "forceflag", "write",
                                        "escapesprojectboundary"}));
    const MitreMapping mappings[] = {{"T1105", "Ingress Tool Transfer", "Command and Control"},
                                     {"", "MITRE ATT&CK ", "Unknown"}};
    // format_mitre_list shows "id (name)" and leaves out the tactic. An empty id still leaves the
    // leading space.
    EXPECT_EQ(format_mitre_list(mappings),
              (std::vector<std::string>{"T1105 (Ingress Tool Transfer)", " (MITRE ATT&CK )"}));
}

} // namespace
} // namespace tarnwick::cli
