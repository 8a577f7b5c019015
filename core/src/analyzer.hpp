// Turns each simple command of a parsed line into its CommandAnalysis: intent,
// reversibility, dangerous flags, targets, capabilities and risk factors.
// Scores stay 0; scoring comes afterwards.
#pragma once

#include <span>
#include <vector>

#include "command_model.hpp"
#include "rules/patterns.hpp"
#include "tarnwick/context.hpp"
#include "tarnwick/result.hpp"

namespace tarnwick {

// One command's analysis and the pattern rules its text matched; scoring reads
// the matches rather than running the tables again.
struct AnalyzedCommand {
    CommandAnalysis analysis;
    std::vector<RuleMatch> patterns; // injection rows, then zsh rows
};

// `context` may be null. `zsh` switches on the zsh rules. `notes` are those of
// the whole line, so every command of the line carries their factors.
AnalyzedCommand analyze_command(const SimpleCommand &command, const AnalysisContext *context,
                                bool zsh, std::span<const ParseNote> notes);

// One analysis per simple command, in the order of the line.
std::vector<AnalyzedCommand> analyze_sub_commands(const ParsedCommand &parsed,
                                                  const AnalysisContext *context, bool zsh);

} // namespace tarnwick
