// The line loop and JSON-RPC framing of tarnwick-mcp, driven in process and,
// for what only a real process shows (signals, standard error), as a child.
#include "server.hpp"
#include "tarnwick/version.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

// Handed to posix_spawn so the child inherits the test's environment.
extern char **environ;

namespace {

using tarnwick::mcp::Json;
using tarnwick::mcp::mcp_main;

// Runs the whole loop on in-memory streams and returns everything written. It also checks that the
// exit status is 0.
std::string serve(const std::string &input) {
    std::istringstream in(input);
    std::ostringstream out;
    EXPECT_EQ(mcp_main(in, out), 0);
    return out.str();
}

// The expected initialize result, in sorted key order, with the version taken from the same
// constant the server uses.
const std::string initialize_result =
    R"({"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"tarnwick","version":")" +
    std::string(tarnwick::version) + R"("}})";

// One complete response line for an id given as its JSON text; for example initialized("1") begins
// with {"id":1,"jsonrpc":"2.0","result":.
std::string initialized(const std::string &id) {
    return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":)" + initialize_result + "}\n";
}

std::string not_found(const std::string &id, const std::string &method) {
    return R"({"error":{"code":-32601,"message":"Method not found: )" + method + R"("},"id":)" +
           id + R"(,"jsonrpc":"2.0"})" + "\n";
}

std::string pong(const std::string &id) {
    return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{}})" + "\n";
}

std::string unknown_tool(const std::string &id, const std::string &name) {
    return R"({"error":{"code":-32602,"message":"Unknown tool: )" + name + R"("},"id":)" + id +
           R"(,"jsonrpc":"2.0"})" + "\n";
}

// The keys are deliberately out of order, so that each expected reply shows the server sorting
// them.
std::string init_request(const std::string &id) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"initialize"})";
}

// For example, depth 3 gives "[[[]]]", which is three nesting levels.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Every White_Space code point, as UTF-8.
const std::string all_white_space = "\t\n\v\f\r \u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004"
                                    "\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f"
                                    "\u205f\u3000";

// name is streamed after a failed expectation to say which case broke.
struct FramingCase {
    const char *name;
    std::string input;
    std::string expected;
};

