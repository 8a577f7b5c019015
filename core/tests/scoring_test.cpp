/*
 * Checks the scoring stage: combine_command_score merges a weighted total E with the strongest
 * pattern weight F, score_command fills only the score of a CommandAnalysis from its intents,
 * targets, flags, reversibility, recorded pattern matches and an optional AnalysisContext, and
 * describe_command and collect_command_reasons turn analyses into reason text. Helpers build each
 * analysis field by field, so a case sets exactly the inputs it weighs. The expected numbers trace
 * back to a few weights the cases show: execute 50, delete 45, write 30, reversible -10,
 * irreversible 15, hard_to_reverse 5, and a path term of 5 for the path-less target when no
 * context is given.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scoring.hpp"

namespace tarnwick {
namespace {

// Builds a target that has a path; sensitivity defaults to normal, which adds no phrase to a
// description, as the sed case shows.
Target path_target(std::string path, Scope scope, Sensitivity sensitivity = Sensitivity::normal) {
    return Target{std::move(path), scope, sensitivity};
}

// A target without a path: it adds no part to a description, and its path term is 5 without a
// context and 0 with one.
const Target no_path{std::nullopt, Scope::none, Sensitivity::normal};

// Only command, intent, targets and reversibility are set here; flags, risk factors and score keep
// their defaults unless a case assigns them afterwards.
CommandAnalysis make(std::string command, std::vector<Intent> intent, std::vector<Target> targets,
                     Reversibility reversibility) {
    CommandAnalysis a;
    a.command = std::move(command);
    a.intent = std::move(intent);
    a.targets = std::move(targets);
    a.reversibility = reversibility;
    return a;
}

// The pattern matches that the analysis records for a command, the zsh rows
// included only for zsh.
std::vector<RuleMatch> patterns_of(const CommandAnalysis &a, bool zsh = false) {
    return command_pattern_matches(a.command, zsh);
}

// Every test flag carries the same description text, so only the word, the signed modifier and the
// factor differ between them.
FlagMatch flag(std::string word, std::int8_t modifier, RiskFactor factor) {
    return FlagMatch{std::move(word), modifier, factor, "test flag"};
}

// When both E and F reach 21, the result is the larger plus a quarter of the smaller, rounded
// down; otherwise it is the larger alone, and either way it is clamped to 0..100. For E 60 and F
// 40 that is 60 + 40/4 = 70, and for 90 and 90 it is 90 + 22 = 112, clamped to 100.
TEST(CombineCommandScore, QuarterOfTheWeakerOnlyWhenBothReach21) {
    struct Case {
        int e, f, score;
    };
    const Case cases[] = {
        {20, 50, 50},  // E below 21: the pattern is only a floor
        {50, 20, 50},  // F below 21
        {21, 21, 26},  // both at the edge: 21 + 21/4
        {60, 40, 70},  // sh -c $(cat x)
        {40, 60, 70},  // symmetric
        {23, 23, 28},  // 23/4 rounds down
        {-5, 0, 0},    // negative total clamps to 0
        {-5, 40, 40},  // echo $(id)
        {135, 0, 100}, // clamps to 100
        {90, 90, 100},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(combine_command_score(c.e, c.f), c.score) << "E=" << c.e << " F=" << c.f;
    }
}

// Without a context the total adds the highest intent weight, the highest scope and the highest
// sensitivity weight across targets, the signed sum of flag modifiers, the reversibility weight
// and the path term, and the patterns then merge in as F. For ls: info 0 + path term 5 +
// reversible -10 = -5, clamped to 0.
TEST(ScoreCommand, WeighsIntentTargetsFlagsReversibilityWithoutContext) {
    struct Case {
        const char *name;
        CommandAnalysis analysis;
        int score;
    };
    CommandAnalysis rm_root = make("rm -rf /", {Intent::delete_}, {path_target("/", Scope::root)},
                                   Reversibility::irreversible);
    rm_root.flags = {flag("-rf", 30, RiskFactor::recursive_delete)};

    // Flags sum with their signs, repeats counted each time.
    CommandAnalysis signed_flags = make("x", {Intent::write}, {no_path}, Reversibility::reversible);
    // Two -a flags at +20 each and one -b at -15 give +25; a repeated flag is counted again, not
    // merged.
    signed_flags.flags = {flag("-a", 20, RiskFactor::write), flag("-a", 20, RiskFactor::write),
                          flag("-b", -15, RiskFactor::write)};

    // In the last case only the highest intent counts, not info plus privilege: privilege 55 +
    // path term 5 + reversible -10 = 50.
    const Case cases[] = {
        {"ls: -5 clamps to 0", make("ls", {Intent::info}, {no_path}, Reversibility::reversible), 0},
        {"cat .env",
         make("cat .env", {Intent::read},
              {path_target(".env", Scope::single_file, Sensitivity::secrets)},
              Reversibility::reversible),
         30},
        {"rm -rf /", rm_root, 100},
        {"empty line", make("", {Intent::execute}, {no_path}, Reversibility::hard_to_reverse), 60},
        {"no intent weighs 0", make("", {}, {no_path}, Reversibility::hard_to_reverse), 10},
        {"no targets", make("", {Intent::read}, {}, Reversibility::reversible), 5},
        // write 30 + 20 + 20 - 15 - 10 + 5
        {"signed flag sum", signed_flags, 50},
        // The highest of each weight counts, not the sum: home 30 and secrets 25.
        {"highest scope and sensitivity",
         make("cp ~ /etc/x", {Intent::read},
              {path_target("~", Scope::home),
               path_target("/etc/x", Scope::system, Sensitivity::secrets),
               path_target("a/b", Scope::single_file, Sensitivity::config)},
              Reversibility::reversible),
         60},
        {"highest intent of several",
         make("x", {Intent::info, Intent::privilege}, {no_path}, Reversibility::reversible), 50},
    };
    for (const Case &c : cases) {
        // The cases are const, so each run scores a copy and keeps the original for the comparison
        // below.
        CommandAnalysis a = c.analysis;
        // The pattern matches are taken from the command text without the zsh rows, and a null
        // context selects the fixed path term.
        score_command(a, patterns_of(a), nullptr);
        EXPECT_EQ(a.score, c.score) << c.name;
        // Putting the original score back lets the next check compare every other field, so
        // score_command must not touch anything but the score.
        a.score = c.analysis.score;
        EXPECT_EQ(a, c.analysis) << c.name << ": only the score may change";
    }
}

// The echo totals info 0 + 5 - 10 = -5, below 21, so the 40 of $( ) stands alone; the sh line
// totals execute 50 + hard_to_reverse 5 + 5 = 60, and with F 40 both reach 21, giving 60 + 40/4 =
// 70.
TEST(ScoreCommand, PatternWeightMergesWithTheTotal) {
    // $( ) weighs 40; a quiet command takes it as a floor, a risky one adds a quarter.
    CommandAnalysis echo = make("echo $(id)", {Intent::info}, {no_path}, Reversibility::reversible);
    score_command(echo, patterns_of(echo), nullptr);
    EXPECT_EQ(echo.score, 40);

    CommandAnalysis sh =
        make("sh -c $(cat x)", {Intent::execute}, {no_path}, Reversibility::hard_to_reverse);
    score_command(sh, patterns_of(sh), nullptr);
    EXPECT_EQ(sh.score, 70);
}

// With a context the path term is the highest of the per-target terms, which depend on where each
// path lies relative to the project: for a delete, build/x inside gives -25 and /tmp/x outside
// gives +20, so 45 + 15 + 20 = 80.
TEST(ScoreCommand, ContextTermTakesTheHighestPathTerm) {
    AnalysisContext ctx;
    ctx.cwd = "/home/u/proj";
    ctx.project_root = "/home/u/proj";
    ctx.home_dir = "/home/u";

    // delete 45 + irreversible 15 + P; build/x gives -25, /tmp/x gives +20.
    CommandAnalysis both = make(
        "rm build/x /tmp/x", {Intent::delete_},
        {path_target("build/x", Scope::single_file), path_target("/tmp/x", Scope::single_file)},
        Reversibility::irreversible);
    score_command(both, patterns_of(both), &ctx);
    EXPECT_EQ(both.score, 80);

    // Negative when every path term is: P = -25.
    CommandAnalysis inside =
        make("rm build/x", {Intent::delete_}, {path_target("build/x", Scope::single_file)},
             Reversibility::irreversible);
    score_command(inside, patterns_of(inside), &ctx);
    EXPECT_EQ(inside.score, 35);

    // Only the path-less default target: P = 0 with a context, 5 without.
    CommandAnalysis bare = make("sh", {Intent::execute}, {no_path}, Reversibility::hard_to_reverse);
    score_command(bare, patterns_of(bare), &ctx);
    EXPECT_EQ(bare.score, 55);
    // Scoring the same analysis again recomputes the score instead of adding to the 55 from the
    // context run: 50 + 5 + 5 = 60.
    score_command(bare, patterns_of(bare), nullptr);
    EXPECT_EQ(bare.score, 60);

    // Without an intent the path term is asked for as `info`: a delete outside
    // the project would add +20, an info read adds 0.
    CommandAnalysis no_intent = make("x /tmp/x", {}, {path_target("/tmp/x", Scope::single_file)},
                                     Reversibility::irreversible);
    score_command(no_intent, patterns_of(no_intent), &ctx);
    EXPECT_EQ(no_intent.score, 15);
}

// The zsh/system row reaches score_command only when patterns_of is asked for the zsh rows; the
// total info 0 + 5 - 10 = -5 stays below 21, so that row's 60 becomes the score on its own.
TEST(ScoreCommand, ZshPatternsCountOnlyForZshContexts) {
    CommandAnalysis base =
        make("zmodload zsh/system", {Intent::info}, {no_path}, Reversibility::reversible);
    AnalysisContext bash_ctx;
    AnalysisContext zsh_ctx;
    zsh_ctx.shell = Shell::zsh;

    CommandAnalysis a = base;
    score_command(a, patterns_of(a), nullptr);
    EXPECT_EQ(a.score, 0);
    a = base;
    score_command(a, patterns_of(a, false), &bash_ctx);
    EXPECT_EQ(a.score, 0);
    a = base;
    score_command(a, patterns_of(a, true), &zsh_ctx);
    EXPECT_EQ(a.score, 60); // zsh/system module
}

TEST(ScoreCommand, ReadsOnlyTheRecordedPatterns) {
    const CommandAnalysis base =
        make("echo $(id)", {Intent::info}, {no_path}, Reversibility::reversible);
    // The text matches $( ) (40), but only what the analysis recorded counts.
    CommandAnalysis a = base;
    // With an empty match list the -5 total clamps to 0, even though the text holds $( ).
    score_command(a, {}, nullptr);
    EXPECT_EQ(a.score, 0);
    const std::vector<RuleMatch> recorded = {
        {"low", "low", 30, RiskFactor::shell_injection},
        {"high", "high", 55, RiskFactor::pipe_to_execution},
        {"mid", "mid", 45, RiskFactor::shell_injection},
    };
    a = base;
    score_command(a, recorded, nullptr);
    // F is the largest recorded weight, 55: neither the sum 130 nor the last entry 45.
    EXPECT_EQ(a.score, 55);
}

// The reason is the first intent's phrase, then a colon and, joined by commas, the target parts in
// target order followed by the risk-factor phrases in list order. Factors without a phrase and
// targets without a path add nothing, and when there are no parts the intent phrase stands alone.
TEST(DescribeCommand, BuildsIntentThenTargetThenFactorParts) {
    struct Case {
        const char *name;
        CommandAnalysis analysis;
        std::string reason;
    };
    CommandAnalysis rm_root = make("rm -rf /", {Intent::delete_}, {path_target("/", Scope::root)},
                                   Reversibility::irreversible);
    rm_root.risk_factors = {RiskFactor::recursive_delete};
    CommandAnalysis rm_twice = rm_root;
    rm_twice.risk_factors = {RiskFactor::recursive_delete, RiskFactor::recursive_delete};
    CommandAnalysis sed =
        make("sed -i s/a/b/ f", {Intent::write}, {path_target("s/a/b/", Scope::single_file)},
             Reversibility::reversible);
    sed.risk_factors = {RiskFactor::write};
    CommandAnalysis unphrased = make("x", {Intent::info}, {no_path}, Reversibility::reversible);
    unphrased.risk_factors = {RiskFactor::secrets_exposure,     RiskFactor::command_substitution,
                              RiskFactor::process_substitution, RiskFactor::path_injection,
                              RiskFactor::zsh_glob_execution,   RiskFactor::obfuscated_exfiltration,
                              RiskFactor::command_execution,    RiskFactor::write};
    CommandAnalysis every_phrase =
        make("x", {Intent::network}, {no_path}, Reversibility::reversible);
    every_phrase.risk_factors = {RiskFactor::recursive_delete,
                                 RiskFactor::force_flag,
                                 RiskFactor::broad_scope,
                                 RiskFactor::network_exfiltration,
                                 RiskFactor::pipe_to_execution,
                                 RiskFactor::untrusted_execution,
                                 RiskFactor::privilege_escalation,
                                 RiskFactor::git_history_destruction,
                                 RiskFactor::escapes_project_boundary,
                                 RiskFactor::shell_injection,
                                 RiskFactor::zsh_module_loading,
                                 RiskFactor::obfuscated_command};
    // For each target with a path, a scope phrase comes before a sensitivity phrase. Single_file
    // scope and config sensitivity add none, as conf.toml shows; sensitivity phrases name the path
    // in parentheses, while the system scope phrase names it after a space.
    CommandAnalysis targets =
        make("x", {Intent::read},
             {path_target("~", Scope::home, Sensitivity::secrets),
              path_target("conf.toml", Scope::single_file, Sensitivity::config),
              path_target("/etc/shadow", Scope::system, Sensitivity::system),
              path_target("/srv/data", Scope::single_file, Sensitivity::protected_),
              // Only targets with a path add parts.
              Target{std::nullopt, Scope::root, Sensitivity::secrets}},
             Reversibility::reversible);

    const Case cases[] = {
        {"cat .env",
         make("cat .env", {Intent::read},
              {path_target(".env", Scope::single_file, Sensitivity::secrets)},
              Reversibility::reversible),
         "File read: accessing secrets (.env)"},
        {"rm -rf /", rm_root, "File deletion: targeting filesystem root, recursive deletion"},
        {"repeats kept", rm_twice,
         "File deletion: targeting filesystem root, recursive deletion, recursive deletion"},
        {"ls", make("ls", {Intent::info}, {no_path}, Reversibility::reversible),
         "Information command"},
        {"factor without phrase", sed, "File write"},
        {"no phrase for eight factors", unphrased, "Information command"},
        {"every phrase in list order", every_phrase,
         "Network operation: recursive deletion, force flag, broad scope, potential data "
         "exfiltration, output piped to execution, execution of untrusted content, privilege "
         "escalation, git history destruction, escapes project boundary, shell injection "
         "pattern, zsh module loading, obfuscated command"},
        {"target phrases in target order", targets,
         "File read: targeting home directory, accessing secrets (~), targeting system path "
         "/etc/shadow, accessing system file (/etc/shadow), accessing protected path (/srv/data)"},
        {"no intent", make("", {}, {no_path}, Reversibility::hard_to_reverse), "Unknown operation"},
        {"first intent only",
         make("x", {Intent::search, Intent::delete_}, {no_path}, Reversibility::reversible),
         "Search operation"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(describe_command(c.analysis), c.reason) << c.name;
    }
}

// Each listed intent is scored with one path-less target and no factors, so its phrase is the
// whole reason.
TEST(DescribeCommand, EveryIntentHasItsDescription) {
    const std::pair<Intent, std::string_view> cases[] = {
        {Intent::read, "File read"},
        {Intent::write, "File write"},
        {Intent::delete_, "File deletion"},
        {Intent::execute, "Code execution"},
        {Intent::network, "Network operation"},
        {Intent::process_control, "Process control"},
        {Intent::privilege, "Privilege operation"},
        {Intent::package_install, "Package installation"},
        {Intent::git_mutation, "Git mutation"},
        {Intent::env_modify, "Environment modification"},
        {Intent::search, "Search operation"},
        {Intent::info, "Information command"},
    };
    for (const auto &[intent, text] : cases) {
        EXPECT_EQ(describe_command(make("x", {intent}, {no_path}, Reversibility::reversible)),
                  text);
    }
}

// One reason per analysis, in input order, each built the same way as describe_command builds it;
// an empty list gives no reasons.
TEST(CollectCommandReasons, OneReasonPerAnalysisInOrder) {
    const std::vector<CommandAnalysis> analyses = {
        make("cat .env", {Intent::read},
             {path_target(".env", Scope::single_file, Sensitivity::secrets)},
             Reversibility::reversible),
        make("sh", {Intent::execute}, {no_path}, Reversibility::hard_to_reverse),
        make("ls", {Intent::info}, {no_path}, Reversibility::reversible),
    };
    EXPECT_EQ(collect_command_reasons(analyses),
              (std::vector<std::string>{"File read: accessing secrets (.env)", "Code execution",
                                        "Information command"}));
    EXPECT_TRUE(collect_command_reasons({}).empty());
}

} // namespace
} // namespace tarnwick
