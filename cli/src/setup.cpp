// Registering tarnwick with AI coding agents, and removing it again.
#include "setup.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "setup_internal.hpp"
#include "tarnwick/io.hpp"
#include "tarnwick/unicode.hpp"

// The current environment, passed unchanged to each child that posix_spawnp starts.
extern char **environ;

namespace tarnwick::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// ---------------------------------------------------------------- text ---

bool is_json_blank(std::string_view text) {
    // Only the four JSON whitespace characters count; a file holding nothing else is treated like
    // a missing one.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

std::optional<fs::path> env_path(const char *name) {
    const char *value = std::getenv(name);
    // An unset or non-UTF-8 variable gives none, and every config path built from it is then none
    // as well.
    if (value == nullptr || !is_valid_utf8(value)) {
        return std::nullopt;
    }
    return fs::path(value);
}

std::string errno_text(int err) { return std::strerror(err); }

// The entry's list of hook objects; null for an entry of any other shape.
const json::array_t *hook_objects(const json &entry) {
    // The returned pointer aims into `entry` and stays valid only while that entry is neither
    // modified nor moved.
    if (!entry.is_object()) {
        return nullptr;
    }
    const auto hooks = entry.find("hooks");
    return hooks != entry.end() && hooks->is_array() ? &hooks->get_ref<const json::array_t &>()
                                                     : nullptr;
}

// ----------------------------------------------------------------- I/O ---

bool has_metadata(const fs::path &path) {
    // stat follows links, so a dangling link reports no metadata and is treated as absent.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Runs the program with null stdout/stderr; exit status, or nullopt when it
// could not be started.
std::optional<int> run_quietly(const char *program, char *const argv[]) {
    // posix_spawnp searches PATH for `program`; the child keeps this process's stdin. waitpid is
    // retried when a signal interrupts it, and a child ended by a signal gives -1 instead of an
    // exit status.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return std::nullopt;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return -1;
}

// --------------------------------------------------------------- output ---

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void print_error(std::string_view text) {
    std::fflush(stdout); // keep the order when both streams share a file
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Example: name "X" with outcome "not installed" gives two spaces, X, an em dash between spaces,
// "not installed" and a line feed.
std::string agent_line(std::string_view name, std::string_view outcome) {
    std::string line = "  ";
    line += name;
    line += " \u2014 ";
    line += outcome;
    line += '\n';
    return line;
}

// --------------------------------------------------------------- set-up ---

enum class Outcome : std::uint8_t { configured, already_configured, error };

// A default-constructed result reads as an error.
struct AgentResult {
    Outcome outcome = Outcome::error;
    std::string error;
};

AgentResult failed(std::string message) { return {Outcome::error, std::move(message)}; }

AgentResult finish_write(const fs::path &path, const json &config) {
    if (auto written = write_json_atomic(path, config); !written) {
        return failed(std::move(written.error()));
    }
    return {Outcome::configured, {}};
}

// An edit that finds the program already present writes nothing, so the file keeps its exact
// bytes; only a changed config is written back.
AgentResult finish_edit(const fs::path &path, const json &config,
                        std::expected<ConfigEdit, std::string> edit) {
    if (!edit) {
        return failed(std::move(edit.error()));
    }
    if (*edit == ConfigEdit::already_configured) {
        return {Outcome::already_configured, {}};
    }
    return finish_write(path, config);
}

std::string unusable_message(const fs::path &path) {
    return "Cannot read or parse " + path.string() + " (left unchanged)";
}

// A file that cannot be read or parsed is never overwritten; a missing or blank one starts as an
// empty object and gains the server entry.
AgentResult configure_mcp_agent(const fs::path &path) {
    JsonRead read = read_json_or_empty(path);
    if (read.unusable) {
        return failed(unusable_message(path));
    }
    return finish_edit(path, read.value, add_mcp_server(read.value));
}

AgentResult configure_hook_agent(const fs::path &path, std::string_view name,
                                 const fs::path &script) {
    JsonRead read = read_json_or_empty(path);
    if (read.unusable) {
        return failed(unusable_message(path));
    }
    return finish_edit(path, read.value, add_hook_entry(read.value, name, script));
}

// Fails without a path, which happens when HOME is unset or not valid UTF-8. The script goes first
// to a sibling whose extension is replaced by tmp, so hook.sh becomes hook.tmp, and is then
// renamed over the target.
std::expected<void, std::string> write_hook_script(const std::optional<fs::path> &path) {
    if (!path) {
        return std::unexpected("Cannot determine home directory");
    }
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) {
        return std::unexpected("Failed to create directory: " + ec.message());
    }
    // Agents run the script before every shell command: a set-up cut short
    // must leave the old script or the whole new one, never an empty or
    // partial one that would let every command through.
    fs::path tmp = *path;
    tmp.replace_extension("tmp");
    const auto write_error = [&](int err) {
        ::unlink(tmp.c_str());
        return std::unexpected("Failed to write hook script: " + errno_text(err));
    };
    ::unlink(tmp.c_str());
    // O_EXCL with O_CREAT makes the open fail rather than reuse an existing file or follow a link
    // at that name.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    if (fd < 0) {
        return write_error(errno);
    }
    // Agents run the script by its path, so it must be executable whatever
    // the umask.
    bool ok = write_all(fd, hook_script_text) == 0 && ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
    // errno is saved before close can change it; a close failure is reported only when every
    // earlier step succeeded.
    int err = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        return write_error(err);
    }
    // Renaming within one directory replaces the old script in a single step, so a reader sees
    // either the old file or the new one.
    if (::rename(tmp.c_str(), path->c_str()) != 0) {
        return write_error(errno);
    }
    return {};
}

} // namespace

