/*
 * Tests the rules loader. parse_rules turns TOML text into CustomRules or nullopt, load_rules_file
 * reads one file and reports read or parse failures on standard error, and find_rules chooses
 * which file to load from an AnalysisContext and HOME. The parse tests show that invalid TOML
 * fails the whole document, while malformed rule entries are dropped one by one, missing fields
 * get defaults and integers are clamped. The file tests use a fresh TempDir, set HOME with
 * ScopedHome, and capture stderr to compare exact messages.
 */
#include "tarnwick/analysis.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules_test_util.hpp"

namespace tarnwick {
namespace {

using testing_util::ScopedHome;
using testing_util::TempDir;

// Parses text and expects success. On failure it records a test failure and returns empty rules,
// so the caller's later checks still run instead of value() throwing.
CustomRules parsed(std::string_view text) {
    std::optional<CustomRules> rules = parse_rules(text);
    EXPECT_TRUE(rules.has_value()) << text;
    return rules.value_or(CustomRules{});
}

// Returns piece repeated times times. Used to make documents large or deeply nested.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out.append(piece);
    }
    return out;
}

// Unrelated keys, rule lists of the wrong TOML type and upper-case key names are ignored, not
// rejected. Each document leaves an empty CustomRules.
TEST(ParseRules, DocumentsWithoutRulesAreValidAndEmpty) {
    for (const std::string_view text :
         {"", "# only a comment\n", "name = 'x'\n[other]\nallow = 1\n",
          "allow = 'ls'\nblock = {pattern = 'rm'}\n", "ALLOW = ['ls']\n"}) {
        const std::optional<CustomRules> rules = parse_rules(text);
        ASSERT_TRUE(rules.has_value()) << text;
        EXPECT_EQ(*rules, CustomRules{}) << text;
    }
}

TEST(ParseRules, InvalidTomlFails) {
    // Each document is invalid TOML itself, so the whole parse fails instead of one entry being
    // dropped.
    for (const std::string_view text : {
             "allow = [",
             "a = 1\na = 2\n",                // duplicate key
             "a = \"\\q\"\n",                 // invalid escape
             "a = 99999999999999999999999\n", // beyond 64 bits
             "a = -9223372036854775809\n",
             "[t]\n[t]\n",
             "= 1\n",
         }) {
        EXPECT_FALSE(parse_rules(text).has_value()) << text;
    }
    // The explicit length of 9 keeps the embedded NUL inside the view. Built from a plain string
    // literal, the text would stop at the NUL.
    EXPECT_FALSE(parse_rules(std::string_view("a = \"x\0\"\n", 9)).has_value());
}

// Documents that once tripped the reader's assertions or its table of blanks.
TEST(ParseRules, ReaderEdgeCases) {
    // These fail: non-ASCII text after a value or as a bare value, a non-breaking space in a key,
    // a backslash before a non-ASCII character, triple brackets, and an unclosed table header.
    for (const std::string_view text : {"[[[x]]]\n", "a = 1 \u00e9\n", "a = \u03e2\n",
                                        "a\u00a0= 1\n", "a = \"\\\u00e9\"\n", "[\n"}) {
        EXPECT_FALSE(parse_rules(text).has_value()) << text;
    }
    // A line-ending backslash in a multi-line basic string removes the newline and the indentation
    // after it, so the pattern starts at caf. Non-ASCII text inside strings is kept.
    const CustomRules rules = parsed("allow = [\"\"\"\\\n   caf\u00e9 \u3001\"\"\"]\n");
    ASSERT_EQ(rules.allow.size(), 1U);
    EXPECT_EQ(rules.allow[0].pattern, "caf\u00e9 \u3001");
}

TEST(ParseRules, AllowAndBlockShortForms) {
    // Strings, and inline tables with a string pattern, become rules. Numbers, booleans, dates and
    // nested arrays are dropped. In these short forms an empty pattern is kept, unlike in the rule
    // tables of the next test, and a missing reason gets the default text.
    const CustomRules rules = parsed(R"(
allow = ["ls", "git *", "", 5, true, 1979-05-27, ["nested"], {pattern = "cat"}]
block = ["", "rm", 1.5, {pattern = "dd", reason = "no dd", mitre = "T1485"}]
)");
    const std::vector<AllowRule> allow = {{"ls", "Allowed by project rules"},
                                          {"git *", "Allowed by project rules"},
                                          {"", "Allowed by project rules"},
                                          {"cat", "Allowed by project rules"}};
    EXPECT_EQ(rules.allow, allow);
    const std::vector<BlockRule> block = {{"", "Blocked by project rules", std::nullopt},
                                          {"rm", "Blocked by project rules", std::nullopt},
                                          {"dd", "no dd", "T1485"}};
    EXPECT_EQ(rules.block, block);
}

