// The re-reading: which trees misread their line, and such a line cut by
// line_split.cpp where bash ends its commands, each part parsed and walked
// alone; hands the entry the line's commands and operators as bash runs them.
#include "reread/reread.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "node_kind.hpp"
#include "reread/line_split.hpp"
#include "syntax_tree.hpp"
#include "walk/command_builder.hpp"
#include "walk/walker.hpp"
#include "word_text.hpp"

namespace tarnwick {
namespace {

using Kind = NodeKind;

// A part bash runs as one simple command, read from its words alone: the
// assignments and redirections before the command word, the command word,
// and every later word as an argument (a later redirection as a redirection).
// A compound command keeps only its text, as the walk keeps it.
SimpleCommand part_from_words(std::string_view text, const SplitPart &part, bool after_pipe) {
    SimpleCommand cmd;
    cmd.raw_text = part_text(text, part);
    if (part.compound) {
        return cmd;
    }
    const std::optional<std::size_t> name = command_word(text, part, after_pipe);
    auto word_text = [&](std::size_t w) {
        return text.substr(part.words[w].start, part.words[w].end - part.words[w].start);
    };
    for (std::size_t w = 0; w < part.words.size(); ++w) {
        const std::string_view t = word_text(w);
        if (part.words[w].redirection) {
            Redirect r;
            const std::size_t digits = t.find_first_not_of("0123456789");
            r.fd = parse_fd(t.substr(0, digits));
            const std::string_view op = t.substr(digits);
            r.op = op == "<<<"                               ? RedirectOp::herestring
                   : op == "<<" || op == "<<-"               ? RedirectOp::heredoc
                   : op.front() == '<'                       ? RedirectOp::input
                   : op.find(">>") != std::string_view::npos ? RedirectOp::append
                                                             : RedirectOp::output;
            if (w + 1 < part.words.size() && !part.words[w + 1].redirection) {
                r.target = std::string(word_text(++w));
            }
            cmd.redirects.push_back(std::move(r));
        } else if (name && w == *name) {
            cmd.executable = std::string(t);
        } else if (name && w > *name) {
            Arg arg;
            arg.text = std::string(t);
            if (const std::size_t q = t.find_first_of("'\""); q != std::string_view::npos) {
                arg.quote_kind = t[q] == '"'                ? QuoteKind::double_
                                 : q > 0 && t[q - 1] == '$' ? QuoteKind::ansi_c
                                                            : QuoteKind::single;
            }
            arg.quoted = arg.quote_kind != QuoteKind::none;
            arg.expansion = expansion_from_text(t);
            arg.has_expansion = arg.expansion != ExpansionKind::none;
            cmd.args.push_back(std::move(arg));
        } else if (const std::size_t eq = t.find('=');
                   (!name || w < *name) && is_assignment_word(t)) {
            const std::size_t name_end = t[eq - 1] == '+' ? eq - 1 : eq;
            cmd.assignments.push_back(
                Assignment{std::string(t.substr(0, name_end)), std::string(t.substr(eq + 1))});
        }
    }
    return cmd;
}

} // namespace

// Trees without an error that still read a line otherwise than bash:
// - a newline inside one simple command: in `ls ==` newline `rm -rf ~` (after
//   `==` or `=~`, which the grammar takes for a test operator), in `!` newline
//   `rm -rf ~` (bash runs a bare `!`, then `rm`), and in `local $` newline
//   `rm -rf ~` (a `$`, blanks or a newline and a name read as one expansion),
//   the next line's command is a word of this one; bash ends a simple command
//   at an unescaped newline and a word at the `$`; the same in a redirection
//   (`done < f` newline `\|rm -rf ~`);
// - a word that holds an unescaped blank (`] [`) or newline, and a comment
//   that starts inside a word (`] [# | rm -rf ~`, whose `#` bash reads as part
//   of `[#`);
// - an escaped blank left out of every node (`X=1 \ || ...`, and after a
//   newline or a redirection): bash runs it as a command named ` `.
bool misread_by_grammar(TSNode root, std::string_view text) {
    bool suspect = false;
    bool escaped_blank = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        suspect = suspect || text[i] == '\n' || text[i] == '#' ||
                  (text[i] == '$' && (next == ' ' || next == '\t' || next == '\\')) ||
                  (text[i] == ']' && (next == ' ' || next == '\t'));
        escaped_blank = escaped_blank || (text[i] == '\\' && (next == ' ' || next == '\t'));
    }
    if (!suspect && !escaped_blank) {
        return false;
    }
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    auto escaped = [&](std::uint32_t i) { return i > 0 && text[i - 1] == '\\'; };
    // A gap between the children of a statement that holds a backslash and
    // a blank: text no node covers.
    auto lost_escape = [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t i = from; i + 1 < to && i + 1 < text.size(); ++i) {
            if (text[i] == '\\' && blank(text[i + 1])) {
                return true;
            }
        }
        return false;
    };
    auto statement = [](Kind k) {
        return k == Kind::program || k == Kind::list || k == Kind::pipeline || k == Kind::command ||
               k == Kind::redirected_statement;
    };
    // Per open level of the walk: where the gap before the next child starts,
    // and whether that level's gaps are looked at.
    struct Level {
        std::uint32_t gap_from;
        bool check;
    };
    std::vector<Level> levels;
    // A gap between two children that holds a newline not escaped by a
    // backslash right before it.
    auto newline_between = [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t i = from; i < to && i < text.size(); ++i) {
            if (text[i] == '\n' && !escaped(i)) {
                return true;
            }
        }
        return false;
    };
    TSTreeCursor cursor = ts_tree_cursor_new(root);
    // Text before and after the root node lies outside every node too.
    bool found = escaped_blank &&
                 (lost_escape(0, ts_node_start_byte(root)) ||
                  lost_escape(ts_node_end_byte(root), static_cast<std::uint32_t>(text.size())));
    bool more = true;
    while (more && !found) {
        const TSNode node = ts_tree_cursor_current_node(&cursor);
        const Kind k = NodeReader::kind(node);
        const std::uint32_t n = ts_node_child_count(node);
        const std::uint32_t start = ts_node_start_byte(node);
        const std::uint32_t end = std::min<std::uint32_t>(ts_node_end_byte(node), text.size());
        if (!levels.empty()) {
            found = levels.back().check && lost_escape(levels.back().gap_from, start);
            levels.back().gap_from = end;
        }
        if (found || !suspect) {
            // nothing more to look at in this node
        } else if (k == Kind::simple_expansion && n >= 2) {
            found = ts_node_end_byte(ts_node_child(node, 0)) !=
                    ts_node_start_byte(ts_node_child(node, 1));
        } else if (k == Kind::command || k == Kind::negated_command || k == Kind::file_redirect) {
            for (std::uint32_t c = 1; c < n && !found; ++c) {
                found = newline_between(ts_node_end_byte(ts_node_child(node, c - 1)),
                                        ts_node_start_byte(ts_node_child(node, c)));
            }
        } else if (k == Kind::word && n == 0) {
            for (std::uint32_t i = start; i < end && !found; ++i) {
                found = (blank(text[i]) || text[i] == '\n') && !escaped(i);
            }
        } else if (k == Kind::comment && start > 0 && start < text.size()) {
            const char before = text[start - 1];
            found = !(blank(before) || before == '\n' || before == ';' || before == '&' ||
                      before == '|' || before == '(' || before == ')' || before == '<' ||
                      before == '>');
        }
        if (ts_tree_cursor_goto_first_child(&cursor)) {
            levels.push_back(Level{start, escaped_blank && statement(k)});
            continue;
        }
        while (!found && !(more = ts_tree_cursor_goto_next_sibling(&cursor))) {
            if (!ts_tree_cursor_goto_parent(&cursor)) {
                break;
            }
            const TSNode parent = ts_tree_cursor_current_node(&cursor);
            const std::uint32_t parent_end =
                std::min<std::uint32_t>(ts_node_end_byte(parent), text.size());
            found = levels.back().check && lost_escape(levels.back().gap_from, parent_end);
            levels.pop_back();
        }
    }
    ts_tree_cursor_delete(&cursor);
    return found;
}