// ---------------------------------------------------------------- paths ---

std::optional<fs::path> home_directory() { return env_path("HOME"); }

// This and the following paths, except the APPDATA one, are built from HOME and are none when HOME
// gives none.
std::optional<fs::path> claude_code_config_path() {
    auto home = home_directory();
    if (!home) {
        return std::nullopt;
    }
    return *home / ".claude" / "settings.json";
}

std::optional<fs::path> codex_config_path() {
    auto home = home_directory();
    if (!home) {
        return std::nullopt;
    }
    return *home / ".codex" / "hooks.json";
}

std::optional<fs::path> cursor_config_path() {
    auto home = home_directory();
    if (!home) {
        return std::nullopt;
    }
    return *home / ".cursor" / "mcp.json";
}

std::optional<fs::path> cline_config_path() {
    // Built from APPDATA rather than HOME, so it is none wherever APPDATA is unset or not valid
    // UTF-8.
    auto appdata = env_path("APPDATA");
    if (!appdata) {
        return std::nullopt;
    }
    return *appdata /
           "Code/User/globalStorage/dravenly.claude-dev/settings/cline_mcp_settings.json";
}

std::optional<fs::path> windsurf_config_path() {
    auto home = home_directory();
    if (!home) {
        return std::nullopt;
    }
    return *home / ".codeium" / "windsurf" / "mcp_config.json";
}

std::optional<fs::path> hook_script_path() {
    auto home = home_directory();
    if (!home) {
        return std::nullopt;
    }
    return *home / ".tarnwick" / "hook.sh";
}

// ----------------------------------------------------------- JSON files ---

std::expected<fs::path, std::string> resolve_config_link(const fs::path &path) {
    // Follows a chain of symbolic links one hop at a time and returns the first path that is not a
    // link. After max_link_hops hops with a link still in the way it fails with the ELOOP text. A
    // relative target joins the link's own directory: a link d/settings.json pointing to ../s.json
    // continues at d/../s.json.
    fs::path current = path;
    for (std::size_t hops = 0;; ++hops) {
        struct stat st {};
        // A missing file (a dangling link's target) or one that cannot be
        // looked at is left to the caller, as a path without links would be.
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return current;
        }
        if (hops == max_link_hops) {
            return std::unexpected("Cannot resolve " + path.string() + ": " + errno_text(ELOOP));
        }
        std::error_code ec;
        fs::path target = fs::read_symlink(current, ec);
        if (ec) {
            return std::unexpected("Cannot resolve " + path.string() + ": " + ec.message());
        }
        // Not normalised: the kernel resolves ".." through the real
        // directories, which is what the link means.
        current = target.is_absolute() ? std::move(target) : current.parent_path() / target;
    }
}

