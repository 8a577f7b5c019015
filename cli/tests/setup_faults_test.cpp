// Set-up and removal through the built program when the file system fails
// them: every configuration file must stay as it was or become exactly what
// a complete set-up writes, whatever goes wrong and wherever the process dies.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent_paths.hpp"
#include "exec_child.hpp"
#include "setup_internal.hpp"
#include "temp_dir.hpp"

namespace tarnwick::cli {
namespace {

namespace fs = std::filesystem;

// The user and group the program switches to when the tests run as root. hand_over gives the whole
// tree to this id.
constexpr uid_t unprivileged_id = 65534;

// Returns nullopt when the file cannot be opened. This keeps a missing file apart from an empty
// one, as with codex() starting as "".
std::optional<std::string> read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates missing parent directories, then replaces the whole content.
void write_file(const fs::path &path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The descriptor shares its offset with the child's standard stream, so it sits at the end after
// the run and must be rewound. The descriptor is closed here and must not be used again.
std::string read_fd(int fd) {
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// The name is removed at once, so the file has no name and disappears when the last descriptor
// closes.
int temp_fd() {
    char pattern[] = "/tmp/tarnwick-faults-out-XXXXXX";
    const int fd = ::mkstemp(pattern);
    ::unlink(pattern);
    return fd;
}

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A per-agent report line: two spaces, the name, an em dash, the outcome and a line feed. For
// example, ("X", "removed") gives "  X — removed\n".
std::string em_line(std::string_view name, std::string_view outcome) {
    return "  " + std::string(name) + " \u2014 " + std::string(outcome) + "\n";
}

// A temporary HOME and APPDATA with every agent installed, and a PATH of
// stub tools. Root ignores permission bits, so as root the program runs as
// an unprivileged user that owns the tree. That user may not be able to
// reach the build directory (a checkout in root's home, mode 0700), so it
// runs a byte-for-byte copy of the built program kept inside the tree.
class SetupFaultTest : public ::testing::Test, protected AgentPaths {
  protected:
    // In /tmp whatever TMPDIR says: the unprivileged user must pass through
    // the directory above the tree.
    tarnwick::testing_util::TempDir dir{"tarnwick-faults", "/tmp"};
    // The temporary tree, holding home, appdata, the stub tools and the program copy.
    fs::path root;
    fs::path bin;
    fs::path program;
    std::vector<fs::path> mounts;

    // Sets the inherited home and appdata inside the tree so every config path resolves there.
    // PATH will hold only sh and cat plus three stubs that exit 0, so anything the program runs
    // under those names succeeds without side effects.
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        root = dir.path();
        home = root / "home";
        appdata = root / "appdata";
        bin = root / "bin";
        program = root / "program" / "tarnwick";
        fs::create_directories(bin);
        fs::create_directories(program.parent_path());
        fs::copy_file(TARNWICK_BIN, program);
        fs::permissions(program, fs::perms(0755));
        fs::create_symlink("/bin/sh", bin / "sh");
        fs::create_symlink("/bin/cat", bin / "cat");
        for (const char *tool : {"tarnwick", "tarnwick-mcp", "jq"}) {
            write_file(bin / tool, "#!/bin/sh\nexit 0\n");
            fs::permissions(bin / tool, fs::perms(0755));
        }
        // Creating each config's parent directory makes every agent present.
        for (const fs::path &path : configs()) {
            fs::create_directories(path.parent_path());
        }
    }

    void TearDown() override {
        // Before the directory goes: nothing may stay mounted inside it.
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
            ::umount2(it->c_str(), MNT_DETACH);
        }
    }

    static bool privileged() { return ::geteuid() == 0; }

    // Gives the tree to the user the program runs as.
    void hand_over() const {
        // Without root the files already belong to the user the program runs as.
        if (!privileged()) {
            return;
        }
        ::lchown(root.c_str(), unprivileged_id, unprivileged_id);
        // lchown does not follow links, so the bin/sh and bin/cat links are changed but their
        // targets are not.
        for (const auto &entry : fs::recursive_directory_iterator(root)) {
            ::lchown(entry.path().c_str(), unprivileged_id, unprivileged_id);
        }
    }

    // A 16 KiB file system at `dir`; false when it cannot be had.
    bool mount_small_disk(const fs::path &dir) {
        if (!privileged()) {
            return false;
        }
        fs::create_directories(dir);
        // Mounting needs root, so the tests that need this are skipped without it.
        if (::mount("tarnwick-test", dir.c_str(), "tmpfs", 0, "size=16k") != 0) {
            return false;
        }
        // Recorded so TearDown unmounts it before the tree is removed.
        mounts.push_back(dir);
        return true;
    }

    // Appends 512-byte blocks until a write stops making progress, normally because the device is
    // out of space. The filler file stays, so the caller must remove it to free space again.
    static void fill_disk(const fs::path &dir) {
        const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(512, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }

    pid_t spawn(const std::vector<std::string> &args, int out_fd, int err_fd,
                bool drop_privileges) const {
        // The child gets exactly these variables, plus sanitizer options when the test itself has
        // them.
        std::vector<std::string> env = {"PATH=" + bin.string(), "HOME=" + home.string(),
                                        "APPDATA=" + appdata.string()};
        for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char *value = std::getenv(name)) {
                env.push_back(std::string(name) + "=" + value);
            }
        }
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            // A negative descriptor sends that stream to /dev/null. Standard input is always
            // /dev/null, so the program never waits on input.
            const int null_fd = ::open("/dev/null", O_RDWR);
            ::dup2(null_fd, STDIN_FILENO);
            ::dup2(out_fd < 0 ? null_fd : out_fd, STDOUT_FILENO);
            ::dup2(err_fd < 0 ? null_fd : err_fd, STDERR_FILENO);
            // Supplementary groups and the group id must be dropped before the user id, since an
            // unprivileged process can no longer change them. Status 125 marks a failed switch,
            // apart from 126 for a failed exec.
            if (drop_privileges && privileged() &&
                (::setgroups(0, nullptr) != 0 || ::setgid(unprivileged_id) != 0 ||
                 ::setuid(unprivileged_id) != 0)) {
                ::_exit(125);
            }
            test::exec_child(args, env);
        }
        return pid;
    }

