// Text patterns of zsh-only constructs (module loading, raw I/O, code run
// from glob qualifiers or emulate). Callers try them only for zsh.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tarnwick/injection.hpp"
#include "tarnwick/result.hpp"

namespace tarnwick {

struct ZshRule {
    std::string_view id;
    std::string_view description;
    RuleCheck check;
    std::uint8_t weight;
    RiskFactor risk_factor;
};

// The 15 rules, in table order.
std::span<const ZshRule> zsh_rules();

// Every rule whose check holds for `text`, in table order.
std::vector<RuleMatch> matching_zsh_rules(std::string_view text);

bool zsh_rule_zmodload(std::string_view text);
bool zsh_rule_zsh_system_module(std::string_view text);
bool zsh_rule_zsh_zpty_module(std::string_view text);
bool zsh_rule_zsh_net_tcp(std::string_view text);
bool zsh_rule_zsh_net_socket(std::string_view text);
bool zsh_rule_zsh_mapfile(std::string_view text);
bool zsh_rule_zsh_files_module(std::string_view text);
bool zsh_rule_emulate_eval(std::string_view text);
bool zsh_rule_sysopen(std::string_view text);
bool zsh_rule_sysread_syswrite(std::string_view text);
bool zsh_rule_glob_qualifier_exec(std::string_view text);
bool zsh_rule_equals_expansion(std::string_view text);
bool zsh_rule_always_block(std::string_view text);
bool zsh_rule_precommand_noglob(std::string_view text);
bool zsh_rule_zsh_autoload(std::string_view text);

} // namespace tarnwick