TEST(ParseRules, RuleTablesDropEntriesWithoutTheirPattern) {
    // In table form an entry needs a non-empty string under the exact key pattern. A non-string
    // reason falls back to the default, an empty reason or mitre is kept as given, a non-string
    // mitre becomes nullopt, and unknown keys are ignored.
    const CustomRules rules = parsed(R"(
[[allow]]
pattern = ""
[[allow]]
reason = "no pattern"
[[allow]]
pattern = 5
[[allow]]
Pattern = "wrong case"
[[allow]]
pattern = "kept"
reason = ""
[[allow]]
pattern = "default reason"
reason = true

[[block]]
pattern = ""
[[block]]
pattern = "empty mitre"
mitre = ""
[[block]]
pattern = "integer mitre"
mitre = 1105
[[block]]
pattern = "kept"
reason = ""
other = "ignored"
)");
    const std::vector<AllowRule> allow = {{"kept", ""},
                                          {"default reason", "Allowed by project rules"}};
    EXPECT_EQ(rules.allow, allow);
    const std::vector<BlockRule> block = {
        {"empty mitre", "Blocked by project rules", std::string()},
        {"integer mitre", "Blocked by project rules", std::nullopt},
        {"kept", "", std::nullopt}};
    EXPECT_EQ(rules.block, block);
}

TEST(ParseRules, IntegerDefaultsAndClamping) {
    // The same value feeds base_weight (clamped to 0..100), a flag modifier (-100..100) and an
    // override score (0..100). A missing key gives 50, 10 and 0, and a float, string or boolean
    // counts as missing. For example, -250 gives 0, -100 and 0, and hex 0x10 is read as 16 in all
    // three.
    const struct {
        std::string_view value; // TOML text, empty for a missing key
        int base_weight;
        int modifier;
        int score;
    } cases[] = {
        {"", 50, 10, 0},
        {"150", 100, 100, 100},
        {"-3", 0, -3, 0},
        {"60.0", 50, 10, 0},
        {"\"60\"", 50, 10, 0},
        {"true", 50, 10, 0},
        {"-250", 0, -100, 0},
        {"1000", 100, 100, 100},
        {"-1", 0, -1, 0},
        {"100", 100, 100, 100},
        {"-100", 0, -100, 0},
        {"0x10", 16, 16, 16},
        {"9223372036854775807", 100, 100, 100},
        {"-9223372036854775808", 0, -100, 0},
        {"42", 42, 42, 42},
    };
    for (const auto &c : cases) {
        const std::string v(c.value);
        // Builds one command with one flag entry and one override, adding the three keys only when
        // a value is given.
        const std::string text =
            "[[commands]]\nname = 'x'\n" + (v.empty() ? "" : "base_weight = " + v + "\n") +
            "[[commands.dangerous_flags]]\nflags = ['-f']\n" +
            (v.empty() ? "" : "modifier = " + v + "\n") + "[[overrides]]\ncommand = 'x'\n" +
            (v.empty() ? "" : "score = " + v + "\n");
        const CustomRules rules = parsed(text);
        ASSERT_EQ(rules.commands.size(), 1U) << text;
        ASSERT_EQ(rules.commands[0].dangerous_flags.size(), 1U) << text;
        ASSERT_EQ(rules.overrides.size(), 1U) << text;
        EXPECT_EQ(rules.commands[0].base_weight, c.base_weight) << c.value;
        EXPECT_EQ(rules.commands[0].dangerous_flags[0].modifier, c.modifier) << c.value;
        EXPECT_EQ(rules.overrides[0].score, c.score) << c.value;
    }
}