    // Hands the tree over before every run, because the test may have created files as root since
    // the last one. A run killed by a signal gets status -1.
    ProgramRun run(const char *option) const {
        hand_over();
        const int out = temp_fd();
        const int err = temp_fd();
        const pid_t pid = spawn({program.string(), option}, out, err, true);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ProgramRun result;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = read_fd(out);
        result.err = read_fd(err);
        return result;
    }

    ProgramRun setup() const { return run("--setup"); }
    ProgramRun uninstall() const { return run("--uninstall"); }
};

// Stands for a user's own settings. The tests compare it byte for byte after failed runs.
const std::string user_settings = "{\"model\": \"opus\", \"permissions\": {\"allow\": []}}";

// --------------------------------------------------- file-system faults ---

TEST_F(SetupFaultTest, ReadOnlyConfigDirectory) {
    // Making the directory read-only prevents creating settings.tmp beside the config, so the
    // write fails before the file is replaced. As root this works only because the child drops
    // privileges.
    const fs::path dir = claude().parent_path();
    write_file(claude(), user_settings);
    fs::permissions(dir, fs::perms(0555));
    const std::string tmp = (dir / "settings.tmp").string();

    ProgramRun r = setup();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              em_line("Claude Code", "error: Failed to write " + tmp + ": Permission denied") +
                  "Setup failed: 1 agent(s) failed to configure\n");
    // One agent failing does not stop the others: the other four are still configured.
    EXPECT_NE(r.out.find("Done: 4 configured, 0 already set, 0 not installed"), std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(claude()), user_settings);

    // Set up while writable, then removal meets the read-only directory.
    fs::permissions(dir, fs::perms(0755));
    // With the directory writable again, set-up must succeed so that removal has something to
    // remove.
    ASSERT_EQ(setup().status, 0);
    const std::optional<std::string> configured = read_file(claude());
    fs::permissions(dir, fs::perms(0555));
    r = uninstall();
    // A removal error is reported on standard output, and the run still exits 0 while the other
    // agents are removed. The file keeps its configured content and no temporary file is left.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(
        r.out.find(em_line("Claude Code", "error: Failed to write " + tmp + ": Permission denied")),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(em_line("Codex CLI", "removed")), std::string::npos) << r.out;
    EXPECT_EQ(read_file(claude()), configured);
    EXPECT_FALSE(fs::exists(dir / "settings.tmp"));
}

// A config path that is a directory can be neither read nor replaced, and it is left alone. The
// two such agents are counted as two failures.
TEST_F(SetupFaultTest, ConfigFileIsDirectory) {
    fs::create_directories(claude() / "inner");
    fs::create_directories(cursor());
    ProgramRun r = setup();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, em_line("Claude Code", "error: Cannot read or parse " + claude().string() +
                                                " (left unchanged)") +
                         em_line("Cursor", "error: Cannot read or parse " + cursor().string() +
                                               " (left unchanged)") +
                         "Setup failed: 2 agent(s) failed to configure\n");
    EXPECT_TRUE(fs::is_directory(claude() / "inner"));
    EXPECT_TRUE(fs::is_directory(cursor()));

    // Removal treats the unreadable configs as not configured and leaves the directory in place.
    r = uninstall();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(em_line("Claude Code", "was not configured")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(em_line("Cursor", "was not configured")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(em_line("Codex CLI", "removed")), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_directory(claude() / "inner"));
}

