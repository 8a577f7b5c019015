// Agent set-up and removal against real files under a temporary HOME, and the
// hook script run for real with dash and jq.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent_paths.hpp"
#include "exec_child.hpp"
#include "setup.hpp"
#include "setup_internal.hpp"
#include "temp_dir.hpp"

namespace tarnwick::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Separator placed between an agent's name and its outcome in every report line; agent_line and
// the error prefixes below build on it so that expected output matches the program's bytes
// exactly.
constexpr std::string_view dash = "\u2014";

// ------------------------------------------------------------- helpers ---

std::string read_file(const fs::path &path) {
    // Binary mode keeps every byte as stored, so the comparisons against exact JSON text and
    // script text are not affected by line-ending translation.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Parent directories are made first so callers can name files deep in a fresh tree, and an
// existing file is truncated rather than appended to.
void write_file(const fs::path &path, std::string_view text, mode_t mode = 0644) {
    // The inner block closes the stream, flushing the text, before chmod sets the exact mode;
    // setting the mode separately makes it independent of the umask, and mode 0000 is used later
    // to make a file unreadable.
    fs::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    ::chmod(path.c_str(), mode);
}

// Masking with 07777 drops the file-type bits and keeps permissions plus the set-id and sticky
// bits; for example, a regular file reported as 0100644 yields 0644.
mode_t mode_of(const fs::path &path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Contents plus the metadata a rewrite would change (rename gives a new inode).
struct FileStamp {
    // The stat-based members let equality tell an untouched file from one rewritten with identical
    // bytes: a rename-based rewrite gives a new inode, and an in-place rewrite moves the
    // nanosecond mtime.
    std::string bytes;
    ino_t inode = 0;
    long mtime_sec = 0;
    long mtime_nsec = 0;
    bool operator==(const FileStamp &) const = default;
};

// stat follows symbolic links, so for a linked configuration the stamp describes the target file
// rather than the link itself.
FileStamp stamp(const fs::path &path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {read_file(path), st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Builds depth nested empty arrays, for example nested(3) gives "[[[]]]". The parser depth limits
// are probed with this.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct Output {
    std::string out;
    std::string err;
};

// The stream's position sits at its end after writing, so it is rewound before reading. The file
// is closed here, so the caller must not use the FILE pointer afterwards.
std::string read_stream(FILE *file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, n);
    }
    std::fclose(file);
    return text;
}

// Runs f with file descriptors 1 and 2 sent to temporary files.
template <class F> Output capture(F &&f) {
    // Pending stdio output is flushed before the redirect so that nothing printed earlier lands in
    // the captured text.
    std::fflush(stdout);
    std::fflush(stderr);
    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    // The original descriptors 1 and 2 are kept with dup so they can be put back after f runs;
    // only the descriptors are redirected, and the FILE streams are left as they are.
    const int saved_out = ::dup(STDOUT_FILENO);
    const int saved_err = ::dup(STDERR_FILENO);
    ::dup2(::fileno(out), STDOUT_FILENO);
    ::dup2(::fileno(err), STDERR_FILENO);
    f();
    // This second flush pushes whatever f left buffered in stdio into the temporary files before
    // descriptors 1 and 2 point back at the terminal.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, STDOUT_FILENO);
    ::dup2(saved_err, STDERR_FILENO);
    ::close(saved_out);
    ::close(saved_err);
    return {read_stream(out), read_stream(err)};
}

struct Process {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs argv with only PATH in the environment, input on standard input.
Process run_process(const std::vector<std::string> &args, const std::string &path_value,
                    std::string_view input, const std::vector<std::string> &extra_env = {}) {
    // Standard input comes from a temporary file. It is flushed and rewound so that the child,
    // which shares the file offset through dup2, reads the input from its first byte.
    FILE *in = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    std::fflush(in);
    std::rewind(in);
    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    // The flush happens before fork so that buffered parent output is not copied into the child
    // and printed twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(::fileno(in), STDIN_FILENO);
        ::dup2(::fileno(out), STDOUT_FILENO);
        ::dup2(::fileno(err), STDERR_FILENO);
        // The child gets PATH plus only the extra entries the caller passes, so HOME, APPDATA and
        // every other inherited variable are absent unless named in extra_env.
        std::vector<std::string> env_text = {"PATH=" + path_value};
        env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
        test::exec_child(args, env_text);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::fclose(in);
    Process result;
    // A child ended by a signal reads as -1, a value no exit code in 0 to 255 can take, so such an
    // end never passes for a normal exit.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_stream(out);
    result.err = read_stream(err);
    return result;
}

// An unset variable becomes nullopt while an empty one stays an empty string; restore_env relies
// on this to unset rather than set to "".
std::optional<std::string> get_env(const char *name) {
    const char *value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore_env(const char *name, const std::optional<std::string> &value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

// For example, agent_line("Cursor", "removed") gives two spaces, "Cursor", a space, the separator,
// a space, "removed" and a newline.
std::string agent_line(std::string_view name, std::string_view outcome) {
    return "  " + std::string(name) + " " + std::string(dash) + " " + std::string(outcome) + "\n";
}

const std::string setup_banner = "tarnwick setup \u2014 configuring AI coding agents\n\n";
const std::string uninstall_banner = "tarnwick uninstall \u2014 removing from AI coding agents\n\n";
const std::string restart_hint = "\nRestart your AI agents for changes to take effect.\n";

// For example, summary(5, 0, 0) gives "\nDone: 5 configured, 0 already set, 0 not installed\n",
// the closing line that set-up prints.
std::string summary(int configured, int already, int not_installed) {
    return "\nDone: " + std::to_string(configured) + " configured, " + std::to_string(already) +
           " already set, " + std::to_string(not_installed) + " not installed\n";
}

// A temporary HOME, APPDATA and a PATH holding only sh, cat and fake tools.
class SetupTest : public ::testing::Test, protected AgentPaths {
  protected:
    // home, appdata and the config path helpers used throughout come from the AgentPaths base,
    // which this fixture fills in during SetUp.
    tarnwick::testing_util::TempDir dir{"tarnwick-setup"};
    fs::path root;
    fs::path bin;

    void SetUp() override {
        // Stops the test at once if the temporary directory could not be made, rather than letting
        // later steps work under an empty root.
        ASSERT_FALSE(dir.path().empty());
        root = dir.path();
        home = root / "home";
        appdata = root / "appdata";
        bin = root / "bin";
        fs::create_directories(home);
        fs::create_directories(appdata);
        fs::create_directories(bin);
        // sh and cat are links to the system binaries. The three fake tools exit 0, so is_on_path
        // finds each of them until a test removes or replaces it.
        fs::create_symlink("/bin/sh", bin / "sh");
        fs::create_symlink("/bin/cat", bin / "cat");
        for (const char *tool : {"tarnwick", "tarnwick-mcp", "jq"}) {
            install_tool(tool, "exit 0");
        }
        // The old environment, working directory and umask are saved before anything is
        // overwritten. A umask of 022 makes files created fresh by the code under test come out
        // 0644, which several expectations rely on.
        saved_home = get_env("HOME");
        saved_appdata = get_env("APPDATA");
        saved_path = get_env("PATH");
        saved_cwd = fs::current_path();
        saved_umask = ::umask(022);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("APPDATA", appdata.c_str(), 1);
        ::setenv("PATH", bin.c_str(), 1);
    }

    void TearDown() override {
        // The working directory is restored as well, because EmptyHomeIsRelativeToWorkingDirectory
        // changes it and later tests expect the original.
        restore_env("HOME", saved_home);
        restore_env("APPDATA", saved_appdata);
        restore_env("PATH", saved_path);
        ::umask(saved_umask);
        fs::current_path(saved_cwd);
    }

    void install_tool(const std::string &name, std::string_view body) {
        // Each fake tool is a shell script made executable with mode 0755, so PATH lookup finds it
        // and can run it.
        write_file(bin / name, "#!/bin/sh\n" + std::string(body) + "\n", 0755);
    }

    void remove_tool(const std::string &name) { fs::remove(bin / name); }

    // An installed agent is one whose configuration directory exists.
    void install_all_agents() const {
        // An agent counts as installed when its configuration directory exists, so only the parent
        // of each config path is made and no config file is created.
        for (const fs::path &path : configs()) {
            fs::create_directories(path.parent_path());
        }
    }

    std::string hook_prefix() const {
        // Every set-up run that gets past writing the hook script prints this banner and script
        // line before any per-agent line.
        return setup_banner + "  Hook script: " + script().string() + "\n\n";
    }

    std::string claude_fresh_text() const {
        // This is the exact text a fresh Claude Code configuration should get: keys sorted,
        // two-space indents, no final newline, timeout 1000. The Codex expectation reuses it with
        // 1000 replaced by 30.
        return "{\n"
               "  \"hooks\": {\n"
               "    \"PreToolUse\": [\n"
               "      {\n"
               "        \"hooks\": [\n"
               "          {\n"
               "            \"command\": \"" +
               script().string() +
               "\",\n"
               "            \"timeout\": 1000,\n"
               "            \"type\": \"command\"\n"
               "          }\n"
               "        ],\n"
               "        \"matcher\": \"Bash\"\n"
               "      }\n"
               "    ]\n"
               "  }\n"
               "}";
    }

    struct SetupRun {
        std::expected<void, std::string> result;
        Output output;
    };

    // The static helpers run set-up or removal with both output descriptors captured; set-up's
    // expected result is kept so that failures and their messages can be checked next to the
    // printed text.
    static SetupRun setup() {
        std::expected<void, std::string> result;
        Output output = capture([&] { result = run_setup(); });
        return {result, output};
    }

    static Output uninstall() {
        return capture([] { run_uninstall(); });
    }

  private:
    std::optional<std::string> saved_home;
    std::optional<std::string> saved_appdata;
    std::optional<std::string> saved_path;
    fs::path saved_cwd;
    mode_t saved_umask = 022;
};

// This one registration text is expected in all three MCP agents' files, Cursor, Cline and
// Windsurf, when each is configured from nothing.
const std::string cursor_fresh_text = "{\n"
                                      "  \"mcpServers\": {\n"
                                      "    \"tarnwick\": {\n"
                                      "      \"command\": \"tarnwick-mcp\"\n"
                                      "    }\n"
                                      "  }\n"
                                      "}";

// ---------------------------------------------------------------- paths ---

TEST_F(SetupTest, PathsFollowHomeAndAppdata) {
    // With HOME and APPDATA set, every path helper agrees with the fixture's own paths.
    EXPECT_EQ(claude_code_config_path(), claude());
    EXPECT_EQ(codex_config_path(), codex());
    EXPECT_EQ(cursor_config_path(), cursor());
    EXPECT_EQ(cline_config_path(), cline());
    EXPECT_EQ(windsurf_config_path(), windsurf());
    EXPECT_EQ(hook_script_path(), script());

    ::unsetenv("APPDATA");
    // Only the Cline path depends on APPDATA, so losing it leaves the other paths unchanged.
    EXPECT_EQ(cline_config_path(), std::nullopt);
    EXPECT_EQ(claude_code_config_path(), claude());

    ::setenv("APPDATA", appdata.c_str(), 1);
    ::unsetenv("HOME");
    // Without HOME the reverse holds: Cline, which is based on APPDATA, still resolves, while
    // every HOME-based path, the hook script's included, becomes nullopt.
    EXPECT_EQ(cline_config_path(), cline());
    for (auto *path_fn : {&claude_code_config_path, &codex_config_path, &cursor_config_path,
                          &windsurf_config_path, &hook_script_path}) {
        EXPECT_EQ(path_fn(), std::nullopt);
    }

    ::setenv("HOME", "", 1);
    // An empty HOME is not treated as missing: the paths become relative and are resolved later
    // against the working directory.
    EXPECT_EQ(claude_code_config_path(), fs::path(".claude/settings.json"));
    EXPECT_EQ(hook_script_path(), fs::path(".tarnwick/hook.sh"));

    ::setenv("HOME", "/tmp/bad\xff", 1);
    // A HOME holding a byte that cannot occur in UTF-8 is refused outright, so the paths built
    // from it become nullopt too.
    EXPECT_EQ(home_directory(), std::nullopt);
    EXPECT_EQ(hook_script_path(), std::nullopt);
}

TEST(AgentTable, RowsInOrder) {
    // Five rows, with the two hook agents before the three MCP agents; every set-up and removal
    // report lists the agents in this order.
    ASSERT_EQ(std::size(agent_table), 5u);
    const std::string_view names[] = {"Claude Code", "Codex CLI", "Cursor", "Cline", "Windsurf"};
    const AgentKind kinds[] = {AgentKind::hook, AgentKind::hook, AgentKind::mcp, AgentKind::mcp,
                               AgentKind::mcp};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(agent_table[i].display_name, names[i]);
        EXPECT_EQ(agent_table[i].kind, kinds[i]);
    }
}

// ------------------------------------------------------ reading configs ---

TEST_F(SetupTest, ReadJsonOrEmpty) {
    // A case's unusable flag separates a file that cannot be used from one that is absent or
    // blank. Blank text reads as an empty object, while non-object JSON such as an array or a
    // number is returned as is, because its shape is checked later.
    struct Case {
        const char *name;
        std::string text;
        json expected;
        bool unusable;
    };
    const Case cases[] = {
        {"empty", "", json::object(), false},
        {"white space", " \t\r\n ", json::object(), false},
        {"object", " {\"a\": [1, 2]}\n", json{{"a", {1, 2}}}, false},
        {"array kept", "[]", json::array(), false},
        {"number kept", "42", json(42), false},
        {"trailing text", "{} x", json::object(), true},
        {"two documents", "{}{}", json::object(), true},
        {"invalid utf-8", "{\"a\": \"\xff\"}", json::object(), true},
        {"truncated", "{\"a\":", json::object(), true},
        {"byte order mark", "\xEF\xBB\xBF{}", json::object(), true},
        {"form feed is not JSON white space", "\f", json::object(), true},
        {"deepest accepted", nested(max_json_depth), json::parse(nested(max_json_depth)), false},
        {"one level too deep", nested(max_json_depth + 1), json::object(), true},
        {"brackets in strings do not count", "[\"" + std::string(500, '[') + "\"]",
         json::array({std::string(500, '[')}), false},
        {"far too deep", nested(200000), json::object(), true},
    };
    const fs::path file = root / "config.json";
    // One file path is rewritten for every case, so each read sees only that case's text.
    for (const Case &c : cases) {
        write_file(file, c.text);
        const JsonRead read = read_json_or_empty(file);
        EXPECT_EQ(read.unusable, c.unusable) << c.name;
        EXPECT_EQ(read.value, c.expected) << c.name;
    }

    // A missing file is usable and reads as an empty object, which lets set-up create a
    // configuration from nothing.
    const JsonRead missing = read_json_or_empty(root / "missing.json");
    EXPECT_FALSE(missing.unusable);
    EXPECT_EQ(missing.value, json::object());

    fs::create_directories(root / "dir.json");
    EXPECT_TRUE(read_json_or_empty(root / "dir.json").unusable);

    // Skipped when running as root, because root can read a file whatever its mode bits say and
    // the 0000 file would then be readable.
    if (::geteuid() != 0) {
        write_file(file, "{}", 0000);
        EXPECT_TRUE(read_json_or_empty(file).unusable);
    }
}

// ------------------------------------------------------ writing configs ---

TEST_F(SetupTest, WriteJsonAtomicText) {
    // Keys are inserted out of order on purpose: the expected text shows them sorted by bytes, "Z"
    // before "entry" before "z", with empty containers written as [] and {}.
    json entry = json::object();
    entry["matcher"] = "Bash";
    entry["hooks"] = json::array();
    json value = json::object();
    value["z"] = json::object();
    value["entry"] = entry;
    value["\xc3\xa9"] = "caf\xc3\xa9"; // sorts after ASCII keys by bytes
    value["Z"] = 1.5;

    // The two missing parent directories must be created by the write itself.
    const fs::path target = root / "new" / "deeper" / "hooks.json";
    ASSERT_TRUE(write_json_atomic(target, value));
    EXPECT_EQ(read_file(target), "{\n"
                                 "  \"Z\": 1.5,\n"
                                 "  \"entry\": {\n"
                                 "    \"hooks\": [],\n"
                                 "    \"matcher\": \"Bash\"\n"
                                 "  },\n"
                                 "  \"z\": {},\n"
                                 "  \"\xc3\xa9\": \"caf\xc3\xa9\"\n"
                                 "}");
    // The temporary file takes the target's name with its extension replaced by .tmp, beside the
    // target, and must be gone after a write that succeeds.
    EXPECT_FALSE(fs::exists(root / "new" / "deeper" / "hooks.tmp"));
    EXPECT_EQ(mode_of(target), 0644);
}

TEST_F(SetupTest, WriteJsonAtomicKeepsPermissionBits) {
    // An existing file's permission bits survive the rewrite, including 0444, so a read-only file
    // can still be replaced without gaining write permission.
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0666}, mode_t{0444}}) {
        const fs::path target = root / "settings.json";
        write_file(target, "{}", mode);
        ASSERT_TRUE(write_json_atomic(target, json{{"a", 1}}));
        EXPECT_EQ(mode_of(target), mode) << std::oct << mode;
        EXPECT_EQ(read_file(target), "{\n  \"a\": 1\n}");
        fs::remove(target);
    }
    ::umask(077);
    const fs::path fresh = root / "fresh.json";
    ASSERT_TRUE(write_json_atomic(fresh, json::object()));
    EXPECT_EQ(mode_of(fresh), 0600);
    EXPECT_EQ(read_file(fresh), "{}");
}

