// Per-command score and the short English reason of one command.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rules/patterns.hpp"
#include "tarnwick/context.hpp"
#include "tarnwick/result.hpp"

namespace tarnwick {

// Sets `analysis.score` (0..100) from what the per-command analysis found, the
// context term of its paths and the strongest of the pattern rules its text
// matched (`patterns`). `context` may be null. Nothing else in the analysis changes.
void score_command(CommandAnalysis &analysis, std::span<const RuleMatch> patterns,
                   const AnalysisContext *context);

// Merges the weighed total `e` with the strongest pattern weight `f`: a command
// risky on both counts gains a quarter of the weaker on top of the stronger.
// Clamped to 0..100.
std::uint8_t combine_command_score(std::int32_t e, std::int32_t f);

// "File read", "Code execution", ...: the first part of every reason.
std::string_view intent_description(Intent intent);
// The reason phrase of a risk factor; empty for the factors that have none.
std::string_view risk_factor_phrase(RiskFactor factor);

// The reason text of one command.
std::string describe_command(const CommandAnalysis &analysis);
// describe_command for each analysis, in order.
std::vector<std::string> collect_command_reasons(std::span<const CommandAnalysis> analyses);

} // namespace tarnwick
