// Matching commands against the allow and block lists of a rules file.
#pragma once

#include <string_view>
#include <vector>

#include "tarnwick/custom_rules.hpp"
#include "tarnwick/result.hpp"

namespace tarnwick {

// The first piece of the raw command text between runs of Unicode White_Space,
// with no parsing (quotes, operators and paths stay in it); empty when the text
// holds only white space. The view points into `command`.
std::string_view first_word(std::string_view command);

// The first allow rule whose pattern equals the first word or glob-matches the
// whole command or the first word; null when none does.
const AllowRule *match_allow_rule(const CustomRules &rules, std::string_view command,
                                  std::string_view first);

// Whether the plain analysis is harmless enough for an allow rule to apply.
bool allow_rule_applies(const AnalysisResult &plain);

// Gives every "regex:" block rule its compiled form.
void compile_block_patterns(std::vector<BlockRule> &rules);

// The first block rule that matches; "regex:" patterns search the whole command
// text, and one that does not compile is skipped. Null when none matches.
const BlockRule *match_block_rule(const CustomRules &rules, std::string_view command,
                                  std::string_view first);

// The results that an allow or a block rule gives instead of an analysis.
AnalysisResult allow_result(std::string_view command, const AllowRule &rule);
AnalysisResult block_result(std::string_view command, const BlockRule &rule);

} // namespace tarnwick
