/*
 * Matches a command against the allow and block lists of a rules file and builds the fixed results
 * those rules give in place of an analysis. Plain patterns match when they equal the first word or
 * star-glob-match the whole command or the first word. Block patterns that start with "regex:" are
 * instead RE2 searches over the whole command text. compile_block_patterns stores each compiled
 * form in its rule, and match_block_rule compiles again on every call for a rule that lacks one,
 * so compiling the list once up front avoids that repeated work.
 */
#include "rules_match.hpp"
#include "text_search.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <re2/re2.h>

#include "tarnwick/unicode.hpp"
#include "techniques.hpp"

namespace tarnwick {

// Shared by every rule that holds it; a null `re` still counts as compiled, so a rejected
// expression is never retried and simply never matches.
struct CompiledRegex {
    std::unique_ptr<const RE2> re; // null when RE2 rejected the expression
};

namespace {

constexpr std::string_view regex_prefix = "regex:";

// Compiled programs above this size are refused, so no rules file can make an
// analysis slow or exhaust memory.
constexpr std::int64_t regex_max_mem = std::int64_t{10} << 20;

// RE2's tree walkers give up on expressions of about a million nodes and say
// so on standard error, which log_errors does not silence. Expressions long
// enough to come near that are treated as ones that do not compile.
constexpr std::size_t regex_max_length = std::size_t{512} << 10;

// Always returns an object, never null; an over-long expression or one RE2 rejects leaves `re`
// null, and regex_search then answers false.
std::shared_ptr<const CompiledRegex> compile_regex(std::string_view expression) {
    auto compiled = std::make_shared<CompiledRegex>();
    if (expression.size() > regex_max_length) {
        return compiled;
    }
    RE2::Options options;
    // With logging off, a bad expression in a rules file prints nothing; max_mem makes RE2 refuse
    // programs over 10 MiB instead of building them.
    options.set_log_errors(false);
    options.set_max_mem(regex_max_mem);
    auto re = std::make_unique<const RE2>(re2::StringPiece(expression.data(), expression.size()),
                                          options);
    if (re->ok()) {
        compiled->re = std::move(re);
    }
    return compiled;
}

bool regex_search(const CompiledRegex &compiled, std::string_view text) {
    // PartialMatch is an unanchored search, so "regex:rm" matches "sudo rm x" as well as "rm x";
    // anchors must be written into the expression.
    return compiled.re != nullptr &&
           RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *compiled.re);
}

// What a rule decides in place of an analysis: no commands, factors or flow.
AnalysisResult rule_decision(std::string_view command, std::uint8_t score, RiskLevel level,
                             QuickDecision decision, const std::string &reason) {
    AnalysisResult result;
    result.command = std::string(command);
    result.score = score;
    result.level = level;
    result.quick_decision = decision;
    result.reason = reason;
    result.parse_confidence = ParseConfidence::full;
    return result;
}

bool plain_pattern_matches(std::string_view pattern, std::string_view command,
                           std::string_view first) {
    // For pattern "git" and command "git push", the first word "git" equals the pattern, so the
    // rule holds without any glob test.
    return pattern == first || star_glob_match(pattern, command) || star_glob_match(pattern, first);
}

} // namespace

// Trace for "  ls -l": the two spaces are skipped, start becomes 2, and the space at byte 4 ends
// the word, giving "ls". A byte that does not decode as valid UTF-8 counts as part of a word.
std::string_view first_word(std::string_view command) {
    std::size_t pos = 0;
    std::size_t start = std::string_view::npos;
    while (pos < command.size()) {
        const Utf8Char ch = decode_utf8(command, pos);
        const bool space = ch.valid && is_white_space(ch.code_point);
        if (start == std::string_view::npos) {
            if (!space) {
                start = pos;
            }
        } else if (space) {
            return command.substr(start, pos - start);
        }
        pos += ch.length;
    }
    // With no trailing white space the word runs to the end of the text; text of only white space,
    // or empty text, gives an empty view.
    return start == std::string_view::npos ? std::string_view{} : command.substr(start);
}

const AllowRule *match_allow_rule(const CustomRules &rules, std::string_view command,
                                  std::string_view first) {
    for (const AllowRule &rule : rules.allow) {
        // The first listed rule wins, so list order decides which rule's reason is reported.
        if (plain_pattern_matches(rule.pattern, command, first)) {
            return &rule;
        }
    }
    return nullptr;
}

bool allow_rule_applies(const AnalysisResult &plain) {
    // Both tests must pass: a plain score of 79 with no risk factors lets the allow rule apply,
    // while any risk factor refuses it even at score 0.
    return plain.score < 80 && plain.risk_factors.empty();
}

void compile_block_patterns(std::vector<BlockRule> &rules) {
    for (BlockRule &rule : rules) {
        const std::string_view pattern = rule.pattern;
        // Rules that already hold a regex are left alone, so a second call does not recompile;
        // plain patterns keep a null regex.
        if (rule.regex == nullptr && pattern.starts_with(regex_prefix)) {
            rule.regex = compile_regex(pattern.substr(regex_prefix.size()));
        }
    }
}

const BlockRule *match_block_rule(const CustomRules &rules, std::string_view command,
                                  std::string_view first) {
    for (const BlockRule &rule : rules.block) {
        const std::string_view pattern = rule.pattern;
        if (pattern.starts_with(regex_prefix)) {
            // A "regex:" rule without a cached form is compiled here on every call and the result
            // is thrown away afterwards.
            const bool found =
                rule.regex != nullptr
                    ? regex_search(*rule.regex, command)
                    : regex_search(*compile_regex(pattern.substr(regex_prefix.size())), command);
            if (found) {
                return &rule;
            }
        } else if (plain_pattern_matches(pattern, command, first)) {
            return &rule;
        }
    }
    return nullptr;
}

AnalysisResult allow_result(std::string_view command, const AllowRule &rule) {
    // An allow rule gives score 0 with a safe level and decision, carrying the rule's reason.
    return rule_decision(command, 0, RiskLevel::safe, QuickDecision::safe, rule.reason);
}

AnalysisResult block_result(std::string_view command, const BlockRule &rule) {
    AnalysisResult result =
        rule_decision(command, 100, RiskLevel::critical, QuickDecision::blocked, rule.reason);
    // A mapping is added only when the rule names a technique; an id not in the catalogue still
    // gets a name and tactic from the fallbacks in the technique lookup.
    if (rule.mitre) {
        const std::string &id = *rule.mitre;
        result.mitre_mappings.push_back(
            MitreMapping{id, mitre_technique_name(id), mitre_technique_tactic(id)});
    }
    return result;
}

} // namespace tarnwick
