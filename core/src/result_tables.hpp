// What the code knows about each value of the result model's enums, one row per
// value: its JSON name and, where it has them, its display name, score weight
// and the words of the reason text. Rows are indexed by the value; each table
// is sized by its enum's `count_` and checked by one_row_per_value, so a value
// without its row fails the build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarnwick/result.hpp"

namespace tarnwick {

// The row of `value`; null for values outside the enum (only reachable through casts).
template <typename Row, std::size_t N, typename E>
constexpr const Row *row_of(const std::array<Row, N> &rows, E value) {
    // The enum value is cast straight to a row index, so a row is found without searching; this
    // holds only while each table lists its rows in the enum's declaration order.
    const auto index = static_cast<std::size_t>(value);
    // A cast value at or past N gets null rather than an out-of-bounds read; e.g. a table of three
    // rows gives null for index 3 and for any larger index.
    return index < N ? &rows[index] : nullptr;
}

// The row shape for enums that need nothing but a JSON name; the tables that carry weights,
// descriptions or phrases use their own row structs instead.
template <typename E> struct NamedRow {
    // The value this row belongs to, written out beside its position; row_of and name_in never
    // read it and find rows by position alone.
    E value;
    std::string_view name;
};

// Order matters here: row k is returned for the enumerator whose cast value is k, so swapping two
// rows would swap the names written for those two levels.
inline constexpr std::array<NamedRow<RiskLevel>, value_count<RiskLevel>> risk_level_rows = {{
    {RiskLevel::safe, "safe"},
    {RiskLevel::caution, "caution"},
    {RiskLevel::danger, "danger"},
    {RiskLevel::critical, "critical"},
}};
static_assert(one_row_per_value(risk_level_rows));

// QuickDecision and RiskLevel both have a value spelled safe, and both tables name it "safe";
// which table is used depends only on which one the caller passes to name_in.
inline constexpr std::array<NamedRow<QuickDecision>, value_count<QuickDecision>>
    quick_decision_rows = {{
        {QuickDecision::safe, "safe"},
        {QuickDecision::risky, "risky"},
        {QuickDecision::blocked, "blocked"},
    }};
static_assert(one_row_per_value(quick_decision_rows));

inline constexpr std::array<NamedRow<ParseConfidence>, value_count<ParseConfidence>>
    parse_confidence_rows = {{
        {ParseConfidence::full, "full"},
        {ParseConfidence::partial, "partial"},
        {ParseConfidence::fallback, "fallback"},
    }};
static_assert(one_row_per_value(parse_confidence_rows));

// The only row type here whose number is meant to go below zero: a reversible command's total
// drops by 10 and an irreversible one's rises by 15, a spread of 25 between the two ends.
struct ReversibilityRow {
    Reversibility value;
    std::string_view name;
    std::int16_t score_term; // added to the command's weighed total
};

inline constexpr std::array<ReversibilityRow, value_count<Reversibility>> reversibility_rows = {{
    {Reversibility::reversible, "reversible", -10},
    {Reversibility::hard_to_reverse, "hard_to_reverse", 5},
    {Reversibility::irreversible, "irreversible", 15},
}};
static_assert(one_row_per_value(reversibility_rows));

struct IntentRow {
    Intent value;
    std::string_view name;
    // Ranges from 0 for info to 55 for privilege in the table below; the signed type allows
    // negative weights, though every intent weight here is 0 or more.
    std::int16_t weight;
    std::string_view description; // the first part of a command's reason
};

// JSON names drop the trailing underscore of delete_, which is spelled that way because delete is
// a C++ keyword; the descriptions are capitalized since each opens a command's reason.
inline constexpr std::array<IntentRow, value_count<Intent>> intent_rows = {{
    {Intent::read, "read", 10, "File read"},
    {Intent::write, "write", 30, "File write"},
    {Intent::delete_, "delete", 45, "File deletion"},
    {Intent::execute, "execute", 50, "Code execution"},
    {Intent::network, "network", 40, "Network operation"},
    {Intent::process_control, "process_control", 40, "Process control"},
    {Intent::privilege, "privilege", 55, "Privilege operation"},
    {Intent::package_install, "package_install", 35, "Package installation"},
    {Intent::git_mutation, "git_mutation", 35, "Git mutation"},
    {Intent::env_modify, "env_modify", 40, "Environment modification"},
    {Intent::search, "search", 5, "Search operation"},
    {Intent::info, "info", 0, "Information command"},
}};
static_assert(one_row_per_value(intent_rows));

// and_ and or_ likewise carry an underscore because and and or are alternative operator tokens in
// C++; their JSON names are plain "and" and "or".
inline constexpr std::array<NamedRow<FlowType>, value_count<FlowType>> flow_type_rows = {{
    {FlowType::pipe, "pipe"},
    {FlowType::and_, "and"},
    {FlowType::or_, "or"},
    {FlowType::sequence, "sequence"},
    {FlowType::mixed, "mixed"},
}};
static_assert(one_row_per_value(flow_type_rows));

struct ScopeRow {
    Scope value;
    std::string_view name;
    std::int16_t weight;
};

// Weights rise with breadth but not evenly: none and single_file both add 0, and home (30) weighs
// more than system (25), below only root (40).
inline constexpr std::array<ScopeRow, value_count<Scope>> scope_rows = {{
    {Scope::none, "none", 0},
    {Scope::single_file, "single_file", 0},
    {Scope::directory, "directory", 5},
    {Scope::directory_recursive, "directory_recursive", 15},
    {Scope::system, "system", 25},
    {Scope::home, "home", 30},
    {Scope::root, "root", 40},
}};
static_assert(one_row_per_value(scope_rows));

struct SensitivityRow {
    Sensitivity value;
    std::string_view name;
    // The same numbers as match_weight in rules/paths.cpp, but the two are kept separately:
    // changing a weight here does not change which path row wins there.
    std::int16_t weight;
};

// secrets and protected_ share the top weight of 25, so neither outweighs the other in a score.
inline constexpr std::array<SensitivityRow, value_count<Sensitivity>> sensitivity_rows = {{
    {Sensitivity::normal, "normal", 0},
    {Sensitivity::config, "config", 10},
    {Sensitivity::system, "system", 20},
    {Sensitivity::secrets, "secrets", 25},
    {Sensitivity::protected_, "protected", 25},
}};
static_assert(one_row_per_value(sensitivity_rows));

struct RiskFactorRow {
    RiskFactor value;
    std::string_view name;
    std::string_view display_name; // also the sort key of a result's factor list
    std::string_view phrase;       // in the reason text; empty for factors that have none
};

// Display names are the JSON names in CamelCase; 8 of the 20 rows have an empty phrase and so add
// no words to the reason text.
inline constexpr std::array<RiskFactorRow, value_count<RiskFactor>> risk_factor_rows = {{
    {RiskFactor::recursive_delete, "recursive_delete", "RecursiveDelete", "recursive deletion"},
    {RiskFactor::force_flag, "force_flag", "ForceFlag", "force flag"},
    {RiskFactor::broad_scope, "broad_scope", "BroadScope", "broad scope"},
    {RiskFactor::secrets_exposure, "secrets_exposure", "SecretsExposure", ""},
    {RiskFactor::network_exfiltration, "network_exfiltration", "NetworkExfiltration",
     "potential data exfiltration"},
    {RiskFactor::pipe_to_execution, "pipe_to_execution", "PipeToExecution",
     "output piped to execution"},
    {RiskFactor::command_substitution, "command_substitution", "CommandSubstitution", ""},
    {RiskFactor::process_substitution, "process_substitution", "ProcessSubstitution", ""},
    {RiskFactor::untrusted_execution, "untrusted_execution", "UntrustedExecution",
     "execution of untrusted content"},
    {RiskFactor::privilege_escalation, "privilege_escalation", "PrivilegeEscalation",
     "privilege escalation"},
    {RiskFactor::path_injection, "path_injection", "PathInjection", ""},
    {RiskFactor::git_history_destruction, "git_history_destruction", "GitHistoryDestruction",
     "git history destruction"},
    {RiskFactor::escapes_project_boundary, "escapes_project_boundary", "EscapesProjectBoundary",
     "escapes project boundary"},
    {RiskFactor::shell_injection, "shell_injection", "ShellInjection", "shell injection pattern"},
    {RiskFactor::zsh_module_loading, "zsh_module_loading", "ZshModuleLoading",
     "zsh module loading"},
    {RiskFactor::zsh_glob_execution, "zsh_glob_execution", "ZshGlobExecution", ""},
    {RiskFactor::obfuscated_command, "obfuscated_command", "ObfuscatedCommand",
     "obfuscated command"},
    {RiskFactor::obfuscated_exfiltration, "obfuscated_exfiltration", "ObfuscatedExfiltration", ""},
    {RiskFactor::command_execution, "command_execution", "CommandExecution", ""},
    {RiskFactor::write, "write", "Write", ""},
}};
static_assert(one_row_per_value(risk_factor_rows));

// Capability::privilege_escalation is a separate enum value from RiskFactor::privilege_escalation,
// though both tables write the same JSON name for it.
inline constexpr std::array<NamedRow<Capability>, value_count<Capability>> capability_rows = {{
    {Capability::shell, "shell"},
    {Capability::command, "command"},
    {Capability::reverse_shell, "reverse_shell"},
    {Capability::bind_shell, "bind_shell"},
    {Capability::file_read, "file_read"},
    {Capability::file_write, "file_write"},
    {Capability::upload, "upload"},
    {Capability::download, "download"},
    {Capability::library_load, "library_load"},
    {Capability::privilege_escalation, "privilege_escalation"},
}};
static_assert(one_row_per_value(capability_rows));

// stdin_ keeps an underscore since stdin is a standard C library macro; its JSON name is plain
// "stdin".
inline constexpr std::array<NamedRow<TaintSourceKind>, value_count<TaintSourceKind>>
    taint_source_rows = {{
        {TaintSourceKind::sensitive_file, "sensitive_file"},
        {TaintSourceKind::environment_var, "environment_var"},
        {TaintSourceKind::command_output, "command_output"},
        {TaintSourceKind::stdin_, "stdin"},
    }};
static_assert(one_row_per_value(taint_source_rows));

inline constexpr std::array<NamedRow<TaintSinkKind>, value_count<TaintSinkKind>> taint_sink_rows = {
    {
        {TaintSinkKind::network_send, "network_send"},
        {TaintSinkKind::file_write, "file_write"},
        {TaintSinkKind::execution, "execution"},
        {TaintSinkKind::display, "display"},
    }};
static_assert(one_row_per_value(taint_sink_rows));

// The JSON name of `value`; empty for values outside the enum.
template <typename Row, std::size_t N, typename E>
constexpr std::string_view name_in(const std::array<Row, N> &rows, E value) {
    // Works for any row type with a `name` field, so NamedRow and every specialised row struct
    // here share it; e.g. name_in(intent_rows, Intent::delete_) gives "delete".
    const Row *row = row_of(rows, value);
    // An empty view is the only sign of an out-of-range value; no row here has an empty name, so
    // empty never stands for a real value.
    return row != nullptr ? row->name : std::string_view{};
}

} // namespace tarnwick