TEST_F(SetupTest, WriteJsonAtomicLeavesTempFileOnlyWhenRenameFails) {
    // The target is a non-empty directory: the temp file is written, the
    // rename fails, and the temp file stays where it was written.
    const fs::path target = root / "hooks.json";
    // Writing a file inside target turns it into a non-empty directory, so the rename over it must
    // fail.
    write_file(target / "inside", "x");
    const auto failed_rename = write_json_atomic(target, json::array());
    ASSERT_FALSE(failed_rename);
    // rfind(prefix, 0) == 0 is a prefix test, used here and below because the end of each message
    // is the system's error text.
    EXPECT_EQ(failed_rename.error().rfind("Failed to rename " + (root / "hooks.tmp").string() +
                                              " -> " + target.string() + ": ",
                                          0),
              0u)
        << failed_rename.error();
    EXPECT_EQ(read_file(root / "hooks.tmp"), "[]");

    // A stale temp file from that failure does not stop the next write.
    const fs::path sibling = root / "hooks.tmp";
    const fs::path other = root / "other.json";
    // The leftover temp file is moved to the name the next write will use, to show that a stale
    // temp file is overwritten and then renamed away.
    fs::rename(sibling, root / "other.tmp");
    ASSERT_TRUE(write_json_atomic(other, json{{"k", "v"}}));
    EXPECT_FALSE(fs::exists(root / "other.tmp"));
    EXPECT_EQ(read_file(other), "{\n  \"k\": \"v\"\n}");

    // A parent that is a file: nothing is created.
    write_file(root / "plain", "x");
    // The parent of the target is a regular file, so creating directories fails and the error
    // names that parent.
    const auto no_parent = write_json_atomic(root / "plain" / "a.json", json::object());
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error().rfind("Failed to create " + (root / "plain").string() + ": ", 0),
              0u)
        << no_parent.error();

    // The temp path is taken by a directory: the write fails, target intact.
    write_file(root / "busy.json", "{\"old\": true}");
    // A directory sits on the temp path, so the write cannot open its temp file; the old target
    // text must stay as it was.
    write_file(root / "busy.tmp" / "inside", "x");
    const auto busy = write_json_atomic(root / "busy.json", json::object());
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().rfind("Failed to write " + (root / "busy.tmp").string() + ": ", 0), 0u)
        << busy.error();
    EXPECT_EQ(read_file(root / "busy.json"), "{\"old\": true}");
}

TEST_F(SetupTest, WriteJsonAtomicRemovesTempFileWhenWriteFails) {
    const fs::path target = root / "mcp_config.json";
    write_file(target, "{\"old\": true}");
    json big = json::object();
    big["text"] = std::string(100000, 'x');
    std::fflush(stdout);
    // The write runs in a forked child so that the file size limit never applies to the test
    // process. stdout is flushed first so the child does not print it again.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A file size limit makes the write itself fail half way.
        std::signal(SIGXFSZ, SIG_IGN);
        // With 64 bytes allowed and about 100000 to write, the write fails after the first few
        // bytes.
        const rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const auto result = write_json_atomic(target, big);
        // The child cannot report through gtest, so its verdict is the exit status: 0 only when
        // the error names the temp file and the temp file has been removed.
        const bool ok =
            !result &&
            result.error().rfind("Failed to write " + (root / "mcp_config.tmp").string(), 0) == 0 &&
            !fs::exists(root / "mcp_config.tmp");
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(target), "{\"old\": true}");
}

