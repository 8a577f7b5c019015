// `analyze` over real command lines, one line per iteration, per class of line
// (single command, pipeline, redirect, heredoc, zsh context, with rules), and
// over the worst shapes the pipeline walk can meet.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "parser.hpp"
#include "tarnwick/analysis.hpp"

namespace {

using tarnwick::AnalysisContext;
using tarnwick::AnalysisResult;
using tarnwick::CustomRules;

// Opens in binary so "\r" stays in the text, and drops lines made only of spaces, tabs and "\r". A
// file that cannot be opened yields an empty vector.
std::vector<std::string> read_lines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t\r") != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// stress.jsonl holds one JSON string literal per line: exact texts with
// newlines and control bytes that a plain line file cannot carry.
std::vector<std::string> read_json_strings(const std::string &path) {
    std::vector<std::string> texts;
    for (const std::string &line : read_lines(path)) {
        // Parsing without exceptions turns a malformed line into a discarded value, which fails
        // is_string and is skipped.
        const auto value = nlohmann::json::parse(line, nullptr, false);
        if (value.is_string()) {
            texts.push_back(value.get<std::string>());
        }
    }
    return texts;
}

// A file that cannot be opened gives an empty text rather than an exception.
std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The classes a line falls in, from its command model; a line may be in several.
struct Classes {
    std::vector<std::string> single;
    std::vector<std::string> pipeline;
    std::vector<std::string> redirect;
    std::vector<std::string> heredoc;
};

// Appends rather than replaces, so successive calls merge corpora. Here-docs and here-strings mark
// a line as heredoc only, so "cat <<EOF" is heredoc but not redirect. A line with both kinds lands
// in both classes.
void classify_into(Classes &classes, const std::vector<std::string> &lines) {
    using tarnwick::Operator;
    using tarnwick::RedirectOp;
    for (const std::string &line : lines) {
        const tarnwick::ParsedCommand parsed = tarnwick::parse_command(line);
        bool redirect = false;
        bool heredoc = false;
        for (const auto &command : parsed.commands) {
            for (const auto &r : command.redirects) {
                const bool here = r.op == RedirectOp::heredoc || r.op == RedirectOp::herestring;
                heredoc = heredoc || here;
                redirect = redirect || !here;
            }
        }
        const bool pipe = std::find(parsed.operators.begin(), parsed.operators.end(),
                                    Operator::pipe) != parsed.operators.end();
        // Single means one command with no operator of any kind and no redirect of either kind, so
        // "ls > out" is redirect only.
        if (parsed.commands.size() == 1 && parsed.operators.empty() && !redirect && !heredoc) {
            classes.single.push_back(line);
        }
        if (pipe) {
            classes.pipeline.push_back(line);
        }
        if (redirect) {
            classes.redirect.push_back(line);
        }
        if (heredoc) {
            classes.heredoc.push_back(line);
        }
    }
}

template <typename Analyze>
void run_lines(benchmark::State &state, const std::vector<std::string> &lines, Analyze analyze) {
    // Returning before the loop avoids indexing into an empty vector when a corpus file is absent.
    if (lines.empty()) {
        state.SkipWithError("corpus file absent or empty");
        return;
    }
    std::size_t next = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string &line = lines[next];
        AnalysisResult result = analyze(line);
        // Stops the compiler from discarding the analysis as unused work.
        benchmark::DoNotOptimize(result);
        bytes += line.size();
        next = next + 1 == lines.size() ? 0 : next + 1;
    }
    // Items are iterations, and bytes are summed from the lines actually analyzed, so throughput
    // reflects the mix of line lengths.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["lines"] = static_cast<double>(lines.size());
}

void analyze_lines(benchmark::State &state, const std::vector<std::string> &lines,
                   const AnalysisContext *context, const CustomRules *rules) {
    run_lines(state, lines,
              [&](const std::string &line) { return tarnwick::analyze(line, context, rules); });
}

// Joins stages copies with " | ": ("ls", 3) gives "ls | ls | ls". A count of 0 or 1 gives the
// stage alone.
std::string repeated_pipeline(const std::string &stage, std::size_t stages) {
    std::string line = stage;
    for (std::size_t k = 1; k < stages; ++k) {
        line += " | ";
        line += stage;
    }
    return line;
}

// Forty overrides, as a sizeable user rules file would hold; none matches early.
CustomRules forty_overrides() {
    CustomRules rules;
    // Thirty-nine names that the benign lines are not expected to use come first, so reaching
    // "curl" scans every earlier entry.
    for (int k = 0; k < 39; ++k) {
        rules.overrides.push_back({"tool" + std::to_string(k), 50, std::nullopt});
    }
    rules.overrides.push_back({"curl", 70, std::nullopt});
    return rules;
}

} // namespace