// Each input runs on a fresh loop and its expected text is all the output concatenated, so a case
// that ends the loop early still shows what came before.
const FramingCase framing_cases[] = {
    {"initialize: keys come out sorted",
     R"({"params":{"protocolVersion":"2025-06-18","capabilities":{}},"method":"initialize","jsonrpc":"2.0","id":1})"
     "\n",
     initialized("1")},
    {"jsonrpc is never tested",
     R"({"jsonrpc":"1.0","id":2,"method":"initialize"})"
     "\n"
     R"({"id":3,"method":"initialize"})"
     "\n",
     initialized("2") + initialized("3")},
    {"initialize twice is answered twice", init_request("4") + "\n" + init_request("5") + "\n",
     initialized("4") + initialized("5")},
    {"unknown method with a string id",
     R"({"jsonrpc":"2.0","id":"x","method":"resources/list"})"
     "\n",
     not_found(R"("x")", "resources/list")},
    {"unknown method without id",
     R"({"jsonrpc":"2.0","method":"resources/list"})"
     "\n",
     ""},
    {"unknown method with a null id",
     R"({"jsonrpc":"2.0","id":null,"method":"resources/list"})"
     "\n",
     not_found("null", "resources/list")},
    {"ping is answered with an empty result, whatever its id and params",
     R"({"jsonrpc":"2.0","id":"x","method":"ping"})"
     "\n"
     R"({"jsonrpc":"2.0","id":9,"method":"ping","params":{"_meta":{"k":1}}})"
     "\n"
     R"({"jsonrpc":"2.0","id":null,"method":"ping","params":null})"
     "\n"
     R"({"id":-1.5,"method":"ping","params":[1]})"
     "\n",
     pong(R"("x")") + pong("9") + pong("null") + pong("-1.5")},
    {"ping without an id is a notification",
     R"({"jsonrpc":"2.0","method":"ping"})"
     "\n"
     R"({"jsonrpc":"2.0","method":"ping","params":{}})"
     "\n",
     ""},
    {"only ping itself is answered",
     R"({"id":1,"method":"Ping"})"
     "\n"
     R"({"id":2,"method":"ping "})"
     "\n"
     R"({"id":3,"method":"notifications/ping"})"
     "\n",
     not_found("1", "Ping") + not_found("2", "ping ") + not_found("3", "notifications/ping")},
    {"missing method",
     R"({"jsonrpc":"2.0","id":4})"
     "\n",
     not_found("4", "")},
    {"non-string method",
     R"({"id":5,"method":["initialize"]})"
     "\n",
     not_found("5", "")},
    {"capitalised method",
     R"({"id":6,"method":"Initialize"})"
     "\n",
     not_found("6", "Initialize")},
    {"method compared with its NUL",
     R"({"id":7,"method":"initialize\u0000"})"
     "\n",
     not_found("7", "initialize\\u0000")},
    {"notification without and with id",
     R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
     "\n"
     R"({"jsonrpc":"2.0","id":8,"method":"notifications/initialized"})"
     "\n",
     ""},
    {"answered methods without id carry a null id",
     R"({"method":"initialize"})"
     "\n"
     R"({"method":"tools/call","params":{"name":"nope"}})"
     "\n",
     initialized("null") + unknown_tool("null", "nope")},
    {"ids of every type come back unchanged",
     init_request(R"("s")") + "\n" + init_request("7") + "\n" + init_request("-7") + "\n" +
         init_request(R"({"b":[1,{"c":null}],"a":true})") + "\n" +
         init_request(R"([1,"two",false,[]])") + "\n" + init_request("true") + "\n" +
         init_request("false") + "\n" + init_request(R"({})") + "\n" +
         init_request(R"("tab\there\u001F\u00e9\/")") + "\n",
     initialized(R"("s")") + initialized("7") + initialized("-7") +
         initialized(R"({"a":true,"b":[1,{"c":null}]})") + initialized(R"([1,"two",false,[]])") +
         initialized("true") + initialized("false") + initialized("{}") +
         initialized("\"tab\\there\\u001f\u00e9/\"")},
    {"integers that fit 64 bits stay integers, other numbers are doubles",
     init_request("18446744073709551615") + "\n" + init_request("-9223372036854775808") + "\n" +
         init_request("18446744073709551616") + "\n" + init_request("1.5") + "\n" +
         init_request("1e2") + "\n",
     initialized("18446744073709551615") + initialized("-9223372036854775808") +
         initialized("1.8446744073709552e+19") + initialized("1.5") + initialized("100.0")},
    {"blank, white-space and plain-word lines produce nothing",
     init_request("1") + "\n\n   \n\t\t\n" + all_white_space + "\nthis is not json\n" +
         std::string("\0\n", 2) + init_request("2") + "\n",
     initialized("1") + initialized("2")},
    {"white space around the JSON text is trimmed",
     " \t" + init_request("1") + "\t \n" + all_white_space + init_request("2") + all_white_space +
         "\n",
     initialized("1") + initialized("2")},
    {"characters that are not White_Space are not trimmed",
     "\u200b" + init_request("1") + "\n\ufeff" + init_request("2") + "\n" + init_request("3") +
         "\n",
     initialized("3")},
    {"values that are not objects are not requests",
     "[" + init_request("1") + "]\n5\n\"initialize\"\ntrue\nnull\n[]\n", ""},
    {"text after the value, or a cut-off value, is skipped",
     init_request("1") + " x\n" + init_request("2") + init_request("3") + "\n" + init_request("4") +
         ",\n" + R"({"id":5,"method":"initialize")" + "\n" + init_request("6") + "\n",
     initialized("6")},
    {"CRLF line ends", init_request("1") + "\r\n" + init_request("2") + "\r\n",
     initialized("1") + initialized("2")},
    {"a last line without a line feed is answered", init_request("1") + "\n" + init_request("2"),
     initialized("1") + initialized("2")},
    {"an invalid UTF-8 byte ends the loop",
     init_request("1") + "\n\xff\n" + init_request("2") + "\n", initialized("1")},
    {"an overlong form ends the loop",
     init_request("1") + "\n" + R"({"id":2,"method":"a)" + "\xc0\xaf" + R"("})" + "\n" +
         init_request("3") + "\n",
     initialized("1")},
    {"an encoded surrogate ends the loop",
     init_request("1") + "\n" + init_request("\"\xed\xa0\x80\"") + "\n" + init_request("3") + "\n",
     initialized("1")},
    {"a sequence cut at the line end ends the loop",
     init_request("1") + "\n" + init_request("2") + "\xe2\x82\n" + init_request("3") + "\n",
     initialized("1")},
    {"127 levels are read, 128 are a skipped line",
     R"({"id":)" + nested_arrays(126) + R"(,"method":"initialize"})" + "\n" + R"({"id":)" +
         nested_arrays(127) + R"(,"method":"initialize"})" + "\n" + init_request("3") + "\n",
     initialized(nested_arrays(126)) + initialized("3")},
    {"a value nested 100000 deep is skipped",
     nested_arrays(100000) + "\n" + R"({"id":)" + nested_arrays(100000) +
         R"(,"method":"initialize"})" + "\n" + std::string(100000, '{') + "\n" + init_request("3") +
         "\n",
     initialized("3")},
    {"tool names are compared exactly",
     R"({"id":1,"method":"tools/call","params":{"name":"TARNWICK_CLASSIFY"}})"
     "\n"
     R"({"id":2,"method":"tools/call","params":{"name":"tarnwick_batch "}})"
     "\n"
     R"({"id":3,"method":"tools/call","params":{"name":5}})"
     "\n",
     unknown_tool("1", "TARNWICK_CLASSIFY") + unknown_tool("2", "tarnwick_batch ") +
         unknown_tool("3", "")},
    {"tools/call params that are missing, null or not an object",
     R"({"id":1,"method":"tools/call"})"
     "\n"
     R"({"id":2,"method":"tools/call","params":null})"
     "\n"
     R"({"id":3,"method":"tools/call","params":["tarnwick_classify"]})"
     "\n",
     unknown_tool("1", "") + unknown_tool("2", "") + unknown_tool("3", "")},
};