TEST(ParseRules, CommandsPathsAndOverrides) {
    // Command entries need a non-empty name. "deploy" shows the defaults: intent execute,
    // base_weight 50, reversibility hard_to_reverse, no mitre and no flags.
    const CustomRules rules = parsed(R"(
commands = [
  "a string is dropped",
  {intent = "read"},
  {name = ""},
  {name = "deploy"},
  {name = "tool", intent = "", reversibility = "reversible", mitre = "",
   dangerous_flags = [
     "dropped",
     {flags = []},
     {flags = [1, 2]},
     {flags = "-f"},
     {modifier = 5},
     {flags = ["-a", 3, "-b"], modifier = 20, description = "two flags"},
     {flags = [""]},
   ]},
]
paths = [{sensitivity = "secrets"}, {pattern = "*.pem"}, {pattern = "db/**", sensitivity = "", description = ""}, "x"]
overrides = [{score = 5}, {command = ""}, {command = "rm", score = 90, reason = ""}, {command = "ls"}]
)");
    ASSERT_EQ(rules.commands.size(), 2U);
    const CustomCommand &deploy = rules.commands[0];
    EXPECT_EQ(deploy.name, "deploy");
    EXPECT_EQ(deploy.intent, "execute");
    EXPECT_EQ(deploy.base_weight, 50);
    EXPECT_EQ(deploy.reversibility, "hard_to_reverse");
    EXPECT_EQ(deploy.mitre, std::nullopt);
    EXPECT_TRUE(deploy.dangerous_flags.empty());

    const CustomCommand &tool = rules.commands[1];
    // Empty strings given for intent and mitre are kept as empty, not replaced by defaults.
    EXPECT_EQ(tool.intent, "");
    EXPECT_EQ(tool.reversibility, "reversible");
    EXPECT_EQ(tool.mitre, std::string());
    // A flag entry survives only if flags is an array holding at least one string, and non-strings
    // inside are dropped. So [] and [1, 2] lose the entry, while [""] keeps one with modifier 10
    // and an empty description.
    const std::vector<CustomDangerousFlag> flags = {
        {{"-a", "-b"}, 20, "two flags"},
        {{""}, 10, ""},
    };
    EXPECT_EQ(tool.dangerous_flags, flags);

    // Path entries need a pattern. Sensitivity defaults to normal and description to "Custom path
    // rule", but empty strings given for them stay empty.
    const std::vector<CustomPathRule> paths = {{"*.pem", "normal", "Custom path rule"},
                                               {"db/**", "", ""}};
    EXPECT_EQ(rules.paths, paths);

    // Overrides need a non-empty command. A missing score becomes 0, and the reason is nullopt
    // when missing but kept when given as an empty string.
    const std::vector<ScoreOverride> overrides = {{"rm", 90, std::string()},
                                                  {"ls", 0, std::nullopt}};
    EXPECT_EQ(rules.overrides, overrides);
}

TEST(ParseRules, ListsThatAreNotArraysAreIgnored) {
    // Each list key holds the wrong TOML type, with block as a plain table rather than an array,
    // so every one is skipped.
    const CustomRules rules = parsed(R"(
commands = {name = "x"}
paths = "p"
overrides = 3
[block]
pattern = "rm"
)");
    EXPECT_EQ(rules, CustomRules{});
}