TEST_F(SetupFaultTest, ConfigFileWithoutReadPermission) {
    const std::string text = "{\"hooks\": {}}";
    write_file(codex(), text);
    // With no permission bits the file cannot be read by the program, since the dropped privileges
    // rule out root's bypass. Both the content and the mode must survive.
    fs::permissions(codex(), fs::perms::none);
    ProgramRun r = setup();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, em_line("Codex CLI", "error: Cannot read or parse " + codex().string() +
                                              " (left unchanged)") +
                         "Setup failed: 1 agent(s) failed to configure\n");
    EXPECT_EQ(read_file(codex()), text);
    EXPECT_EQ(fs::status(codex()).permissions(), fs::perms::none);

    r = uninstall();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(em_line("Codex CLI", "was not configured")), std::string::npos) << r.out;
    EXPECT_EQ(read_file(codex()), text);
}

// .claude as a file blocks creating its directory, which counts as a failure. .codeium as a file
// makes that agent "not installed" instead, so only one failure is counted.
TEST_F(SetupFaultTest, ParentIsAFile) {
    fs::remove_all(home / ".claude");
    write_file(home / ".claude", "not a directory");
    fs::remove_all(home / ".codeium");
    write_file(home / ".codeium", "not a directory either");

    ProgramRun r = setup();
    EXPECT_EQ(r.status, 1);
    // rfind(prefix, 0) == 0 is a starts-with check. The system's error text after the colon is not
    // compared.
    EXPECT_EQ(r.err.rfind("  Claude Code \u2014 error: Failed to create " +
                              (home / ".claude").string() + ": ",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("Setup failed: 1 agent(s) failed to configure\n"), std::string::npos);
    EXPECT_NE(r.out.find(em_line("Windsurf", "not installed")), std::string::npos) << r.out;
    EXPECT_EQ(read_file(home / ".claude"), "not a directory");
    EXPECT_EQ(read_file(home / ".codeium"), "not a directory either");

    // Removal mentions neither agent, as neither was configured.
    r = uninstall();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Claude Code"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Windsurf"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(home / ".claude"), "not a directory");
}

// A small tmpfs is mounted over the config's directory. Set-up first succeeds there so that
// removal has a configured file to shrink.
TEST_F(SetupFaultTest, FullDisk) {
    const fs::path dir = claude().parent_path();
    if (!mount_small_disk(dir)) {
        GTEST_SKIP() << "mounting a small tmpfs needs root and mount permission";
    }
    write_file(claude(), user_settings);
    ASSERT_EQ(setup().status, 0);
    const std::optional<std::string> configured = read_file(claude());
    ASSERT_NE(configured, user_settings);

    // Removal cannot write the smaller file: the old one stays whole.
    fill_disk(dir);
    // Removal still exits 0 but reports the out-of-space error for that agent.
    ProgramRun r = uninstall();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(em_line("Claude Code", "error: Failed to write " +
                                                    (dir / "settings.tmp").string() +
                                                    ": No space left on device")),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(claude()), configured);
    EXPECT_FALSE(fs::exists(dir / "settings.tmp"));

    // Set-up into a full disk leaves the user's file as it was.
    fs::remove(dir / "filler");
    write_file(claude(), user_settings);
    fill_disk(dir);
    r = setup();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              em_line("Claude Code", "error: Failed to write " + (dir / "settings.tmp").string() +
                                         ": No space left on device") +
                  "Setup failed: 1 agent(s) failed to configure\n");
    EXPECT_EQ(read_file(claude()), user_settings);
    EXPECT_FALSE(fs::exists(dir / "settings.tmp"));
}

// Agents run the hook script before every command: a rewrite that fails must
// not leave it empty, which would let every command through.
TEST_F(SetupFaultTest, FullDiskKeepsTheOldHookScript) {
    // Only the script's directory gets the full disk, so the failure comes from writing the hook
    // script itself.
    const fs::path dir = script().parent_path();
    if (!mount_small_disk(dir)) {
        GTEST_SKIP() << "mounting a small tmpfs needs root and mount permission";
    }
    const std::string old_script = "#!/bin/sh\n# an earlier hook\nexec tarnwick-hook\n";
    write_file(script(), old_script);
    fill_disk(dir);
    const ProgramRun r = setup();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Setup failed: Error creating hook script: Failed to write hook script: No "
                     "space left on device\n");
    EXPECT_EQ(read_file(script()), old_script);
    EXPECT_FALSE(fs::exists(dir / "hook.tmp"));
    // The config was not created, so set-up stops before configuring agents when the hook script
    // cannot be written.
    EXPECT_FALSE(fs::exists(claude()));
}