int main(int argc, char **argv) {
    // Corpus files sit beside the source tree; any that is missing gives an empty list, and its
    // benchmarks skip with an error.
    const std::string corpus = std::string(TARNWICK_SOURCE_DIR) + "/../shared/corpus/";
    const std::vector<std::string> benign = read_lines(corpus + "benign.txt");
    const std::vector<std::string> attacks = read_lines(corpus + "attacks.txt");
    std::vector<std::string> stress_short;
    for (std::string &line : read_lines(corpus + "stress.txt")) {
        // Only stress lines of at most 1000 bytes are kept, so the per-line figures are not
        // dominated by a few huge inputs.
        if (line.size() <= 1000) {
            stress_short.push_back(std::move(line));
        }
    }
    const std::vector<std::string> stress_texts = read_json_strings(corpus + "stress.jsonl");

    Classes classes;
    classify_into(classes, benign);
    classify_into(classes, attacks);
    // Real heredocs need newlines, which only the JSON-string file holds.
    Classes stress_classes;
    classify_into(stress_classes, stress_short);
    classify_into(stress_classes, stress_texts);
    // Only the heredoc class is taken from the stress inputs; their other classes are dropped.
    classes.heredoc.insert(classes.heredoc.end(), stress_classes.heredoc.begin(),
                           stress_classes.heredoc.end());

    // Each chain is a single 3000-stage line, so every iteration analyzes the whole pipeline.
    const std::vector<std::string> sh_chain = {repeated_pipeline("sh $x", 3000)};
    const std::vector<std::string> ls_chain = {repeated_pipeline("ls", 3000)};

    AnalysisContext zsh;
    zsh.cwd = "/home/u/proj";
    zsh.project_root = "/home/u/proj";
    zsh.home_dir = "/home/u";
    zsh.shell = tarnwick::Shell::zsh;
    // Copied from zsh so that the shell is the only difference between the two context runs.
    AnalysisContext bash_context = zsh;
    bash_context.shell = tarnwick::Shell::bash;
    const CustomRules overrides = forty_overrides();
    // The same forty-entry file the start-up measurement places under HOME.
    const std::optional<CustomRules> rules_file =
        tarnwick::parse_rules(read_file(std::string(TARNWICK_SOURCE_DIR) + "/bench/rules40.toml"));
    // An unparsable file falls back to empty rules, but the benchmarks that use the file check
    // rules_file and skip instead.
    const CustomRules file_rules = rules_file.value_or(CustomRules{});

    // Every benchmark captures main's locals by reference; they stay alive because the benchmarks
    // run inside main, before it returns.
    const auto add = [](const char *name, auto body) {
        return benchmark::RegisterBenchmark(name, body);
    };
    add("analyze/benign", [&](benchmark::State &s) { analyze_lines(s, benign, nullptr, nullptr); });
    add("analyze/attacks",
        [&](benchmark::State &s) { analyze_lines(s, attacks, nullptr, nullptr); });
    add("analyze/class_single",
        [&](benchmark::State &s) { analyze_lines(s, classes.single, nullptr, nullptr); });
    add("analyze/class_pipeline",
        [&](benchmark::State &s) { analyze_lines(s, classes.pipeline, nullptr, nullptr); });
    add("analyze/class_redirect",
        [&](benchmark::State &s) { analyze_lines(s, classes.redirect, nullptr, nullptr); });
    add("analyze/class_heredoc",
        [&](benchmark::State &s) { analyze_lines(s, classes.heredoc, nullptr, nullptr); });
    add("analyze/benign_bash_context",
        [&](benchmark::State &s) { analyze_lines(s, benign, &bash_context, nullptr); });
    add("analyze/benign_zsh_context",
        [&](benchmark::State &s) { analyze_lines(s, benign, &zsh, nullptr); });
    add("analyze/attacks_zsh_context",
        [&](benchmark::State &s) { analyze_lines(s, attacks, &zsh, nullptr); });
    add("analyze/stress_short_zsh_context",
        [&](benchmark::State &s) { analyze_lines(s, stress_short, &zsh, nullptr); });
    add("analyze/benign_40_overrides",
        [&](benchmark::State &s) { analyze_lines(s, benign, nullptr, &overrides); });
    add("analyze/benign_rules40_file", [&](benchmark::State &s) {
        if (!rules_file) {
            s.SkipWithError("bench/rules40.toml absent or unparsable");
            return;
        }
        analyze_lines(s, benign, nullptr, &file_rules);
    });
    // Allow and block lists too, as for a file named on the command line.
    add("analyze_with_rules/benign_rules40_file", [&](benchmark::State &s) {
        if (!rules_file) {
            s.SkipWithError("bench/rules40.toml absent or unparsable");
            return;
        }
        run_lines(s, benign, [&](const std::string &line) {
            return tarnwick::analyze_with_rules(line, nullptr, &file_rules);
        });
    });
    add("parse_rules/rules40_file", [&](benchmark::State &s) {
        // The file is read once, outside the timed loop, so only parse_rules is measured.
        const std::string text =
            read_file(std::string(TARNWICK_SOURCE_DIR) + "/bench/rules40.toml");
        for (auto _ : s) {
            benchmark::DoNotOptimize(tarnwick::parse_rules(text));
        }
    });
    // Every stage both a source and a sink: 4.5 million pairs, 1,000 listed.
    add("analyze/pipeline_3000_sh", [&](benchmark::State &s) {
        analyze_lines(s, sh_chain, nullptr, nullptr);
    })->Unit(benchmark::kMillisecond);
    // Sources without sinks: the walk must not visit the pairs at all.
    add("analyze/pipeline_3000_ls", [&](benchmark::State &s) {
        analyze_lines(s, ls_chain, nullptr, nullptr);
    })->Unit(benchmark::kMillisecond);

    // Called after all registrations, so filter flags such as --benchmark_filter can match them.
    // Unrecognized arguments end the run with status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