namespace {

// `( ... )` alone: a subshell whose inside can be read by parts.
bool is_subshell_part(std::string_view text, const SplitPart &part) {
    if (part.compound || part.words.size() != 1 || part.words[0].redirection) {
        return false;
    }
    const std::string_view w =
        text.substr(part.words[0].start, part.words[0].end - part.words[0].start);
    return w.size() >= 2 && w.front() == '(' && w[1] != '(' && w.back() == ')';
}

// Reads the parts of a split, each parsed alone, within one budget shared by
// all of them.
class PartReader {
  public:
    PartReader(TSParser *parser, ParseWithin parse, std::uint64_t budget, ParsedCommand &result)
        : parser_(parser), parse_(parse), left_(budget), result_(result) {}

    // The commands and operators of `part` of `text`; false when the budget
    // ran out.
    bool read(std::string_view text, const SplitPart &part, bool after_pipe,
              std::vector<SimpleCommand> &commands, std::vector<Operator> &operators);

  private:
    // A subshell the grammar cannot read, as the walk would merge it: the
    // first command of each statement inside gives its words. False when the
    // budget ran out; `merged` is left without text when the inside does not
    // split.
    bool read_subshell(std::string_view text, const SplitPart &part, SimpleCommand &merged);

    TSParser *parser_;
    ParseWithin parse_;
    std::uint64_t left_;
    ParsedCommand &result_;
};

bool PartReader::read(std::string_view text, const SplitPart &part, bool after_pipe,
                      std::vector<SimpleCommand> &commands, std::vector<Operator> &operators) {
    std::string owned;
    std::string_view piece = text.substr(part.start, part.end - part.start);
    if (!part.bodies.empty()) {
        owned = part_text(text, part);
        piece = owned;
    }
    std::uint64_t work = 0;
    const Tree tree = parse_(parser_, piece, left_, work);
    result_.parse_work += work;
    if (tree == nullptr || work >= left_) {
        return false;
    }
    left_ -= work;
    const TSNode root = ts_tree_root_node(tree.get());
    NodeReader read(piece);
    const std::vector<std::uint32_t> starts = walk_tree(read, root, commands, operators);
    if (!part.bodies.empty() && !part.compound) {
        // The bodies follow the part's own text in the piece; a command the
        // grammar found there is data (two here-documents on one line, a
        // delimiter line with blanks before it, ...).
        const std::size_t own = part.end - part.start;
        std::size_t kept = 0;
        for (std::size_t c = 0; c < commands.size(); ++c) {
            if (starts[c] < own) {
                if (c != kept) {
                    commands[kept] = std::move(commands[c]);
                }
                ++kept;
            }
        }
        if (kept < commands.size()) {
            commands.resize(kept);
            operators.clear();
        }
    }
    const bool broken = ts_node_has_error(root) || misread_by_grammar(root, piece);
    if (broken && is_subshell_part(text, part)) {
        SimpleCommand merged;
        if (!read_subshell(text, part, merged)) {
            return false;
        }
        if (!merged.raw_text.empty()) {
            commands.assign(1, std::move(merged));
            operators.clear();
            return true;
        }
    }
    bool lost = commands.empty();
    if (!lost && broken) {
        // A compound command that the grammar cannot read alone stays
        // opaque, as the grammar's reading of it would be.
        lost = part.compound;
        const std::optional<std::size_t> name = command_word(text, part, after_pipe);
        if (name) {
            const std::string_view word = text.substr(
                part.words[*name].start, part.words[*name].end - part.words[*name].start);
            const std::size_t words = part_from_words(text, part, after_pipe).args.size();
            lost = true;
            for (const SimpleCommand &c : commands) {
                lost = lost && !(c.executable == word && c.args.size() >= words);
            }
        }
    }
    if (lost) {
        commands.assign(1, part_from_words(text, part, after_pipe));
        operators.clear();
    }
    return true;
}

bool PartReader::read_subshell(std::string_view text, const SplitPart &part,
                               SimpleCommand &merged) {
    const std::string_view inside = text.substr(part.start + 1, part.end - part.start - 2);
    const std::optional<LineSplit> split = split_at_operators(inside);
    if (!split) {
        return true;
    }
    merged.raw_text = std::string(text.substr(part.start, part.end - part.start));
    merged.in_subshell = true;
    bool have_executable = false;
    for (std::size_t i = 0; i < split->parts.size(); ++i) {
        const SplitPart &inner = split->parts[i];
        // Only the first command of a statement counts; a nested subshell or
        // compound command gives nothing.
        if ((i > 0 && split->operators[i - 1] != Operator::sequence) || inner.compound ||
            is_subshell_part(inside, inner)) {
            continue;
        }
        std::vector<SimpleCommand> commands;
        std::vector<Operator> operators;
        const bool after_pipe = false;
        if (!read(inside, inner, after_pipe, commands, operators)) {
            return false;
        }
        SimpleCommand &c = commands.front();
        if (!c.executable && c.args.empty() && c.redirects.empty()) {
            continue; // a bare assignment or `!`
        }
        merge_statement(merged, std::move(c), have_executable);
    }
    return true;
}

} // namespace

