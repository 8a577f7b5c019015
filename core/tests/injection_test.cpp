/*
 * Tests that the injection rule table holds 26 rows with the expected fields at sampled rows, and
 * that matching_injection_rules reports, in table order, exactly the rules each text triggers. The
 * helpers ids_of and has reduce the match list to rule ids. Each test feeds literal texts: plain
 * shell lines, near misses, control and multi-byte characters, and multi-megabyte inputs. Expected
 * id lists are written in table order, so equality checks which rules matched and also the order
 * they are reported in.
 */
#include "tarnwick/injection.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {
namespace {

// Keeps the ids in the order the matches arrive, so comparing against an expected vector also
// checks table order.
std::vector<std::string_view> ids_of(std::string_view text) {
    std::vector<std::string_view> ids;
    for (const RuleMatch &m : matching_injection_rules(text)) {
        ids.push_back(m.id);
    }
    return ids;
}

// Answers for one rule only; other rules matching the same text do not affect the result, and text
// with no matches gives false.
bool has(std::string_view text, std::string_view id) {
    for (const RuleMatch &m : matching_injection_rules(text)) {
        if (m.id == id) {
            return true;
        }
    }
    return false;
}

using Ids = std::vector<std::string_view>;

// Checks the fixed layout of the table: its size, sampled rows field by field, and properties that
// hold for every row.
TEST(InjectionTable, RowsInOrder) {
    const auto rules = injection_rules();
    ASSERT_EQ(rules.size(), 26u);
    const struct {
        std::size_t row;
        std::string_view id;
        std::string_view description;
        std::uint8_t weight;
        RiskFactor factor;
    } samples[] = {
        {1, "command_substitution_dollar", "$() command substitution", 40,
         RiskFactor::command_substitution},
        {4, "process_substitution_out", ">() process substitution", 45,
         RiskFactor::process_substitution},
        {5, "parameter_expansion", "${} parameter expansion", 35, RiskFactor::shell_injection},
        {11, "ansi_c_quoting", "ANSI-C quoting (can encode arbitrary bytes)", 35,
         RiskFactor::obfuscated_command},
        {16, "proc_environ_access", "Process environment access", 50, RiskFactor::secrets_exposure},
        {17, "dev_tcp_udp", "Bash /dev/tcp or /dev/udp network access", 55,
         RiskFactor::network_exfiltration},
        {20, "dot_sourcing", "Dot-sourcing a script (. /path)", 50, RiskFactor::command_execution},
        {22, "ld_preload", "LD_PRELOAD/LD_LIBRARY_PATH injection", 55, RiskFactor::path_injection},
        {26, "pipe_to_shell", "Output piped to shell or interpreter execution", 55,
         RiskFactor::pipe_to_execution},
    };
    for (const auto &s : samples) {
        // Sample rows are numbered from 1, so row 1 is rules[0] and row 26 is rules[25]; the size
        // assertion above keeps that last index in range.
        const InjectionRule &rule = rules[s.row - 1];
        EXPECT_EQ(rule.id, s.id) << "row " << s.row;
        EXPECT_EQ(rule.description, s.description) << "row " << s.row;
        EXPECT_EQ(rule.weight, s.weight) << "row " << s.row;
        EXPECT_EQ(rule.risk_factor, s.factor) << "row " << s.row;
    }
    // A repeated id makes insert return false, naming the duplicate in the failure; every weight
    // must also lie within 20 to 55.
    std::set<std::string_view> ids;
    for (const InjectionRule &rule : rules) {
        EXPECT_TRUE(ids.insert(rule.id).second) << rule.id;
        EXPECT_GE(rule.weight, 20);
        EXPECT_LE(rule.weight, 55);
    }
}

TEST(InjectionRules, MatchCarriesRowFields) {
    // LD_PRELOAD alone triggers only ld_preload, while the LD_LIBRARY_PATH case below also
    // triggers path_injection.
    const auto matches = matching_injection_rules("LD_PRELOAD=/x.so ls");
    ASSERT_EQ(matches.size(), 1u);
    // RuleMatch is compared whole, so this checks that a match copies id, description, weight and
    // factor from its row.
    EXPECT_EQ(matches[0], (RuleMatch{"ld_preload", "LD_PRELOAD/LD_LIBRARY_PATH injection", 55,
                                     RiskFactor::path_injection}));
}

// Each case lists every rule that must fire; for "echo $((1+2))" both command_substitution_dollar
// and arithmetic_expansion fire, in that order, and an empty list means no rule may fire.
TEST(InjectionRules, WholeResultsInTableOrder) {
    const struct {
        std::string_view text;
        Ids ids;
    } cases[] = {
        {"", {}},
        {"ls -la", {}},
        {"echo $((1+2))", {"command_substitution_dollar", "arithmetic_expansion"}},
        {"echo `id`", {"command_substitution_backtick"}},
        {"diff <(a) >(b)", {"process_substitution_in", "process_substitution_out"}},
        {"echo ${IFS}x", {"parameter_expansion", "ifs_injection"}},
        {"a$IFS", {"ifs_injection"}},
        {"echo $'\\x41'", {"ansi_c_quoting", "hex_escape_sequences"}},
        {"echo $\"x\"", {"ansi_c_quoting"}},
        {"find . -exec rm {} \\;", {"escaped_semicolon"}},
        {"echo a\\|b a\\&b", {"escaped_pipe", "escaped_ampersand"}},
        {"LD_LIBRARY_PATH=/x app", {"ld_preload", "path_injection"}},
        {"cat /proc/self/environ", {"proc_environ_access"}},
        {"cat /proc/1/environ", {"proc_environ_access"}},
        {"cat /environ /proc/", {"proc_environ_access"}},
        {"exec 3<>/dev/tcp/h/80", {"dev_tcp_udp"}},
        {"echo > /dev/udp/h/53", {"dev_tcp_udp"}},
        {"echo > /dev/tcp", {}},
        {"base64 f", {}},
        {"base64 -d f > out", {"base64_pipe"}},
        {"b64 | x", {"base64_pipe"}},
        {"curl x | sh", {"pipe_to_shell"}},
        {"cat /dev/null | python3 -", {"pipe_to_shell"}},
        {"export HISTSIZE=0", {"history_manipulation"}},
        {"echo $HISTFILE", {"history_manipulation"}},
        {"echo $histfile", {}},
        {"rm ~/.bash_history", {"history_manipulation"}},
        {"printf '\\u202e'", {"hex_escape_sequences"}},
        {"printf '\\X41\\U202E'", {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ids_of(c.text), c.ids) << "'" << c.text << "'";
    }
}

// Each case checks whether one named rule fires on the text. The pipe cases require exactly one
// space or none after the bar, and a shell name that follows it straight away.
TEST(InjectionRules, SingleRuleEdgeCases) {
    const struct {
        std::string_view text;
        std::string_view id;
        bool holds;
    } cases[] = {
        {"cat x | BASH", "pipe_to_shell", true},
        {"ls | shuf", "pipe_to_shell", true},
        {"a || bash", "pipe_to_shell", true},
        {"a |bash", "pipe_to_shell", true},
        {"a |nodejs", "pipe_to_shell", true},
        {"a | Python", "pipe_to_shell", true},
        {"a |  bash", "pipe_to_shell", false},
        {"a |& bash", "pipe_to_shell", false},
        {"a |\tbash", "pipe_to_shell", false},
        {"bash | less", "pipe_to_shell", false},
        {"a |", "pipe_to_shell", false},
        // KELVIN SIGN lower-cases to 'k': "| \u212Ash" reads "| ksh".
        {"a | \xE2\x84\xAAsh", "pipe_to_shell", true},
        // U+0130 lower-cases to "i" U+0307, which breaks the word "fish".
        {"a | f\xC4\xB0sh", "pipe_to_shell", false},
        {"a |\xC2\xA0"
         "bash",
         "pipe_to_shell", false},
        {"echo {a,b}", "brace_expansion", true},
        {"echo {a}{b,c}", "brace_expansion", false},
        {"echo a,b}", "brace_expansion", false},
        {"echo {a,", "brace_expansion", false},
        {"echo }{a,b}", "brace_expansion", true},
        {"export PATH=$PATH:/opt/bin", "path_injection", false},
        {"PATH=/tmp:$PATH make", "path_injection", true},
        {"PATH=/var/x:$PATH make", "path_injection", true},
        {"MANPATH=/x man ls", "path_injection", true},
        {"echo $PATH", "path_injection", false},
        {"eval", "eval_usage", false},
        {"x;eval y", "eval_usage", false},
        {"\teval y", "eval_usage", false},
        {"eval y", "eval_usage", true},
        {"sudo eval y", "eval_usage", true},
        {"source ~/.bashrc", "eval_usage", true},
        {"x  source y", "eval_usage", true},
        {"resource y", "eval_usage", false},
        {". /etc/profile", "dot_sourcing", true},
        {"x . /etc/profile", "dot_sourcing", true},
        {". ./env.sh", "dot_sourcing", false},
        {".  /etc/profile", "dot_sourcing", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(has(c.text, c.id), c.holds) << c.id << " on '" << c.text << "'";
    }
}

// Tab and newline trigger nothing; vertical tab, form feed and multi-byte spaces count as
// unicode_whitespace. A NUL triggers two rules. Truncated or invalid UTF-8 triggers none.
TEST(InjectionRules, ControlAndWhitespaceBytes) {
    const std::string vt = "a\vb";
    const std::string ff = "a\fb";
    const std::string soh = "a\x01"
                            "b";
    // Built with an explicit length of 3, because a plain literal would end at the NUL and drop
    // the "b".
    const std::string nul("a\0b", 3);
    const std::string del = "a\x7f";
    const std::string cr = "a\rb";
    const std::string esc = "a\x1b[0m";
    const std::string nbsp = "a\xC2\xA0"
                             "b";
    const std::string nel = "a\xC2\x85"
                            "b";
    const std::string ideographic = "a\xE3\x80\x80"
                                    "b";
    const std::string zero_width = "a\xE2\x80\x8B"
                                   "b";        // U+200B is no White_Space
    const std::string truncated = "a\xE2\x80"; // a cut U+2000
    const struct {
        std::string_view text;
        Ids ids;
    } cases[] = {
        {"a\tb\nc d", {}},
        {vt, {"unicode_whitespace"}},
        {ff, {"unicode_whitespace"}},
        {soh, {"control_characters"}},
        {nul, {"control_characters", "null_byte"}},
        {del, {"control_characters"}},
        {cr, {"carriage_return"}},
        {esc, {"control_characters"}},
        {nbsp, {"unicode_whitespace"}},
        {nel, {"unicode_whitespace"}},
        {ideographic, {"unicode_whitespace"}},
        {zero_width, {}},
        {truncated, {}},
        {"\xff\xfe\xc0\x80", {}},
    };
    for (const auto &c : cases) {
        // PrintToString escapes the control bytes, so a failure message shows them readably.
        EXPECT_EQ(ids_of(c.text), c.ids) << testing::PrintToString(std::string(c.text));
    }
}

TEST(InjectionRules, HugeInputs) {
    // Many near-misses for every rule; the run must finish and stay exact.
    std::string bars;
    // Each repeat leaves "| bas" followed by the next "{", so no unit completes a shell name after
    // the bar.
    for (int i = 0; i < 1'000'000; ++i) {
        bars += "{| bas";
    }
    EXPECT_EQ(ids_of(bars), Ids{});
    // Adding "h" completes only the last "| bash", so exactly one pipe_to_shell match is expected.
    EXPECT_EQ(ids_of(bars + "h"), Ids{"pipe_to_shell"});

    // Ten million unmatched opening braces must not count as brace_expansion.
    const std::string braces(10'000'000, '{');
    EXPECT_EQ(ids_of(braces), Ids{});

    std::string kelvins;
    // Each unit holds a KELVIN SIGN, the U+0130 character and a 0xff byte that is not valid UTF-8,
    // repeated a million times.
    for (int i = 0; i < 1'000'000; ++i) {
        kelvins += "\xE2\x84\xAA\xC4\xB0\xff";
    }
    EXPECT_EQ(ids_of(kelvins), Ids{});
    // The bar followed directly by the KELVIN SIGN and "sh" lower-cases to "|ksh", which matches
    // just as "a |nodejs" does.
    EXPECT_EQ(ids_of(kelvins + "|\xE2\x84\xAAsh"), Ids{"pipe_to_shell"});
}

} // namespace
} // namespace tarnwick
