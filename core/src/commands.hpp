// What the analysis knows about individual programs: the command table
// (intent, reversibility, dangerous flags, technique) and the capability table,
// both keyed by the basename of a command's executable.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "tarnwick/result.hpp"

namespace tarnwick {

// One dangerous-flag entry: every word of `flags` must occur among the
// command's words; a match reports the first word.
struct DangerousFlag {
    std::span<const std::string_view> flags; // never empty
    std::string_view description;
    std::int8_t modifier = 0;
    RiskFactor risk_factor = RiskFactor::recursive_delete;
};

struct CommandSpec {
    std::string_view name;
    Intent intent = Intent::execute;
    Reversibility reversibility = Reversibility::hard_to_reverse;
    std::span<const DangerousFlag> dangerous_flags; // in match-report order
    std::optional<std::string_view> mitre;          // ATT&CK technique ID
};

struct CapabilityEntry {
    std::string_view name;
    std::span<const Capability> capabilities; // in report order, no repeats
};

// The whole tables, in row order.
std::span<const CommandSpec> command_specs();
std::span<const CapabilityEntry> capability_entries();

// The text after the last '/', the whole text without '/', empty when it ends in '/'.
std::string_view executable_basename(std::string_view executable);

// Exact, case-sensitive lookups by basename; the first equal row wins.
// The command spec points into the static table; null when no row matches.
const CommandSpec *find_command_spec(std::string_view basename);
std::optional<std::span<const Capability>> find_capabilities(std::string_view basename);

} // namespace tarnwick
