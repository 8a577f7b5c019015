// Black-box tests: the built program runs as a child process with a controlled
// environment, a temporary HOME as its home and working directory, and its
// standard streams redirected to files, a pseudo-terminal or a broken pipe.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tarnwick/unicode.hpp"
#include "tarnwick/version.hpp"
#include "temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Where the child's standard output goes. With file it is read back after exit. With terminal it
// is the slave side of a pseudo-terminal whose master the parent drains while the child runs. With
// closed_pipe it is a pipe whose read end is closed before the fork. With full_disk it is
// /dev/full, where every write fails for lack of space.
enum class Output : std::uint8_t { file, terminal, closed_pipe, full_disk };

// One child run. The default stdin_path, which is empty, means `input` is written to a file under
// io_ and used as standard input.
struct Invocation {
    std::vector<std::string> args;
    std::string input;
    // Appended after HOME and PATH in the environment block, so a test can add variables but
    // starts from nothing else the host has set.
    std::vector<std::string> env; // "NAME=value", on top of HOME and PATH
    Output output = Output::file;
    std::string stdin_path; // read standard input from this path instead of `input`
};

// `out` is filled only in file and terminal modes. For closed_pipe and full_disk it stays empty
// because nothing can be read back.
struct Outcome {
    bool exited = false;
    int status = -1; // exit status, or the signal number when !exited
    std::string out;
    std::string err;
};

// Reads the whole file as bytes. A file that cannot be opened yields an empty string, because the
// failed stream gives an empty iterator range.
std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path &path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Splits on '\n' and drops it. A trailing line feed adds no empty element and '\r' stays in the
// line. For example, "a\nb\n" gives 2 lines and "" gives 0, which lets tests count reports.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Each test gets a fresh temporary HOME. Its .io subdirectory holds the stdin, stdout and stderr
// files, which are truncated and reused by every run within the test.
class Tarnwick : public ::testing::Test {
  protected:
    void SetUp() override {
        // An empty path means the temporary directory could not be made. Stopping here keeps later
        // writes from landing relative to the test's own working directory.
        ASSERT_FALSE(dir_.path().empty());
        home_ = dir_.path();
        io_ = home_ / ".io";
        fs::create_directory(io_);
    }

