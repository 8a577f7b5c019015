// Command score and reason text.
#include "tarnwick/scoring.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "tarnwick/injection.hpp"
#include "tarnwick/paths.hpp"
#include "tarnwick/zsh.hpp"

namespace tarnwick {
namespace {

// Indexed by the enum value.
constexpr std::array<std::int16_t, 12> intent_weights = {
    10, // read
    30, // write
    45, // delete
    50, // execute
    40, // network
    40, // process_control
    55, // privilege
    35, // package_install
    35, // git_mutation
    40, // env_modify
    5,  // search
    0,  // info
};

constexpr std::array<std::int16_t, 7> scope_weights = {
    0,  // none
    0,  // single_file
    5,  // directory
    15, // directory_recursive
    25, // system
    30, // home
    40, // root
};

constexpr std::array<std::int16_t, 5> sensitivity_weights = {
    0,  // normal
    10, // config
    20, // system
    25, // secrets
    25, // protected
};

constexpr std::array<std::int16_t, 3> reversibility_terms = {
    -10, // reversible
    5,   // hard_to_reverse
    15,  // irreversible
};

constexpr std::array<std::string_view, 12> intent_descriptions = {
    "File read",           "File write",
    "File deletion",       "Code execution",
    "Network operation",   "Process control",
    "Privilege operation", "Package installation",
    "Git mutation",        "Environment modification",
    "Search operation",    "Information command",
};

constexpr std::string_view unknown_operation = "Unknown operation";

constexpr std::array<std::string_view, risk_factor_count> factor_phrases = {
    "recursive deletion",             // recursive_delete
    "force flag",                     // force_flag
    "broad scope",                    // broad_scope
    "",                               // secrets_exposure
    "potential data exfiltration",    // network_exfiltration
    "output piped to execution",      // pipe_to_execution
    "",                               // command_substitution
    "",                               // process_substitution
    "execution of untrusted content", // untrusted_execution
    "privilege escalation",           // privilege_escalation
    "",                               // path_injection
    "git history destruction",        // git_history_destruction
    "escapes project boundary",       // escapes_project_boundary
    "shell injection pattern",        // shell_injection
    "zsh module loading",             // zsh_module_loading
    "",                               // zsh_glob_execution
    "obfuscated command",             // obfuscated_command
    "",                               // obfuscated_exfiltration
    "",                               // command_execution
    "",                               // write
};

// Out-of-range enum values (only reachable through casts) weigh nothing.
template <std::size_t N, typename E>
constexpr std::int32_t weight_of(const std::array<std::int16_t, N> &table, E value) {
    const auto index = static_cast<std::size_t>(value);
    return index < N ? table[index] : 0;
}

std::int32_t pattern_weight(std::string_view text, const AnalysisContext *context) {
    std::int32_t best = 0;
    // The tables are walked directly: only the highest weight matters here.
    for (const InjectionRule &rule : injection_rules()) {
        if (rule.weight > best && rule.check(text)) {
            best = rule.weight;
        }
    }
    if (context != nullptr && context->shell == Shell::zsh) {
        for (const ZshRule &rule : zsh_rules()) {
            if (rule.weight > best && rule.check(text)) {
                best = rule.weight;
            }
        }
    }
    return best;
}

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

std::uint8_t combine_command_score(std::int32_t e, std::int32_t f) {
    std::int32_t c = std::max(e, f);
    if (e >= 21 && f >= 21) {
        c += std::min(e, f) / 4;
    }
    return static_cast<std::uint8_t>(std::clamp(c, 0, 100));
}

std::string_view intent_description(Intent intent) {
    const auto index = static_cast<std::size_t>(intent);
    return index < intent_descriptions.size() ? intent_descriptions[index] : unknown_operation;
}

std::string_view risk_factor_phrase(RiskFactor factor) {
    const auto index = static_cast<std::size_t>(factor);
    return index < factor_phrases.size() ? factor_phrases[index] : std::string_view{};
}

void score_command(CommandAnalysis &analysis, const AnalysisContext *context) {
    std::int32_t intent = 0;
    for (const Intent value : analysis.intent) {
        intent = std::max(intent, weight_of(intent_weights, value));
    }
    std::int32_t scope = 0;
    std::int32_t sensitivity = 0;
    for (const Target &target : analysis.targets) {
        scope = std::max(scope, weight_of(scope_weights, target.scope));
        sensitivity = std::max(sensitivity, weight_of(sensitivity_weights, target.sensitivity));
    }
    std::int32_t modifiers = 0;
    for (const FlagMatch &flag : analysis.flags) {
        modifiers += flag.modifier;
    }
    const std::int32_t e = intent + scope + sensitivity + modifiers +
                           weight_of(reversibility_terms, analysis.reversibility) +
                           context_term(analysis, context);
    analysis.score = combine_command_score(e, pattern_weight(analysis.command, context));
}

std::string describe_command(const CommandAnalysis &analysis) {
    std::string out(analysis.intent.empty() ? unknown_operation
                                            : intent_description(analysis.intent.front()));
    bool first_extra = true;
    const auto next_part = [&] {
        out += first_extra ? ": " : ", ";
        first_extra = false;
    };
    for (const Target &target : analysis.targets) {
        if (!target.path) {
            continue;
        }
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
        if (!phrase.empty()) {
            next_part();
            out += phrase;
        }
    }
    return out;
}

std::vector<std::string> collect_command_reasons(std::span<const CommandAnalysis> analyses) {
    std::vector<std::string> reasons;
    reasons.reserve(analyses.size());
    for (const CommandAnalysis &analysis : analyses) {
        reasons.push_back(describe_command(analysis));
    }
    return reasons;
}

} // namespace tarnwick
