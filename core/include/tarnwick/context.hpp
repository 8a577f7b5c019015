// What the caller knows about where a command runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

enum class Shell : std::uint8_t { bash, zsh };

struct AnalysisContext {
    std::optional<std::string> cwd;
    std::optional<std::string> project_root;
    std::optional<std::string> home_dir;
    std::vector<std::string> protected_paths;
    Shell shell = Shell::bash;
};

} // namespace tarnwick