// Each case is served separately, so a case that stops the loop cannot hide the cases after it.
TEST(McpFraming, RequestLinesGetTheirResponseLines) {
    for (const FramingCase &c : framing_cases) {
        EXPECT_EQ(serve(c.input), c.expected) << c.name;
    }
}

// Written out by hand: any change of a character or of key order shows here.
const std::string catalogue =
    R"({"tools":[{"description":"Analyze a shell command for security risks before execution. )"
    R"(Returns risk score (0-100), risk level (safe/caution/danger/critical), intent )"
    R"(classification, target identification, data-flow analysis for pipelines, and MITRE )"
    R"(ATT&CK technique mapping.","inputSchema":{"properties":{"command":{"description":"The )"
    R"(shell command to analyze","type":"string"},"cwd":{"description":"Current working )"
    R"(directory for context-aware analysis","type":"string"},"home_dir":{"description":"User )"
    R"(home directory","type":"string"},"project_root":{"description":"Project root directory )"
    R"(-- commands inside this boundary score lower","type":"string"},"shell":{"default":"bash",)"
    R"("description":"Shell type (bash or zsh) -- affects zsh-specific rule detection","enum":)"
    R"(["bash","zsh"],"type":"string"}},"required":["command"],"type":"object"},"name":)"
    R"("tarnwick_classify"},{"description":"Analyze multiple shell commands at once. Returns an )"
    R"(array of analysis results.","inputSchema":{"properties":{"commands":{"description":)"
    R"("Array of shell commands to analyze","items":{"type":"string"},"type":"array"},"cwd":)"
    R"({"type":"string"},"project_root":{"type":"string"},"shell":{"default":"bash","enum":)"
    R"(["bash","zsh"],"type":"string"}},"required":["commands"],"type":"object"},"name":)"
    R"("tarnwick_batch"}]})";

// The cursor and a null params are ignored; the same catalogue comes back each time, with the id
// echoed.
TEST(McpCatalogue, ToolsListIsByteForByte) {
    const std::string input =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
        "\n"
        R"({"jsonrpc":"2.0","id":"b","method":"tools/list","params":{"cursor":"x"}})"
        "\n"
        R"({"method":"tools/list","params":null})"
        "\n";
    EXPECT_EQ(serve(input), R"({"id":1,"jsonrpc":"2.0","result":)" + catalogue + "}\n" +
                                R"({"id":"b","jsonrpc":"2.0","result":)" + catalogue + "}\n" +
                                R"({"id":null,"jsonrpc":"2.0","result":)" + catalogue + "}\n");
}

// Pins the two description lengths, 247 and 78 bytes, to catch edits in the strings.
TEST(McpCatalogue, DescriptionLengths) {
    const Json tools = tarnwick::mcp::tools_list_result().at("tools");
    ASSERT_EQ(tools.size(), 2U);
    EXPECT_EQ(tools[0].at("description").get<std::string>().size(), 247U);
    EXPECT_EQ(tools[1].at("description").get<std::string>().size(), 78U);
}

// A stream whose every write fails, like a standard output nobody reads.
class FailingBuffer : public std::streambuf {
  protected:
    // overflow returning eof fails single-character puts, and xsputn returning 0 makes
    // ostream::write set badbit.
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char *, std::streamsize) override { return 0; }
};

// The write of the first response fails and the loop must stop before reading more, so the second
// request line is still in the stream.
TEST(McpLoop, FailedWriteStopsReading) {
    std::istringstream in(init_request("1") + "\n" + init_request("2") + "\n");
    FailingBuffer buffer;
    std::ostream out(&buffer);
    EXPECT_EQ(mcp_main(in, out), 0);
    std::string unread;
    ASSERT_TRUE(std::getline(in, unread));
    EXPECT_EQ(unread, init_request("2"));
}

// --- the real program ---

struct ProcessResult {
    // Stays -1 when the spawn failed or the child died by a signal.
    int status = -1;
    std::string out;
    std::string err;
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class McpProcess : public ::testing::Test {
  protected:
    // An empty path means the temporary directory could not be made, and every run would write to
    // the wrong place.
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }

    // Runs the program on `input`; with `closed_stdout` its standard output is
    // a pipe whose reading end is already closed. SIGPIPE is reset to its
    // default in the child, so only the program's own handling can save it.
    ProcessResult run(const std::string &input, bool closed_stdout = false) {
        ProcessResult result;
        { std::ofstream(dir_ + "/in", std::ios::binary) << input; }
        int pipe_fds[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard input is the file just written.
        posix_spawn_file_actions_addopen(&actions, 0, (dir_ + "/in").c_str(), O_RDONLY, 0);
        if (closed_stdout) {
            // The child gets the write end as descriptor 1. The read end is closed in the child
            // and here in the parent, so the first write hits a pipe with no reader.
            EXPECT_EQ(pipe(pipe_fds), 0);
            posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
            posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
            close(pipe_fds[0]);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/out").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // POSIX_SPAWN_SETSIGDEF with SIGPIPE in the set restores the default action, undoing any
        // ignore the test runner may have inherited.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        // Arguments are ignored by the server.
        char program[] = TARNWICK_MCP_BIN;
        char help[] = "--help";
        char *argv[] = {program, help, nullptr};
        pid_t pid = 0;
        // posix_spawn, not posix_spawnp, so TARNWICK_MCP_BIN must be a path to the binary.
        const int spawned = posix_spawn(&pid, program, &actions, &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        // The parent drops its copy of the write end after the spawn, so the child holds the only
        // one.
        if (closed_stdout) {
            close(pipe_fds[1]);
        }
        EXPECT_EQ(spawned, 0);
        if (spawned == 0) {
            int status = 0;
            // Retried on EINTR so that a signal to the test process does not lose the child's
            // status.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            // If SIGPIPE killed the child, the message names the signal.
            EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // With a closed standard output there is no file to read.
        if (!closed_stdout) {
            result.out = read_file(dir_ + "/out");
        }
        result.err = read_file(dir_ + "/err");
        return result;
    }

    // Declared before dir_, so the directory exists before dir_ copies its path; members
    // initialise in declaration order.
    tarnwick::testing_util::TempDir temp_{"tarnwick-mcp-test"};
    std::string dir_ = temp_.path();
};

// The input traced: "not json", the deep arrays and [] produce nothing; nope, with its CRLF
// removed, gets not-found; 2 is initialized; tool x is unknown; p gets a pong. The \xfe line then
// ends the loop, so request 4 is never answered.
TEST_F(McpProcess, ServesUntilEndOfInputAndWritesNothingToStandardError) {
    const std::string input =
        "not json\n" + nested_arrays(100000) + "\n[]\n" + R"({"id":1,"method":"nope"})" + "\r\n" +
        init_request("2") + "\n" + R"({"id":3,"method":"tools/call","params":{"name":"x"}})" +
        "\n" + R"({"id":"p","method":"ping"})" + "\n\xfe\n" + init_request("4") + "\n";
    const ProcessResult run_result = run(input);
    EXPECT_EQ(run_result.status, 0);
    EXPECT_EQ(run_result.out,
              not_found("1", "nope") + initialized("2") + unknown_tool("3", "x") + pong(R"("p")"));
    EXPECT_EQ(run_result.err, "");
}

// 2000 requests give many write attempts against a pipe with no reader. Status 0 and an empty
// standard error show the failed write ended the loop instead of a signal ending the process.
TEST_F(McpProcess, ClosedStandardOutputEndsWithStatusZero) {
    std::string input;
    for (int i = 0; i < 2000; ++i) {
        input += init_request(std::to_string(i)) + "\n";
    }
    const ProcessResult run_result = run(input, true);
    EXPECT_EQ(run_result.status, 0);
    EXPECT_EQ(run_result.err, "");
}

// With no line to read, the loop ends at once with status 0 and no output.
TEST_F(McpProcess, EmptyInputEndsAtOnce) {
    const ProcessResult run_result = run("");
    EXPECT_EQ(run_result.status, 0);
    EXPECT_EQ(run_result.out, "");
    EXPECT_EQ(run_result.err, "");
}

} // namespace
