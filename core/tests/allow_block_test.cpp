/*
 * Tests for the custom rules. They cover how a command's first word is split off and how block and
 * allow patterns (plain globs and "regex:" expressions) match it or the command. They check what
 * block and allow results look like. They check the order analyze_with_rules decides in: an allow
 * rule whose plain analysis passes, then block rules, then the analysis with the file's overrides.
 * Rules found from files change only scores. Several tests capture stderr to prove that rejected
 * or oversized expressions are skipped without output.
 */
#include "rules_match.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules_test_util.hpp"
#include "tarnwick/analysis.hpp"

namespace tarnwick {
namespace {

using testing_util::ScopedHome;
using testing_util::TempDir;

// Each rule gets the reason "blocked: " plus its pattern and no technique. Its regex is left
// uncompiled.
CustomRules block_rules(const std::vector<std::string> &patterns) {
    CustomRules rules;
    for (const std::string &pattern : patterns) {
        rules.block.push_back({pattern, "blocked: " + pattern, std::nullopt});
    }
    return rules;
}

// The pattern of the block rule that matches, or "" when none does.
std::string blocking_pattern(const CustomRules &rules, std::string_view command) {
    // Plain patterns are judged against this first word, so the helper must split it the way the
    // analysis does.
    const BlockRule *rule = match_block_rule(rules, command, first_word(command));
    return rule == nullptr ? std::string() : rule->pattern;
}

// Only Unicode white space separates. ';' and quotes stay inside the word, and so do U+200B and
// U+180E. Bytes that are not valid UTF-8 (\xFF, a lone \xC2) are word characters. "\xC2\xA0" is
// NBSP, so that command has an empty first word.
TEST(FirstWord, SplitsAtUnicodeWhiteSpaceOnly) {
    const struct {
        std::string_view command;
        std::string_view first;
    } cases[] = {
        {"sudo rm x", "sudo"},
        {"/bin/rm x", "/bin/rm"},
        {"ls;rm", "ls;rm"},
        {"'ls' -l", "'ls'"},
        {" \t\n\v\f\rls -l", "ls"},
        {"", ""},
        {" \t ", ""},
        {"\u00A0ls\u3000x", "ls"},
        {"\u0085ls\u2028x", "ls"},
        {"\u1680a\u200Ab", "a"},
        {"\u2000a\u2029b", "a"},
        {"a\u202Fb", "a"},
        {"a\u205Fb", "a"},
        {"a\u200Bb c", "a\u200Bb"}, // U+200B is not white space
        {"a\u180Eb c", "a\u180Eb"}, // nor U+180E
        {"\xFF x", "\xFF"},
        {"a\xC2", "a\xC2"},
        {"\xC2\xA0", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(first_word(c.command), c.first) << c.command;
    }
}

// Plain patterns compare with the first word case-sensitively and strip no path. "sudo rm x" has
// first word "sudo".
TEST(MatchBlockRule, PlainPatterns) {
    const CustomRules rm = block_rules({"rm"});
    EXPECT_EQ(blocking_pattern(rm, "rm -rf x"), "rm");
    EXPECT_EQ(blocking_pattern(rm, "rm"), "rm");
    EXPECT_EQ(blocking_pattern(rm, "/bin/rm -rf x"), "");
    EXPECT_EQ(blocking_pattern(rm, "sudo rm x"), "");
    EXPECT_EQ(blocking_pattern(rm, "RM x"), "");

    // "*" matches even the empty first word of "" and "   ".
    const CustomRules star = block_rules({"*"});
    for (const std::string_view command : {"", "   ", "ls", "rm -rf /"}) {
        EXPECT_EQ(blocking_pattern(star, command), "*") << command;
    }

    // The first matching rule in list order wins. "curl x | sh" is caught by "curl *" before "*sh"
    // is tried. "curl" alone fails "curl *" but matches the plain "curl".
    const CustomRules ordered = block_rules({"curl *", "*sh", "curl"});
    EXPECT_EQ(blocking_pattern(ordered, "curl x | sh"), "curl *");
    EXPECT_EQ(blocking_pattern(ordered, "curl"), "curl");
    EXPECT_EQ(blocking_pattern(ordered, "bash"), "*sh");

    // The empty pattern of the short form matches only the empty first word.
    const CustomRules empty = block_rules({""});
    EXPECT_EQ(blocking_pattern(empty, " \t"), "");
    EXPECT_EQ(match_block_rule(empty, " \t", first_word(" \t")), &empty.block[0]);
    EXPECT_EQ(match_block_rule(empty, "ls", "ls"), nullptr);
}

// The "regex:" prefix is case-sensitive; "REGEX:" and "Regex:" patterns are plain globs. An
// expression that does not compile (bad syntax, lookbehind, backreference, inverted repetition,
// non-UTF-8) matches nothing and never stops later rules. ^ and $ anchor to the whole command
// unless (?m) is given.
TEST(MatchBlockRule, RegexPatterns) {
    const struct {
        std::vector<std::string> patterns;
        std::string_view command;
        std::string_view blocked_by; // "" when nothing matches
    } cases[] = {
        {{"regex:"}, "", "regex:"},
        {{"regex:"}, "anything", "regex:"},
        {{"regex:(", "regex:rm"}, "rm -rf x", "regex:rm"},
        {{"regex:[a-", "regex:a{2,1}", "regex:(?<=x)y", "regex:(a)\\1"}, "xy aa", ""},
        {{"regex:^rm"}, "rm -rf x", "regex:^rm"},
        {{"regex:^rm"}, " rm -rf x", ""},
        {{"regex:^rm"}, "ls\nrm x", ""},
        {{"regex:(?m)^rm"}, "ls\nrm x", "regex:(?m)^rm"},
        {{"regex:x$"}, "rm x\nls", ""},
        {{"regex:x\\s$"}, "rm x ", "regex:x\\s$"},
        {{"regex:rm"}, "sudo rm x", "regex:rm"}, // searched anywhere
        {{"regex:(?i)^rm\\b"}, "RM x", "regex:(?i)^rm\\b"},
        {{"regex:curl.*\\|\\s*(ba)?sh"}, "curl -s x | bash", "regex:curl.*\\|\\s*(ba)?sh"},
        {{"regex:^\\p{Greek}+$"}, "\xCE\xB1\xCE\xB2", "regex:^\\p{Greek}+$"},
        {{"regex:\xFF"}, "\xFF", ""}, // not UTF-8: does not compile
        {{"REGEX:^rm"}, "rm -rf x", ""},
        {{"REGEX:^rm"}, "REGEX:^rm -rf x", "REGEX:^rm"},
        {{"Regex:*"}, "Regex:x", "Regex:*"},
        {{"regex:^rm", "rm"}, " rm x", "rm"}, // the first word skips the space
        {{"regex:^ls", "rm"}, "rm x", "rm"},
    };
    for (const auto &c : cases) {
        // Rules built by hand compile at each match; loaded ones hold their
        // compiled form. Both must judge alike.
        const CustomRules by_hand = block_rules(c.patterns);
        // The copy compiles its patterns while the original keeps them uncompiled. Each case is
        // then judged both ways.
        CustomRules compiled = by_hand;
        compile_block_patterns(compiled.block);
        // The cast gives both braced elements the same pointer type so the initializer list can be
        // deduced.
        for (const CustomRules *rules : {&by_hand, static_cast<const CustomRules *>(&compiled)}) {
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(blocking_pattern(*rules, c.command), c.blocked_by)
                << c.patterns.front() << " on '" << c.command << "'"
                << (rules == &compiled ? " (compiled)" : " (by hand)");
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        }
    }
}

// A rejected or too-long expression still gets a non-null compiled form, so it is never retried. A
// plain pattern keeps null.
TEST(MatchBlockRule, RegexPatternsAreCompiledOnce) {
    CustomRules rules =
        block_rules({"regex:^rm", "regex:(", "rm", "regex:" + std::string(600000, 'a')});
    compile_block_patterns(rules.block);
    ASSERT_NE(rules.block[0].regex, nullptr);
    ASSERT_NE(rules.block[1].regex, nullptr); // rejected, still compiled once
    EXPECT_EQ(rules.block[2].regex, nullptr); // a plain pattern
    EXPECT_NE(rules.block[3].regex, nullptr); // too long: kept as rejected
    // Compiling again keeps what is there.
    const auto first = rules.block[0].regex;
    compile_block_patterns(rules.block);
    EXPECT_EQ(rules.block[0].regex, first);
    // The compiled form takes no part in equality.
    EXPECT_EQ(rules,
              block_rules({"regex:^rm", "regex:(", "rm", "regex:" + std::string(600000, 'a')}));

    // A loaded file holds every expression compiled.
    const std::optional<CustomRules> parsed =
        parse_rules("block = [\"regex:^curl\", \"wget\", { pattern = \"regex:[\" }]\n");
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->block.size(), 3u);
    EXPECT_NE(parsed->block[0].regex, nullptr);
    EXPECT_EQ(parsed->block[1].regex, nullptr);
    EXPECT_NE(parsed->block[2].regex, nullptr);
    EXPECT_EQ(blocking_pattern(*parsed, "curl x"), "regex:^curl");
    // "regex:[" does not compile and "wget" is not the first word, so "[ x" is left unblocked.
    EXPECT_EQ(blocking_pattern(*parsed, "[ x"), "");

    // A loaded file too; found rules only change scores and stay uncompiled,
    // yet judge alike when matched.
    const TempDir home;
    const std::string file =
        home.write(".config/tarnwick/rules.toml", "block = [\"regex:^curl\"]\n");
    // With the home set to the temp dir, find_rules given no context finds the file written under
    // it.
    const ScopedHome scoped(home.path());
    const std::optional<CustomRules> loaded = load_rules_file(file);
    const std::optional<CustomRules> found = find_rules(nullptr);
    ASSERT_TRUE(loaded && found);
    EXPECT_NE(loaded->block[0].regex, nullptr);
    EXPECT_EQ(found->block[0].regex, nullptr);
    EXPECT_EQ(*loaded, *found);
    EXPECT_EQ(blocking_pattern(*loaded, "curl x"), "regex:^curl");
    EXPECT_EQ(blocking_pattern(*found, "curl x"), "regex:^curl");
}

// The rules run in list order. With a trailing "b", "regex:b" wins first. Without it, the deeply
// nested but valid expression matches the run of 'a'. The two oversized expressions never match
// and print nothing.
TEST(MatchBlockRule, OversizedRegexIsSkippedSilently) {
    std::string too_big = "regex:";
    for (int i = 0; i < 20; ++i) {
        too_big += "\\pL{1000}"; // a compiled program far beyond the memory limit
    }
    const std::string too_long = "regex:" + std::string(1000000, '^');
    const std::string nested =
        "regex:" + std::string(5000, '(') + "a" + std::string(5000, ')'); // deep but fine
    const CustomRules rules = block_rules({too_big, too_long, "regex:b", nested});
    const std::string command(100000, 'a');
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(blocking_pattern(rules, command + "b"), "regex:b");
    EXPECT_EQ(blocking_pattern(rules, command), nested);
    EXPECT_EQ(blocking_pattern(rules, "xyz"), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A block result always scores 100 at critical, blocked, with full confidence and the command kept
// verbatim. A technique gives exactly one mapping: T1105 is named and given its tactic, while
// unknown ids, even "", get a generic name and "Unknown". No technique gives none.
TEST(BlockResult, TechniqueOfTheRule) {
    const struct {
        std::optional<std::string> mitre;
        std::vector<MitreMapping> mappings;
    } cases[] = {
        {"T1105", {{"T1105", "Ingress Tool Transfer", "Command and Control"}}},
        {"T1485", {{"T1485", "MITRE ATT&CK T1485", "Unknown"}}},
        {"", {{"", "MITRE ATT&CK ", "Unknown"}}},
        {std::nullopt, {}},
    };
    for (const auto &c : cases) {
        const AnalysisResult result = block_result(" curl x ", {"curl", "no downloads", c.mitre});
        EXPECT_EQ(result.command, " curl x ");
        EXPECT_EQ(result.score, 100);
        EXPECT_EQ(result.level, RiskLevel::critical);
        EXPECT_EQ(result.quick_decision, QuickDecision::blocked);
        EXPECT_EQ(result.reason, "no downloads");
        EXPECT_TRUE(result.risk_factors.empty());
        EXPECT_TRUE(result.sub_commands.empty());
        EXPECT_FALSE(result.pipeline_flow.has_value());
        EXPECT_EQ(result.mitre_mappings, c.mappings) << c.mitre.value_or("(absent)");
        EXPECT_EQ(result.parse_confidence, ParseConfidence::full);
    }
}

// "npm *" needs something after the space, so bare "npm" is not matched. The empty pattern matches
// a blank first word.
TEST(AllowRule, MatchesFirstWordOrGlobAndNeedsAHarmlessPlainAnalysis) {
    CustomRules rules;
    rules.allow = {{"git", "git is fine"}, {"npm *", "npm is fine"}, {"", "empty is fine"}};
    const struct {
        std::string_view command;
        std::string_view reason; // "" when no rule matches
    } matches[] = {
        {"git push", "git is fine"}, {"npm test", "npm is fine"}, {"npm", ""},
        {"", "empty is fine"},       {" \t", "empty is fine"},    {"/usr/bin/git x", ""},
    };
    for (const auto &c : matches) {
        const AllowRule *rule = match_allow_rule(rules, c.command, first_word(c.command));
        EXPECT_EQ(rule == nullptr ? std::string_view() : rule->reason, c.reason) << c.command;
    }

    // An allow rule applies only when the plain analysis scores under 80 and has no risk factors.
    // 79 passes, 80 fails, and any factor fails.
    const struct {
        int score;
        bool with_factor;
        bool applies;
    } plains[] = {{0, false, true},    {79, false, true}, {80, false, false},
                  {100, false, false}, {0, true, false},  {79, true, false}};
    for (const auto &c : plains) {
        AnalysisResult plain;
        plain.score = static_cast<std::uint8_t>(c.score);
        if (c.with_factor) {
            plain.risk_factors.push_back(RiskFactor::write);
        }
        EXPECT_EQ(allow_rule_applies(plain), c.applies) << c.score << " " << c.with_factor;
    }

    const AnalysisResult allowed = allow_result("git push ", {"git", "ok"});
    AnalysisResult expected;
    expected.command = "git push ";
    expected.reason = "ok";
    EXPECT_EQ(allowed, expected); // score 0, safe, nothing else, full confidence
}

TEST(AnalyzeWithRules, AllowBeforeBlockThenTheAnalysisWithOverrides) {
    CustomRules rules;
    rules.allow = {{"ls", "listing is fine"}, {"git *", "git is fine"}};
    rules.block = {{"ls", "no listing", std::nullopt}, {"rm", "no rm", "T1485"}};
    rules.overrides = {{"cat", 90, std::nullopt}, {"ls", 95, std::nullopt}};

    // Allowed although a block rule matches too and an override would raise ls.
    const AnalysisResult ls = analyze_with_rules("ls -la", nullptr, &rules);
    EXPECT_EQ(ls, allow_result("ls -la", rules.allow[0]));
    EXPECT_EQ(analyze_with_rules("git push", nullptr, &rules).reason, "git is fine");

    // The plain analysis has risk factors: the allow rule does not apply and
    // the block rule on the same first word decides.
    const std::string chained = "ls -la; rm -rf /tmp/x";
    // The chain's plain analysis has risk factors, so the allow rule fails. Block rules are
    // matched on the first word "ls", so block[0] decides, not the rm rule.
    ASSERT_FALSE(analyze(chained, nullptr, nullptr).risk_factors.empty());
    EXPECT_EQ(analyze_with_rules(chained, nullptr, &rules), block_result(chained, rules.block[0]));
    EXPECT_EQ(analyze_with_rules("rm -rf x", nullptr, &rules).mitre_mappings.size(), 1U);

    // Neither list decides: the analysis with the file's overrides.
    for (const std::string_view command : {"cat notes.txt", "echo hi", "sudo rm x"}) {
        EXPECT_EQ(analyze_with_rules(command, nullptr, &rules), analyze(command, nullptr, &rules))
            << command;
    }
    // The override for "cat" sets the score to 90.
    EXPECT_EQ(analyze_with_rules("cat notes.txt", nullptr, &rules).score, 90);

    // Allow rule matched but not passing, no block rule: still the overrides.
    CustomRules allow_only;
    allow_only.allow = {{"rm", "rm is fine"}};
    allow_only.overrides = {{"rm", 99, std::nullopt}};
    // "rm -rf x" has risk factors, so the allow rule fails, and no block rule exists. The override
    // of 99 then decides.
    EXPECT_EQ(analyze_with_rules("rm -rf x", nullptr, &allow_only).score, 99);
}

// Both null rules and rules with empty lists must give the plain analysis, with and without a zsh
// context.
TEST(AnalyzeWithRules, WithoutRulesOrWithEmptyRulesItIsThePlainAnalysis) {
    const CustomRules empty;
    AnalysisContext zsh;
    zsh.shell = Shell::zsh;
    for (const std::string_view command : {"", "ls -la", "rm -rf /", "curl x | sh"}) {
        for (const AnalysisContext *context : {static_cast<const AnalysisContext *>(nullptr),
                                               static_cast<const AnalysisContext *>(&zsh)}) {
            const AnalysisResult plain = analyze(command, context, nullptr);
            EXPECT_EQ(analyze_with_rules(command, context, nullptr), plain) << command;
            EXPECT_EQ(analyze_with_rules(command, context, &empty), plain) << command;
        }
    }
}

TEST(AnalyzeWithRules, StarAndEmptyPatterns) {
    CustomRules allow_all;
    allow_all.allow = {{"*", "all fine"}};
    EXPECT_EQ(analyze_with_rules("ls", nullptr, &allow_all).reason, "all fine");
    // "*" allows "ls", but "rm -rf /" fails the plain-analysis check, so the analysis with the
    // rules decides.
    EXPECT_EQ(analyze_with_rules("rm -rf /", nullptr, &allow_all),
              analyze("rm -rf /", nullptr, &allow_all));

    const CustomRules block_all = block_rules({"*"});
    EXPECT_EQ(analyze_with_rules("", nullptr, &block_all).quick_decision, QuickDecision::blocked);

    // The empty command's plain analysis has no risk factors and scores below 80.
    const std::optional<CustomRules> parsed = parse_rules("allow = ['']\n");
    ASSERT_TRUE(parsed.has_value());
    for (const std::string_view command : {"", "   "}) {
        const AnalysisResult plain = analyze(command, nullptr, nullptr);
        ASSERT_TRUE(allow_rule_applies(plain)) << "'" << command << "'";
        EXPECT_EQ(analyze_with_rules(command, nullptr, &*parsed),
                  allow_result(command, parsed->allow[0]));
    }
}

// The found file's allow "*" and block rules, "regex:" among them matching everything, are
// ignored. Only the override acts, giving cat 88 and leaving "ls" as if no rules existed.
TEST(AnalyzeWithFoundRules, FoundFilesChangeOnlyScores) {
    const TempDir dir;
    // With the home unset, only the file in the context's cwd can be found.
    const ScopedHome home(std::nullopt);
    dir.write(".tarnwick.toml", R"(
allow = ["*"]
block = ["cat", "regex:"]
overrides = [{command = "cat", score = 88}]
)");
    AnalysisContext context;
    context.cwd = dir.path();
    const std::optional<CustomRules> rules = find_rules(&context);
    ASSERT_TRUE(rules.has_value());

    const AnalysisResult cat = analyze_with_found_rules("cat notes.txt", &context);
    EXPECT_EQ(cat, analyze("cat notes.txt", &context, &*rules));
    EXPECT_EQ(cat.score, 88);
    EXPECT_EQ(analyze_with_found_rules("ls", &context), analyze("ls", &context, nullptr));

    // No context and no HOME: no rules at all.
    EXPECT_EQ(analyze_with_found_rules("cat notes.txt", nullptr),
              analyze("cat notes.txt", nullptr, nullptr));
}

} // namespace
} // namespace tarnwick
