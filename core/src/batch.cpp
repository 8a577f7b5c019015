// The batch entry: one rules search for a whole list of commands.
#include <optional>

#include "tarnwick/analysis.hpp"

namespace tarnwick {

std::vector<AnalysisResult> analyze_batch(std::span<const std::string> commands,
                                          const AnalysisContext *context) {
    // The rules are searched once and shared by every command; when none are found, null is passed
    // and no overrides apply.
    const std::optional<CustomRules> rules = find_rules(context);
    return analyze_each(commands, context, rules ? &*rules : nullptr);
}

std::vector<AnalysisResult> analyze_each(std::span<const std::string> commands,
                                         const AnalysisContext *context, const CustomRules *rules) {
    std::vector<AnalysisResult> results;
    results.reserve(commands.size());
    // One result per command, in input order; an empty span yields an empty vector.
    for (const std::string &command : commands) {
        results.push_back(analyze(command, context, rules));
    }
    return results;
}

} // namespace tarnwick
