// The entries that the programs call: one analysis, with or without rules, and a batch.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/context.hpp"
#include "tarnwick/custom_rules.hpp"
#include "tarnwick/result.hpp"

namespace tarnwick {

// The whole analysis of one line; it never fails.
AnalysisResult analyze(std::string_view command, const AnalysisContext *context,
                       const CustomRules *rules);

std::vector<RiskFactor> collect_risk_factors(std::span<const CommandAnalysis> analyses);

// For rules the user named: allow and block lists apply around `analyze`.
AnalysisResult analyze_with_rules(std::string_view command, const AnalysisContext *context,
                                  const CustomRules *rules);
// For every other analysis: rules found from the context change only scores.
AnalysisResult analyze_with_found_rules(std::string_view command, const AnalysisContext *context);

// One rules search for the whole list, then `analyze` for each command in order.
std::vector<AnalysisResult> analyze_batch(std::span<const std::string> commands,
                                          const AnalysisContext *context);
std::vector<AnalysisResult> analyze_each(std::span<const std::string> commands,
                                         const AnalysisContext *context, const CustomRules *rules);

// Rules files. Parsing and loading compile every "regex:" block pattern once;
// find_rules leaves them uncompiled, as the rules it finds only change scores.
std::optional<CustomRules> parse_rules(std::string_view text);
std::optional<CustomRules> load_rules_file(const std::string &path);
std::optional<CustomRules> find_rules(const AnalysisContext *context);

} // namespace tarnwick
