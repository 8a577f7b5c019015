// The parse entry: one shell line into the command model. It notes suspicious
// bytes, parses within the work budget, and hands the analysis the commands
// and operators of the tree's walk, or of the re-reading where bash reads the
// line otherwise than the tree.
#include "parser.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "reread/reread.hpp"
#include "syntax_tree.hpp"
#include "tarnwick/unicode.hpp"
#include "walk/walker.hpp"

extern "C" const TSLanguage *tree_sitter_bash(void);
// The patched runtime's work count (patches/tree-sitter/0003-work-budget.patch).
extern "C" void tarnwick_work_budget(std::uint64_t limit);
extern "C" std::uint64_t tarnwick_work_done(void);

namespace tarnwick {
namespace {

// The parse budget, in the runtime's weighed work count (see
// parse_work_budget), which time and memory follow within a small factor:
// some 30 to 80 ns and at most 10 bytes a unit. Calibrated on every corpus
// line, the stress and super-linear shapes from 1 KB to 4 MB, and the shell
// scripts and Python files of a Debian system as scripts, here-document
// writes and commit messages: the most any line under 256 bytes took was
// about 16,000, the most per byte of a longer line 330 (a pipeline of single
// letters), of a real text 220, and shell scripts stay under 75. Error
// recovery that grows with the square of the length passes 1,200 per byte
// within the first kilobytes.
constexpr std::uint64_t parse_work_floor = 100000;
constexpr std::uint64_t parse_work_per_byte = 1200;
// The most work one line may take in all, its re-reading included, however
// long it is: about a second and 250 MB at worst. The costliest corpus line
// (100 KB of `$a`) takes 16.2 million; the costliest real text, an 82 KB
// here-document whose body the grammar ends early and that is then read
// again by parts, 17.9 million.
constexpr std::uint64_t parse_work_ceiling = 20000000;

} // namespace

std::vector<std::uint8_t> control_bytes(std::string_view text) {
    std::vector<std::uint8_t> out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x08 || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) || c == 0x7F) {
            out.push_back(c);
        }
    }
    return out;
}

std::vector<char32_t> non_ascii_whitespace(std::string_view text) {
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Char c = decode_utf8(text, i);
        if (c.valid && is_white_space(c.code_point)) {
            out.push_back(c.code_point);
        }
        i += c.length;
    }
    return out;
}

std::uint64_t parse_work_budget(std::size_t size) {
    return std::min(parse_work_floor + parse_work_per_byte * static_cast<std::uint64_t>(size),
                    parse_work_ceiling);
}

namespace {

// The budget of one more reading of a line of `size` bytes after `spent`:
// its own budget, within what the ceiling leaves. Never 0, which would count
// without a bound.
std::uint64_t reading_budget(std::size_t size, std::uint64_t spent) {
    const std::uint64_t left = spent < parse_work_ceiling ? parse_work_ceiling - spent : 1;
    return std::min(parse_work_budget(size), left);
}

// Parses `text` within `budget` of the runtime's work count, adding the work
// done to `work`; no tree when the budget ran out.
Tree parse_within(TSParser *parser, std::string_view text, std::uint64_t budget,
                  std::uint64_t &work) {
    tarnwick_work_budget(budget);
    Tree tree(ts_parser_parse_string(parser, nullptr, text.data(),
                                     static_cast<std::uint32_t>(text.size())));
    work += tarnwick_work_done();
    tarnwick_work_budget(0);
    return tree;
}

} // namespace