// ---------------------------------------------------------- is_on_path ---

TEST_F(SetupTest, IsOnPath) {
    // jq is one of the fake tools the fixture installs, so it is found at first.
    EXPECT_TRUE(is_on_path("jq"));
    remove_tool("jq");
    EXPECT_FALSE(is_on_path("jq"));

    // sh answers "not found": the tool's --version is never tried.
    const fs::path calls = root / "calls";
    // The fake jq appends its arguments to calls, which shows whether it was ever run and with
    // what.
    install_tool("jq", "echo \"$@\" >> " + calls.string() + "; exit 0");
    // The sh link must go before a fake sh is written, because write_file would follow the link
    // and truncate the system's /bin/sh.
    fs::remove(bin / "sh");
    install_tool("sh", "exit 1");
    EXPECT_FALSE(is_on_path("jq"));
    EXPECT_FALSE(fs::exists(calls));

    // No sh at all: the tool's own --version decides.
    fs::remove(bin / "sh");
    // With no sh on PATH the fake jq itself is run, and the calls file shows it got only
    // --version.
    EXPECT_TRUE(is_on_path("jq"));
    EXPECT_EQ(read_file(calls), "--version\n");
    install_tool("jq", "exit 1");
    EXPECT_FALSE(is_on_path("jq"));
    remove_tool("jq");
    EXPECT_FALSE(is_on_path("jq"));
}

// ------------------------------------------------------- entry matching ---

TEST(HookEntries, FindAndRemoveTheProgramsHooks) {
    // The program's name is matched as a case-sensitive substring anywhere in the text, so
    // "Tarnwick" and "" do not count.
    EXPECT_TRUE(contains_program_name("/home/u/.tarnwick/hook.sh"));
    EXPECT_TRUE(contains_program_name("run tarnwick now"));
    EXPECT_FALSE(contains_program_name("Tarnwick"));
    EXPECT_FALSE(contains_program_name(""));

    // taken is how many hook objects remove_program_hooks takes out of a one-entry list. An entry
    // whose hooks array becomes empty is removed entirely, and non-object hooks or non-string
    // commands are kept.
    struct Case {
        const char *entry;
        const char *after; // null: the entry goes
        std::size_t taken;
    };
    const Case cases[] = {
        {R"({"hooks": [{"command": "/h/.tarnwick/hook.sh"}], "matcher": "Bash"})", nullptr, 1},
        {R"({"hooks": [{"command": "mine"}, {"command": "x tarnwick y"}], "matcher": "Bash"})",
         R"({"hooks": [{"command": "mine"}], "matcher": "Bash"})", 1},
        {R"({"hooks": [{"command": "tarnwick"}, {"command": "a"}, {"command": "tarnwick"},
                       {"command": "b"}], "x": 1})",
         R"({"hooks": [{"command": "a"}, {"command": "b"}], "x": 1})", 2},
        {R"({"hooks": [{"command": "tarnwick"}, 5, {"command": 7}]})",
         R"({"hooks": [5, {"command": 7}]})", 1},
        {R"({"hooks": [{"command": "mine"}]})", R"({"hooks": [{"command": "mine"}]})", 0},
        {R"({"hooks": []})", R"({"hooks": []})", 0},
        {R"({"hooks": [{"command": ["tarnwick"]}]})", R"({"hooks": [{"command": ["tarnwick"]}]})",
         0},
        {R"({"hooks": [{"command": 7}]})", R"({"hooks": [{"command": 7}]})", 0},
        {R"({"hooks": {"command": "tarnwick"}})", R"({"hooks": {"command": "tarnwick"}})", 0},
        {R"({"hooks": ["tarnwick"]})", R"({"hooks": ["tarnwick"]})", 0},
        {R"({"command": "tarnwick"})", R"({"command": "tarnwick"})", 0},
        {R"("tarnwick")", R"("tarnwick")", 0},
        {R"(null)", R"(null)", 0},
    };
    json::array_t entries;
    json::array_t expected;
    std::size_t taken = 0;
    // Each case is checked alone and then gathered into one list, so the combined run below checks
    // both the total count and the order of the survivors.
    for (const Case &c : cases) {
        const json entry = json::parse(c.entry);
        EXPECT_EQ(holds_program_hook(entry), c.taken > 0) << c.entry;
        json::array_t alone = {entry};
        EXPECT_EQ(remove_program_hooks(alone), c.taken) << c.entry;
        // A null after means the entry itself is removed, leaving an empty list.
        EXPECT_EQ(json(alone), c.after ? json::array({json::parse(c.after)}) : json::array())
            << c.entry;
        entries.push_back(entry);
        if (c.after) {
            expected.push_back(json::parse(c.after));
        }
        taken += c.taken;
    }
    // Together: the survivors keep their order.
    EXPECT_EQ(remove_program_hooks(entries), taken);
    EXPECT_EQ(json(entries), json(expected));
}

// ------------------------------------------------------------- set-up ---

TEST_F(SetupTest, NoAgentInstalled) {
    // With no agent installed, set-up still succeeds and writes the hook script with mode 0755. No
    // config file is created, and no restart hint follows the summary.
    const SetupRun run = setup();
    EXPECT_TRUE(run.result);
    std::string expected = hook_prefix();
    for (const char *name : {"Claude Code", "Codex CLI", "Cursor", "Cline", "Windsurf"}) {
        expected += agent_line(name, "not installed");
    }
    expected += summary(0, 0, 5);
    EXPECT_EQ(run.output.out, expected);
    EXPECT_EQ(run.output.err, "");
    EXPECT_EQ(read_file(script()), hook_script_text);
    EXPECT_EQ(mode_of(script()), 0755);
    EXPECT_FALSE(fs::exists(claude()));
}

TEST_F(SetupTest, ConfiguresAllThenFindsThemConfigured) {
    // Every agent directory exists, so the first run configures all five and adds the restart
    // hint.
    install_all_agents();
    const SetupRun first = setup();
    EXPECT_TRUE(first.result);
    std::string expected = hook_prefix();
    for (const char *name : {"Claude Code", "Codex CLI", "Cursor", "Cline", "Windsurf"}) {
        expected += agent_line(name, "configured \u2713");
    }
    expected += summary(5, 0, 0) + restart_hint;
    EXPECT_EQ(first.output.out, expected);
    EXPECT_EQ(first.output.err, "");

    EXPECT_EQ(read_file(claude()), claude_fresh_text());
    std::string codex_text = claude_fresh_text();
    // Codex gets the same entry as Claude Code, except that the timeout is 30 rather than 1000.
    codex_text.replace(codex_text.find("1000"), 4, "30");
    EXPECT_EQ(read_file(codex()), codex_text);
    for (const fs::path &path : {cursor(), cline(), windsurf()}) {
        EXPECT_EQ(read_file(path), cursor_fresh_text) << path;
    }
    for (const fs::path &path : {claude(), codex(), cursor(), cline(), windsurf()}) {
        EXPECT_FALSE(fs::exists(fs::path(path).replace_extension("tmp"))) << path;
    }

    // Second run: nothing is rewritten, the script is written again.
    std::vector<FileStamp> before;
    for (const fs::path &path : {claude(), codex(), cursor(), cline(), windsurf()}) {
        before.push_back(stamp(path));
    }
    // The script is deleted first to show that each run writes it again, even when every agent is
    // already configured.
    fs::remove(script());
    const SetupRun second = setup();
    EXPECT_TRUE(second.result);
    expected = hook_prefix();
    for (const char *name : {"Claude Code", "Codex CLI", "Cursor", "Cline", "Windsurf"}) {
        expected += agent_line(name, "already configured");
    }
    // The second run reports "already configured" on each line and counts them in "already set".
    // With nothing newly configured, no restart hint is printed.
    expected += summary(0, 5, 0);
    EXPECT_EQ(second.output.out, expected);
    std::size_t i = 0;
    for (const fs::path &path : {claude(), codex(), cursor(), cline(), windsurf()}) {
        EXPECT_EQ(stamp(path), before[i++]) << path;
    }
    EXPECT_EQ(read_file(script()), hook_script_text);
}

TEST_F(SetupTest, KeepsOtherMembersAndEntries) {
    // The existing file has unsorted keys at several depths, an unrelated entry, a bare 5 in
    // PreToolUse and mode 0600. All of it is kept and sorted, and the new Bash entry is added
    // last.
    write_file(claude(), R"({"zeta": {"b": 2, "a": [3, {"y": 1, "x": 0}]},
        "hooks": {"PostToolUse": [], "PreToolUse": [{"matcher": "Edit", "hooks": [{"type": "command", "command": "lint"}]}, 5]},
        "alpha": "text"})",
               0600);
    const SetupRun run = setup();
    EXPECT_TRUE(run.result);
    EXPECT_EQ(read_file(claude()), "{\n"
                                   "  \"alpha\": \"text\",\n"
                                   "  \"hooks\": {\n"
                                   "    \"PostToolUse\": [],\n"
                                   "    \"PreToolUse\": [\n"
                                   "      {\n"
                                   "        \"hooks\": [\n"
                                   "          {\n"
                                   "            \"command\": \"lint\",\n"
                                   "            \"type\": \"command\"\n"
                                   "          }\n"
                                   "        ],\n"
                                   "        \"matcher\": \"Edit\"\n"
                                   "      },\n"
                                   "      5,\n"
                                   "      {\n"
                                   "        \"hooks\": [\n"
                                   "          {\n"
                                   "            \"command\": \"" +
                                       script().string() +
                                       "\",\n"
                                       "            \"timeout\": 1000,\n"
                                       "            \"type\": \"command\"\n"
                                       "          }\n"
                                       "        ],\n"
                                       "        \"matcher\": \"Bash\"\n"
                                       "      }\n"
                                       "    ]\n"
                                       "  },\n"
                                       "  \"zeta\": {\n"
                                       "    \"a\": [\n"
                                       "      3,\n"
                                       "      {\n"
                                       "        \"x\": 0,\n"
                                       "        \"y\": 1\n"
                                       "      }\n"
                                       "    ],\n"
                                       "    \"b\": 2\n"
                                       "  }\n"
                                       "}");
    // The rewrite keeps the file's 0600 mode.
    EXPECT_EQ(mode_of(claude()), 0600);

    // Another MCP server and an unrelated member stay as they are. The comparison is made on
    // parsed JSON, so only the content is checked, not the layout.
    write_file(cursor(), R"({"mcpServers": {"other": {"command": "x"}}, "theme": 1})");
    ASSERT_TRUE(setup().result);
    EXPECT_EQ(json::parse(read_file(cursor())),
              json::parse(R"({"mcpServers": {"other": {"command": "x"},
                              "tarnwick": {"command": "tarnwick-mcp"}}, "theme": 1})"));
}

