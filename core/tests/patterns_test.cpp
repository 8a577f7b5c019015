/*
 * Pins the two command-pattern tables from rules/patterns.hpp, the injection rules and the zsh
 * rules, as seen through matching_rules, which the tests expect to return one RuleMatch for each
 * row whose check holds, in table order. Helpers reduce those matches to id lists so a whole
 * result, order included, is compared at once. table_cases describes each table's size, weight
 * bounds and sampled rows once for the structural tests. The remaining tests pin exact id lists
 * for ordinary commands, control bytes, multibyte and malformed UTF-8 and multi-megabyte input,
 * and check that command_pattern_matches appends zsh matches after injection matches only when
 * asked.
 */
#include "rules/patterns.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {
namespace {

using Ids = std::vector<std::string_view>;

// Keeps only the ids, in the order the matcher returns them, so comparing with an expected list
// checks which rows fired, their order and any repeats.
Ids ids_in(std::span<const PatternRule> table, std::string_view text) {
    Ids ids;
    for (const RuleMatch &m : matching_rules(table, text)) {
        ids.push_back(m.id);
    }
    return ids;
}

Ids ids_of(std::string_view text) { return ids_in(injection_rules(), text); }

Ids zsh_ids_of(std::string_view text) { return ids_in(zsh_rules(), text); }

// One input and its full expected id list; an empty list asserts that no row fires at all.
struct IdsCase {
    std::string_view text;
    Ids ids; // every matching row, in table order
};

// PrintToString escapes control and non-ASCII bytes, so a failure on a binary test string still
// prints readably.
void expect_ids(std::span<const PatternRule> table, std::span<const IdsCase> cases) {
    for (const IdsCase &c : cases) {
        EXPECT_EQ(ids_in(table, c.text), c.ids) << testing::PrintToString(std::string(c.text));
    }
}

// Looks for one id in the injection table only and ignores any other rows that fire, for cases
// where only one rule's boundary matters.
bool has(std::string_view text, std::string_view id) {
    for (const RuleMatch &m : matching_rules(injection_rules(), text)) {
        if (m.id == id) {
            return true;
        }
    }
    return false;
}

// Expected fields of one sampled row; row counts from 1, so lookups subtract one.
struct RowSample {
    std::size_t row; // from 1
    std::string_view id;
    std::string_view description;
    std::uint8_t weight;
    RiskFactor factor;
};

// Describes one table for the structural tests: the rows, their exact count, the inclusive bounds
// every weight must meet, and sampled rows with all their fields.
struct TableCase {
    const char *name;
    std::span<const PatternRule> rules;
    std::size_t size;
    std::uint8_t min_weight;
    std::uint8_t max_weight;
    std::vector<RowSample> samples;
};

// Built fresh on each call; only the sample vectors belong to the result, while rules views
// whatever injection_rules and zsh_rules return.
std::vector<TableCase> table_cases() {
    return {
        {"injection",
         injection_rules(),
         26,
         20,
         55,
         {
             {1, "command_substitution_dollar", "$() command substitution", 40,
              RiskFactor::command_substitution},
             {4, "process_substitution_out", ">() process substitution", 45,
              RiskFactor::process_substitution},
             {5, "parameter_expansion", "${} parameter expansion", 35, RiskFactor::shell_injection},
             {11, "ansi_c_quoting", "ANSI-C quoting (can encode arbitrary bytes)", 35,
              RiskFactor::obfuscated_command},
             {16, "proc_environ_access", "Process environment access", 50,
              RiskFactor::secrets_exposure},
             {17, "dev_tcp_udp", "Bash /dev/tcp or /dev/udp network access", 55,
              RiskFactor::network_exfiltration},
             {20, "dot_sourcing", "Dot-sourcing a script (. /path)", 50,
              RiskFactor::command_execution},
             {22, "ld_preload", "LD_PRELOAD/LD_LIBRARY_PATH injection", 55,
              RiskFactor::path_injection},
             {26, "pipe_to_shell", "Output piped to shell or interpreter execution", 55,
              RiskFactor::pipe_to_execution},
         }},
        {"zsh",
         zsh_rules(),
         15,
         20,
         60,
         {
             {1, "zmodload", "Loading zsh modules (can enable dangerous builtins)", 55,
              RiskFactor::zsh_module_loading},
             {2, "zsh_system_module", "zsh/system module (sysopen, sysread, syswrite)", 60,
              RiskFactor::zsh_module_loading},
             {8, "emulate_eval", "emulate -c (eval equivalent in zsh)", 50,
              RiskFactor::command_execution},
             {11, "glob_qualifier_exec", "Zsh glob qualifier with code execution", 55,
              RiskFactor::zsh_glob_execution},
             {12, "equals_expansion", "Zsh equals expansion (=cmd \u2192 /path/to/cmd)", 40,
              RiskFactor::zsh_glob_execution},
             {13, "always_block", "Zsh always block (try/always construct)", 30,
              RiskFactor::shell_injection},
             {14, "precommand_noglob", "Zsh noglob precommand modifier", 20,
              RiskFactor::shell_injection},
             {15, "zsh_autoload", "Zsh autoload -U (loading functions)", 25,
              RiskFactor::zsh_module_loading},
         }},
    };
}

// Beyond the samples, ids must be unique within a table, since std::set::insert returns false for
// a repeat, and every weight must lie in the table's bounds, 20 to 55 for injection and 20 to 60
// for zsh.
TEST(PatternTables, RowsInOrder) {
    for (const TableCase &t : table_cases()) {
        ASSERT_EQ(t.rules.size(), t.size) << t.name;
        for (const RowSample &s : t.samples) {
            const PatternRule &rule = t.rules[s.row - 1];
            EXPECT_EQ(rule.id, s.id) << t.name << " row " << s.row;
            EXPECT_EQ(rule.description, s.description) << t.name << " row " << s.row;
            EXPECT_EQ(rule.weight, s.weight) << t.name << " row " << s.row;
            EXPECT_EQ(rule.risk_factor, s.factor) << t.name << " row " << s.row;
        }
        std::set<std::string_view> ids;
        for (const PatternRule &rule : t.rules) {
            EXPECT_TRUE(ids.insert(rule.id).second) << t.name << ": " << rule.id;
            EXPECT_GE(rule.weight, t.min_weight) << t.name << ": " << rule.id;
            EXPECT_LE(rule.weight, t.max_weight) << t.name << ": " << rule.id;
        }
    }
}

// Every row's check holds for its example and not for its counter-example, and
// the matcher reports the row with its own fields.
TEST(PatternTables, EveryRowOnItsTwoExamples) {
    // rule.check is tested directly and then through matching_rules, so a row whose check passes
    // but whose reported fields differ from the table still fails; other rows may fire on either
    // text without failing the case.
    for (const TableCase &t : table_cases()) {
        for (const PatternRule &rule : t.rules) {
            const std::string shown = testing::PrintToString(std::string(rule.example));
            const std::string counter = testing::PrintToString(std::string(rule.counter_example));
            EXPECT_TRUE(rule.check(rule.example)) << t.name << ": " << rule.id << " on " << shown;
            EXPECT_FALSE(rule.check(rule.counter_example))
                << t.name << ": " << rule.id << " on " << counter;
            const std::vector<RuleMatch> matches = matching_rules(t.rules, rule.example);
            EXPECT_NE(
                std::find(matches.begin(), matches.end(),
                          RuleMatch{rule.id, rule.description, rule.weight, rule.risk_factor}),
                matches.end())
                << t.name << ": " << rule.id << " on " << shown;
            for (const RuleMatch &m : matching_rules(t.rules, rule.counter_example)) {
                EXPECT_NE(m.id, rule.id) << t.name << " on " << counter;
            }
        }
    }
}

// The sample text gives three matches in all across both tables. With the flag false only the
// injection matches return; with it true the zsh matches follow them, in their own table order.
TEST(PatternTables, CommandMatchesAreInjectionRowsThenZshRows) {
    const std::string_view text = "zmodload zsh/system $(id)";
    EXPECT_EQ(command_pattern_matches(text, false), matching_rules(injection_rules(), text));
    std::vector<RuleMatch> both = matching_rules(injection_rules(), text);
    for (const RuleMatch &m : matching_rules(zsh_rules(), text)) {
        both.push_back(m);
    }
    ASSERT_EQ(both.size(), 3u);
    EXPECT_EQ(command_pattern_matches(text, true), both);
    // Plain text fires nothing even with the zsh rules switched on.
    EXPECT_TRUE(command_pattern_matches("ls -la", true).empty());
}

// Only ld_preload fires for LD_PRELOAD, while LD_LIBRARY_PATH in the next test fires both
// ld_preload and path_injection.
TEST(InjectionRules, MatchCarriesRowFields) {
    const auto matches = matching_rules(injection_rules(), "LD_PRELOAD=/x.so ls");
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0], (RuleMatch{"ld_preload", "LD_PRELOAD/LD_LIBRARY_PATH injection", 55,
                                     RiskFactor::path_injection}));
}