ParsedCommand parse_command(std::string_view text) {
    ParsedCommand result;
    auto &notes = result.notes;

    if (auto bytes = control_bytes(text); !bytes.empty()) {
        notes.push_back(ParseNote{ParseNoteKind::control_characters, std::move(bytes), {}, {}});
    }
    if (auto chars = non_ascii_whitespace(text); !chars.empty()) {
        notes.push_back(ParseNote{ParseNoteKind::unicode_whitespace, {}, std::move(chars), {}});
    }
    if (text.find('\r') != std::string_view::npos) {
        notes.push_back(ParseNote{ParseNoteKind::carriage_return, {}, {}, {}});
    }
    if (text.find("$'") != std::string_view::npos) {
        notes.push_back(ParseNote{ParseNoteKind::ansi_c_quoting, {}, {}, {}});
    }
    if (text.find("\\;") != std::string_view::npos || text.find("\\|") != std::string_view::npos ||
        text.find("\\&") != std::string_view::npos) {
        notes.push_back(ParseNote{ParseNoteKind::escaped_operator, {}, {}, {}});
    }

    const Parser parser(ts_parser_new());
    if (!ts_parser_set_language(parser.get(), tree_sitter_bash())) {
        std::fputs("failed to set tree-sitter-bash language: incompatible language version\n",
                   stderr);
        std::abort();
    }
    // The runtime addresses input with 32-bit offsets; longer text gets no tree.
    Tree tree;
    if (text.size() <= std::numeric_limits<std::uint32_t>::max()) {
        tree = parse_within(parser.get(), text, parse_work_budget(text.size()), result.parse_work);
        result.over_budget = tree == nullptr;
    }
    if (tree == nullptr) {
        notes.push_back(
            ParseNote{ParseNoteKind::parse_error, {}, {}, std::string(parse_error_no_tree)});
        SimpleCommand whole;
        whole.raw_text = std::string(text);
        result.commands.push_back(std::move(whole));
        return result;
    }

    const TSNode root = ts_tree_root_node(tree.get());
    const bool has_error = ts_node_has_error(root);
    if (has_error) {
        notes.push_back(
            ParseNote{ParseNoteKind::parse_error, {}, {}, std::string(parse_error_error_nodes)});
    }
    // Every line is held against bash's own cut of it. A clean tree is read by
    // parts where it starts commands elsewhere than bash does; a broken one
    // wherever the cut has more than one part or is a lone subshell, whose
    // inside is read by parts. A broken tree of one part would be the same text
    // read again: its walk stands unless the part is a simple command whose
    // tree disagrees with it (read alone, it then becomes the command bash
    // runs), and a compound command or a piece of the plain lexer's is kept
    // as the walk finds it, where reading it alone would find less.
    const LineSplit split = split_line(text);
    const bool one_part = split.parts.size() == 1;
    // A line the plain lexer cut nowhere is that piece: read as a whole.
    const bool degraded = split.degraded && !(one_part && split.certain_end == 0);
    const bool one_simple = one_part && !split.parts.front().plain && !split.parts.front().compound;
    const bool by_parts = has_error ? degraded || split.parts.size() > 1 ||
                                          is_lone_subshell(text, split) ||
                                          (one_simple && !agrees_with_cut(root, text, split))
                                    : !agrees_with_cut(root, text, split);
    auto read_by_parts = [&] {
        result.commands.clear();
        result.operators.clear();
        reread_by_parts(parser.get(), parse_within, reading_budget(text.size(), result.parse_work),
                        text, split, result);
        if (result.commands.empty()) {
            result.commands.emplace_back(); // only pieces of compound syntax, which run nothing
        }
        return result;
    };
    if (by_parts && !split.parts.empty()) {
        return read_by_parts();
    }
    NodeReader read(text);
    const std::vector<std::uint32_t> starts =
        walk_tree(read, root, result.commands, result.operators);
    // The walk also rebuilds commands the grammar stranded in a broken
    // here-document line; one that lies in a body is data.
    for (const std::uint32_t at : starts) {
        if (inside_body(split.bodies, at)) {
            return read_by_parts();
        }
    }
    if (!has_error) {
        unwrap_time(text, split, starts, result.commands);
    }
    if (result.commands.empty()) {
        result.commands.emplace_back();
    }
    return result;
}

} // namespace tarnwick