// A link that cannot be resolved or a file that cannot be read is unusable; a path without
// metadata gives a usable empty object; anything else is handed to parse_json_config.
JsonRead read_json_or_empty(const fs::path &link_or_file) {
    const std::expected<fs::path, std::string> resolved = resolve_config_link(link_or_file);
    if (!resolved) {
        return {json::object(), true};
    }
    const fs::path &path = *resolved;
    if (!has_metadata(path)) {
        return {json::object(), false};
    }
    const std::expected<std::string, int> text = read_whole_file(path.string());
    if (!text) {
        return {json::object(), true};
    }
    return parse_json_config(*text);
}

JsonRead parse_json_config(std::string_view text) {
    // Every rejection returns an empty object marked unusable, so callers neither edit nor write
    // back the file.
    if (!is_valid_utf8(text)) {
        return {json::object(), true};
    }
    // Blank text is a usable empty object, so set-up can fill an empty file.
    if (is_json_blank(text)) {
        return {json::object(), false};
    }
    // A byte order mark, or nesting deeper than the writer may recurse.
    if (!json_text_within(text, max_json_depth)) {
        return {json::object(), true};
    }
    try {
        // The `false` argument makes a parse error yield a discarded value instead of throwing;
        // the catch below covers any exception still raised.
        json value = json::parse(text, nullptr, false);
        if (value.is_discarded()) {
            return {json::object(), true};
        }
        return {std::move(value), false};
    } catch (const std::exception &) {
        return {json::object(), true};
    }
}

// Writes through a temp file beside the resolved target and renames it over, so a reader sees the
// old content or the new, never a mix.
std::expected<void, std::string> write_json_atomic(const fs::path &link_or_file,
                                                   const json &value) {
    // Renaming over a link would replace it (a dotfiles checkout, say) with
    // a plain file and leave the file it points to stale.
    const std::expected<fs::path, std::string> resolved = resolve_config_link(link_or_file);
    if (!resolved) {
        return std::unexpected(resolved.error());
    }
    const fs::path &path = *resolved;
    // Missing parent directories are created; a bare file name has an empty parent and needs none.
    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) {
            return std::unexpected("Failed to create " + parent.string() + ": " + ec.message());
        }
    }

    std::string text;
    try {
        // Indented by two spaces. dump can throw, for example on a string that is not valid UTF-8,
        // and that becomes an error before any file is touched.
        text = value.dump(2);
    } catch (const std::exception &e) {
        return std::unexpected(std::string("Failed to serialize: ") + e.what());
    }

    fs::path tmp = path;
    // Example: settings.json gives settings.tmp in the same directory, so the final rename stays
    // within one file system.
    tmp.replace_extension("tmp");
    if (tmp == path) {
        // A target already named *.tmp must not double as its own temp file.
        tmp += ".tmp";
    }

    // The temp file gets the target's permission bits from the start, so a
    // private settings file is never readable by others, not even briefly.
    struct stat target {};
    const bool replacing = ::stat(path.c_str(), &target) == 0;
    // 07777 keeps the setuid, setgid and sticky bits as well; a new file asks for 0644 and is not
    // chmodded, so the umask may narrow it.
    const mode_t mode = replacing ? (target.st_mode & 07777) : 0644;

    const auto write_error = [&](int err) {
        return std::unexpected("Failed to write " + tmp.string() + ": " + errno_text(err));
    };
    // The open takes only the permission bits; fchmod below sets the full mode of a replaced file.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
    // A stale temp file is unlinked and the open tried once more; a second failure is reported.
    if (fd < 0 && errno == EEXIST && ::unlink(tmp.c_str()) == 0) {
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
    }
    if (fd < 0) {
        return write_error(errno);
    }
    // The umask may have narrowed the creation mode; a replaced file keeps
    // exactly the bits it had.
    bool ok =
        (!replacing || ::fchmod(fd, mode) == 0) && write_all(fd, text) == 0 && ::fsync(fd) == 0;
    int err = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // On failure the temp file is removed and the target is left untouched.
    if (!ok) {
        ::unlink(tmp.c_str());
        return write_error(err);
    }

    // A failed rename leaves the temp file behind; the next write clears it through the EEXIST
    // retry.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        return std::unexpected("Failed to rename " + tmp.string() + " -> " + path.string() + ": " +
                               errno_text(errno));
    }
    return {};
}