TEST_F(SetupTest, ExistingRegistrationCountsAsConfigured) {
    // Any hook command naming the program, and any tarnwick key under mcpServers whatever its
    // value (null, a number, another command), counts as already configured.
    const std::pair<fs::path, std::string> files[] = {
        {claude(), R"({"hooks": {"PreToolUse": [{"hooks": [{"command": "echo tarnwick"}]}]}})"},
        {codex(), R"({"hooks": {"PreToolUse": [7, {"hooks": [{"command": "/opt/tarnwick"}]}]}})"},
        {cursor(), R"({"mcpServers": {"tarnwick": null}})"},
        {cline(), R"({"mcpServers": {"tarnwick": {"command": "elsewhere"}}})"},
        {windsurf(), R"({"mcpServers": {"tarnwick": 3}})"},
    };
    std::vector<FileStamp> before;
    for (const auto &[path, text] : files) {
        write_file(path, text);
        before.push_back(stamp(path));
    }
    const SetupRun run = setup();
    EXPECT_TRUE(run.result);
    // All five count as already set, and the stamps show that none of the files was touched.
    EXPECT_NE(run.output.out.find(summary(0, 5, 0)), std::string::npos) << run.output.out;
    for (std::size_t i = 0; i < std::size(files); ++i) {
        EXPECT_EQ(stamp(files[i].first), before[i]) << files[i].first;
    }
}

TEST_F(SetupTest, ShapeErrorsLeaveFilesUntouched) {
    // A case with an empty error has text that cannot be read as JSON at all. Only the start of
    // its message and the file's path are checked, because the rest is the parser's wording.
    struct Case {
        fs::path path;
        const char *name;
        std::string text;
        std::string error; // empty: the file is unusable
    };
    const Case cases[] = {
        {claude(), "Claude Code", "[]", "Config is not a JSON object"},
        {claude(), "Claude Code", R"({"hooks": []})", "hooks is not a JSON object"},
        {codex(), "Codex CLI", R"({"hooks": {"PreToolUse": {}}})",
         "PreToolUse is not a JSON array"},
        {codex(), "Codex CLI", "\"text\"", "Config is not a JSON object"},
        {cursor(), "Cursor", R"({"mcpServers": 5})", "mcpServers is not a JSON object"},
        {cursor(), "Cursor", "[{\"mcpServers\": {}}]", "Config is not a JSON object"},
        {cursor(), "Cursor", "{\"mcpServers\": {", ""},
        {windsurf(), "Windsurf", "{\"a\": \"\xc3\"}", ""},
        {cline(), "Cline", nested(100000), ""},
    };
    // Only the case's own agent directory exists, so the other four read as not installed and the
    // summary is (0, 0, 4): the failing agent is counted in none of the three totals.
    for (const Case &c : cases) {
        const fs::path &path = c.path;
        write_file(path, c.text);
        const FileStamp before = stamp(path);
        const SetupRun run = setup();
        ASSERT_FALSE(run.result) << c.text;
        EXPECT_EQ(run.result.error(), "1 agent(s) failed to configure");
        const std::string prefix = "  " + std::string(c.name) + " \u2014 error: ";
        if (c.error.empty()) {
            // Error lines go to standard error, and the standard output must not contain them.
            EXPECT_EQ(run.output.err.rfind(prefix, 0), 0u) << run.output.err;
            EXPECT_NE(run.output.err.find(path.string()), std::string::npos) << run.output.err;
        } else {
            EXPECT_EQ(run.output.err, prefix + c.error + "\n");
        }
        EXPECT_EQ(run.output.out.find(" error"), std::string::npos) << run.output.out;
        EXPECT_NE(run.output.out.find(summary(0, 0, 4)), std::string::npos) << run.output.out;
        EXPECT_EQ(run.output.out.find("Restart"), std::string::npos);
        // A shape or parse error leaves the file byte for byte and stat for stat as it was, with
        // no temp file beside it.
        EXPECT_EQ(stamp(path), before) << c.text;
        EXPECT_FALSE(fs::exists(fs::path(path).replace_extension("tmp")));
        // The agent's directory is removed so the next case starts with no agent installed.
        fs::remove_all(path.parent_path());
    }
}

TEST_F(SetupTest, WriteFailureIsContainedInItsAgent) {
    install_all_agents();
    // A non-empty directory on the Codex temp path makes only Codex's write fail.
    fs::create_directories(home / ".codex" / "hooks.tmp" / "busy");
    const SetupRun run = setup();
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "1 agent(s) failed to configure");
    EXPECT_EQ(run.output.err.rfind("  Codex CLI \u2014 error: Failed to write " +
                                       (home / ".codex" / "hooks.tmp").string() + ": ",
                                   0),
              0u)
        << run.output.err;
    // The other four are still configured and the restart hint still prints, so one agent's
    // failure is kept to that agent.
    EXPECT_NE(run.output.out.find(summary(4, 0, 0) + restart_hint), std::string::npos);
    EXPECT_FALSE(fs::exists(codex()));
}

TEST_F(SetupTest, MissingToolsGiveWarnings) {
    // With every tool missing the run still succeeds. Warnings for tarnwick and jq come before the
    // script line; the hook agents are still configured, while the MCP agents are skipped and
    // counted as not installed.
    remove_tool("tarnwick");
    remove_tool("tarnwick-mcp");
    remove_tool("jq");
    install_all_agents();
    const SetupRun run = setup();
    EXPECT_TRUE(run.result);
    const std::string expected = setup_banner + "  Warning: 'tarnwick' not found on PATH\n" +
                                 "  Install it first: brew install mirelund/tap/tarnwick\n\n" +
                                 "  Warning: 'jq' not found on PATH (needed for hook script)\n" +
                                 "  Install it: brew install jq  /  apt install jq\n\n" +
                                 "  Hook script: " + script().string() + "\n\n" +
                                 agent_line("Claude Code", "configured \u2713") +
                                 agent_line("Codex CLI", "configured \u2713") +
                                 agent_line("Cursor", "skipped (tarnwick-mcp not on PATH)") +
                                 agent_line("Cline", "skipped (tarnwick-mcp not on PATH)") +
                                 agent_line("Windsurf", "skipped (tarnwick-mcp not on PATH)") +
                                 summary(2, 0, 3) + restart_hint;
    EXPECT_EQ(run.output.out, expected);
    EXPECT_FALSE(fs::exists(cursor()));
}

TEST_F(SetupTest, AppdataUnsetSkipsCline) {
    ::unsetenv("APPDATA");
    install_all_agents();
    const SetupRun run = setup();
    EXPECT_TRUE(run.result);
    EXPECT_NE(run.output.out.find(agent_line("Cursor", "configured \u2713") +
                                  agent_line("Cline", "skipped (cannot determine path)") +
                                  agent_line("Windsurf", "configured \u2713") + summary(4, 0, 1)),
              std::string::npos)
        << run.output.out;
}

TEST_F(SetupTest, HomeUnsetStopsBeforeAgents) {
    ::unsetenv("HOME");
    remove_tool("jq");
    const SetupRun run = setup();
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), "Error creating hook script: Cannot determine home directory");
    EXPECT_EQ(run.output.out, setup_banner +
                                  "  Warning: 'jq' not found on PATH (needed for hook script)\n"
                                  "  Install it: brew install jq  /  apt install jq\n\n");
    EXPECT_EQ(run.output.err, "");
}

TEST_F(SetupTest, HookScriptFailureStopsBeforeAgents) {
    install_all_agents();
    // A regular file where the script's directory should be makes directory creation fail. Only
    // the banner is printed, and no agent is configured.
    write_file(home / ".tarnwick", "a file, not a directory");
    SetupRun run = setup();
    ASSERT_FALSE(run.result);
    EXPECT_EQ(
        run.result.error().rfind("Error creating hook script: Failed to create directory: ", 0), 0u)
        << run.result.error();
    EXPECT_EQ(run.output.out, setup_banner);
    EXPECT_FALSE(fs::exists(claude()));

    fs::remove(home / ".tarnwick");
    // This time the script path itself is a non-empty directory, so the directory step passes and
    // writing the script fails.
    fs::create_directories(script() / "busy");
    run = setup();
    ASSERT_FALSE(run.result);
    EXPECT_EQ(
        run.result.error().rfind("Error creating hook script: Failed to write hook script: ", 0),
        0u)
        << run.result.error();
}

// Whatever stood there, an earlier release's script included, is replaced
// by the whole current one, executable.
TEST_F(SetupTest, ScriptIsRewrittenWithItsMode) {
    // The script of the release that captured tarnwick's standard error too.
    std::string older(hook_script_text);
    // The assertion guards the replacement: without the call text the older script would equal the
    // current one, and the loop would prove nothing.
    const std::string call = "-- \"$COMMAND\")";
    ASSERT_NE(older.find(call), std::string::npos);
    older.replace(older.find(call), call.size(), "-- \"$COMMAND\" 2>&1)");
    // The second text is longer than the script and has mode 0600, so a leftover tail or the wrong
    // mode would show.
    const std::pair<std::string, mode_t> earlier[] = {
        {older, 0755},
        {"old text that is longer than the script " + std::string(600, '#'), 0600},
    };
    for (const auto &[text, mode] : earlier) {
        write_file(script(), text, mode);
        ASSERT_TRUE(setup().result);
        EXPECT_EQ(read_file(script()), hook_script_text);
        EXPECT_EQ(mode_of(script()), 0755);
    }
}

TEST_F(SetupTest, EmptyHomeIsRelativeToWorkingDirectory) {
    // Only .claude is created under the working directory, so Claude Code is the only agent found
    // there.
    const fs::path cwd = root / "cwd";
    fs::create_directories(cwd / ".claude");
    fs::current_path(cwd);
    ::setenv("HOME", "", 1);
    const SetupRun run = setup();
    EXPECT_TRUE(run.result);
    // The script line and the command stored in the settings both use the relative path, resolved
    // against the working directory that TearDown later restores.
    EXPECT_EQ(run.output.out.rfind(setup_banner + "  Hook script: .tarnwick/hook.sh\n\n" +
                                       agent_line("Claude Code", "configured \u2713"),
                                   0),
              0u)
        << run.output.out;
    EXPECT_EQ(read_file(cwd / ".tarnwick" / "hook.sh"), hook_script_text);
    EXPECT_EQ(
        json::parse(read_file(cwd / ".claude" /
                              "settings.json"))["hooks"]["PreToolUse"][0]["hooks"][0]["command"],
        ".tarnwick/hook.sh");
}

