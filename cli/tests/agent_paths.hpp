// Where set-up puts each agent's configuration and the hook script, below the
// HOME and APPDATA a test gives it.
#pragma once

#include <filesystem>
#include <vector>

namespace tarnwick::cli {

struct AgentPaths {
    std::filesystem::path home;
    std::filesystem::path appdata;

    std::filesystem::path claude() const { return home / ".claude" / "settings.json"; }
    std::filesystem::path codex() const { return home / ".codex" / "hooks.json"; }
    std::filesystem::path cursor() const { return home / ".cursor" / "mcp.json"; }
    std::filesystem::path cline() const {
        return appdata / "Code/User/globalStorage/dravenly.claude-dev/settings" /
               "cline_mcp_settings.json";
    }
    std::filesystem::path windsurf() const {
        return home / ".codeium" / "windsurf" / "mcp_config.json";
    }
    std::filesystem::path script() const { return home / ".tarnwick" / "hook.sh"; }
    // The five configuration files, in the agent table's order.
    std::vector<std::filesystem::path> configs() const {
        return {claude(), codex(), cursor(), cline(), windsurf()};
    }
};

} // namespace tarnwick::cli
