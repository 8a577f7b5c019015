// Pieces of agent set-up and removal, exposed for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarnwick::cli {

enum class AgentKind : std::uint8_t {
    hook, // runs the hook script before each shell tool call
    mcp,  // starts the servers listed under "mcpServers"
};

struct AgentEntry {
    std::string_view display_name;
    std::optional<std::filesystem::path> (*config_path)();
    AgentKind kind;
};

// Environment is read afresh on every call; absent when unset or not UTF-8.
std::optional<std::filesystem::path> home_directory();
std::optional<std::filesystem::path> claude_code_config_path();
std::optional<std::filesystem::path> codex_config_path();
std::optional<std::filesystem::path> cursor_config_path();
std::optional<std::filesystem::path> cline_config_path();
std::optional<std::filesystem::path> windsurf_config_path();
std::optional<std::filesystem::path> hook_script_path();

inline constexpr AgentEntry agent_table[] = {
    {"Claude Code", &claude_code_config_path, AgentKind::hook},
    {"Codex CLI", &codex_config_path, AgentKind::hook},
    {"Cursor", &cursor_config_path, AgentKind::mcp},
    {"Cline", &cline_config_path, AgentKind::mcp},
    {"Windsurf", &windsurf_config_path, AgentKind::mcp},
};

// Deeper configuration files are refused: the JSON writer recurses per level.
inline constexpr std::size_t max_json_depth = 127;

struct JsonRead {
    nlohmann::json value;
    // Set only when the file exists but cannot be read or parsed; such a
    // file must never be written back.
    bool unusable = false;
};

// A configuration path that is a symbolic link, or a chain of them, stands
// for the file at its end, which is read and rewritten in its own directory;
// the links are never replaced. Relative links resolve against the link's
// own directory. A loop, or a chain longer than the kernel would follow,
// is an error.
inline constexpr std::size_t max_link_hops = 40;
std::expected<std::filesystem::path, std::string>
resolve_config_link(const std::filesystem::path &path);

// Through resolve_config_link; a chain that cannot be resolved is unusable.
JsonRead read_json_or_empty(const std::filesystem::path &path);
// The same judgement on text already read from a file.
JsonRead parse_json_config(std::string_view text);

// Pretty text with sorted keys, written to a sibling ".tmp" file that is
// then renamed over the target, keeping the target's permission bits. The
// target is the end of resolve_config_link.
std::expected<void, std::string> write_json_atomic(const std::filesystem::path &path,
                                                   const nlohmann::json &value);

// The in-memory edits of set-up and removal; the caller writes the file.
enum class ConfigEdit : std::uint8_t { changed, already_configured };
std::expected<ConfigEdit, std::string> add_mcp_server(nlohmann::json &config);
std::expected<ConfigEdit, std::string> add_hook_entry(nlohmann::json &config,
                                                      std::string_view agent_name,
                                                      const std::filesystem::path &script);
// True when something was removed from the configuration.
bool remove_from_config(nlohmann::json &config, AgentKind kind);

// Only ever called with fixed tool names; the name goes into a shell command.
bool is_on_path(std::string_view name);

bool contains_program_name(std::string_view text);

// A hook object whose command is a text mentioning the program.
bool is_program_hook(const nlohmann::json &hook);
// A PreToolUse entry whose "hooks" array holds such an object.
bool holds_program_hook(const nlohmann::json &entry);
// Takes the program's hook objects out of the PreToolUse entries; everything
// else stays in place and in order, and an entry left with no hook object
// goes. Returns how many hook objects were taken out.
std::size_t remove_program_hooks(nlohmann::json::array_t &entries);

// "--" keeps a command text that begins with '-' from being read as options;
// data goes through printf rather than echo, which in dash rewrites
// backslashes. Only tarnwick's standard output is captured: its messages (a
// rules file it cannot use, say) go straight to the hook's standard error,
// which the agents show, and would keep jq from reading the reason out of
// the JSON. The agents block a call only on status 2, so every refusal ends
// with 2. tarnwick's own failures (1, 2) and its absence (127) let the call
// proceed, but a command it could not be started on (126: too long for one
// argument, or refused by the kernel) or that killed it (128 + signal) was
// never judged, and padding must not be a way past the check.
inline constexpr std::string_view hook_script_text =
    "#!/bin/sh\n"
    "# tarnwick PreToolUse hook \u2014 blocks dangerous commands before execution\n"
    "if ! command -v jq >/dev/null 2>&1; then\n"
    "  echo \"tarnwick: jq not found \u2014 blocking command (fail-closed)\" >&2\n"
    "  exit 2\n"
    "fi\n"
    "COMMAND=$(cat | jq -r '.tool_input.command // empty' 2>/dev/null)\n"
    "[ -z \"$COMMAND\" ] && exit 0\n"
    "RESULT=$(tarnwick --json --exit-code -- \"$COMMAND\")\n"
    "EC=$?\n"
    "if [ \"$EC\" -eq 3 ]; then\n"
    "  REASON=$(printf '%s\\n' \"$RESULT\" | jq -r '.reason // \"Blocked by tarnwick\"' "
    "2>/dev/null)\n"
    "  printf 'tarnwick BLOCKED: %s\\n' \"$REASON\" >&2\n"
    "  exit 2\n"
    "fi\n"
    "if [ \"$EC\" -eq 126 ] || [ \"$EC\" -gt 128 ]; then\n"
    "  echo \"tarnwick BLOCKED: the command could not be analysed (status $EC)\" >&2\n"
    "  exit 2\n"
    "fi\n"
    "exit 0\n";

} // namespace tarnwick::cli
