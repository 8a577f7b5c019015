#include "tarnwick/io.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "rules_test_util.hpp"

namespace tarnwick {
namespace {

using testing_util::TempDir;

TEST(ReadWholeFile, ContentOrTheSystemError) {
    const TempDir dir;
    std::string big(200'000, 'x'); // several reads
    big += std::string("\0tail", 5);
    const std::string file = dir.write("big", big);
    const std::string empty = dir.write("empty", "");

    EXPECT_EQ(read_whole_file(file), big);
    EXPECT_EQ(read_whole_file(empty), "");
    EXPECT_EQ(read_whole_file(dir.sub("missing")), std::unexpected(ENOENT));
    EXPECT_EQ(read_whole_file(dir.path()), std::unexpected(EISDIR));
    // The system would open "big" here, not the path as given.
    EXPECT_EQ(read_whole_file(file + std::string("\0x", 2)), std::unexpected(EINVAL));
}

TEST(WriteAll, EverythingOrTheErrno) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Non-blocking and larger than the pipe: the writer waits for the reader.
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    const std::string text(1 << 20, 'y');
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        ::_exit(write_all(fds[1], text) == 0 ? 0 : 1);
    }
    ::close(fds[1]);
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        got.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(got.size(), text.size());

    EXPECT_EQ(write_all(-1, ""), 0); // nothing to write, nothing tried
    EXPECT_EQ(write_all(-1, "x"), EBADF);
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full >= 0) {
        EXPECT_EQ(write_all(full, "x"), ENOSPC);
        EXPECT_EQ(errno, ENOSPC);
        ::close(full);
    }
    int closed[2];
    ASSERT_EQ(::pipe(closed), 0);
    ::close(closed[0]);
    const auto old = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(write_all(closed[1], "x"), EPIPE);
    std::signal(SIGPIPE, old);
    ::close(closed[1]);
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonTextWithin, ByteOrderMarkAndNesting) {
    const struct {
        std::string text;
        bool within; // at most 3 levels
    } cases[] = {
        {"", true},
        {"{}", true},
        {nested(3), true},
        {nested(4), false},
        {"[{\"a\":[1]}]", true},
        {"[{\"a\":[[1]]}]", false},
        {"[[[]],[[]],[[]]]", true},   // depth, not count
        {"[\"[[[[\"]", true},         // brackets in strings do not count
        {"[\"\\\"[[[[\"]", true},     // nor after an escaped quote
        {"[\"\\\\\",[[[]]]]", false}, // an escaped backslash ends the escape
        {"]]]]" + nested(3), true},   // stray closers do not go below zero
        {"\xEF\xBB\xBF{}", false},
        {" \xEF\xBB\xBF{}", true}, // only a leading mark is refused
    };
    for (const auto &c : cases) {
        EXPECT_EQ(json_text_within(c.text, 3), c.within) << c.text;
    }
    EXPECT_TRUE(json_text_within(nested(127), 127));
    EXPECT_FALSE(json_text_within(nested(100'000), 127));
}

} // namespace
} // namespace tarnwick
