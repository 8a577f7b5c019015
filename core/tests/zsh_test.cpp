/*
 * Tests the zsh rule table and matcher. zsh_rules must hold 15 rows with unique ids, and the
 * sampled rows must sit at their positions with the given fields. matching_zsh_rules, reduced to
 * ids by ids_of, must report which rules each text triggers. The cases cover look-alike words that
 * must not match, case sensitivity, word splitting on non-ASCII white space, malformed UTF-8 and a
 * large input.
 */
#include "tarnwick/zsh.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {
namespace {

using Ids = std::vector<std::string_view>;

// Keeps the ids in the order matching_zsh_rules returns them, so cases compare ordered lists.
// "zmodload zsh/system" must give zmodload then zsh_system_module.
Ids ids_of(std::string_view text) {
    Ids ids;
    for (const RuleMatch &m : matching_zsh_rules(text)) {
        ids.push_back(m.id);
    }
    return ids;
}

// Rows are checked by 1-based position, so reordering the table fails even when no field changes.
TEST(ZshTable, RowsInOrder) {
    const auto rules = zsh_rules();
    ASSERT_EQ(rules.size(), 15u);
    const struct {
        std::size_t row;
        std::string_view id;
        std::string_view description;
        std::uint8_t weight;
        RiskFactor factor;
    } samples[] = {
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
    };
    for (const auto &s : samples) {
        // s.row - 1 turns the 1-based row into an index; the size assertion above keeps it in
        // range.
        const ZshRule &rule = rules[s.row - 1];
        EXPECT_EQ(rule.id, s.id) << "row " << s.row;
        EXPECT_EQ(rule.description, s.description) << "row " << s.row;
        EXPECT_EQ(rule.weight, s.weight) << "row " << s.row;
        EXPECT_EQ(rule.risk_factor, s.factor) << "row " << s.row;
    }
    // Every id must be unique, including the rows not sampled above.
    std::set<std::string_view> ids;
    for (const ZshRule &rule : rules) {
        EXPECT_TRUE(ids.insert(rule.id).second) << rule.id;
    }
}

// equals_expansion fires for a word that starts with '=' followed by a letter, ASCII or not. It
// does not fire for a digit, an Arabic-Indic digit, a lone '=', '=' inside a word, a cut UTF-8
// sequence, or a word kept whole by U+200B. U+00A0 starts a new word.
TEST(ZshRules, Examples) {
    const std::string nbsp_word = "ls\xC2\xA0=ls";        // U+00A0 separates words
    const std::string greek = "x =\xCE\xB1";              // '=' then U+03B1 alpha
    const std::string digit_like = "x =\xD9\xA1";         // '=' then ARABIC-INDIC ONE
    const std::string malformed = "x =\xC3";              // '=' then a cut sequence
    const std::string kept_together = "x\xE2\x80\x8B=ls"; // U+200B joins, no split
    const struct {
        std::string_view text;
        Ids ids;
    } cases[] = {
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
    // Matching is case-sensitive. Some rules fire on a substring, as "alwaysOn" shows, while a
    // bare "noglob" or a plain "autoload" fires nothing.
    for (const auto &c : cases) {
        EXPECT_EQ(ids_of(c.text), c.ids) << testing::PrintToString(std::string(c.text));
    }
}

// A million words start with '=' followed by a digit or a malformed byte, split by spaces and a
// multibyte separator, and none may fire. Appending "=x" must add exactly equals_expansion.
TEST(ZshRules, HugeInput) {
    std::string words;
    for (int i = 0; i < 1'000'000; ++i) {
        words += "=1 \xE3\x80\x80=\xff ";
    }
    EXPECT_EQ(ids_of(words), Ids{});
    EXPECT_EQ(ids_of(words + "=x"), Ids{"equals_expansion"});
}

} // namespace
} // namespace tarnwick
