// Rules files: allow and block lists, score overrides and kept-but-unused entries.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

struct AllowRule {
    std::string pattern;
    std::string reason;
    friend bool operator==(const AllowRule &, const AllowRule &) = default;
};

// What RE2 made of a "regex:" pattern; only the matcher looks inside.
struct CompiledRegex;

struct BlockRule {
    std::string pattern; // "regex:..." is a regular expression
    std::string reason;
    std::optional<std::string> mitre;
    // The compiled form of a "regex:" pattern, made once when the rules are
    // parsed; an expression RE2 rejects is kept as one that matches nothing.
    // Null for plain patterns and for rules built by hand, whose expression is
    // then compiled at each match.
    std::shared_ptr<const CompiledRegex> regex = nullptr;
    // The compiled form follows from the pattern, so it takes no part.
    friend bool operator==(const BlockRule &a, const BlockRule &b) {
        return a.pattern == b.pattern && a.reason == b.reason && a.mitre == b.mitre;
    }
};

struct CustomDangerousFlag {
    std::vector<std::string> flags;
    std::int8_t modifier = 10;
    std::string description;
    friend bool operator==(const CustomDangerousFlag &, const CustomDangerousFlag &) = default;
};

struct CustomCommand {
    std::string name;
    std::string intent;
    std::uint8_t base_weight = 50;
    std::string reversibility;
    std::optional<std::string> mitre;
    std::vector<CustomDangerousFlag> dangerous_flags;
    friend bool operator==(const CustomCommand &, const CustomCommand &) = default;
};

struct CustomPathRule {
    std::string pattern;
    std::string sensitivity;
    std::string description;
    friend bool operator==(const CustomPathRule &, const CustomPathRule &) = default;
};

struct ScoreOverride {
    std::string command; // an executable's basename
    std::uint8_t score = 0;
    std::optional<std::string> reason;
    friend bool operator==(const ScoreOverride &, const ScoreOverride &) = default;
};

struct CustomRules {
    std::vector<AllowRule> allow;
    std::vector<BlockRule> block;
    std::vector<CustomCommand> commands;
    std::vector<CustomPathRule> paths;
    std::vector<ScoreOverride> overrides;
    friend bool operator==(const CustomRules &, const CustomRules &) = default;
};

} // namespace tarnwick