// The additions of TOML 1.1 that rules files may use.
TEST(ParseRules, Toml11Forms) {
    // Trailing commas in an inline table and in an array are accepted.
    EXPECT_EQ(parsed("block = [{pattern = 'rm',},]\n").block.size(), 1U);
    const CustomRules multi_line = parsed(R"(
block = [
  {
    pattern = "rm",
    reason = "no rm",
  },
]
)");
    ASSERT_EQ(multi_line.block.size(), 1U);
    EXPECT_EQ(multi_line.block[0].reason, "no rm");

    // \e and \x escapes are accepted. The rules hold \xe9 as the two UTF-8 bytes shown, not as the
    // single byte.
    const CustomRules escapes = parsed(R"(allow = ["\e[1m", "\x41\x7e", "caf\xe9"])");
    const std::vector<AllowRule> allow = {{"\x1b[1m", "Allowed by project rules"},
                                          {"A~", "Allowed by project rules"},
                                          {"caf\xc3\xa9", "Allowed by project rules"}};
    EXPECT_EQ(escapes.allow, allow);

    // Times and date-times written without seconds are accepted.
    EXPECT_TRUE(parse_rules("start = 07:32\nwhen = 1979-05-27T07:32\n").has_value());
}

TEST(ParseRules, LargeAndDeepDocumentsNeverCrash) {
    // Too deep for the reader: refused as invalid.
    const std::string deep[] = {
        "a = " + repeat("[", 100000),
        "a = " + repeat("{b = ", 100000),
        "a" + repeat(".a", 200000) + " = 1\n",
        "[" + repeat("a.", 200000) + "a]\n",
        "[[" + repeat("a.", 200000) + "a]]\n",
        "t = {" + repeat("a.", 200000) + "a = 1}\n",
        "x = [{" + repeat("\"q\".", 100000) + "q = 1}]\n",
        "a = " + repeat("[", 200) + repeat("]", 200) + "\n" + repeat("b.", 5000) + "b = 1\n",
    };
    for (const std::string &text : deep) {
        EXPECT_FALSE(parse_rules(text).has_value()) << text.substr(0, 40);
    }

    // Dots inside strings, comments and values do not count as nesting.
    const std::string shallow[] = {
        "x = \"" + repeat("a.", 100000) + "\"\n",
        "x = '" + repeat("a.", 100000) + "'\n",
        "x = \"\"\"\n" + repeat("a.\"\n", 100000) + "\"\"\"\n",
        "x = '''" + repeat("a.'", 100000) + "'''\n",
        "\"" + repeat("a.", 100000) + "\" = 1\n",
        "# " + repeat("a.", 100000) + "\n",
        "x = [" + repeat("1.5, ", 100000) + "]\n",
        "x = \"\\\"" + repeat(".", 100000) + "\"\n",
        repeat("[[allow]]\npattern = \"p.q.r\"\n", 50000),
        "a" + repeat(".a", 100) + " = 1\n[" + repeat("b.", 100) + "b]\nc" + repeat(".c", 100) +
            " = {" + repeat("d.", 100) + "d = [1]}\n",
    };
    for (const std::string &text : shallow) {
        EXPECT_TRUE(parse_rules(text).has_value()) << text.substr(0, 40);
    }
    // All 50000 repeated [[allow]] headers are kept, so repeating a header does not add depth.
    EXPECT_EQ(parsed(shallow[8]).allow.size(), 50000U);

    // Arbitrary bytes either parse or fail, never more.
    std::string noise;
    // Fixed pseudo-random bytes. The result is discarded because only the absence of a crash is
    // checked.
    for (int i = 0; i < 100000; ++i) {
        noise.push_back(static_cast<char>((i * 7919 + i / 13) & 0xFF));
    }
    (void)parse_rules(noise);
}

// Gives each test its own temporary directory through dir.
class RulesFiles : public ::testing::Test {
  protected:
    TempDir dir;
};

TEST_F(RulesFiles, LoadReportsFailuresOnStandardError) {
    // write returns the full path of the file, which the expected messages include.
    const std::string good = dir.write("good.toml", "allow = ['ls']\n");
    const std::string empty = dir.write("empty.toml", "");
    const std::string broken = dir.write("broken.toml", "allow = [\n");
    const std::string not_utf8 = dir.write("latin1.toml", "allow = ['caf\xe9']\n");
    const std::string missing = dir.sub("missing.toml");
    // The name holds a byte that is not valid UTF-8. The expected message shows U+FFFD, as the
    // bytes EF BF BD, in its place.
    const std::string odd_name = dir.sub("odd\xff.toml");
    std::filesystem::create_directory(dir.sub("sub.toml"));

    // An empty file loads as empty rules. Every failure returns nullopt and prints one line with
    // the path and its cause, saying either failed to read or failed to parse.
    const struct {
        std::string path;
        bool loads;
        std::string message;
    } cases[] = {
        {good, true, ""},
        {empty, true, ""},
        {broken, false, "tarnwick: failed to parse " + broken + ": invalid TOML or rule format\n"},
        {not_utf8, false,
         "tarnwick: failed to read " + not_utf8 + ": stream did not contain valid UTF-8\n"},
        {missing, false, "tarnwick: failed to read " + missing + ": No such file or directory\n"},
        {dir.sub("sub.toml"), false,
         "tarnwick: failed to read " + dir.sub("sub.toml") + ": Is a directory\n"},
        {odd_name, false,
         "tarnwick: failed to read " + dir.sub("odd\xEF\xBF\xBD.toml") +
             ": No such file or directory\n"},
    };
    for (const auto &c : cases) {
        ::testing::internal::CaptureStderr();
        const std::optional<CustomRules> rules = load_rules_file(c.path);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(rules.has_value(), c.loads) << c.path;
        EXPECT_EQ(err, c.message) << c.path;
    }
    EXPECT_EQ(load_rules_file(good)->allow.size(), 1U);
}

TEST_F(RulesFiles, SearchOrderAndStops) {
    // HOME points at the temporary home, whose .config/tarnwick/rules.toml is the last candidate.
    const ScopedHome home(dir.sub("home"));
    dir.write("home/.config/tarnwick/rules.toml", "allow = ['from-home']\n");
    dir.write("cwd/.tarnwick.toml", "allow = ['from-cwd']\n");
    dir.write("root/.tarnwick.toml", "allow = ['from-root']\n");
    dir.write("broken/.tarnwick.toml", "allow = [\n");
    std::filesystem::create_directories(dir.sub("empty"));
    std::filesystem::create_directories(dir.sub("isdir/.tarnwick.toml"));
    std::filesystem::create_directories(dir.sub("dangling"));
    std::filesystem::create_symlink(dir.sub("nowhere"), dir.sub("dangling/.tarnwick.toml"));
    std::filesystem::create_directories(dir.sub("linked"));
    std::filesystem::create_symlink(dir.sub("root/.tarnwick.toml"),
                                    dir.sub("linked/.tarnwick.toml"));

    const auto context = [&](std::optional<std::string> root, std::optional<std::string> cwd) {
        AnalysisContext c;
        c.project_root = std::move(root);
        c.cwd = std::move(cwd);
        return c;
    };
    // project_root's .tarnwick.toml is tried first, then cwd's, then HOME's config. A candidate
    // that exists but cannot be read or parsed ends the search with no rules. A dangling link
    // counts as absent, and a link to a file is followed.
    const struct {
        std::string name;
        std::optional<AnalysisContext> context;
        std::optional<std::string> allowed; // the one allow pattern found, or no rules
        std::string message;
    } cases[] = {
        {"no context: HOME", std::nullopt, "from-home", ""},
        {"root first", context(dir.sub("root"), dir.sub("cwd")), "from-root", ""},
        {"root with slash", context(dir.sub("root/"), std::nullopt), "from-root", ""},
        {"only cwd has one", context(dir.sub("empty"), dir.sub("cwd")), "from-cwd", ""},
        {"neither: HOME", context(dir.sub("empty"), dir.sub("empty")), "from-home", ""},
        {"broken root stops", context(dir.sub("broken"), dir.sub("cwd")), std::nullopt,
         "tarnwick: failed to parse " + dir.sub("broken/.tarnwick.toml") +
             ": invalid TOML or rule format\n"},
        {"directory stops", context(dir.sub("isdir"), dir.sub("cwd")), std::nullopt,
         "tarnwick: failed to read " + dir.sub("isdir/.tarnwick.toml") + ": Is a directory\n"},
        {"dangling link skipped", context(dir.sub("dangling"), dir.sub("cwd")), "from-cwd", ""},
        {"link followed", context(std::nullopt, dir.sub("linked")), "from-root", ""},
    };
    for (const auto &c : cases) {
        ::testing::internal::CaptureStderr();
        // A case with no context passes a null pointer, and only HOME is searched.
        const std::optional<CustomRules> rules = find_rules(c.context ? &*c.context : nullptr);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.message) << c.name;
        ASSERT_EQ(rules.has_value(), c.allowed.has_value()) << c.name;
        // Each rules file holds exactly one allow pattern naming where it came from, so the
        // pattern shows which file was loaded.
        if (rules) {
            ASSERT_EQ(rules->allow.size(), 1U) << c.name;
            EXPECT_EQ(rules->allow[0].pattern, *c.allowed) << c.name;
        }
    }
}