    // Builds envp and argv as pointers into local strings, opens one descriptor per stream, then
    // forks. The child redirects, changes into HOME and execs. The parent closes its copies,
    // drains the terminal if there is one, waits, and then collects the files.
    Outcome run(const Invocation &r) {
        const fs::path in_path = r.stdin_path.empty() ? io_ / "stdin" : fs::path(r.stdin_path);
        if (r.stdin_path.empty()) {
            write_file(in_path, r.input);
        }
        const fs::path out_path = io_ / "stdout";
        const fs::path err_path = io_ / "stderr";

        // Only HOME and PATH are passed from the harness, so variables such as colour settings in
        // the test's own environment cannot change the result.
        std::vector<std::string> env = {"HOME=" + home_.string(), "PATH=/usr/bin:/bin"};
        env.insert(env.end(), r.env.begin(), r.env.end());
        std::vector<char *> envp;
        // The pointers refer into `env`'s strings, so `env` must not be resized after this loop
        // and must outlive execve.
        for (std::string &e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        // TARNWICK_BIN is a compile-time macro naming the program under test. It also serves as
        // argv[0].
        std::string bin = TARNWICK_BIN;
        // This is a mutable copy because argv needs non-const char pointers.
        std::vector<std::string> args = r.args;
        std::vector<char *> argv = {bin.data()};
        for (std::string &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);

        int out_fd = -1;
        int master = -1;
        if (r.output == Output::file) {
            out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        } else if (r.output == Output::full_disk) {
            out_fd = ::open("/dev/full", O_WRONLY);
        } else if (r.output == Output::closed_pipe) {
            // The read end is closed at once, so in the child every write to standard output meets
            // a pipe with no reader. That would raise SIGPIPE or EPIPE, which the
            // unwritable-output test requires the program to handle.
            int fds[2];
            EXPECT_EQ(::pipe(fds), 0);
            ::close(fds[0]); // no reader, ever
            out_fd = fds[1];
        } else {
            // The slave side becomes the child's standard output, so the program sees a terminal.
            // The parent keeps the master to read what it prints.
            EXPECT_EQ(::openpty(&master, &out_fd, nullptr, nullptr, nullptr), 0);
        }
        const int in_fd = ::open(in_path.c_str(), O_RDONLY);
        // Standard error always goes to a file, whatever the output mode.
        const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(out_fd, 0);
        EXPECT_GE(in_fd, 0);

        const pid_t pid = ::fork();
        if (pid == 0) {
            // The child drops the master so the program inherits only the slave side.
            if (master >= 0) {
                ::close(master);
            }
            ::dup2(in_fd, 0);
            ::dup2(out_fd, 1);
            ::dup2(err_fd, 2);
            // Runs the program inside the temporary HOME so relative paths resolve in the test
            // tree. A failure exits with 127, like a failed exec, instead of running elsewhere.
            if (::chdir(home_.c_str()) != 0) {
                ::_exit(127);
            }
            ::execve(bin.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(in_fd);
        ::close(out_fd);
        ::close(err_fd);

        // By now the parent has closed its slave descriptor, so only the child holds the terminal,
        // and reading the master ends when the child has exited.
        Outcome outcome;
        if (master >= 0) {
            // Read until the terminal's other side is gone (EIO once drained).
            char buf[4096];
            // The master must be drained before waitpid. Otherwise a child that fills the terminal
            // buffer would block on writing while the parent blocks on waiting. A return of 0 or
            // an error other than EINTR ends the loop.
            for (;;) {
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0) {
                    outcome.out.append(buf, static_cast<std::size_t>(n));
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    break;
                }
            }
            ::close(master);
        }
        int wstatus = 0;
        // Retries only when a signal interrupts the wait.
        while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        outcome.exited = WIFEXITED(wstatus);
        // For example, normal exit with code 3 gives exited=true and status 3, while death by
        // SIGPIPE gives exited=false and status 13.
        outcome.status = outcome.exited ? WEXITSTATUS(wstatus) : WTERMSIG(wstatus);
        // Only file mode has a stdout file to read. Terminal output was gathered above.
        if (r.output == Output::file) {
            outcome.out = read_file(out_path);
        }
        outcome.err = read_file(err_path);
        return outcome;
    }

    // Shorthand for the common case: given arguments, standard input from `input`, and output to a
    // file.
    Outcome run(std::vector<std::string> args, std::string input = {}) {
        return run(Invocation{std::move(args), std::move(input), {}, Output::file, {}});
    }

    tarnwick::testing_util::TempDir dir_{"tarnwick-cli"};
    fs::path home_;
    fs::path io_;
};

// These texts are compared exactly or searched for, so their wording and trailing newline matter.
constexpr std::string_view usage_line = "Usage: tarnwick [OPTIONS] [COMMAND]\n";
constexpr std::string_view error_no_input = "Error: provide a command to analyse or use --stdin\n";
constexpr std::string_view error_utf8 = "Error reading stdin: stream did not contain valid UTF-8\n";

// Commands whose level the core gives reliably.
struct LevelCase {
    const char *command;
    int level;
    const char *word;
};
constexpr LevelCase level_cases[] = {
    {"ls", 0, "SAFE"},
    {"git push", 1, "CAUTION"},
    {"kill 1", 2, "DANGER"},
    {"rm -rf /", 3, "CRITICAL"},
};

// Runs each command three ways: plain text, JSON with --exit-code, and quiet JSON. Each run must
// exit with the level, so the status does not depend on the output format.
TEST_F(Tarnwick, ExitStatusIsTheLevelInEveryOutputMode) {
    for (const LevelCase &c : level_cases) {
        SCOPED_TRACE(c.command);
        const Outcome text = run({c.command});
        EXPECT_TRUE(text.exited);
        EXPECT_EQ(text.status, c.level);
        // Text mode starts with the word followed by " (", as in "SAFE (0): " checked in the
        // colour test.
        EXPECT_TRUE(text.out.starts_with(std::string(c.word) + " (")) << text.out;
        EXPECT_EQ(text.err, "");

        const Outcome json = run({"--json", "--exit-code", c.command});
        EXPECT_EQ(json.status, c.level);
        // A single compact JSON object ending in one line feed, with no extra lines.
        ASSERT_TRUE(json.out.ends_with("}\n"));
        EXPECT_EQ(split_lines(json.out).size(), 1U);
        const auto doc = nlohmann::json::parse(json.out);
        EXPECT_EQ(doc["command"], c.command);
        // Indexed by level, so "rm -rf /" at level 3 maps to "critical".
        const char *names[] = {"safe", "caution", "danger", "critical"};
        EXPECT_EQ(doc["level"], names[c.level]);

        // -q suppresses the JSON line too, while the status still carries the level.
        const Outcome quiet = run({"-q", "--json", c.command});
        EXPECT_EQ(quiet.status, c.level);
        EXPECT_EQ(quiet.out, "");
    }
}

TEST_F(Tarnwick, JsonLineIsTheCompactResult) {
    const Outcome o = run({"--json", "ls"});
    EXPECT_EQ(o.status, 0);
    // Pins the field order of the first three keys as well as their values.
    EXPECT_TRUE(o.out.starts_with(R"({"command":"ls","score":0,"level":"safe",)")) << o.out;
    // The first line feed is the last byte, so the whole object is on one line.
    EXPECT_EQ(o.out.find('\n'), o.out.size() - 1);
    // No key is followed by ": ", which rules out pretty-printed spacing.
    EXPECT_EQ(o.out.find("\": "), std::string::npos);
}

// A positional command is reported byte for byte. "--" lets "-n" be the command, and empty text,
// surrounding spaces and a trailing '\r' all survive, unlike --stdin lines, which are trimmed.
TEST_F(Tarnwick, CommandTextIsPassedUnchanged) {
    const struct {
        std::vector<std::string> args;
        const char *command;
    } cases[] = {
        {{"--json", "--", "-n"}, "-n"},
        {{"--json", ""}, ""},
        {{"--json", "  ls  "}, "  ls  "},
        {{"--json", "ls\r"}, "ls\r"},
    };
    for (const auto &c : cases) {
        const Outcome o = run(c.args);
        ASSERT_TRUE(o.exited);
        // Any level is accepted, since only the echoed command is under test here.
        EXPECT_LE(o.status, 3);
        EXPECT_EQ(nlohmann::json::parse(o.out)["command"], c.command);
    }
}

TEST_F(Tarnwick, ProgramErrorsEndWithStatusOne) {
    // Neither a command nor --stdin is given, even with other options such as -q and --shell. Each
    // case is a program error with status 1 and nothing on standard output.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"--json"}, {"-q", "--shell", "zsh"}}) {
        const Outcome o = run(args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, error_no_input);
        EXPECT_EQ(o.out, "");
    }
    // HOME is given as the standard-input path. Opening a directory read-only succeeds on Linux,
    // but reading it fails, so the program must report a read error. Only the prefix is checked
    // because the system's error text follows it.
    const Outcome dir = run(Invocation{{"--stdin"}, {}, {}, Output::file, home_.string()});
    EXPECT_EQ(dir.status, 1);
    EXPECT_TRUE(dir.err.starts_with("Error reading stdin: ")) << dir.err;
}

TEST_F(Tarnwick, SetupAndRemovalRunAloneInOrderOfPrecedence) {
    // --uninstall ignores --json and the command, so no analysis report appears.
    const Outcome removal = run({"--uninstall", "--json", "rm -rf /"});
    EXPECT_EQ(removal.status, 0);
    EXPECT_EQ(removal.out.find("\"command\""), std::string::npos);
    EXPECT_EQ(removal.out.find("CRITICAL"), std::string::npos);

    // With both --setup and --uninstall, set-up runs and the command is not analysed. Set-up may
    // fail in this bare HOME, so status 1 with "Setup failed: " is also accepted.
    const Outcome setup = run({"--uninstall", "--setup", "--stdin", "rm -rf /"}, "rm -rf /\n");
    ASSERT_TRUE(setup.exited);
    EXPECT_TRUE(setup.out.starts_with("tarnwick setup")) << setup.out;
    EXPECT_EQ(setup.out.find("CRITICAL"), std::string::npos);
    if (setup.status != 0) {
        EXPECT_EQ(setup.status, 1);
        EXPECT_NE(setup.err.find("Setup failed: "), std::string::npos);
    }
}

// The status is the highest level over all reported lines. For example, "git push", "rm -rf /" and
// "ls" have levels 1, 3 and 0, so the status is 3. Blank or whitespace-only lines, including a
// no-break space or a lone '\r', produce no report, and empty input gives status 0.
TEST_F(Tarnwick, StdinStatusIsTheHighestLevel) {
    const struct {
        const char *input;
        int status;
        std::size_t lines;
    } cases[] = {
        {"git push\nrm -rf /\nls\n", 3, 3},
        {"git push\nkill 1\n", 2, 2},
        {"", 0, 0},
        {"\n   \n\t\n\xc2\xa0\n\r\n", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const Outcome o = run({"--stdin", "--json"}, c.input);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(split_lines(o.out).size(), c.lines) << o.out;
        EXPECT_EQ(o.err, "");
    }
}

TEST_F(Tarnwick, StdinLinesAreTrimmedOfTerminatorsAndUnicodeSpace) {
    const std::string input = "ls\r\n"
                              "\xc2\xa0git push\xc2\xa0\n"       // no-break space
                              "\xe3\x80\x80kill 1\xe3\x80\x80\n" // ideographic space
                              "\t rm -rf / \xe2\x80\x83\r\n"     // em space, CRLF
                              "  \n"
                              "ls -la"; // last line without a terminator
    // The positional "ignored command" is not reported, so --stdin takes precedence over it: five
    // input lines give exactly five reports.
    const Outcome o =
        run({"--stdin", "--json", "--protected-paths", "/x", "ignored command"}, input);
    EXPECT_EQ(o.status, 3);
    const auto lines = split_lines(o.out);
    // Six input lines give five reports because the line of two spaces is dropped. The last line
    // has no terminator but is still reported.
    ASSERT_EQ(lines.size(), 5U) << o.out;
    const char *expected[] = {"ls", "git push", "kill 1", "rm -rf /", "ls -la"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(nlohmann::json::parse(lines[i])["command"], expected[i]);
    }
}

// Reads from `fd` until a line feed arrives; a generous time-out only guards
// against a hang (the report must come without more input).
std::string read_line_from(int fd) {
    std::string line;
    char c = 0;
    while (line.empty() || line.back() != '\n') {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0 || ::read(fd, &c, 1) != 1) {
            break;
        }
        line += c;
    }
    return line;
}

// Uses two pipes so the test can send one line and must receive its report before sending the
// next. A program that buffered output until end of input would stall here, because the write end
// stays open.
TEST_F(Tarnwick, StdinReportsEachLineBeforeReadingTheNext) {
    int to_child[2];
    int from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    std::string home = "HOME=" + home_.string();
    std::string bin = TARNWICK_BIN;
    std::string stdin_flag = "--stdin";
    std::string json_flag = "--json";
    char *argv[] = {bin.data(), stdin_flag.data(), json_flag.data(), nullptr};
    // The environment holds only HOME, without PATH.
    char *envp[] = {home.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(to_child[0], 0);
        ::dup2(from_child[1], 1);
        ::close(to_child[1]);
        ::close(from_child[0]);
        ::execve(bin.c_str(), argv, envp);
        ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);

    // The child closed its copy of to_child[1] before exec. Without that, its standard input would
    // never reach end of file after the parent closes it below.
    ASSERT_EQ(::write(to_child[1], "ls\n", 3), 3);
    EXPECT_TRUE(read_line_from(from_child[0]).starts_with(R"({"command":"ls",)"));
    ASSERT_EQ(::write(to_child[1], "rm -rf /\n", 9), 9);
    EXPECT_TRUE(read_line_from(from_child[0]).starts_with(R"({"command":"rm -rf /",)"));
    ::close(to_child[1]);
    // Closing the write end gives the program end of input. It then exits with the highest level
    // seen, which is 3 from "rm -rf /".
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    ::close(from_child[0]);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 3);
}

