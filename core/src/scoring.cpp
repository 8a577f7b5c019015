// Command score and reason text.
#include "scoring.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "paths.hpp"
#include "result_tables.hpp"

namespace tarnwick {
namespace {

// Used both when a command has no intent and when an intent has no table row.
constexpr std::string_view unknown_operation = "Unknown operation";

// Out-of-range enum values (only reachable through casts) weigh nothing.
template <typename Row, std::size_t N, typename E>
constexpr std::int32_t weight_in(const std::array<Row, N> &rows, E value) {
    // A value without a row adds nothing to the score.
    const Row *row = row_of(rows, value);
    return row != nullptr ? row->weight : 0;
}

std::int32_t reversibility_term(Reversibility value) {
    const ReversibilityRow *row = row_of(reversibility_rows, value);
    return row != nullptr ? row->score_term : 0;
}

// Only the strongest match counts: rules of weights 55 and 60 give 60, not their sum; no matches
// give 0.
std::int32_t strongest_weight(std::span<const RuleMatch> patterns) {
    std::int32_t best = 0;
    for (const RuleMatch &match : patterns) {
        best = std::max<std::int32_t>(best, match.weight);
    }
    return best;
}

// Without a context the term is a flat 5. With one, it is the largest context_path_score over
// targets that have a path, judged by the first intent only (info when there is none); the first
// path's term is kept whatever its sign, and no pathed target gives 0.
std::int32_t context_term(const CommandAnalysis &analysis, const AnalysisContext *context) {
    if (context == nullptr) {
        return 5;
    }
    const Intent intent = analysis.intent.empty() ? Intent::info : analysis.intent.front();
    bool any = false;
    std::int32_t best = 0;
    for (const Target &target : analysis.targets) {
        if (!target.path) {
            continue;
        }
        const std::int32_t term = context_path_score(*target.path, intent, context);
        if (!any || term > best) {
            best = term;
        }
        any = true;
    }
    return best;
}

} // namespace

// Worked numbers: e=40, f=60 gives 60 + 40/4 = 70; e=20, f=90 gives 90, since 20 is below 21;
// e=-10, f=0 is clamped to 0. The quarter is integer division and truncates.
std::uint8_t combine_command_score(std::int32_t e, std::int32_t f) {
    std::int32_t c = std::max(e, f);
    if (e >= 21 && f >= 21) {
        c += std::min(e, f) / 4;
    }
    return static_cast<std::uint8_t>(std::clamp(c, 0, 100));
}

std::string_view intent_description(Intent intent) {
    const IntentRow *row = row_of(intent_rows, intent);
    return row != nullptr ? row->description : unknown_operation;
}

std::string_view risk_factor_phrase(RiskFactor factor) {
    const RiskFactorRow *row = row_of(risk_factor_rows, factor);
    return row != nullptr ? row->phrase : std::string_view{};
}

void score_command(CommandAnalysis &analysis, std::span<const RuleMatch> patterns,
                   const AnalysisContext *context) {
    // Intent, scope and sensitivity each take the largest weight over their entries, while flag
    // modifiers add up: two system targets count once, but two +10 flags add 20.
    std::int32_t intent = 0;
    for (const Intent value : analysis.intent) {
        intent = std::max(intent, weight_in(intent_rows, value));
    }
    std::int32_t scope = 0;
    std::int32_t sensitivity = 0;
    for (const Target &target : analysis.targets) {
        scope = std::max(scope, weight_in(scope_rows, target.scope));
        sensitivity = std::max(sensitivity, weight_in(sensitivity_rows, target.sensitivity));
    }
    std::int32_t modifiers = 0;
    for (const FlagMatch &flag : analysis.flags) {
        modifiers += flag.modifier;
    }
    // e is unbounded here; it may be negative or above 100 until combine_command_score clamps the
    // result.
    const std::int32_t e = intent + scope + sensitivity + modifiers +
                           reversibility_term(analysis.reversibility) +
                           context_term(analysis, context);
    analysis.score = combine_command_score(e, strongest_weight(patterns));
}

std::string describe_command(const CommandAnalysis &analysis) {
    // Only the first intent is named; any later intents add no text.
    std::string out(analysis.intent.empty() ? unknown_operation
                                            : intent_description(analysis.intent.front()));
    bool first_extra = true;
    // The first extra part follows ": " and each later one ", ", for instance "File read:
    // targeting home directory, accessing secrets (path)".
    const auto next_part = [&] {
        out += first_extra ? ": " : ", ";
        first_extra = false;
    };
    for (const Target &target : analysis.targets) {
        // A target without a path adds no text, even with system scope or sensitive status.
        if (!target.path) {
            continue;
        }
        // One target can add both a scope part and a sensitivity part; only system scope prints
        // the path itself.
        switch (target.scope) {
        case Scope::system:
            next_part();
            out += "targeting system path ";
            out += *target.path;
            break;
        case Scope::home:
            next_part();
            out += "targeting home directory";
            break;
        case Scope::root:
            next_part();
            out += "targeting filesystem root";
            break;
        default:
            break;
        }
        std::string_view sensitivity_prefix;
        switch (target.sensitivity) {
        case Sensitivity::system:
            sensitivity_prefix = "accessing system file (";
            break;
        case Sensitivity::secrets:
            sensitivity_prefix = "accessing secrets (";
            break;
        case Sensitivity::protected_:
            sensitivity_prefix = "accessing protected path (";
            break;
        default:
            break;
        }
        if (!sensitivity_prefix.empty()) {
            next_part();
            out += sensitivity_prefix;
            out += *target.path;
            out += ')';
        }
    }
    for (const RiskFactor factor : analysis.risk_factors) {
        const std::string_view phrase = risk_factor_phrase(factor);
        // Factors whose phrase is empty add nothing, so they leave no stray separator.
        if (!phrase.empty()) {
            next_part();
            out += phrase;
        }
    }
    return out;
}

std::vector<std::string> collect_command_reasons(std::span<const CommandAnalysis> analyses) {
    std::vector<std::string> reasons;
    // One reason per analysis, in the same order, so reasons[i] describes analyses[i].
    reasons.reserve(analyses.size());
    for (const CommandAnalysis &analysis : analyses) {
        reasons.push_back(describe_command(analysis));
    }
    return reasons;
}

} // namespace tarnwick