// -------------------------------------------------------------- removal ---

TEST_F(SetupTest, UninstallWithNothingConfigured) {
    // With no files at all, removal prints only the banner and the closing line, with no agent
    // lines.
    EXPECT_EQ(uninstall().out, uninstall_banner + "\nDone.\n");

    // Each file exists but holds no registration: Claude's hooks is an object rather than an
    // array, Cline has another server, and Windsurf and Cursor cannot be parsed. Each gets "was
    // not configured" and stays untouched, and Codex, having no file, gets no line.
    write_file(claude(), R"({"hooks": {"PreToolUse": [{"hooks": {"command": "tarnwick"}}]}})");
    write_file(cline(), R"({"mcpServers": {"other": {}}, "b": 1, "a": 2})");
    write_file(windsurf(), "{not json");
    write_file(cursor(), nested(300000));
    std::vector<FileStamp> before;
    for (const fs::path &path : {claude(), cursor(), cline(), windsurf()}) {
        before.push_back(stamp(path));
    }
    EXPECT_EQ(uninstall().out, uninstall_banner + agent_line("Claude Code", "was not configured") +
                                   agent_line("Cursor", "was not configured") +
                                   agent_line("Cline", "was not configured") +
                                   agent_line("Windsurf", "was not configured") + "\nDone.\n");
    std::size_t i = 0;
    for (const fs::path &path : {claude(), cursor(), cline(), windsurf()}) {
        EXPECT_EQ(stamp(path), before[i++]) << path;
    }
}

TEST_F(SetupTest, UninstallAfterSetup) {
    install_all_agents();
    // A user entry is placed in Codex before set-up, so removal must leave it intact while taking
    // out the program's own entry.
    write_file(
        codex(),
        R"({"hooks": {"PreToolUse": [{"matcher": "Edit", "hooks": [{"command": "lint"}]}]}})");
    ASSERT_TRUE(setup().result);
    const Output out = uninstall();
    std::string expected = uninstall_banner;
    for (const char *name : {"Claude Code", "Codex CLI", "Cursor", "Cline", "Windsurf"}) {
        expected += agent_line(name, "removed");
    }
    // The script set-up wrote is removed and reported after the agent lines.
    expected += "\n  Removed hook script: " + script().string() + "\n\nDone.\n";
    EXPECT_EQ(out.out, expected);
    EXPECT_EQ(out.err, "");
    EXPECT_FALSE(fs::exists(script()));
    // Claude's emptied entry is removed but an empty PreToolUse array is kept; the MCP files keep
    // an empty mcpServers object.
    EXPECT_EQ(read_file(claude()), "{\n  \"hooks\": {\n    \"PreToolUse\": []\n  }\n}");
    EXPECT_EQ(
        json::parse(read_file(codex())),
        json::parse(
            R"({"hooks": {"PreToolUse": [{"matcher": "Edit", "hooks": [{"command": "lint"}]}]}})"));
    for (const fs::path &path : {cursor(), cline(), windsurf()}) {
        EXPECT_EQ(read_file(path), "{\n  \"mcpServers\": {}\n}") << path;
    }
}

// Only the program's hook objects go: the user's own hooks in the same entry
// stay, with the entry's other members, and an untouched file is not rewritten.
TEST_F(SetupTest, UninstallKeepsTheUsersHooks) {
    // Builds a Bash entry around the given hook objects, which the cases combine with the
    // program's hook and the user's own.
    const auto entry = [](const std::string &hooks) {
        return R"({"matcher": "Bash", "hooks": [)" + hooks + "]}";
    };
    const std::string mine = R"({"type": "command", "command": "/usr/local/bin/my-audit-log"})";
    const std::string lint = R"({"matcher": "Edit", "hooks": [{"command": "lint"}]})";
    struct Case {
        const char *name;
        std::string entries;              // PreToolUse before removal
        std::optional<std::string> after; // absent: nothing removed
    };
    // Both hook agents run through the same cases, each with the timeout its set-up writes.
    for (const auto &[path, name, timeout] :
         {std::tuple{claude(), "Claude Code", 1000}, std::tuple{codex(), "Codex CLI", 30}}) {
        const std::string ours = R"({"type": "command", "command": ")" + script().string() +
                                 R"(", "timeout": )" + std::to_string(timeout) + "}";
        const Case cases[] = {
            {"ours and the user's in one entry", entry(ours + ", " + mine), entry(mine)},
            {"ours alone", lint + ", " + entry(ours) + ", " + entry(mine),
             lint + ", " + entry(mine)},
            {"two of ours and one of the user's", entry(ours + ", " + mine + ", " + ours),
             entry(mine)},
            {"none of ours", entry(mine) + ", " + lint, std::nullopt},
            {"other shapes stay",
             R"({"hooks": [{"command": "mine"}, {"command": "/x/.tarnwick/hook.sh"}]},
                {"hooks": [{"command": 12}]}, {"hooks": {"command": "tarnwick"}},
                {"hooks": [{"command": "tarnwick --json"}]}, 5)",
             R"({"hooks": [{"command": "mine"}]}, {"hooks": [{"command": 12}]},
                {"hooks": {"command": "tarnwick"}}, 5)"},
        };
        // Wrapping every case with an Other member and a top-level keep member shows that members
        // outside PreToolUse survive the rewrite.
        const auto config = [](const std::string &entries) {
            return R"({"hooks": {"PreToolUse": [)" + entries + R"(], "Other": 1}, "keep": true})";
        };
        for (const Case &c : cases) {
            // Mode 0600 is set so the check below can see that a rewrite keeps the mode.
            write_file(path, config(c.entries), 0600);
            const FileStamp before = stamp(path);
            const Output out = uninstall();
            EXPECT_EQ(out.out, uninstall_banner +
                                   agent_line(name, c.after ? "removed" : "was not configured") +
                                   "\nDone.\n")
                << name << ", " << c.name;
            // When something is removed the content is compared; when nothing is, the stamp must
            // match, proving that the file was not rewritten at all.
            if (c.after) {
                EXPECT_EQ(json::parse(read_file(path)), json::parse(config(*c.after)))
                    << name << ", " << c.name;
                EXPECT_EQ(mode_of(path), 0600) << name << ", " << c.name;
            } else {
                EXPECT_EQ(stamp(path), before) << name << ", " << c.name;
            }
        }
        // The file is deleted so that the Codex pass reports on Codex alone.
        fs::remove(path);
    }
}

TEST_F(SetupTest, UninstallReportsWriteFailureAndGoesOn) {
    // Both files carry the registration, but a directory blocks Cursor's temp path, so only
    // Cursor's write fails.
    write_file(cursor(), R"({"mcpServers": {"tarnwick": {}}})");
    write_file(windsurf(), R"({"mcpServers": {"tarnwick": {}}})");
    fs::create_directories(home / ".cursor" / "mcp.tmp" / "busy");
    const Output out = uninstall();
    const std::string failure =
        "  Cursor \u2014 error: Failed to write " + (home / ".cursor" / "mcp.tmp").string() + ": ";
    // Unlike set-up, removal prints its error line on standard output, and then continues with
    // Windsurf.
    EXPECT_EQ(out.out.rfind(uninstall_banner + failure, 0), 0u) << out.out;
    EXPECT_NE(out.out.find(agent_line("Windsurf", "removed") + "\nDone.\n"), std::string::npos)
        << out.out;
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(read_file(cursor()), R"({"mcpServers": {"tarnwick": {}}})");
}

TEST_F(SetupTest, UninstallWithoutHome) {
    // The files are written while HOME is still set, using the fixture's paths; after unsetting
    // it, only Cline, whose path comes from APPDATA, can be found, so the HOME-based script and
    // Claude config stay.
    write_file(claude(), R"({"hooks": {"PreToolUse": [{"hooks": [{"command": "tarnwick"}]}]}})");
    write_file(cline(), R"({"mcpServers": {"tarnwick": {}}})");
    write_file(script(), hook_script_text);
    ::unsetenv("HOME");
    EXPECT_EQ(uninstall().out, uninstall_banner + agent_line("Cline", "removed") + "\nDone.\n");
    EXPECT_TRUE(fs::exists(script()));
    EXPECT_NE(read_file(claude()).find("tarnwick"), std::string::npos);
}

// ------------------------------------------------ linked configurations ---

// Every file under dir named *.tmp.
std::vector<fs::path> temp_files_under(const fs::path &dir) {
    // The search is recursive over the whole tree, so a temp file left beside a link target
    // anywhere under the root is found too.
    std::vector<fs::path> found;
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
        if (entry.path().extension() == ".tmp") {
            found.push_back(entry.path());
        }
    }
    return found;
}

// read_symlink returns the stored link text without resolving it. The error_code overload keeps a
// non-link from throwing, so that case fails as an expectation instead.
void expect_link(const fs::path &link, const fs::path &target) {
    EXPECT_TRUE(fs::is_symlink(link)) << link;
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink(link, ec), target) << link;
}