TEST_F(Tarnwick, StdinInvalidUtf8StopsAfterEarlierReports) {
    // The third line holds a byte that is not valid UTF-8. The two earlier reports stay on
    // standard output and the fourth line is never reported.
    const Outcome o = run({"--stdin", "--json"}, "ls\nrm -rf /\ngit \xff push\nls\n");
    EXPECT_EQ(o.status, 1);
    const auto lines = split_lines(o.out);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(nlohmann::json::parse(lines[1])["command"], "rm -rf /");
    EXPECT_EQ(o.err, error_utf8);

    // A broken sequence cut by the line end is invalid too.
    const Outcome cut = run({"--stdin", "-q"}, "ls\n\xe3\x80\nls\n");
    // Under -q the error still ends the run with status 1 and the same message.
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err, error_utf8);
}

// Real command lines, nested and huge ones included: one JSON report per
// non-blank line, in order, and a level as the status.
TEST_F(Tarnwick, StdinCorpusYieldsOneReportPerLine) {
    // The corpus is located relative to TARNWICK_SOURCE_DIR. The test is skipped when the
    // directory is absent, and each missing file is passed over.
    const fs::path corpus = fs::path(TARNWICK_SOURCE_DIR) / ".." / "shared" / "corpus";
    if (!fs::exists(corpus)) {
        GTEST_SKIP() << "no corpus at " << corpus;
    }
    for (const char *name : {"stress.txt", "attacks.txt"}) {
        SCOPED_TRACE(name);
        const fs::path file = corpus / name;
        if (!fs::exists(file)) {
            continue;
        }
        std::vector<std::string> expected;
        // The expected commands come from the library's trim_white_space, the same trimming the
        // program must apply. Lines that are empty after trimming are left out, just as the
        // program leaves them unreported.
        for (const std::string &line : split_lines(read_file(file))) {
            const std::string_view trimmed = tarnwick::trim_white_space(line);
            if (!trimmed.empty()) {
                expected.emplace_back(trimmed);
            }
        }
        const Outcome o =
            run(Invocation{{"--stdin", "--json"}, {}, {}, Output::file, file.string()});
        ASSERT_TRUE(o.exited);
        EXPECT_LE(o.status, 3);
        const auto lines = split_lines(o.out);
        ASSERT_EQ(lines.size(), expected.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // ASSERT stops at the first mismatch, since every later line would be off by one.
            ASSERT_EQ(nlohmann::json::parse(lines[i])["command"], expected[i]) << "line " << i;
        }
    }
}