// ------------------------------------------------------ killed mid-way ---

TEST_F(SetupFaultTest, KilledAtRandomPointsLeavesWholeFiles) {
    // Pre-existing configurations of every shape set-up handles; the large
    // one keeps its rewrite in flight long enough to be hit.
    std::string large = "{\"mcpServers\": {\"other\": {\"command\": \"node\"}}";
    // Each entry adds about 29 bytes, so the file is roughly half a megabyte.
    for (int i = 0; i < 20000; ++i) {
        large += ", \"key" + std::to_string(i) + "\": [" + std::to_string(i) + ", \"value\"]";
    }
    large += "}";
    // The codex() file exists but is empty, and Cline's file is absent, so read_file returns
    // nullopt for it.
    const std::map<fs::path, std::string> before = {
        {claude(), "{\"model\": \"opus\", \"hooks\": {\"PreToolUse\": [{\"matcher\": \"Edit\", "
                   "\"hooks\": [{\"type\": \"command\", \"command\": \"lint\"}]}]}}"},
        {codex(), ""},
        {cursor(), "{\"mcpServers\": {\"other\": {\"command\": \"node\"}}}"},
        {windsurf(), large},
        {script(), "#!/bin/sh\n# an earlier hook\nexit 0\n"},
    }; // Cline's file does not exist yet.
    std::vector<fs::path> watched = configs();
    watched.push_back(script());

    // Restores the tree to `before` for every trial. Ownership is not handed over because these
    // runs keep the test's own user.
    const auto reset = [&] {
        fs::remove_all(home);
        fs::remove_all(appdata);
        for (const fs::path &path : configs()) {
            fs::create_directories(path.parent_path());
        }
        for (const auto &[path, text] : before) {
            write_file(path, text);
        }
    };
    // A snapshot of every watched path, where nullopt marks a missing file.
    const auto contents = [&] {
        std::map<fs::path, std::optional<std::string>> now;
        for (const fs::path &path : watched) {
            now[path] = read_file(path);
        }
        return now;
    };

    reset();
    const std::map<fs::path, std::optional<std::string>> old_state = contents();
    const auto started = std::chrono::steady_clock::now();
    // A reference run, not interrupted and with output discarded. It gives the complete result and
    // the time a full set-up takes.
    const pid_t complete = spawn({program.string(), "--setup"}, -1, -1, false);
    int status = 0;
    ::waitpid(complete, &status, 0);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::map<fs::path, std::optional<std::string>> new_state = contents();
    for (const fs::path &path : watched) {
        // Every file must change. Otherwise it would equal both the old and new states and prove
        // nothing below.
        ASSERT_NE(old_state.at(path), new_state.at(path)) << path;
    }

    // Up to 20 ms, or the whole run where a slow build takes longer.
    std::mt19937 random(20240611);
    // For example, a full run of 8000 us still gives delays from 0 to 20000 us, while one of 50000
    // us gives delays from 0 to 50000.
    std::uniform_int_distribution<long> delay_us(0, std::max<long>(20000, took.count()));
    int untouched = 0;
    int partly = 0;
    // Each trial kills set-up at a random moment. Every watched file must then be exactly its old
    // or exactly its new content, never a truncated or mixed one.
    for (int trial = 0; trial < 100; ++trial) {
        reset();
        const long delay = delay_us(random);
        const pid_t pid = spawn({program.string(), "--setup"}, -1, -1, false);
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        const std::map<fs::path, std::optional<std::string>> now = contents();
        untouched += now == old_state ? 1 : 0;
        // Trials with some files new and others old show the kill landed between writes. Both
        // counts are printed for information and are not asserted.
        partly += now != old_state && now != new_state ? 1 : 0;
        for (const fs::path &path : watched) {
            // The content is cut to 80 bytes to keep failure messages short.
            EXPECT_TRUE(now.at(path) == old_state.at(path) || now.at(path) == new_state.at(path))
                << "trial " << trial << ", killed after " << delay << " us: " << path << " holds "
                << now.at(path).value_or("(nothing)").substr(0, 80);
        }
    }
    std::printf("killed set-up: %d of 100 trials before any write, %d between writes "
                "(a complete run took %ld us)\n",
                untouched, partly, static_cast<long>(took.count()));
}

} // namespace
} // namespace tarnwick::cli