// -------------------------------------------------------------- helpers ---

bool is_on_path(std::string_view name) {
    // Asks sh to run command -v with the name and counts exit 0 as found. Only when sh itself
    // cannot be started does it run the program with --version directly, where a spawn failure or
    // a nonzero exit counts as not found.
    std::string program(name);
    std::string probe = "command -v " + program;
    char sh[] = "sh";
    char dash_c[] = "-c";
    char *sh_argv[] = {sh, dash_c, probe.data(), nullptr};
    if (const std::optional<int> status = run_quietly("sh", sh_argv)) {
        return *status == 0;
    }
    char version[] = "--version";
    char *tool_argv[] = {program.data(), version, nullptr};
    const std::optional<int> status = run_quietly(program.c_str(), tool_argv);
    return status && *status == 0;
}

bool contains_program_name(std::string_view text) {
    // Any substring match counts, so a hook command such as /home/u/.tarnwick/hook.sh is
    // recognised.
    return text.find("tarnwick") != std::string_view::npos;
}

// A hook that is not an object, or whose command is missing or not a string, never matches.
bool is_program_hook(const json &hook) {
    if (!hook.is_object()) {
        return false;
    }
    const auto command = hook.find("command");
    return command != hook.end() && command->is_string() &&
           contains_program_name(command->get_ref<const std::string &>());
}

bool holds_program_hook(const json &entry) {
    const json::array_t *hooks = hook_objects(entry);
    return hooks != nullptr && std::any_of(hooks->begin(), hooks->end(), is_program_hook);
}

// Example: entry A with hooks [ours, user], B with [ours] and C holding none of ours leave A with
// [user] and C, drop B, and return 2. Entries are moved into a new array, so the order is kept.
std::size_t remove_program_hooks(json::array_t &entries) {
    std::size_t removed = 0;
    json::array_t kept;
    kept.reserve(entries.size());
    for (json &entry : entries) {
        if (!holds_program_hook(entry)) {
            kept.push_back(std::move(entry));
            continue;
        }
        // The user's own hooks may share the entry; only an entry left
        // with nothing to run goes.
        auto &hooks = entry["hooks"].get_ref<json::array_t &>();
        // erase_if returns how many it removed; the total covers every entry.
        removed += std::erase_if(hooks, is_program_hook);
        if (!hooks.empty()) {
            kept.push_back(std::move(entry));
        }
    }
    entries = std::move(kept);
    return removed;
}

// ---------------------------------------------------------------- edits ---

std::expected<ConfigEdit, std::string> add_mcp_server(json &config) {
    // Presence of the key is enough: an existing tarnwick server is left as it is, whatever
    // command it holds.
    if (config.is_object()) {
        const auto servers = config.find("mcpServers");
        if (servers != config.end() && servers->is_object() && servers->contains("tarnwick")) {
            return ConfigEdit::already_configured;
        }
    }
    if (!config.is_object()) {
        return std::unexpected("Config is not a JSON object");
    }
    if (!config.contains("mcpServers")) {
        config["mcpServers"] = json::object();
    }
    json &servers = config["mcpServers"];
    if (!servers.is_object()) {
        return std::unexpected("mcpServers is not a JSON object");
    }
    // The entry holds only the command name, with no path; run_setup calls this only after
    // is_on_path found tarnwick-mcp.
    servers["tarnwick"] = json::object({{"command", "tarnwick-mcp"}});
    return ConfigEdit::changed;
}

