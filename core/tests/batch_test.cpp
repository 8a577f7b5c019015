/*
 * Checks that analyze_each gives one result per input command, in input order, and that each
 * result equals a separate analyze call with the same context and rules. Checks that analyze_batch
 * looks up rules once with find_rules and then gives exactly what analyze_each gives with those
 * rules. A project rules file that fails to parse prints one stderr line for the whole batch, and
 * the batch then runs with no rules.
 */
#include "tarnwick/analysis.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rules_test_util.hpp"

namespace tarnwick {
namespace {

using testing_util::ScopedHome;
using testing_util::TempDir;

// Holds an empty command and a repeated one, so order and duplicates are both checked. Index 2 is
// the first "cat notes.txt", which the score checks below read.
const std::vector<std::string> commands = {"ls -la", "", "cat notes.txt", "rm -rf /",
                                           "cat notes.txt"};

TEST(AnalyzeEach, OneAnalysisPerCommandInOrder) {
    CustomRules rules;
    rules.overrides = {{"cat", 77, std::nullopt}};
    // A block rule matching every command. Each result is compared with analyze, so analyze_each
    // must treat this rule exactly as analyze does.
    rules.block = {{"*", "blocks are not applied here", std::nullopt}};
    AnalysisContext zsh;
    zsh.shell = Shell::zsh;

    // Runs the same comparison twice, once with no rules and once with the custom rules.
    for (const CustomRules *r :
         {static_cast<const CustomRules *>(nullptr), static_cast<const CustomRules *>(&rules)}) {
        const std::vector<AnalysisResult> results = analyze_each(commands, &zsh, r);
        ASSERT_EQ(results.size(), commands.size());
        for (std::size_t i = 0; i < commands.size(); ++i) {
            EXPECT_EQ(results[i], analyze(commands[i], &zsh, r)) << commands[i];
        }
    }
    // Even with a null context, the cat override sets the score at index 2 to 77.
    EXPECT_EQ(analyze_each(commands, nullptr, &rules)[2].score, 77);
    EXPECT_TRUE(analyze_each({}, nullptr, nullptr).empty());
}

TEST(AnalyzeBatch, FindsTheRulesOnceForTheWholeList) {
    const TempDir dir;
    // Unsets HOME for this test, so only the files written here can supply rules.
    const ScopedHome home(std::nullopt);
    dir.write("good/.tarnwick.toml",
              "block = ['*']\noverrides = [{command = 'cat', score = 66}]\n");
    const std::string broken = dir.write("broken/.tarnwick.toml", "overrides = [\n");

    AnalysisContext good;
    good.cwd = dir.sub("good");
    const std::optional<CustomRules> rules = find_rules(&good);
    ASSERT_TRUE(rules.has_value());
    const std::vector<AnalysisResult> results = analyze_batch(commands, &good);
    EXPECT_EQ(results, analyze_each(commands, &good, &*rules));
    EXPECT_EQ(results[2].score, 66);

    // A broken file is reported once per batch, and the batch runs without rules.
    AnalysisContext bad;
    // project_root points at the broken file while cwd holds a good one. The result equals a run
    // with no rules, so the broken root is not passed over in favour of cwd.
    bad.project_root = dir.sub("broken");
    bad.cwd = dir.sub("good");
    ::testing::internal::CaptureStderr();
    const std::vector<AnalysisResult> unruled = analyze_batch(commands, &bad);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tarnwick: failed to parse " + broken + ": invalid TOML or rule format\n");
    EXPECT_EQ(unruled, analyze_each(commands, &bad, nullptr));

    // Without a context and without HOME there is nothing to find.
    EXPECT_EQ(analyze_batch(commands, nullptr), analyze_each(commands, nullptr, nullptr));
}

} // namespace
} // namespace tarnwick