// A dotfiles checkout: the agents' files are links into another directory.
TEST_F(SetupTest, LinkedConfigurationsStayLinks) {
    // The relative link text is read from the link's own directory: from home/.claude, ../../
    // reaches the root, where the dotfiles tree lives.
    const fs::path claude_target = root / "dotfiles" / "claude" / "settings.json";
    const fs::path claude_link = "../../dotfiles/claude/settings.json";
    const fs::path cursor_target = root / "elsewhere" / "cursor-mcp.json";
    write_file(claude_target,
               R"({"model": "opus", "hooks": {"PreToolUse": [{"matcher": "Edit",
                   "hooks": [{"type": "command", "command": "lint"}]}], "Stop": []}})",
               0600);
    write_file(cursor_target, R"({"mcpServers": {"other": {"command": "x"}}, "theme": 1})", 0600);
    fs::create_directories(claude().parent_path());
    fs::create_directories(cursor().parent_path());
    fs::create_symlink(claude_link, claude());
    fs::create_symlink(cursor_target, cursor());

    // Only the two linked agents exist, so two are configured and three are not installed.
    const SetupRun run = setup();
    EXPECT_TRUE(run.result) << run.output.err;
    EXPECT_EQ(run.output.out,
              hook_prefix() + agent_line("Claude Code", "configured \u2713") +
                  agent_line("Codex CLI", "not installed") +
                  agent_line("Cursor", "configured \u2713") + agent_line("Cline", "not installed") +
                  agent_line("Windsurf", "not installed") + summary(2, 0, 3) + restart_hint);
    // The links stay links. The new content and the 0600 modes land in the target files, and no
    // temp file remains anywhere under the root.
    expect_link(claude(), claude_link);
    expect_link(cursor(), cursor_target);
    json claude_expected = json::parse(read_file(claude_target));
    EXPECT_EQ(claude_expected["model"], "opus");
    EXPECT_EQ(claude_expected["hooks"]["Stop"], json::array());
    ASSERT_EQ(claude_expected["hooks"]["PreToolUse"].size(), 2u);
    EXPECT_EQ(claude_expected["hooks"]["PreToolUse"][0]["matcher"], "Edit");
    EXPECT_EQ(claude_expected["hooks"]["PreToolUse"][1]["hooks"][0]["command"], script().string());
    EXPECT_EQ(json::parse(read_file(cursor_target)),
              json::parse(R"({"mcpServers": {"other": {"command": "x"},
                              "tarnwick": {"command": "tarnwick-mcp"}}, "theme": 1})"));
    EXPECT_EQ(mode_of(claude_target), 0600);
    EXPECT_EQ(mode_of(cursor_target), 0600);
    EXPECT_EQ(temp_files_under(root), std::vector<fs::path>{});

    // A second run finds the entries through the links.
    EXPECT_NE(setup().output.out.find(summary(0, 2, 3)), std::string::npos);

    // Removal also goes through the links, returning both targets to their original content while
    // the links and the modes stay.
    const Output removed = uninstall();
    EXPECT_EQ(removed.out, uninstall_banner + agent_line("Claude Code", "removed") +
                               agent_line("Cursor", "removed") +
                               "\n  Removed hook script: " + script().string() + "\n\nDone.\n");
    expect_link(claude(), claude_link);
    expect_link(cursor(), cursor_target);
    EXPECT_EQ(json::parse(read_file(claude_target)),
              json::parse(R"({"model": "opus", "hooks": {"PreToolUse": [{"matcher": "Edit",
                   "hooks": [{"type": "command", "command": "lint"}]}], "Stop": []}})"));
    EXPECT_EQ(json::parse(read_file(cursor_target)),
              json::parse(R"({"mcpServers": {"other": {"command": "x"}}, "theme": 1})"));
    EXPECT_EQ(mode_of(claude_target), 0600);
    EXPECT_EQ(mode_of(cursor_target), 0600);
    EXPECT_EQ(temp_files_under(root), std::vector<fs::path>{});
}

TEST_F(SetupTest, LinkChainsAndDanglingLinks) {
    // Each relative link resolves against its own directory.
    const fs::path store = home / "store" / "codex.json";
    write_file(store, R"({"keep": 1})", 0640);
    fs::create_directories(home / ".codex" / "links");
    fs::create_symlink("links/a.json", codex());
    fs::create_symlink("../../store/codex.json", home / ".codex" / "links" / "a.json");
    // A dangling link names a file to be created, in a directory to be made.
    const fs::path future = root / "not-yet" / "deeper" / "windsurf.json";
    fs::create_directories(windsurf().parent_path());
    // The target of this link and its directories do not exist yet, so set-up must create them and
    // write a fresh file there with mode 0644.
    fs::create_symlink(future, windsurf());

    const SetupRun run = setup();
    EXPECT_TRUE(run.result) << run.output.err;
    EXPECT_NE(run.output.out.find(summary(2, 0, 3)), std::string::npos) << run.output.out;
    expect_link(codex(), "links/a.json");
    expect_link(home / ".codex" / "links" / "a.json", "../../store/codex.json");
    expect_link(windsurf(), future);
    const json codex_config = json::parse(read_file(store));
    EXPECT_EQ(codex_config["keep"], 1);
    EXPECT_EQ(codex_config["hooks"]["PreToolUse"][0]["hooks"][0]["timeout"], 30);
    EXPECT_EQ(mode_of(store), 0640);
    // The file created through the dangling link gets the usual fresh MCP text.
    EXPECT_EQ(read_file(future), cursor_fresh_text);
    EXPECT_EQ(mode_of(future), 0644);
    EXPECT_EQ(temp_files_under(root), std::vector<fs::path>{});

    EXPECT_EQ(uninstall().out.find("error"), std::string::npos);
    expect_link(codex(), "links/a.json");
    expect_link(windsurf(), future);
    EXPECT_EQ(json::parse(read_file(store)),
              json::parse(R"({"keep": 1, "hooks": {"PreToolUse": []}})"));
    EXPECT_EQ(read_file(future), "{\n  \"mcpServers\": {}\n}");

    // Dangling again: a missing file, passed over without a line.
    fs::remove(future);
    fs::remove(store);
    EXPECT_EQ(uninstall().out, uninstall_banner + "\nDone.\n");
    expect_link(windsurf(), future);
    EXPECT_FALSE(fs::exists(future));
}

TEST_F(SetupTest, LinkLoopsAreUnusable) {
    fs::create_directories(claude().parent_path());
    // Claude's path and loop.json point at each other, and Cursor's link points at itself, so
    // neither can be resolved.
    fs::create_symlink("loop.json", claude());
    fs::create_symlink("settings.json", home / ".claude" / "loop.json");
    fs::create_directories(cursor().parent_path());
    fs::create_symlink(cursor(), cursor()); // points at itself

    const SetupRun run = setup();
    ASSERT_FALSE(run.result);
    // Both loops fail as errors. The error for Claude names the config path, and the hook script
    // written before the agents still exists for removal to delete.
    EXPECT_EQ(run.result.error(), "2 agent(s) failed to configure");
    EXPECT_EQ(run.output.err.rfind("  Claude Code \u2014 error: ", 0), 0u) << run.output.err;
    EXPECT_NE(run.output.err.find(claude().string()), std::string::npos) << run.output.err;
    EXPECT_NE(run.output.err.find("  Cursor \u2014 error: "), std::string::npos) << run.output.err;
    // Removal reports loops as "was not configured" and leaves every link as it was.
    EXPECT_EQ(uninstall().out, uninstall_banner + agent_line("Claude Code", "was not configured") +
                                   agent_line("Cursor", "was not configured") +
                                   "\n  Removed hook script: " + script().string() + "\n\nDone.\n");
    expect_link(claude(), "loop.json");
    expect_link(home / ".claude" / "loop.json", "settings.json");
    expect_link(cursor(), cursor());
    EXPECT_EQ(temp_files_under(root), std::vector<fs::path>{});
}

TEST_F(SetupTest, ResolveConfigLinkHopLimit) {
    // links/l1 -> ../file.json, links/lN -> lN-1
    const auto link = [](std::size_t n) {
        std::string name = "l";
        name += std::to_string(n);
        return fs::path(name);
    };
    write_file(root / "file.json", "{}");
    fs::create_directories(root / "links");
    fs::create_symlink("../file.json", root / "links" / link(1));
    for (std::size_t i = 2; i <= max_link_hops + 1; ++i) {
        fs::create_symlink(link(i - 1), root / "links" / link(i));
    }
    // Starting from l(max_link_hops) the chain is exactly at the limit and must resolve to the
    // real file; one more link must be refused.
    const fs::path last_allowed = root / "links" / link(max_link_hops);
    const auto resolved = resolve_config_link(last_allowed);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(fs::canonical(*resolved), fs::canonical(root / "file.json"));
    EXPECT_EQ(read_json_or_empty(last_allowed).unusable, false);

    const fs::path one_more = root / "links" / link(max_link_hops + 1);
    const auto refused = resolve_config_link(one_more);
    ASSERT_FALSE(refused);
    // The refusal uses the system's wording for a link loop, so an over-long chain is reported the
    // same way as a real loop.
    EXPECT_EQ(refused.error(),
              "Cannot resolve " + one_more.string() + ": Too many levels of symbolic links");
    EXPECT_TRUE(read_json_or_empty(one_more).unusable);
    // Both reading and writing refuse the over-long chain, and the real file keeps "{}".
    EXPECT_FALSE(write_json_atomic(one_more, json::object()));
    EXPECT_EQ(read_file(root / "file.json"), "{}");

    // Plain files and missing ones come back as they are.
    EXPECT_EQ(resolve_config_link(root / "file.json"), root / "file.json");
    EXPECT_EQ(resolve_config_link(root / "missing.json"), root / "missing.json");
}

TEST_F(SetupTest, WriteJsonAtomicThroughLinkUsesTheTargetDirectory) {
    // Beside the link the temp path is taken; beside the target it is free.
    const fs::path target = root / "real" / "hooks.json";
    write_file(target, R"({"old": true})", 0600);
    // The temp path beside the link is blocked by a directory. The write still succeeds, which
    // shows that the temp file is made beside the resolved target.
    fs::create_directories(root / "links" / "hooks.tmp" / "busy");
    fs::create_symlink(target, root / "links" / "hooks.json");
    ASSERT_TRUE(write_json_atomic(root / "links" / "hooks.json", json{{"new", true}}));
    expect_link(root / "links" / "hooks.json", target);
    EXPECT_EQ(read_file(target), "{\n  \"new\": true\n}");
    EXPECT_EQ(mode_of(target), 0600);
    EXPECT_FALSE(fs::exists(root / "real" / "hooks.tmp"));
    EXPECT_TRUE(fs::exists(root / "links" / "hooks.tmp" / "busy"));

    // And a failure names the paths where the work happens.
    fs::create_directories(root / "real" / "hooks.tmp" / "busy");
    const auto busy = write_json_atomic(root / "links" / "hooks.json", json::object());
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().rfind("Failed to write " + (root / "real" / "hooks.tmp").string(), 0),
              0u)
        << busy.error();
}

// ---------------------------------------------------------- hook script ---