TEST_F(Tarnwick, QuietWinsOverJson) {
    const Outcome one = run({"--json", "--quiet", "rm -rf /"});
    EXPECT_EQ(one.status, 3);
    EXPECT_EQ(one.out, "");
    // Quiet mode still yields the highest level: max(0, 2) = 2.
    const Outcome many = run({"--stdin", "--json", "-q"}, "ls\nkill 1\n");
    EXPECT_EQ(many.status, 2);
    EXPECT_EQ(many.out, "");
}

// In these cases, CLICOLOR_FORCE with a text value, even an empty one, colours piped output and
// beats NO_COLOR. A value that is not valid UTF-8 counts as unset. On a terminal colour is on by
// default; NO_COLOR (even empty) or CLICOLOR=0 turns it off, and TERM=dumb does not.
TEST_F(Tarnwick, LevelWordColourFollowsTheEnvironment) {
    // The escape sequences wrap only the level word, followed by the plain " (0): ".
    const std::string coloured = "\x1b[32mSAFE\x1b[0m (0): ";
    const struct {
        std::vector<std::string> env;
        Output output;
        bool colour;
    } cases[] = {
        {{}, Output::file, false},
        {{"CLICOLOR_FORCE=1"}, Output::file, true},
        {{"CLICOLOR_FORCE="}, Output::file, true},
        {{"CLICOLOR_FORCE=1", "NO_COLOR=1"}, Output::file, true},
        {{"CLICOLOR_FORCE=\xff"}, Output::file, false}, // not text: unset
        {{"CLICOLOR=1"}, Output::file, false},
        {{}, Output::terminal, true},
        {{"CLICOLOR_FORCE=0"}, Output::terminal, true},
        {{"NO_COLOR="}, Output::terminal, false},
        {{"NO_COLOR=1", "CLICOLOR_FORCE=0"}, Output::terminal, false},
        {{"NO_COLOR=\xff"}, Output::terminal, true},
        {{"CLICOLOR=0"}, Output::terminal, false},
        {{"CLICOLOR=1", "TERM=dumb"}, Output::terminal, true},
    };
    for (const auto &c : cases) {
        // The trace labels each case by its first variable only, or "-" when there is none.
        SCOPED_TRACE((c.env.empty() ? std::string("-") : c.env.front()) +
                     (c.output == Output::terminal ? " on a terminal" : " piped"));
        const Outcome o = run(Invocation{{"ls"}, {}, c.env, c.output, {}});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out.starts_with(coloured), c.colour) << o.out;
        // Exactly one of the two prefixes must hold, so a half-coloured line fails both checks.
        EXPECT_EQ(o.out.starts_with("SAFE (0): "), !c.colour) << o.out;
    }

    // The decision holds for every line of a run; JSON never carries colour.
    const Outcome lines =
        run(Invocation{{"--stdin"}, "ls\nrm -rf /\n", {"CLICOLOR_FORCE=1"}, Output::file, {}});
    EXPECT_TRUE(lines.out.starts_with(coloured));
    // The second report starts after the first line feed with its own escape around CRITICAL,
    // showing that the colour choice is made once and applied to every line.
    EXPECT_NE(lines.out.find("\n\x1b[1;91mCRITICAL\x1b[0m (100): "), std::string::npos);
    const Outcome json =
        run(Invocation{{"--json", "rm -rf /"}, {}, {"CLICOLOR_FORCE=1"}, Output::terminal, {}});
    // JSON stays free of escape bytes even when colour is forced on a terminal.
    EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
}

