// Fixed text patterns in one simple command's raw text. Two tables share one
// row type: the injection table (injection, obfuscation, environment tampering,
// execution of piped data) and the zsh table (zsh-only constructs: module
// loading, raw I/O, code run from glob qualifiers or emulate), tried only for
// zsh.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tarnwick/result.hpp"

namespace tarnwick {

using PatternCheck = bool (*)(std::string_view text);

struct PatternRule {
    std::string_view id;
    std::string_view description;
    PatternCheck check;
    std::uint8_t weight;
    RiskFactor risk_factor;
    // A text the check holds for and one it does not: the row's own test.
    std::string_view example;
    std::string_view counter_example;
};

// One rule that held.
struct RuleMatch {
    std::string_view id;
    std::string_view description;
    std::uint8_t weight = 0;
    RiskFactor risk_factor = RiskFactor::shell_injection;
    friend bool operator==(const RuleMatch &, const RuleMatch &) = default;
};

// The 26 injection rules and the 15 zsh rules, each in table order.
std::span<const PatternRule> injection_rules();
std::span<const PatternRule> zsh_rules();

// Every row of `table` whose check holds for `text`, in table order.
std::vector<RuleMatch> matching_rules(std::span<const PatternRule> table, std::string_view text);

// The matches of one command's text: the injection rows, then the zsh rows
// when `zsh` is set. Analysis and scoring both read this one list.
std::vector<RuleMatch> command_pattern_matches(std::string_view text, bool zsh);

} // namespace tarnwick