// The script run by dash with a PATH of cat, jq and a fake tarnwick that
// records its arguments and answers with a chosen output, message and status.
class HookScriptTest : public ::testing::Test {
  protected:
    // Unlike SetupTest, this fixture leaves the process environment untouched; each run gets its
    // own PATH through run_process.
    tarnwick::testing_util::TempDir dir{"tarnwick-hook"};
    fs::path root;
    fs::path bin;
    fs::path script;
    fs::path args_file;

    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        root = dir.path();
        bin = root / "bin";
        script = root / "hook.sh";
        args_file = root / "args";
        fs::create_directories(bin);
        fs::create_symlink("/bin/cat", bin / "cat");
        // jq is the system binary, so the script's JSON handling is real; only tarnwick is faked.
        fs::create_symlink("/usr/bin/jq", bin / "jq");
        write_file(script, hook_script_text, 0755);
    }

    // The fake writes each argument on its own line to args_file, prints the message to standard
    // error, prints the output to standard output, and exits with the given status. Output and
    // message sit in files so any bytes pass through unchanged.
    void fake_tarnwick(std::string_view output, int status, std::string_view message = {}) {
        write_file(root / "output", output);
        write_file(root / "message", message);
        write_file(bin / "tarnwick",
                   "#!/bin/sh\n"
                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                       args_file.string() + "'\n" + "cat '" + (root / "message").string() +
                       "' >&2\n" + "cat '" + (root / "output").string() + "'\n" + "exit " +
                       std::to_string(status) + "\n",
                   0755);
    }

    Process run(std::string_view input) const {
        // dash is called directly with the script's path, so the script's first line does not
        // choose the shell, and PATH is the only variable set.
        return run_process({"/usr/bin/dash", script.string()}, bin.string(), input);
    }

    std::optional<std::string> recorded_args() const {
        // nullopt means tarnwick never ran, since the cases remove args_file before each run.
        if (!fs::exists(args_file)) {
            return std::nullopt;
        }
        return read_file(args_file);
    }
};

// A run's standard error, split into the lines in which the shell reports
// that tarnwick could not run or how it ended ("hook.sh: 9: tarnwick: not
// found", "Segmentation fault"), and all that follows: the lines of tarnwick
// and of the script, which begin with "tarnwick".
struct HookErr {
    // shell holds the lines before the first one beginning with "tarnwick"; own holds that line
    // and everything after it.
    std::string shell;
    std::string own;
};

// For example, "Killed\ntarnwick BLOCKED: y\n" splits into shell "Killed\n" and own "tarnwick
// BLOCKED: y\n". Once own has text, every later line joins it whatever it starts with.
HookErr split_err(std::string_view err) {
    HookErr split;
    while (!err.empty()) {
        const std::size_t end = err.find('\n');
        // A last line without a newline is taken whole, so no bytes are lost.
        const std::size_t size = end == std::string_view::npos ? err.size() : end + 1;
        const std::string_view line = err.substr(0, size);
        (split.own.empty() && !line.starts_with("tarnwick") ? split.shell : split.own) += line;
        err.remove_prefix(size);
    }
    return split;
}

// Only newline bytes are counted, so a last line without one is not counted.
std::size_t line_count(std::string_view text) { return std::ranges::count(text, '\n'); }

// command_json is inserted as raw JSON, which lets cases pass a string, a number or null as the
// command.
std::string tool_call(std::string_view command_json) {
    return R"({"session_id": "s1", "hook_event_name": "PreToolUse", "tool_name": "Bash", )"
           R"("tool_input": {"command": )" +
           std::string(command_json) + R"(, "description": "d"}})";
}

TEST_F(HookScriptTest, VerdictsOfTarnwick) {
    // status is what the script exits with and err its whole standard error. Only tarnwick status
    // 3 leads to exit 2, which blocks the call; statuses 0, 1 and 2 let it through silently.
    struct Case {
        const char *name;
        std::string input;
        std::string output; // what the fake tarnwick prints
        int tarnwick_status;
        int status;
        std::string err;
        std::optional<std::string> args; // absent: tarnwick not called
    };
    // The fixed arguments, one per line as the fake records them; "--" comes before the command,
    // so a command starting with a dash is analysed rather than read as an option.
    const std::string analysed = "--json\n--exit-code\n--\n";
    // The reason is taken from the JSON as written, backslashes included. A missing reason falls
    // back to a fixed text, and output that is not JSON gives an empty reason. Empty, null or
    // absent commands and input that is not JSON never call tarnwick.
    const Case cases[] = {
        {"critical", tool_call(R"("rm -rf ~")"), R"({"score":100,"reason":"Deletes home"})", 3, 2,
         "tarnwick BLOCKED: Deletes home\n", analysed + "rm -rf ~\n"},
        {"danger passes", tool_call(R"("git push -f")"), R"({"reason":"r"})", 2, 0, "",
         analysed + "git push -f\n"},
        {"safe passes", tool_call(R"("ls")"), R"({"reason":"r"})", 0, 0, "", analysed + "ls\n"},
        {"usage error passes", tool_call(R"("ls")"), "usage", 1, 0, "", analysed + "ls\n"},
        {"leading dash is analysed", tool_call(R"("--cwd=x; rm -rf ~")"), R"({"reason":"R"})", 3, 2,
         "tarnwick BLOCKED: R\n", analysed + "--cwd=x; rm -rf ~\n"},
        {"backslashes kept", tool_call(R"("x")"), R"({"reason":"a\\nb \\c \\\\ end"})", 3, 2,
         "tarnwick BLOCKED: a\\nb \\c \\\\ end\n", analysed + "x\n"},
        {"reason missing", tool_call(R"("x")"), R"({"score":90})", 3, 2,
         "tarnwick BLOCKED: Blocked by tarnwick\n", analysed + "x\n"},
        {"reason empty", tool_call(R"("x")"), R"({"reason":""})", 3, 2, "tarnwick BLOCKED: \n",
         analysed + "x\n"},
        {"output not JSON", tool_call(R"("x")"), "tarnwick: bad rules\n{\"reason\":\"r\"}", 3, 2,
         "tarnwick BLOCKED: \n", analysed + "x\n"},
        {"number command", tool_call("42"), R"({})", 0, 0, "", analysed + "42\n"},
        {"multi-line command", tool_call(R"("a\nb")"), R"({})", 0, 0, "", analysed + "a\nb\n"},
        {"empty command", tool_call(R"("")"), "", 3, 0, "", std::nullopt},
        {"null command", tool_call("null"), "", 3, 0, "", std::nullopt},
        {"no tool_input", R"({"tool_name": "Bash"})", "", 3, 0, "", std::nullopt},
        {"not JSON", "rm -rf /", "", 3, 0, "", std::nullopt},
        {"no input", "", "", 3, 0, "", std::nullopt},
    };
    for (const Case &c : cases) {
        fs::remove(args_file);
        fake_tarnwick(c.output, c.tarnwick_status);
        const Process p = run(c.input);
        EXPECT_EQ(p.status, c.status) << c.name;
        EXPECT_EQ(p.err, c.err) << c.name;
        EXPECT_EQ(p.out, "") << c.name;
        EXPECT_EQ(recorded_args(), c.args) << c.name;
    }
}

// tarnwick's own messages (about a rules file it cannot use, say) reach the
// agent on standard error, and the reason is still read from its output.
TEST_F(HookScriptTest, MessagesOfTarnwickGoToStandardError) {
    // A message on tarnwick's standard error comes out before the BLOCKED line and also appears
    // when the call passes.
    const std::string message = "tarnwick: failed to parse /h/rules.toml: invalid TOML\n";
    struct Case {
        const char *name;
        int tarnwick_status;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"critical", 3, 2, message + "tarnwick BLOCKED: Deletes home\n"},
        {"danger", 2, 0, message},
        {"safe", 0, 0, message},
    };
    for (const Case &c : cases) {
        fake_tarnwick(R"({"reason":"Deletes home"})", c.tarnwick_status, message);
        const Process p = run(tool_call(R"("rm -rf ~")"));
        EXPECT_EQ(p.status, c.status) << c.name;
        EXPECT_EQ(p.err, c.err) << c.name;
        EXPECT_EQ(p.out, "") << c.name;
    }
}

TEST_F(HookScriptTest, MissingTools) {
    // The fake would block with reason r, but without jq it must never run.
    fake_tarnwick(R"({"reason":"r"})", 3);
    fs::remove(bin / "jq");
    // Agents block only on status 2; any other failure lets the call run.
    for (const std::string &input : {tool_call(R"("rm -rf ~")"), tool_call(R"("ls")"),
                                     std::string("not json"), std::string()}) {
        const Process p = run(input);
        // Without jq every input is blocked with exit 2, even input that is not JSON, because the
        // script stops before reading it.
        EXPECT_EQ(p.status, 2) << input;
        EXPECT_EQ(p.err, "tarnwick: jq not found \u2014 blocking command (fail-closed)\n");
        EXPECT_EQ(p.out, "");
    }
    EXPECT_EQ(recorded_args(), std::nullopt);

    // jq is linked back in and tarnwick removed, so the shell's command-not-found status applies,
    // and the call proceeds.
    fs::create_symlink("/usr/bin/jq", bin / "jq");
    fs::remove(bin / "tarnwick");
    const Process p = run(tool_call(R"("rm -rf ~")"));
    EXPECT_EQ(p.status, 0);
    // The shell says why, and nothing else is written.
    const HookErr err = split_err(p.err);
    EXPECT_TRUE(err.shell.ends_with(": tarnwick: not found\n")) << p.err;
    EXPECT_EQ(line_count(err.shell), 1u) << p.err;
    EXPECT_EQ(err.own, "");
    EXPECT_EQ(p.out, "");
}

