// Turns each simple command of a parsed line into its CommandAnalysis: intent,
// reversibility, dangerous flags, targets, capabilities and risk factors.
// Scores stay 0; scoring comes afterwards.
#pragma once

#include <span>
#include <vector>

#include "tarnwick/context.hpp"
#include "tarnwick/parser.hpp"
#include "tarnwick/result.hpp"

namespace tarnwick {

// `context` may be null. `zsh` switches on the zsh rules. `notes` are those of
// the whole line, so every command of the line carries their factors.
CommandAnalysis analyze_command(const SimpleCommand &command, const AnalysisContext *context,
                                bool zsh, std::span<const ParseNote> notes);

// One analysis per simple command, in the order of the line.
std::vector<CommandAnalysis> analyze_sub_commands(const ParsedCommand &parsed,
                                                  const AnalysisContext *context, bool zsh);

} // namespace tarnwick
