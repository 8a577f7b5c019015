// The one matcher over the pattern tables.
#include "rules/patterns.hpp"

namespace tarnwick {
namespace {

// Appends rather than returns so that several tables can fill one vector; each match copies the
// row's id, description, weight and risk factor.
void append_matches(std::span<const PatternRule> table, std::string_view text,
                    std::vector<RuleMatch> &out) {
    for (const PatternRule &rule : table) {
        if (rule.check(text)) {
            out.push_back({rule.id, rule.description, rule.weight, rule.risk_factor});
        }
    }
}

} // namespace

std::vector<RuleMatch> matching_rules(std::span<const PatternRule> table, std::string_view text) {
    std::vector<RuleMatch> matches;
    append_matches(table, text, matches);
    return matches;
}

// The injection rows always come first, so any injection match sits at the same index whether or
// not zsh is set.
std::vector<RuleMatch> command_pattern_matches(std::string_view text, bool zsh) {
    std::vector<RuleMatch> matches;
    append_matches(injection_rules(), text, matches);
    if (zsh) {
        append_matches(zsh_rules(), text, matches);
    }
    return matches;
}

} // namespace tarnwick