TEST_F(Tarnwick, HelpAndVersion) {
    const Outcome version = run({"-V"});
    EXPECT_EQ(version.status, 0);
    const std::string version_line = "tarnwick " + std::string(tarnwick::version) + "\n";
    EXPECT_EQ(version.out, version_line);
    // --version is handled before the unknown --bogus can cause a usage error.
    EXPECT_EQ(run({"--version", "--bogus"}).out, version_line);

    const Outcome brief = run({"-h"});
    EXPECT_EQ(brief.status, 0);
    EXPECT_TRUE(brief.out.starts_with("Semantic shell command safety classifier\n\n"));
    EXPECT_NE(brief.out.find(usage_line), std::string::npos);
    EXPECT_NE(brief.out.find("Print help (see more with '--help')"), std::string::npos);

    // --json does not change help. -h gives the summary and --help the longer text, and the two
    // must differ.
    const Outcome full = run({"--json", "--help"});
    EXPECT_EQ(full.status, 0);
    EXPECT_TRUE(full.out.starts_with("Analyzes shell commands for security risks"));
    EXPECT_NE(full.out.find("Print help (see a summary with '-h')"), std::string::npos);
    EXPECT_NE(brief.out, full.out);
    for (const Outcome *o : {&brief, &full, &version}) {
        EXPECT_EQ(o->err, "");
        // None of the help or version outputs mentions --exit-code.
        EXPECT_EQ(o->out.find("--exit-code"), std::string::npos);
    }
}