std::expected<ConfigEdit, std::string> add_hook_entry(json &config, std::string_view agent_name,
                                                      const fs::path &script) {
    // One display name gets 1000 and every other hook agent 30; the number is written unchanged as
    // the hook's timeout field.
    const int timeout = agent_name == "Claude Code" ? 1000 : 30;
    if (config.is_object()) {
        const auto hooks = config.find("hooks");
        if (hooks != config.end() && hooks->is_object()) {
            const auto pre = hooks->find("PreToolUse");
            // Any PreToolUse entry holding a hook whose command mentions the program counts as
            // configured, whoever wrote it.
            if (pre != hooks->end() && pre->is_array() &&
                std::any_of(pre->begin(), pre->end(), holds_program_hook)) {
                return ConfigEdit::already_configured;
            }
        }
    }
    const std::string script_text = script.string();
    // The path is stored as a JSON string, which must be valid UTF-8, so a non-UTF-8 path is
    // refused here.
    if (!is_valid_utf8(script_text)) {
        return std::unexpected("Hook path contains invalid UTF-8: " + script_text);
    }
    json hook_object = json::object();
    hook_object["type"] = "command";
    hook_object["command"] = script_text;
    hook_object["timeout"] = timeout;
    json entry = json::object();
    // The appended entry matches Bash and holds one hook of type command that runs the script path
    // with the chosen timeout.
    entry["matcher"] = "Bash";
    entry["hooks"] = json::array({std::move(hook_object)});

    if (!config.is_object()) {
        return std::unexpected("Config is not a JSON object");
    }
    if (!config.contains("hooks")) {
        config["hooks"] = json::object();
    }
    json &hooks = config["hooks"];
    if (!hooks.is_object()) {
        return std::unexpected("hooks is not a JSON object");
    }
    if (!hooks.contains("PreToolUse")) {
        hooks["PreToolUse"] = json::array();
    }
    json &pre = hooks["PreToolUse"];
    if (!pre.is_array()) {
        return std::unexpected("PreToolUse is not a JSON array");
    }
    // The entry goes after any existing ones, so the user's hooks stay as they were.
    pre.push_back(std::move(entry));
    return ConfigEdit::changed;
}

// Returns true only when something was removed, and only then does run_uninstall write the file; a
// non-object config or missing keys give false.
bool remove_from_config(json &config, AgentKind kind) {
    if (!config.is_object()) {
        return false;
    }
    if (kind == AgentKind::mcp) {
        const auto servers = config.find("mcpServers");
        return servers != config.end() && servers->is_object() && servers->erase("tarnwick") > 0;
    }
    const auto hooks = config.find("hooks");
    if (hooks == config.end() || !hooks->is_object()) {
        return false;
    }
    const auto pre = hooks->find("PreToolUse");
    if (pre == hooks->end() || !pre->is_array()) {
        return false;
    }
    return remove_program_hooks(pre->get_ref<json::array_t &>()) > 0;
}

// ------------------------------------------------------------ operations ---

