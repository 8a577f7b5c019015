// The analysis entry: parse, per-command analysis, scores, overrides, data
// flow, overall score and bands, factors, techniques and the reason.
#include "tarnwick/analysis.hpp"

#include <algorithm>
#include <cstddef>

#include "analyzer.hpp"
#include "commands.hpp"
#include "parser.hpp"
#include "pipeline.hpp"
#include "scoring.hpp"
#include "techniques.hpp"

namespace tarnwick {
namespace {

// Used as the whole reason of a line whose parse went over budget; no per-command reason is built
// then.
constexpr std::string_view too_complex_reason = "Command too complex to analyse safely";

// Full when no note is a parse error. With an error, the result is partial when at least two
// commands survived or the first one has an executable, and fallback otherwise: a broken line that
// yields one command with no executable name ends as fallback.
ParseConfidence parse_confidence_of(const ParsedCommand &parsed) {
    const bool parse_error =
        std::any_of(parsed.notes.begin(), parsed.notes.end(),
                    [](const ParseNote &note) { return note.kind == ParseNoteKind::parse_error; });
    if (!parse_error) {
        return ParseConfidence::full;
    }
    if (parsed.commands.size() >= 2 ||
        (!parsed.commands.empty() && parsed.commands.front().executable)) {
        return ParseConfidence::partial;
    }
    return ParseConfidence::fallback;
}

// An override only raises a score, and only the first one for a command counts.
void apply_score_overrides(std::vector<CommandAnalysis> &analyses, const CustomRules &rules) {
    // Commands without an executable cannot match and keep their score. The basename is compared
    // by exact equality, and find_if stops at the first equal rule, so later overrides for the
    // same name are never read.
    for (CommandAnalysis &analysis : analyses) {
        if (!analysis.executable) {
            continue;
        }
        const std::string_view base = executable_basename(*analysis.executable);
        const auto found =
            std::find_if(rules.overrides.begin(), rules.overrides.end(),
                         [base](const ScoreOverride &rule) { return rule.command == base; });
        if (found != rules.overrides.end()) {
            // Parsed rules hold 0..100; the bound keeps hand-built rules from
            // pushing a score past the documented range.
            const auto raised = std::min<std::uint8_t>(found->score, 100);
            // Worked numbers: a computed 70 with an override of 40 stays 70, and an override of
            // 130 is cut to 100 first.
            analysis.score = std::max(analysis.score, raised);
        }
    }
}

// Partial adds 5 and fallback adds 10, clamping before the addition so the result never passes
// 100: 93 under partial gives 98, 97 gives 95 + 5 = 100, and under fallback even a score of 0
// becomes 10.
std::uint8_t apply_confidence_surcharge(std::uint8_t score, ParseConfidence confidence) {
    switch (confidence) {
    case ParseConfidence::partial:
        return static_cast<std::uint8_t>(std::min<int>(score, 95) + 5);
    case ParseConfidence::fallback:
        return static_cast<std::uint8_t>(std::min<int>(score, 90) + 10);
    case ParseConfidence::full:
    case ParseConfidence::count_: // not a confidence
        break;
    }
    return score;
}

struct Band {
    RiskLevel level;
    QuickDecision decision;
};

// The upper bounds are inclusive: 0 to 20 is safe, 21 to 50 caution, 51 to 80 danger, and 81 and
// above critical, so 80 is danger and risky while 81 is blocked.
Band band_of(std::uint8_t score) {
    if (score <= 20) {
        return {RiskLevel::safe, QuickDecision::safe};
    }
    if (score <= 50) {
        return {RiskLevel::caution, QuickDecision::risky};
    }
    if (score <= 80) {
        return {RiskLevel::danger, QuickDecision::risky};
    }
    return {RiskLevel::critical, QuickDecision::blocked};
}

// Sorting by name brings equal factors together, so unique can drop the repeats from all commands
// and leave one of each in name order.
std::vector<RiskFactor> line_risk_factors(std::span<const CommandAnalysis> analyses) {
    std::vector<RiskFactor> factors = collect_risk_factors(analyses);
    std::stable_sort(factors.begin(), factors.end(), risk_factor_name_less);
    factors.erase(std::unique(factors.begin(), factors.end()), factors.end());
    return factors;
}

// One mapping per distinct technique id, in the order the commands first reach it; commands
// without an executable, or whose table row has no technique, add nothing.
std::vector<MitreMapping> line_techniques(std::span<const CommandAnalysis> analyses) {
    std::vector<MitreMapping> mappings;
    for (const CommandAnalysis &analysis : analyses) {
        if (!analysis.executable) {
            continue;
        }
        const CommandSpec *row = find_command_spec(executable_basename(*analysis.executable));
        if (row == nullptr || !row->mitre) {
            continue;
        }
        const std::string_view id = *row->mitre;
        const bool listed =
            std::any_of(mappings.begin(), mappings.end(),
                        [id](const MitreMapping &mapping) { return mapping.technique_id == id; });
        if (!listed) {
            mappings.push_back(
                {std::string(id), mitre_technique_name(id), mitre_technique_tactic(id)});
        }
    }
    return mappings;
}

// A single command gives only its own description, even when a pipeline flow exists. Otherwise the
// reasons are joined with " | ", and a taint flow turns reasons A and B with first escalation X
// into "Pipeline: A | B; X".
std::string line_reason(std::span<const CommandAnalysis> analyses,
                        const std::optional<PipelineFlow> &flow) {
    if (analyses.size() == 1) {
        return describe_command(analyses.front());
    }
    std::string joined;
    const std::vector<std::string> reasons = collect_command_reasons(analyses);
    for (std::size_t k = 0; k < reasons.size(); ++k) {
        if (k > 0) {
            joined += " | ";
        }
        joined += reasons[k];
    }
    if (!flow || flow->taint_flows.empty()) {
        return joined;
    }
    std::string reason = "Pipeline: ";
    reason += joined;
    reason += "; ";
    reason += flow->taint_flows.front().escalation_reason;
    return reason;
}

} // namespace

// Concatenates in command order and keeps repeats; line_risk_factors removes them.
std::vector<RiskFactor> collect_risk_factors(std::span<const CommandAnalysis> analyses) {
    std::vector<RiskFactor> factors;
    for (const CommandAnalysis &analysis : analyses) {
        factors.insert(factors.end(), analysis.risk_factors.begin(), analysis.risk_factors.end());
    }
    return factors;
}

AnalysisResult analyze(std::string_view command, const AnalysisContext *context,
                       const CustomRules *rules) {
    // A null context means no zsh rules, whatever the line holds.
    const bool zsh = context != nullptr && context->shell == Shell::zsh;
    ParsedCommand parsed = parse_command(command);
    const ParseConfidence confidence = parse_confidence_of(parsed);

    // One command at a time, and the parsed commands dropped once analysed:
    // a long line holds one record per command, not three.
    std::vector<CommandAnalysis> analyses;
    analyses.reserve(parsed.commands.size());
    for (const SimpleCommand &simple : parsed.commands) {
        // Each command is scored right after its analysis, while its pattern matches are still at
        // hand; the matches go away with found.
        AnalyzedCommand found = analyze_command(simple, context, zsh, parsed.notes);
        score_command(found.analysis, found.patterns, context);
        analyses.push_back(std::move(found.analysis));
    }
    // Swapping with an empty vector releases the storage, which clear would keep; operators and
    // notes stay.
    std::vector<SimpleCommand>().swap(parsed.commands);
    // Overrides run after scoring so they compare with the computed score, and before the pipeline
    // step so it receives the raised scores.
    if (rules != nullptr) {
        apply_score_overrides(analyses, *rules);
    }

    std::optional<PipelineFlow> flow = analyze_pipeline(analyses, parsed.operators);

    // The line takes the highest single score or pipeline composite, never a sum.
    std::uint8_t score = 0;
    for (const CommandAnalysis &analysis : analyses) {
        score = std::max(score, analysis.score);
    }
    if (flow) {
        score = std::max(score, flow->composite_score);
    }
    score = apply_confidence_surcharge(score, confidence);
    // A line the parser gave up on cannot be judged: a guard must not let it pass.
    if (parsed.over_budget) {
        score = 100;
    }
    const Band band = band_of(score);

    AnalysisResult result;
    result.command = std::string(command);
    result.score = score;
    result.level = band.level;
    result.quick_decision = band.decision;
    result.reason = parsed.over_budget ? std::string(too_complex_reason)
                    : analyses.empty() ? std::string()
                                       : line_reason(analyses, flow);
    result.risk_factors = line_risk_factors(analyses);
    result.mitre_mappings = line_techniques(analyses);
    // Moved only after factors and techniques are built, since both read this same vector.
    result.sub_commands = std::move(analyses);
    result.pipeline_flow = std::move(flow);
    result.parse_confidence = confidence;
    return result;
}

} // namespace tarnwick