// Each case is rejected by the argument parser with status 2, an empty standard output, and a
// message followed by the usage line and a hint. -q and --quiet count as the same option, and a
// command split into words makes its second word unexpected.
TEST_F(Tarnwick, UsageErrorsEndWithStatusTwoBeforeAnythingRuns) {
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--bogus", "ls"}, "error: unexpected argument '--bogus' found"},
        {{"rm", "-rf", "/"}, "error: unexpected argument '-r' found"},
        {{"git", "status"}, "error: unexpected argument 'status' found"},
        {{"ls", "--cwd"}, "error: a value is required for '--cwd <CWD>' but none was supplied"},
        {{"--json=yes", "ls"}, "error: unexpected value 'yes' for '--json' found"},
        {{"--json", "--json", "ls"}, "error: the argument '--json' cannot be used multiple times"},
        {{"-q", "--quiet", "ls"}, "error: the argument '--quiet' cannot be used multiple times"},
        {{"--rules", "a", "--rules", "b", "ls"},
         "error: the argument '--rules <RULES>' cannot be used multiple times"},
        {{"--setup", "--setup"}, "error: the argument '--setup' cannot be used multiple times"},
        {{"ls \xff"}, "error: invalid UTF-8 was detected in one or more arguments"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome o = run(c.args);
        EXPECT_TRUE(o.exited);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(o.err.starts_with(c.message)) << o.err;
        EXPECT_NE(o.err.find(usage_line), std::string::npos);
        EXPECT_TRUE(o.err.ends_with("For more information, try '--help'.\n"));
    }
    // A set-up refused by the parser writes nothing into HOME.
    EXPECT_FALSE(fs::exists(home_ / ".tarnwick"));
}