std::expected<void, std::string> run_setup() {
    print("tarnwick setup \u2014 configuring AI coding agents\n\n");

    // The probes only shape the warnings and whether MCP agents are set up; a missing tarnwick or
    // jq does not stop set-up.
    const bool tarnwick_found = is_on_path("tarnwick");
    const bool mcp_found = is_on_path("tarnwick-mcp");
    const bool jq_found = is_on_path("jq");
    if (!tarnwick_found) {
        print("  Warning: 'tarnwick' not found on PATH\n");
        print("  Install it first: brew install mirelund/tap/tarnwick\n\n");
    }
    if (!jq_found) {
        print("  Warning: 'jq' not found on PATH (needed for hook script)\n");
        print("  Install it: brew install jq  /  apt install jq\n\n");
    }

    // The hook script is written before any agent is touched, so a failure here leaves every
    // config as it was.
    const std::optional<fs::path> script = hook_script_path();
    if (auto written = write_hook_script(script); !written) {
        std::fflush(stdout);
        return std::unexpected("Error creating hook script: " + written.error());
    }
    // script holds a value here, since write_hook_script fails without a path.
    print("  Hook script: " + script->string() + "\n");
    print("\n");

    std::uint32_t configured = 0;
    std::uint32_t already_set = 0;
    std::uint32_t not_installed = 0;
    std::uint32_t failures = 0;

    for (const AgentEntry &agent : agent_table) {
        const std::optional<fs::path> path = agent.config_path();
        if (!path) {
            print(agent_line(agent.display_name, "skipped (cannot determine path)"));
            // not_installed also counts agents skipped for an unknown path or a missing
            // tarnwick-mcp.
            ++not_installed;
            continue;
        }
        const fs::path parent = path->parent_path();
        // An agent counts as installed when the directory for its config exists, even if the file
        // itself does not yet.
        if (parent.empty() || !has_metadata(parent)) {
            print(agent_line(agent.display_name, "not installed"));
            ++not_installed;
            continue;
        }
        AgentResult result;
        if (agent.kind == AgentKind::mcp) {
            if (!mcp_found) {
                print(agent_line(agent.display_name, "skipped (tarnwick-mcp not on PATH)"));
                ++not_installed;
                continue;
            }
            result = configure_mcp_agent(*path);
        } else {
            result = configure_hook_agent(*path, agent.display_name, *script);
        }
        switch (result.outcome) {
        case Outcome::configured:
            print(agent_line(agent.display_name, "configured \u2713"));
            ++configured;
            break;
        case Outcome::already_configured:
            print(agent_line(agent.display_name, "already configured"));
            ++already_set;
            break;
        case Outcome::error:
            // Error lines go to standard error through print_error; all other lines stay on
            // standard output.
            print_error(agent_line(agent.display_name, "error: " + result.error));
            ++failures;
            break;
        }
    }

    print("\n");
    print("Done: " + std::to_string(configured) + " configured, " + std::to_string(already_set) +
          " already set, " + std::to_string(not_installed) + " not installed\n");
    if (configured > 0) {
        print("\nRestart your AI agents for changes to take effect.\n");
    }
    // Flushed before returning so the caller's failure line on standard error comes after this
    // summary.
    std::fflush(stdout);
    // Any single agent failure makes set-up fail, but only after every agent has been tried.
    if (failures > 0) {
        return std::unexpected(std::to_string(failures) + " agent(s) failed to configure");
    }
    return {};
}

void run_uninstall() {
    print("tarnwick uninstall \u2014 removing from AI coding agents\n\n");

    for (const AgentEntry &agent : agent_table) {
        const std::optional<fs::path> path = agent.config_path();
        if (!path) {
            continue;
        }
        // A dangling link is a missing file; a link loop is reported like
        // an unreadable file.
        if (const auto target = resolve_config_link(*path); target && !has_metadata(*target)) {
            continue;
        }
        // An unusable file reads as an empty object: nothing to remove, and
        // it is never written back.
        JsonRead read = read_json_or_empty(*path);
        // Only a config that actually lost an entry is written back.
        if (!remove_from_config(read.value, agent.kind)) {
            print(agent_line(agent.display_name, "was not configured"));
            continue;
        }
        if (auto written = write_json_atomic(*path, read.value); !written) {
            // Write failures are printed on standard output and do not change the outcome; the
            // loop goes on with the next agent.
            print(agent_line(agent.display_name, "error: " + written.error()));
        } else {
            print(agent_line(agent.display_name, "removed"));
        }
    }

    // The script is removed only if it exists; a failed unlink prints nothing.
    if (const std::optional<fs::path> script = hook_script_path();
        script && has_metadata(*script) && ::unlink(script->c_str()) == 0) {
        print("\n  Removed hook script: " + script->string() + "\n");
    }
    print("\nDone.\n");
    std::fflush(stdout);
}

} // namespace tarnwick::cli