TEST(InjectionRules, WholeResultsInTableOrder) {
    const IdsCase cases[] = {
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
    expect_ids(injection_rules(), cases);
}

// pipe_to_shell takes the interpreter name in any case, right after '|' or after exactly one
// space, and also after "||"; two spaces, a tab, "|&" or a no-break space block it, as does an
// interpreter only on the left of the pipe. "ls | shuf" is also expected to fire.
TEST(InjectionRules, SingleRuleEdgeCases) {
    // brace_expansion needs a comma inside one closed brace pair. path_injection fires when PATH
    // or MANPATH is assigned with a directory before it, not for export PATH=$PATH:... or a read.
    // eval_usage needs an argument and must start the text or follow a space, not a tab or ';'.
    // dot_sourcing needs ". " directly followed by '/'.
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
    // has checks a single id, so other rows firing on the same text don't affect these cases.
    for (const auto &c : cases) {
        EXPECT_EQ(has(c.text, c.id), c.holds) << c.id << " on '" << c.text << "'";
    }
}

// Tab and newline fire nothing; vertical tab and form feed count as unicode_whitespace; other C0
// bytes, DEL and ESC as control_characters, NUL also as null_byte, and carriage return only as
// carriage_return. U+200B, a cut multibyte sequence and malformed bytes fire nothing.
TEST(InjectionRules, ControlAndWhitespaceBytes) {
    const std::string vt = "a\vb";
    const std::string ff = "a\fb";
    // The literal is split so 'b' is not read as another digit of the hex escape; the multibyte
    // literals below are split for the same reason.
    const std::string soh = "a\x01"
                            "b";
    // Built with an explicit length of 3 so the NUL byte stays inside the string.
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
    const IdsCase cases[] = {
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
    expect_ids(injection_rules(), cases);
}

TEST(InjectionRules, HugeInputs) {
    // Many near-misses for every rule; the run must finish and stay exact.
    std::string bars;
    for (int i = 0; i < 1'000'000; ++i) {
        bars += "{| bas";
    }
    // Every chunk holds '{', '|' and the near-complete "| bas"; appending "h" completes only the
    // final one into "| bash", so exactly one match is expected.
    EXPECT_EQ(ids_of(bars), Ids{});
    EXPECT_EQ(ids_of(bars + "h"), Ids{"pipe_to_shell"});

    // Ten million unclosed braces must give no brace_expansion match and must finish.
    const std::string braces(10'000'000, '{');
    EXPECT_EQ(ids_of(braces), Ids{});

    // A million chunks of multibyte and invalid bytes with no '|' fire nothing; appending '|'
    // before a Kelvin-sign "sh" then fires pipe_to_shell, as in the ksh case above.
    std::string kelvins;
    for (int i = 0; i < 1'000'000; ++i) {
        kelvins += "\xE2\x84\xAA\xC4\xB0\xff";
    }
    EXPECT_EQ(ids_of(kelvins), Ids{});
    EXPECT_EQ(ids_of(kelvins + "|\xE2\x84\xAAsh"), Ids{"pipe_to_shell"});
}

// equals_expansion fires on an '=' that starts a word and is followed by a letter, non-ASCII
// letters included; a digit, another '=', a space, end of text or a cut sequence after it fire
// nothing, and only whitespace, not U+200B, starts a new word. Other rows are case-sensitive,
// emulate_eval needs both emulate and -c in any order, always_block also fires inside "alwaysOn",
// and autoload fires only with -U.
TEST(ZshRules, Examples) {
    const std::string nbsp_word = "ls\xC2\xA0=ls";        // U+00A0 separates words
    const std::string greek = "x =\xCE\xB1";              // '=' then U+03B1 alpha
    const std::string digit_like = "x =\xD9\xA1";         // '=' then ARABIC-INDIC ONE
    const std::string malformed = "x =\xC3";              // '=' then a cut sequence
    const std::string kept_together = "x\xE2\x80\x8B=ls"; // U+200B joins, no split
    const IdsCase cases[] = {
        {"", {}},
        {"ls -la", {}},
        {"zmodload zsh/system", {"zmodload", "zsh_system_module"}},
        {"zmodload zsh/net/tcp", {"zmodload", "zsh_net_tcp"}},
        {"zmodload zsh/net/socket", {"zmodload", "zsh_net_socket"}},
        {"zmodload zsh/zpty", {"zmodload", "zsh_zpty_module"}},
        {"zpty w cmd", {"zsh_zpty_module"}},
        {"ztcp host 80", {"zsh_net_tcp"}},
        {"zsocket /tmp/s", {"zsh_net_socket"}},
        {"cat mapfile.txt", {"zsh_mapfile"}},
        {"zf_chgrp g f", {"zsh_files_module"}},
        {"zmodload -F zsh/files b:zf_rm", {"zmodload", "zsh_files_module"}},
        {"emulate -R zsh -c cmd", {"emulate_eval"}},
        {"echo -c emulate", {"emulate_eval"}},
        {"emulate zsh", {}},
        {"sysopen -r -u 3 f", {"sysopen"}},
        {"sysseek 0", {"sysread_syswrite"}},
        {"syswrite x", {"sysread_syswrite"}},
        {"print -l *(e:x:)", {"glob_qualifier_exec"}},
        {"echo (+1)", {"glob_qualifier_exec"}},
        {"ls =ls", {"equals_expansion"}},
        {"=\xC3\xA9", {"equals_expansion"}},
        {"a==b", {}},
        {"x =1", {}},
        {"echo a=b", {}},
        {"=", {}},
        {"x = y", {}},
        {nbsp_word, {"equals_expansion"}},
        {greek, {"equals_expansion"}},
        {digit_like, {}},
        {malformed, {}},
        {kept_together, {}},
        {"echo alwaysOn", {"always_block"}},
        {"{ a } always { b }", {"always_block"}},
        {"noglob rm *", {"precommand_noglob"}},
        {"sudo noglob rm x", {"precommand_noglob"}},
        {"noglob", {}},
        {"autoload -Uz compinit", {"zsh_autoload"}},
        {"autoload compinit", {}},
        {"ZMODLOAD", {}},
        {"Always", {}},
    };
    expect_ids(zsh_rules(), cases);
}

// Each chunk puts '=' before a digit and, after an ideographic space, before an invalid byte, so
// none fire; only the appended "=x" does, and the scan must finish on the multi-megabyte text.
TEST(ZshRules, HugeInput) {
    std::string words;
    for (int i = 0; i < 1'000'000; ++i) {
        words += "=1 \xE3\x80\x80=\xff ";
    }
    EXPECT_EQ(zsh_ids_of(words), Ids{});
    EXPECT_EQ(zsh_ids_of(words + "=x"), Ids{"equals_expansion"});
}

} // namespace
} // namespace tarnwick