// With HOME unset or not valid UTF-8, no rules are found and nothing is printed, even though the
// context sets home_dir.
TEST_F(RulesFiles, HomeUnsetOrUnusable) {
    dir.write("home/.config/tarnwick/rules.toml", "allow = ['from-home']\n");
    // The same config under a directory name with an invalid byte, so a failure there comes from
    // the name and not from a missing file.
    dir.write("home\xff/.config/tarnwick/rules.toml", "allow = ['from-home']\n");
    AnalysisContext with_home_dir;
    with_home_dir.home_dir = dir.sub("home");

    for (const std::optional<std::string> &home :
         {std::optional<std::string>(), std::optional<std::string>(dir.sub("home\xff"))}) {
        const ScopedHome scoped(home);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(find_rules(nullptr).has_value());
        EXPECT_FALSE(find_rules(&with_home_dir).has_value());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
}

// A file holding only a comment still counts as found: find_rules returns empty rules, not
// nullopt.
TEST_F(RulesFiles, FoundEmptyFileCountsAsRules) {
    const ScopedHome home(std::nullopt);
    dir.write(".tarnwick.toml", "# nothing yet\n");
    AnalysisContext context;
    context.cwd = dir.path();
    const std::optional<CustomRules> rules = find_rules(&context);
    ASSERT_TRUE(rules.has_value());
    EXPECT_EQ(*rules, CustomRules{});
}

} // namespace
} // namespace tarnwick
