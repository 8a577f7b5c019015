// Per-command analysis: table knowledge, flags, targets and risk factors of
// one simple command. Scoring happens later and reads what is built here.
#include "analyzer.hpp"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "commands.hpp"
#include "paths.hpp"
#include "tarnwick/unicode.hpp"
#include "text_search.hpp"

namespace tarnwick {
namespace {

// A command word matches a flag word when it equals it or continues with '='
// (-d=x is -d); a flag word ending in '=' takes any continuation.
bool word_matches_flag(std::string_view word, std::string_view flag) {
    // Examples: flag -d matches -d and -d=x but not -dx, and the flag --output= matches
    // --output=/tmp/a.
    if (!word.starts_with(flag)) {
        return false;
    }
    if (word.size() == flag.size() || flag.ends_with('=')) {
        return true;
    }
    return word[flag.size()] == '=';
}

// Every flag of the entry must be found in some word, in any order. With -r and -f listed, both
// "rm -r -f" and "rm -f x -r" hold, but "rm -rf" does not unless -rf is itself listed.
bool entry_holds(const DangerousFlag &entry, const std::vector<std::string_view> &words) {
    return std::ranges::all_of(entry.flags, [&](std::string_view flag) {
        return std::ranges::any_of(
            words, [&](std::string_view word) { return word_matches_flag(word, flag); });
    });
}

std::vector<FlagMatch> match_dangerous_flags(const CommandSpec &spec, std::string_view raw_text) {
    std::vector<FlagMatch> matches;
    if (spec.dangerous_flags.empty()) {
        return matches;
    }
    // No quote handling on purpose: a quoted "-rf" is another word.
    const std::vector<std::string_view> words = split_white_space(raw_text);
    // Each entry is checked on its own, so several can match, and each match is recorded under its
    // first flag.
    for (const DangerousFlag &entry : spec.dangerous_flags) {
        if (entry_holds(entry, words)) {
            matches.push_back(FlagMatch{std::string(entry.flags.front()), entry.modifier,
                                        entry.risk_factor, std::string(entry.description)});
        }
    }
    return matches;
}

// Path-like arguments only; an option never counts, even --file=/etc/passwd.
bool argument_is_target(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    const char first = text.front();
    if (first == '.' || first == '/' || first == '~') {
        return true;
    }
    if (first != '-' && text.find('/') != std::string_view::npos) {
        return true;
    }
    return text == "*";
}

Target make_target(std::string_view text, const AnalysisContext *context) {
    Target target;
    target.path = std::string(text);
    target.scope = classify_scope(text, context);
    // A hit on any protected path from the context wins over the built-in sensitivity classes;
    // when neither matches, the target keeps Target's default sensitivity.
    const bool is_protected =
        context != nullptr &&
        std::ranges::any_of(context->protected_paths,
                            [&](const std::string &p) { return contains(text, p); });
    if (is_protected) {
        target.sensitivity = Sensitivity::protected_;
    } else if (const auto match = classify_sensitivity(text)) {
        target.sensitivity = match->sensitivity;
    }
    return target;
}

std::vector<Target> collect_targets(const SimpleCommand &command, const AnalysisContext *context) {
    std::vector<Target> targets;
    for (const Arg &arg : command.args) {
        if (argument_is_target(arg.text)) {
            targets.push_back(make_target(arg.text, context));
        }
    }
    // Redirects count whatever their form: out.txt is a target after '>'.
    for (const Redirect &redirect : command.redirects) {
        if (!redirect.target.empty()) {
            targets.push_back(make_target(redirect.target, context));
        }
    }
    // The placeholder keeps the list non-empty: a command with no path-like word gets one target
    // with no path, no scope and normal sensitivity.
    if (targets.empty()) {
        targets.push_back(Target{std::nullopt, Scope::none, Sensitivity::normal});
    }
    return targets;
}

// Linear search; factors stay in first-added order.
void add_once(std::vector<RiskFactor> &factors, RiskFactor factor) {
    if (std::ranges::find(factors, factor) == factors.end()) {
        factors.push_back(factor);
    }
}

} // namespace

AnalyzedCommand analyze_command(const SimpleCommand &command, const AnalysisContext *context,
                                bool zsh, std::span<const ParseNote> notes) {
    AnalyzedCommand found{{}, command_pattern_matches(command.raw_text, zsh)};
    CommandAnalysis &analysis = found.analysis;
    analysis.command = command.raw_text;
    analysis.executable = command.executable;

    // Unknown programs and commands without a name are treated as code execution.
    Intent intent = Intent::execute;
    // Stays hard_to_reverse, like the execute intent, unless the command table knows the program.
    analysis.reversibility = Reversibility::hard_to_reverse;
    if (command.executable) {
        const std::string_view basename = executable_basename(*command.executable);
        if (const CommandSpec *spec = find_command_spec(basename)) {
            intent = spec->intent;
            analysis.reversibility = spec->reversibility;
            analysis.flags = match_dangerous_flags(*spec, command.raw_text);
        }
        // Looked up apart from the command table, so a program known only here gets capabilities
        // but keeps the execute intent.
        if (const auto capabilities = find_capabilities(basename)) {
            analysis.capabilities.assign(capabilities->begin(), capabilities->end());
        }
    }
    // Exactly one intent is added here.
    analysis.intent.push_back(intent);

    analysis.targets = collect_targets(command, context);

    // Flag factors keep their repeats; every other source adds a factor once.
    for (const FlagMatch &flag : analysis.flags) {
        analysis.risk_factors.push_back(flag.risk_factor);
    }
    for (const RuleMatch &match : found.patterns) {
        add_once(analysis.risk_factors, match.risk_factor);
    }
    for (const ParseNote &note : notes) {
        switch (note.kind) {
        case ParseNoteKind::control_characters:
        case ParseNoteKind::unicode_whitespace:
            add_once(analysis.risk_factors, RiskFactor::shell_injection);
            break;
        case ParseNoteKind::ansi_c_quoting:
            add_once(analysis.risk_factors, RiskFactor::obfuscated_command);
            break;
        case ParseNoteKind::carriage_return:
        case ParseNoteKind::escaped_operator:
        case ParseNoteKind::parse_error:
            break;
        }
    }

    // Stays zero until score_command, which reads this analysis and the pattern matches.
    analysis.score = 0;
    return found;
}

// Unlike analyze, which scores each command and then drops its matches, this keeps every
// AnalyzedCommand with its patterns.
std::vector<AnalyzedCommand> analyze_sub_commands(const ParsedCommand &parsed,
                                                  const AnalysisContext *context, bool zsh) {
    std::vector<AnalyzedCommand> analyses;
    analyses.reserve(parsed.commands.size());
    for (const SimpleCommand &command : parsed.commands) {
        analyses.push_back(analyze_command(command, context, zsh, parsed.notes));
    }
    return analyses;
}

} // namespace tarnwick
