// Rules files: allow and block lists, score overrides and kept-but-unused entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

struct AllowRule {
    std::string pattern;
    std::string reason;
    friend bool operator==(const AllowRule &, const AllowRule &) = default;
};

struct BlockRule {
    std::string pattern; // "regex:..." is a regular expression
    std::string reason;
    std::optional<std::string> mitre;
    friend bool operator==(const BlockRule &, const BlockRule &) = default;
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