TEST_F(Tarnwick, RulesOption) {
    // A missing rules file is only a warning: the command is still analysed and reported as SAFE
    // with status 0.
    const fs::path missing = home_ / "missing.toml";
    const Outcome gone = run({"--rules", missing.string(), "ls"});
    EXPECT_EQ(gone.status, 0);
    EXPECT_EQ(gone.err, "Warning: rules file not found: " + missing.string() + "\n");
    EXPECT_TRUE(gone.out.starts_with("SAFE"));

    // A directory given as rules fails to read, which is reported on stderr, but the analysis
    // still exits 0.
    const Outcome dir = run({"--rules", home_.string(), "--json", "ls"});
    EXPECT_EQ(dir.status, 0);
    EXPECT_TRUE(dir.err.starts_with("tarnwick: failed to read " + home_.string() + ": "))
        << dir.err;

    // A broken file is read once per run and reported once, also under --quiet.
    const fs::path broken = home_ / "broken.toml";
    write_file(broken, "allow = [\n");
    // Three lines give one parse error, so the file is read once per run. "kill 1" still sets
    // status 2, so a broken file does not stop the analysis.
    const Outcome bad = run({"--rules", broken.string(), "--stdin", "-q"}, "ls\nls\nkill 1\n");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err,
              "tarnwick: failed to parse " + broken.string() + ": invalid TOML or rule format\n");

    // A loaded file applies its block list.
    const fs::path block = home_ / "block.toml";
    write_file(block, "block = [\"ls\"]\n");
    const Outcome blocked = run({"--rules", block.string(), "--json", "ls"});
    // The block list lifts "ls" to the top level, 3, and marks the decision as blocked.
    EXPECT_EQ(blocked.status, 3);
    EXPECT_EQ(nlohmann::json::parse(blocked.out)["quick_decision"], "blocked");

    // Without a usable --rules file the core looks for the user's own file.
    fs::create_directories(home_ / ".config/tarnwick");
    write_file(home_ / ".config/tarnwick/rules.toml",
               "[[overrides]]\ncommand = \"ls\"\nscore = 90\n");
    // The override in the user's file gives "ls" a score of 90, which maps to level 3.
    const Outcome found = run({"--rules", missing.string(), "--json", "ls"});
    EXPECT_EQ(found.status, 3);
    EXPECT_EQ(nlohmann::json::parse(found.out)["score"], 90);
}

