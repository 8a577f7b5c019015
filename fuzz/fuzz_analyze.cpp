// parse_command and the whole analysis on arbitrary bytes. The first byte
// picks the variant: bit 0 a bash context, bit 1 a zsh context, bit 2 a rules
// value, bit 3 the entry that also applies allow and block lists, bit 4 a
// bare parse_command beside the analysis.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_text.hpp"
#include "parser.hpp"
#include "tarnwick/analysis.hpp"

namespace {

using namespace tarnwick;

constexpr std::string_view rules_text = R"(
allow = ["ls *", "git status"]
block = [
  {pattern = "regex:curl .*\\| *(ba)?sh", reason = "pipe to shell", mitre = "T1059"},
  {pattern = "rm -rf *", reason = "no recursive removal"},
]

[[commands]]
name = "deploy"
intent = "network"
base_weight = 70
reversibility = "irreversible"
mitre = "T1105"
dangerous_flags = [{flags = ["--prod", "-f"], modifier = 20, description = "production"}]

[[paths]]
pattern = "**/*.pem"
sensitivity = "secrets"
description = "keys"

[[overrides]]
command = "cat"
score = 40
reason = "cat is watched here"
)";

const CustomRules &fuzz_rules() {
    static const CustomRules rules = [] {
        std::optional<CustomRules> parsed = parse_rules(rules_text);
        if (!parsed) {
            std::abort();
        }
        return *parsed;
    }();
    return rules;
}

AnalysisContext make_context(Shell shell) {
    AnalysisContext context;
    context.cwd = "/home/dev/project/src";
    context.project_root = "/home/dev/project";
    context.home_dir = "/home/dev";
    context.protected_paths = {"/home/dev/project/.git", "/etc"};
    context.shell = shell;
    return context;
}

void check(const AnalysisResult &result, bool utf8_input) {
    if (result.score > 100) {
        std::abort();
    }
    // The hook reads the compact form with jq; MCP clients get the pretty
    // one. The programs hand over only UTF-8: other bytes must merely not crash.
    const std::string compact = serialize_analysis_result(result, JsonStyle::compact);
    if (utf8_input && !nlohmann::json::accept(compact)) {
        std::abort();
    }
    serialize_analysis_result(result, JsonStyle::pretty);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t variant = data[0];
    const std::string_view command(reinterpret_cast<const char *>(data + 1), size - 1);

    // The analysis parses too; the bare parse runs for a share of the inputs
    // only, as it would double the cost of each run.
    if ((variant & 16) != 0 && parse_command(command).commands.empty()) {
        std::abort();
    }

    std::optional<AnalysisContext> context;
    if ((variant & 2) != 0) {
        context = make_context(Shell::zsh);
    } else if ((variant & 1) != 0) {
        context = make_context(Shell::bash);
    }
    const AnalysisContext *context_ptr = context ? &*context : nullptr;
    const CustomRules *rules = (variant & 4) != 0 ? &fuzz_rules() : nullptr;
    const bool utf8 = fuzz::valid_utf8(command);
    if ((variant & 8) != 0) {
        // An allow or block rule answers without per-command analyses.
        check(analyze_with_rules(command, context_ptr, rules), utf8);
        return 0;
    }
    const AnalysisResult result = analyze(command, context_ptr, rules);
    if (result.sub_commands.empty()) {
        std::abort();
    }
    check(result, utf8);
    return 0;
}
