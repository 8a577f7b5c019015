// Fixed text patterns in one simple command's raw text that reveal injection,
// obfuscation, environment tampering or execution of piped data.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tarnwick/result.hpp"

namespace tarnwick {

using RuleCheck = bool (*)(std::string_view text);

struct InjectionRule {
    std::string_view id;
    std::string_view description;
    RuleCheck check;
    std::uint8_t weight;
    RiskFactor risk_factor;
};

// One rule that held; shared by the injection and the zsh rules.
struct RuleMatch {
    std::string_view id;
    std::string_view description;
    std::uint8_t weight = 0;
    RiskFactor risk_factor = RiskFactor::shell_injection;
    friend bool operator==(const RuleMatch &, const RuleMatch &) = default;
};

// The 26 rules, in table order.
std::span<const InjectionRule> injection_rules();

// Every rule whose check holds for `text`, in table order.
std::vector<RuleMatch> matching_injection_rules(std::string_view text);

bool injection_rule_command_substitution_dollar(std::string_view text);
bool injection_rule_command_substitution_backtick(std::string_view text);
bool injection_rule_process_substitution_in(std::string_view text);
bool injection_rule_process_substitution_out(std::string_view text);
bool injection_rule_parameter_expansion(std::string_view text);
bool injection_rule_ifs_injection(std::string_view text);
bool injection_rule_arithmetic_expansion(std::string_view text);
bool injection_rule_unicode_whitespace(std::string_view text);
bool injection_rule_control_characters(std::string_view text);
bool injection_rule_carriage_return(std::string_view text);
bool injection_rule_ansi_c_quoting(std::string_view text);
bool injection_rule_escaped_semicolon(std::string_view text);
bool injection_rule_escaped_pipe(std::string_view text);
bool injection_rule_escaped_ampersand(std::string_view text);
bool injection_rule_brace_expansion(std::string_view text);
bool injection_rule_proc_environ_access(std::string_view text);
bool injection_rule_dev_tcp_udp(std::string_view text);
bool injection_rule_base64_pipe(std::string_view text);
bool injection_rule_eval_usage(std::string_view text);
bool injection_rule_dot_sourcing(std::string_view text);
bool injection_rule_hex_escape_sequences(std::string_view text);
bool injection_rule_ld_preload(std::string_view text);
bool injection_rule_path_injection(std::string_view text);
bool injection_rule_history_manipulation(std::string_view text);
bool injection_rule_null_byte(std::string_view text);
bool injection_rule_pipe_to_shell(std::string_view text);

} // namespace tarnwick