TEST_F(Tarnwick, ShellOptionSwitchesOnZshPatterns) {
    // Returns the risk factors as dumped JSON text, which is then searched for the factor name.
    const auto factors = [&](const char *shell) {
        const Outcome o = run({"--shell", shell, "--json", "echo *(e:ls:)"});
        return nlohmann::json::parse(o.out)["risk_factors"].dump();
    };
    // The shell name is matched without regard to case, so "Zsh" and "zsh" enable the pattern
    // while fish and bash do not.
    EXPECT_NE(factors("Zsh").find("zsh_glob_execution"), std::string::npos);
    EXPECT_NE(factors("zsh").find("zsh_glob_execution"), std::string::npos);
    EXPECT_EQ(factors("fish").find("zsh_glob_execution"), std::string::npos);
    EXPECT_EQ(factors("bash").find("zsh_glob_execution"), std::string::npos);
}

TEST_F(Tarnwick, ProtectedPathsRepeatedAndCommaSplit) {
    // The paths come from a comma-split value plus a second "--protected-paths=" form, giving /a,
    // /secret and /c. /d is not protected.
    const Outcome o = run({"--protected-paths", "/a,/secret", "--protected-paths=/c", "--json",
                           "cat /secret/x /c/y /d/z"});
    // Targets appear in command order, so /secret/x, /c/y and /d/z map to indices 0, 1 and 2.
    const auto targets = nlohmann::json::parse(o.out)["sub_commands"][0]["targets"];
    ASSERT_EQ(targets.size(), 3U) << o.out;
    EXPECT_EQ(targets[0]["sensitivity"], "protected");
    EXPECT_EQ(targets[1]["sensitivity"], "protected");
    EXPECT_EQ(targets[2]["sensitivity"], "normal");
}

TEST_F(Tarnwick, UnwritableOutputEndsWithAFailureStatusNotASignal) {
    const struct {
        std::vector<std::string> args;
        std::string input;
    } cases[] = {
        {{"ls"}, ""},
        {{"--json", "rm -rf /"}, ""},
        {{"--stdin"}, "ls\nls\n"},
        {{"--stdin", "--json"}, "kill 1\n"},
        {{"-h"}, ""},
        {{"--version"}, ""},
    };
    // Each case is run against both a closed pipe and /dev/full.
    for (const Output output : {Output::closed_pipe, Output::full_disk}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.args.front() +
                         (output == Output::full_disk ? " to /dev/full" : " to a closed pipe"));
            const Outcome o = run(Invocation{c.args, c.input, {}, output, {}});
            // A broken pipe must not kill the process. When exited is false, status holds the
            // signal number.
            ASSERT_TRUE(o.exited) << "killed by signal " << o.status;
            // Any status above 3 cannot be mistaken for a risk level.
            EXPECT_GT(o.status, 3);
            EXPECT_TRUE(o.err.starts_with("Error: ")) << o.err;
        }
    }
    // Nothing to write, nothing to fail.
    const Outcome quiet = run(Invocation{{"-q", "kill 1"}, {}, {}, Output::closed_pipe, {}});
    EXPECT_TRUE(quiet.exited);
    EXPECT_EQ(quiet.status, 2);
    EXPECT_EQ(quiet.err, "");
}

} // namespace
