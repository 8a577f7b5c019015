// Every stress line of the shared corpus (deep nesting, thousand-stage
// pipelines, 100 KB words, control bytes, unterminated constructs) goes
// through the whole analysis without a crash and comes out as valid JSON.
#include <gtest/gtest.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "parser.hpp"
#include "tarnwick/analysis.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

const fs::path corpus_dir = fs::path(TARNWICK_SOURCE_DIR) / ".." / "shared" / "corpus";

std::vector<std::string> file_lines(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<std::string> lines;
    std::istringstream stream(text.str());
    std::string line;
    bool first = true;
    while (std::getline(stream, line)) {
        // The first line names the corpus' source.
        if (!(first && line.starts_with("#"))) {
            lines.push_back(line);
        }
        first = false;
    }
    return lines;
}

// stress.txt holds raw lines; stress.jsonl holds exact texts, with newlines
// and control characters, as JSON string literals.
std::vector<std::string> stress_texts() {
    std::vector<std::string> texts;
    if (fs::exists(corpus_dir / "stress.txt")) {
        texts = file_lines(corpus_dir / "stress.txt");
    }
    if (fs::exists(corpus_dir / "stress.jsonl")) {
        for (const std::string &line : file_lines(corpus_dir / "stress.jsonl")) {
            if (line.empty()) {
                continue;
            }
            const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
            EXPECT_TRUE(value.is_string()) << line;
            if (value.is_string()) {
                texts.push_back(value.get<std::string>());
            }
        }
    }
    return texts;
}

CustomRules stress_rules() {
    std::optional<CustomRules> rules = parse_rules(R"(
allow = ["echo *"]
block = ["rm -rf *", "regex:(curl|wget).*\\|\\s*(ba|z)?sh"]
[[overrides]]
command = "cat"
score = 40
)");
    EXPECT_TRUE(rules.has_value());
    return rules.value_or(CustomRules{});
}

void expect_sound(const AnalysisResult &result, const std::string &text, const char *variant) {
    const std::string head = text.substr(0, 60);
    EXPECT_LE(result.score, 100) << variant << ": " << head;
    for (const JsonStyle style : {JsonStyle::compact, JsonStyle::pretty}) {
        EXPECT_TRUE(nlohmann::json::accept(serialize_analysis_result(result, style)))
            << variant << ": " << head;
    }
}

TEST(StressCorpus, EveryLineAnalysesToValidJson) {
    const std::vector<std::string> texts = stress_texts();
    if (texts.empty()) {
        GTEST_SKIP() << "no stress corpus under " << corpus_dir;
    }
    AnalysisContext zsh;
    zsh.cwd = "/home/dev/project";
    zsh.project_root = "/home/dev/project";
    zsh.home_dir = "/home/dev";
    zsh.shell = Shell::zsh;
    const CustomRules rules = stress_rules();
    for (const std::string &text : texts) {
        EXPECT_FALSE(parse_command(text).commands.empty()) << text.substr(0, 60);
        const AnalysisResult plain = analyze(text, nullptr, nullptr);
        EXPECT_FALSE(plain.sub_commands.empty()) << text.substr(0, 60);
        expect_sound(plain, text, "plain");
        expect_sound(analyze(text, &zsh, nullptr), text, "zsh");
        expect_sound(analyze_with_rules(text, &zsh, &rules), text, "rules");
    }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif

// Analyses TEXT in a child with an alarm that only a hang can reach; the child
// exits with 0 when CHECK holds for the result. A MEMORY_LIMIT (bytes of
// address space, not applied under AddressSanitizer, which reserves terabytes)
// turns runaway memory into a failure instead of a swapping machine.
template <typename Check>
void expect_analysis_finishes(const std::string &text, Check check, std::size_t memory_limit = 0) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(600);
        if (memory_limit != 0 && !address_sanitizer) {
            const rlimit limit{memory_limit, memory_limit};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::_exit(check(analyze(text, nullptr, nullptr)) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                : "exit status " + std::to_string(WEXITSTATUS(status)));
}

// Error recovery in the parser's stack merge once revisited shared paths
// exponentially: each further "e | true | t| true |" multiplied the time by
// about fourteen, so this 300-byte line would run for years.
TEST(PathologicalParse, MalformedPipelineFinishes) {
    std::string line = "ru | | rue | tue|";
    for (int i = 0; i < 14; ++i) {
        line += "e | true | t| true |";
    }
    line += "t\"$(u";
    for (const std::string &text : {line, "rm -rf ~\n" + line}) {
        expect_analysis_finishes(text, [](const AnalysisResult &r) {
            return r.parse_confidence != ParseConfidence::full;
        });
    }
}

// In error recovery the grammar's scanner once read to the end of the input at
// every position, quadratic on a run of closing parentheses: 100 KB took a
// minute, these 400 KB would take about twenty.
TEST(PathologicalParse, RunOfClosingParenthesesFinishes) {
    expect_analysis_finishes("echo " + std::string(400'000, ')'),
                             [](const AnalysisResult &r) { return !r.sub_commands.empty(); });
}

// At the end of the input the parser offered every version still in error as
// a tree once per path through its stack, and a pipeline of stages with a dash
// argument keeps such a version with paths growing with the stages: quadratic
// in memory, 20,000 stages took 3.4 GB to parse, so these 12,000 (about as
// many as the parse ceiling lets through) would take over a gigabyte. Parsed
// properly they need some tens of MB.
TEST(PathologicalParse, PipelineOfDashArgumentsStaysSmall) {
    constexpr std::size_t stages = 12000;
    std::string line = "grep -v x";
    for (std::size_t i = 1; i < stages; ++i) {
        line += " | grep -v x";
    }
    expect_analysis_finishes(
        line,
        [](const AnalysisResult &r) {
            return r.sub_commands.size() == stages && r.parse_confidence == ParseConfidence::full;
        },
        std::size_t{512} << 20);
}

} // namespace
} // namespace tarnwick