// A tarnwick that never judged the command blocks it; one that is missing
// or fails on its own lets it proceed.
TEST_F(HookScriptTest, TarnwickThatCannotJudge) {
    const fs::path not_executable = root / "not-executable";
    write_file(not_executable, "#!/bin/sh\nexit 0\n", 0644);
    // The blocked line ends with tarnwick's exit status in parentheses, as the cases' err values
    // complete it.
    const std::string blocked = "tarnwick BLOCKED: the command could not be analysed (status ";
    struct Case {
        const char *name;
        std::string script; // the fake tarnwick's whole text
        mode_t mode;
        int status;
        std::string err;        // the script's line when blocked
        std::size_t shell_says; // lines in which the shell reports on tarnwick
    };
    // It prints a critical-looking verdict first: only the status may count.
    const std::string verdict = "#!/bin/sh\necho '{\"reason\":\"r\"}'\n";
    // A signal death shows as 128 plus the signal number: 139 for SIGSEGV (11), 137 for SIGKILL
    // (9), 143 for SIGTERM (15); these and 126 block. Setting ulimit -c to 0 keeps the SIGSEGV
    // case from leaving a core file.
    const Case cases[] = {
        {"killed by SIGSEGV", verdict + "ulimit -c 0\nkill -SEGV $$\n", 0755, 2, blocked + "139)\n",
         1},
        {"killed by SIGKILL", verdict + "kill -KILL $$\n", 0755, 2, blocked + "137)\n", 1},
        {"killed by SIGTERM", verdict + "kill -TERM $$\n", 0755, 2, blocked + "143)\n", 1},
        // Found on the PATH, but the kernel refuses to run it.
        {"not executable", "#!" + not_executable.string() + "\n", 0755, 2, blocked + "126)\n", 1},
        {"status 127 proceeds", verdict + "exit 127\n", 0755, 0, "", 0},
        {"status 1 proceeds", verdict + "exit 1\n", 0755, 0, "", 0},
        {"status 2 proceeds", verdict + "exit 2\n", 0755, 0, "", 0},
        {"status 128 proceeds", verdict + "exit 128\n", 0755, 0, "", 0},
        // dash passes over a file without execute permission while searching
        // the PATH, so to it tarnwick is simply not installed (127).
        {"mode 0644 is not found", verdict + "exit 3\n", 0644, 0, "", 1},
    };
    // In every case the shell line count and the script's own lines are checked separately,
    // because the shell's wording for a signal or an exec failure differs between systems.
    for (const Case &c : cases) {
        write_file(bin / "tarnwick", c.script, c.mode);
        const Process p = run(tool_call(R"("rm -rf ~")"));
        EXPECT_EQ(p.status, c.status) << c.name;
        // The shell says first why tarnwick did not run or how it ended.
        const HookErr err = split_err(p.err);
        EXPECT_EQ(err.own, c.err) << c.name << ": " << p.err;
        EXPECT_EQ(line_count(err.shell), c.shell_says) << c.name << ": " << p.err;
        EXPECT_EQ(p.out, "") << c.name;
    }

    // bash, /bin/sh elsewhere, reports the same file as found but not
    // executable (126): blocked.
    write_file(bin / "tarnwick", verdict + "exit 0\n", 0644);
    const Process p =
        run_process({"/bin/bash", "--posix", script.string()}, bin.string(), tool_call(R"("ls")"));
    EXPECT_EQ(p.status, 2);
    const HookErr err = split_err(p.err);
    EXPECT_EQ(err.own, blocked + "126)\n") << p.err;
    EXPECT_EQ(line_count(err.shell), 1u) << p.err;
    EXPECT_EQ(p.out, "");
}

// The real program behind the script; needs the analysis to rate these.
TEST_F(HookScriptTest, WithRealTarnwick) {
    // The real program is linked in through TARNWICK_BIN, and HOME points at an empty directory
    // under the temporary root.
    fs::create_symlink(TARNWICK_BIN, bin / "tarnwick");
    const fs::path home = root / "home";
    fs::create_directories(home);
    const auto run_real = [&](std::string_view command_json) {
        return run_process({"/usr/bin/dash", script.string()}, bin.string(),
                           tool_call(command_json), {"HOME=" + home.string()});
    };
    const Process critical = run_real(R"("rm -rf /")");
    EXPECT_EQ(critical.status, 2) << critical.err;
    EXPECT_EQ(critical.err.rfind("tarnwick BLOCKED: ", 0), 0u) << critical.err;
    EXPECT_GT(critical.err.size(), std::string_view("tarnwick BLOCKED: \n").size());

    // A command starting with "--help" is still analysed and blocked, because it follows the "--"
    // argument.
    const Process dashed = run_real(R"("--help; rm -rf /")");
    EXPECT_EQ(dashed.status, 2) << dashed.err;

    const Process safe = run_real(R"("ls -la")");
    // A harmless command passes with nothing on standard error.
    EXPECT_EQ(safe.status, 0) << safe.err;
    EXPECT_EQ(safe.err, "");
}

// A rules file that tarnwick cannot use: its message comes first, and the
// block still gives the reason, read from the JSON alone.
TEST_F(HookScriptTest, UnusableRulesFileKeepsTheReason) {
    fs::create_symlink(TARNWICK_BIN, bin / "tarnwick");
    const fs::path home = root / "home";
    const fs::path rules = home / ".config" / "tarnwick" / "rules.toml";
    struct Case {
        const char *name;
        const char *text; // null: the path is a directory
        const char *failed_to;
    };
    const Case cases[] = {
        {"invalid TOML", "[[overrides]\n", "parse"},
        {"a directory", nullptr, "read"},
    };
    for (const Case &c : cases) {
        // The home tree is cleared each time, so a rules file or directory from the previous case
        // cannot remain.
        fs::remove_all(home);
        if (c.text != nullptr) {
            write_file(rules, c.text);
        } else {
            fs::create_directories(rules);
        }
        // The message is checked only up to its path, since what follows is the parser's or the
        // system's wording.
        const std::string message =
            "tarnwick: failed to " + std::string(c.failed_to) + " " + rules.string() + ": ";
        const auto run_real = [&](std::string_view command_json) {
            return run_process({"/usr/bin/dash", script.string()}, bin.string(),
                               tool_call(command_json), {"HOME=" + home.string()});
        };
        const Process critical = run_real(R"("rm -rf /")");
        EXPECT_EQ(critical.status, 2) << c.name << ": " << critical.err;
        EXPECT_EQ(critical.out, "") << c.name;
        // The block reason must be the whole second line, showing that the script reads it from
        // the JSON output and is not misled by the message before it.
        const std::size_t second_line = critical.err.find('\n') + 1;
        EXPECT_EQ(critical.err.rfind(message, 0), 0u) << c.name << ": " << critical.err;
        EXPECT_EQ(critical.err.substr(second_line),
                  "tarnwick BLOCKED: File deletion: targeting filesystem root, recursive "
                  "deletion\n")
            << c.name << ": " << critical.err;

        const Process safe = run_real(R"("ls")");
        EXPECT_EQ(safe.status, 0) << c.name << ": " << safe.err;
        EXPECT_EQ(safe.out, "") << c.name;
        EXPECT_EQ(safe.err.rfind(message, 0), 0u) << c.name << ": " << safe.err;
        // For the harmless command the message is the only line, and the call passes.
        EXPECT_EQ(line_count(safe.err), 1u) << c.name << ": " << safe.err;
    }
}

// One argument is limited to 128 KiB (with its NUL), so padding can keep
// tarnwick from starting at all; just below the limit it still judges.
TEST_F(HookScriptTest, PaddedCommands) {
    fs::create_symlink(TARNWICK_BIN, bin / "tarnwick");
    const fs::path home = root / "home";
    fs::create_directories(home);
    // head is padded with 'A' to exactly size bytes before JSON encoding, so size is the length of
    // the argument tarnwick would receive.
    const auto padded = [](std::string head, std::size_t size) {
        head.resize(size, 'A');
        return json(head).dump();
    };
    const std::string too_long =
        "tarnwick BLOCKED: the command could not be analysed (status 126)\n";
    struct Case {
        const char *name;
        std::string command_json;
        int status;
        std::optional<std::string> err; // absent: any "tarnwick BLOCKED: " line
    };
    // 128 KiB is 131072 bytes. 140000 bytes is too long, so starting tarnwick fails with 126 and
    // even "ls" is blocked; 131071 bytes plus the NUL comes to exactly 131072, so tarnwick starts
    // and judges.
    const Case cases[] = {
        {"critical, padded past the limit", padded("rm -rf / # ", 140000), 2, too_long},
        {"critical, long second line", padded("rm -rf ~\n# ", 140000), 2, too_long},
        {"safe, padded past the limit", padded("ls # ", 140000), 2, too_long},
        {"critical, just below the limit", padded("rm -rf / # ", 131071), 2, std::nullopt},
        {"safe, just below the limit", padded("ls # ", 131071), 0, ""},
    };
    for (const Case &c : cases) {
        const Process p = run_process({"/usr/bin/dash", script.string()}, bin.string(),
                                      tool_call(c.command_json), {"HOME=" + home.string()});
        EXPECT_EQ(p.status, c.status) << c.name;
        // A command too long to start tarnwick on: the shell says so first.
        const HookErr err = split_err(p.err);
        // Only a command too long to start tarnwick gets a line from the shell; below the limit
        // the shell says nothing.
        EXPECT_EQ(line_count(err.shell), c.err == too_long ? 1u : 0u) << c.name << ": " << p.err;
        if (c.err) {
            EXPECT_EQ(err.own, *c.err) << c.name;
        } else {
            EXPECT_EQ(err.own.rfind("tarnwick BLOCKED: ", 0), 0u) << c.name << ": " << p.err;
            EXPECT_NE(err.own, too_long) << c.name;
        }
        EXPECT_EQ(p.out, "") << c.name;
    }
}

// ---------------------------------------------------- through the program ---

TEST_F(SetupTest, ProgramSetupAndUninstall) {
    // Cursor holds an array, so one agent fails while the other four are configured.
    install_all_agents();
    write_file(cursor(), "[]");
    const std::vector<std::string> env = {"HOME=" + home.string(), "APPDATA=" + appdata.string()};
    Process p = run_process({TARNWICK_BIN, "--setup"}, bin.string(), "", env);
    // The real program exits 1 and prints the agent's error line and then the set-up failure, both
    // on standard error; the hook script is still written with mode 0755.
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.err, "  Cursor \u2014 error: Config is not a JSON object\n"
                     "Setup failed: 1 agent(s) failed to configure\n");
    EXPECT_NE(p.out.find(summary(4, 0, 0)), std::string::npos) << p.out;
    EXPECT_EQ(mode_of(script()), 0755);

    fs::remove(cursor());
    // With Cursor's file removed, this run reports one configured and four already set, and its
    // exit is 0, so passing --setup with --uninstall still performs set-up; the removal in the
    // next run finds the hooks still in place.
    p = run_process({TARNWICK_BIN, "--setup", "--uninstall", "ls"}, bin.string(), "", env);
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_NE(p.out.find(summary(1, 4, 0)), std::string::npos) << p.out;

    p = run_process({TARNWICK_BIN, "--uninstall", "ls"}, bin.string(), "", env);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out.rfind(uninstall_banner + agent_line("Claude Code", "removed"), 0), 0u) << p.out;
    // Removal through the program deletes the hook script.
    EXPECT_FALSE(fs::exists(script()));
}

} // namespace
} // namespace tarnwick::cli