// Bash ends a simple command at the first control operator whatever words
// came before it; the grammar's error recovery may instead carry the commands
// after that operator into a construct it could not close (`[ a | rm -rf ~`,
// `x=|curl ... | sh`). A line whose tree has an error is therefore read again
// part by part, each part between two top-level operators (a compound
// command, or a command with its here-document bodies, is one part) parsed
// alone, when the line splits that way with certainty. A part whose own tree
// has an error and lacks the command bash runs there, or gives that command
// fewer words than bash does, becomes that command, read from its words; a
// subshell the grammar cannot read is merged from its inside, read the same
// way. All the parts together get `budget` (the entry gives them the line's
// budget once more, within what its ceiling leaves). False when the line does not split; `result`
// is then untouched.
bool reread_by_parts(TSParser *parser, ParseWithin parse, std::uint64_t budget,
                     std::string_view text, ParsedCommand &result, bool one_part) {
    const std::optional<LineSplit> split = split_at_operators(text);
    if (!split ||
        (split->parts.size() < 2 && !one_part && !is_subshell_part(text, split->parts.front()))) {
        return false;
    }
    PartReader reader(parser, parse, budget, result);
    std::vector<SimpleCommand> commands;
    std::vector<Operator> operators;
    for (std::size_t i = 0; i < split->parts.size(); ++i) {
        const bool after_pipe = i > 0 && split->operators[i - 1] == Operator::pipe;
        std::vector<SimpleCommand> part_commands;
        std::vector<Operator> part_operators;
        if (!reader.read(text, split->parts[i], after_pipe, part_commands, part_operators)) {
            result.over_budget = true;
            SimpleCommand whole;
            whole.raw_text = std::string(text);
            result.commands.assign(1, std::move(whole));
            result.operators.clear();
            return true;
        }
        if (i > 0) {
            operators.push_back(split->operators[i - 1]);
        }
        for (SimpleCommand &c : part_commands) {
            commands.push_back(std::move(c));
        }
        operators.insert(operators.end(), part_operators.begin(), part_operators.end());
    }
    result.commands = std::move(commands);
    result.operators = std::move(operators);
    return true;
}

} // namespace tarnwick
