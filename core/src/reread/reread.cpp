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
            // The operator follows the descriptor's digits or a `{NAME}`.
            const std::size_t digits = t.find_first_not_of("0123456789");
            r.fd = parse_fd(t.substr(0, digits));
            const std::size_t named = t.front() == '{' ? t.find('}') : std::string_view::npos;
            const std::string_view op =
                named != std::string_view::npos ? t.substr(named + 1) : t.substr(digits);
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

namespace {

// One place where the tree starts a command at the top level of the line:
// the start of a statement that the walk does not look into for further
// top-level commands, and for a simple command where its name stands.
// What the tree takes a statement for, as far as bash's cut can tell it.
enum class Shape : std::uint8_t {
    simple,   // a simple command or assignment: its name is compared
    compound, // if, loops, case, a brace group, a function, `(( ))`
    subshell,
    negated, // `! ...`
    other,   // a test, a declaration, `unset`, a C-style for
};

Shape shape_of(Kind k) {
    switch (k) {
    case Kind::if_statement:
    case Kind::for_statement:
    case Kind::case_statement:
    case Kind::while_statement:
    case Kind::compound_statement:
    case Kind::function_definition:
        return Shape::compound;
    case Kind::subshell:
        return Shape::subshell;
    case Kind::negated_command:
        return Shape::negated;
    default:
        return Shape::other;
    }
}

struct TreeStart {
    std::uint32_t start = 0;
    Shape shape = Shape::other;
    std::optional<Span> name;
};

// Where a command node's name stands: its command_name, or an assignment
// before it whose name is no shell name, which the walk makes the command.
std::optional<Span> name_of(TSNode command, std::string_view text) {
    const std::uint32_t n = ts_node_named_child_count(command);
    for (std::uint32_t i = 0; i < n; ++i) {
        const TSNode c = ts_node_named_child(command, i);
        const Kind k = NodeReader::kind(c);
        const Span span{ts_node_start_byte(c), ts_node_end_byte(c)};
        if (k == Kind::command_name) {
            return span;
        }
        if (k == Kind::variable_assignment &&
            !is_assignment_word(text.substr(span.start, span.end - span.start))) {
            return span;
        }
    }
    return std::nullopt;
}

// The kinds of words and redirections, which start no command.
bool is_word_kind(Kind k) {
    switch (k) {
    case Kind::command_name:
    case Kind::variable_name:
    case Kind::file_redirect:
    case Kind::heredoc_redirect:
    case Kind::herestring_redirect:
    case Kind::heredoc_start:
    case Kind::heredoc_body:
    case Kind::heredoc_end:
    case Kind::file_descriptor:
    case Kind::concatenation:
    case Kind::raw_string:
    case Kind::string:
    case Kind::translated_string:
    case Kind::ansi_c_string:
    case Kind::expansion:
    case Kind::simple_expansion:
    case Kind::command_substitution:
    case Kind::arithmetic_expansion:
    case Kind::process_substitution:
    case Kind::word:
        return true;
    default:
        return false;
    }
}

// The top-level command starts of a tree, in text order: statements of the
// program, its lists and pipelines, a redirected pipeline's inside, and the
// rest of a here-document's first line that the grammar keeps inside the
// redirection, as the walk takes them. One explicit stack, any depth.
std::vector<TreeStart> tree_starts(TSNode root, std::string_view text) {
    NodeReader read(text);
    std::vector<TreeStart> out;
    std::vector<TSNode> stack{root};
    // Most statements have a child or two, which a look-up by index reaches
    // without copying every child out; a long list goes through a cursor.
    auto push_children = [&](TSNode node) {
        const std::uint32_t n = ts_node_named_child_count(node);
        if (n <= 4) {
            for (std::uint32_t i = n; i-- > 0;) {
                stack.push_back(ts_node_named_child(node, i));
            }
            return;
        }
        const NodeList kids = read.named_children(node);
        for (std::size_t i = kids.size(); i-- > 0;) {
            stack.push_back(kids[i]);
        }
    };
    // What follows a here-document's start inside its redirection.
    const bool heredocs = text.find("<<") != std::string_view::npos;
    auto push_tails = [&](TSNode holder) {
        if (!heredocs) {
            return;
        }
        for (TSNode c : read.named_children(holder)) {
            if (NodeReader::kind(c) != Kind::heredoc_redirect) {
                continue;
            }
            bool after_start = false;
            for (TSNode x : read.named_children(c)) {
                const Kind k = NodeReader::kind(x);
                if (after_start && (k == Kind::pipeline || k == Kind::list || k == Kind::command ||
                                    k == Kind::redirected_statement)) {
                    stack.push_back(x);
                }
                after_start = after_start || k == Kind::heredoc_start;
            }
        }
    };
    while (!stack.empty()) {
        const TSNode node = stack.back();
        stack.pop_back();
        const Kind k = NodeReader::kind(node);
        const bool in_error = ts_node_has_error(node) || ts_node_is_missing(node);
        const std::uint32_t start = ts_node_start_byte(node);
        if (k == Kind::program || k == Kind::list || k == Kind::pipeline || k == Kind::error ||
            (k == Kind::other && in_error) || is_word_kind(k)) {
            // An ERROR node and the words and redirections in it are looked
            // through, as the walk does; in a clean tree a kind the walk does
            // not name (a test, `unset`, a C-style for) is a statement.
            push_children(node);
        } else if (k == Kind::comment) {
            // nothing runs
        } else if (k == Kind::command) {
            out.push_back(TreeStart{start, Shape::simple, name_of(node, text)});
            push_tails(node);
        } else if (k == Kind::variable_assignment) {
            const Span span{start, ts_node_end_byte(node)};
            const std::string_view word = text.substr(start, span.end - start);
            out.push_back(
                TreeStart{start, Shape::simple,
                          is_assignment_word(word) ? std::nullopt : std::optional<Span>(span)});
        } else if (k == Kind::redirected_statement) {
            std::optional<TSNode> body;
            for (TSNode c : read.named_children(node)) {
                if (!is_redirect(NodeReader::kind(c))) {
                    body = c;
                    break;
                }
            }
            const Kind bk = body ? NodeReader::kind(*body) : Kind::other;
            if (bk == Kind::pipeline || bk == Kind::list) {
                stack.push_back(*body);
            } else if (bk == Kind::command) {
                out.push_back(TreeStart{start, Shape::simple, name_of(*body, text)});
                push_tails(*body);
            } else {
                // Redirections alone name no program.
                out.push_back(TreeStart{start, body ? shape_of(bk) : Shape::simple, std::nullopt});
            }
            push_tails(node);
        } else if (k == Kind::other && ts_node_named_child_count(node) > 0 &&
                   NodeReader::kind(ts_node_named_child(node, 0)) == Kind::variable_assignment) {
            // Assignments alone (`a=b c=d`): no program, unless one of them
            // is none and the walk runs it.
            out.push_back(TreeStart{start, Shape::simple, name_of(node, text)});
        } else {
            out.push_back(TreeStart{start, shape_of(k), std::nullopt});
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const TreeStart &a, const TreeStart &b) { return a.start < b.start; });
    return out;
}

// Whether a simple command's name in the tree is the word bash runs in the
// part: the same word, or a leading `time` that the grammar takes for the
// command and the analysis reads as the wrapper it is.
bool name_agrees(std::string_view text, const SplitPart &part, bool after_pipe,
                 std::optional<Span> name) {
    const std::optional<std::size_t> word = command_word(text, part, after_pipe);
    if (!name || !word) {
        return !name && !word;
    }
    auto same = [&](const SplitWord &w) { return w.start == name->start && w.end == name->end; };
    if (same(part.words[*word])) {
        return true;
    }
    for (std::size_t w = 0; w < *word; ++w) {
        const SplitWord &before = part.words[w];
        if (same(before) && text.substr(before.start, before.end - before.start) == "time") {
            // Only `time [-p] CMD`, whose words unwrap_time can take apart.
            for (std::size_t between = w + 1; between < *word; ++between) {
                const SplitWord &b = part.words[between];
                if (b.redirection || text.substr(b.start, b.end - b.start) != "-p") {
                    return false;
                }
            }
            return true;
        }
    }
    return false;
}

// Whether bash reads the part as the tree takes its statement: a simple
// command with the same name, a compound command, a subshell, a negation.
bool shape_agrees(std::string_view text, const SplitPart &part, bool after_pipe,
                  const TreeStart &s) {
    const SplitWord &first = part.words.front();
    const std::string_view lead = text.substr(first.start, first.end - first.start);
    switch (s.shape) {
    case Shape::simple:
        return name_agrees(text, part, after_pipe, s.name);
    case Shape::compound:
        return part.compound || lead.starts_with("((");
    case Shape::subshell:
        return lead.starts_with("(");
    case Shape::negated:
        return lead == "!";
    case Shape::other:
        break;
    }
    return true;
}

} // namespace

// The tree and bash's cut agree when they start commands at the same places:
// every part of the cut is a statement of the tree's top level and every such
// statement a part, and a simple command's name is the word bash runs there.
// A statement the tree starts inside a here-document body, a part the tree
// carries inside another command or construct, a newline or an escaped blank
// read into a command, a word bash takes for the name read as a redirection's
// or assignment's: each breaks one of the two.
bool agrees_with_cut(TSNode root, std::string_view text, const LineSplit &split) {
    const std::vector<TreeStart> starts = tree_starts(root, text);
    std::vector<bool> held(split.parts.size(), false);
    std::size_t p = 0;
    for (const TreeStart &s : starts) {
        while (p < split.parts.size() && split.parts[p].start < s.start) {
            if (!held[p]) {
                return false; // a part the tree does not start a command at
            }
            ++p;
        }
        if (p == split.parts.size() || split.parts[p].start != s.start) {
            return false; // a command where bash starts none
        }
        const bool after_pipe = p > 0 && split.operators[p - 1] == Operator::pipe;
        if (!shape_agrees(text, split.parts[p], after_pipe, s)) {
            return false;
        }
        held[p] = true;
    }
    for (; p < split.parts.size(); ++p) {
        if (!held[p]) {
            return false;
        }
    }
    return true;
}

void unwrap_time(std::string_view text, const LineSplit &split,
                 const std::vector<std::uint32_t> &starts, std::vector<SimpleCommand> &commands) {
    for (std::size_t c = 0; c < commands.size() && c < starts.size(); ++c) {
        SimpleCommand &cmd = commands[c];
        if (cmd.executable != "time") {
            continue;
        }
        const auto part =
            std::lower_bound(split.parts.begin(), split.parts.end(), starts[c],
                             [](const SplitPart &p, std::uint32_t at) { return p.start < at; });
        if (part == split.parts.end() || part->start != starts[c]) {
            continue;
        }
        const auto index = static_cast<std::size_t>(part - split.parts.begin());
        const bool after_pipe = index > 0 && split.operators[index - 1] == Operator::pipe;
        const std::optional<std::size_t> name = command_word(text, *part, after_pipe);
        auto word = [&](std::size_t w) {
            return text.substr(part->words[w].start, part->words[w].end - part->words[w].start);
        };
        if (!name || word(*name) == "time") {
            continue;
        }
        // The words from `time` to the command, which the tree has as the
        // first arguments: `time [-p] CMD ...` only.
        std::size_t first = *name;
        while (first > 0 && word(first - 1) != "time") {
            --first;
        }
        const std::size_t shift = *name - first + 1;
        bool same = first > 0 && cmd.args.size() >= shift;
        for (std::size_t a = 0; same && a < shift; ++a) {
            same = !part->words[first + a].redirection && cmd.args[a].text == word(first + a);
        }
        if (same) {
            cmd.executable = std::string(word(*name));
            cmd.args.erase(cmd.args.begin(), cmd.args.begin() + static_cast<std::ptrdiff_t>(shift));
        } else {
            // Words the tree reads otherwise (a line continuation inside
            // one): the command as bash runs it, from its words.
            cmd = part_from_words(text, *part, after_pipe);
        }
    }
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
    if (part.plain && command_word(text, part, after_pipe) == std::nullopt &&
        is_reserved(text.substr(part.words.front().start,
                                part.words.front().end - part.words.front().start))) {
        return true; // a piece of a compound command's syntax (`fi`, `for x in y`) runs nothing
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
    const LineSplit own_split = split_line(piece);
    const bool broken = ts_node_has_error(root) || !agrees_with_cut(root, piece, own_split);
    if (!broken) {
        unwrap_time(piece, own_split, starts, commands);
    }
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
        } else if (!part.plain && !part.compound) {
            // Bash runs no program here (only assignments and redirections):
            // a name the tree found was read out of a body or a target.
            lost = std::any_of(commands.begin(), commands.end(),
                               [](const SimpleCommand &c) { return c.executable.has_value(); });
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
// `x=|curl ... | sh`), and a clean tree may still read a line otherwise than
// bash. Such a line is read again part by part, each part of bash's cut (a
// compound command, or a command with its here-document bodies, is one part)
// parsed alone. A part whose own tree is broken or disagrees with its cut and
// lacks the command bash runs there, or gives that command fewer words than
// bash does, becomes that command, read from its words; a subshell the
// grammar cannot read is merged from its inside, read the same way. All the
// parts together get `budget` (the entry gives them the line's budget once
// more, within what its ceiling leaves).
void reread_by_parts(TSParser *parser, ParseWithin parse, std::uint64_t budget,
                     std::string_view text, const LineSplit &split, ParsedCommand &result) {
    PartReader reader(parser, parse, budget, result);
    std::vector<SimpleCommand> commands;
    std::vector<Operator> operators;
    for (std::size_t i = 0; i < split.parts.size(); ++i) {
        const bool after_pipe = i > 0 && split.operators[i - 1] == Operator::pipe;
        std::vector<SimpleCommand> part_commands;
        std::vector<Operator> part_operators;
        if (!reader.read(text, split.parts[i], after_pipe, part_commands, part_operators)) {
            result.over_budget = true;
            SimpleCommand whole;
            whole.raw_text = std::string(text);
            result.commands.assign(1, std::move(whole));
            result.operators.clear();
            return;
        }
        if (part_commands.empty()) {
            continue; // a piece of compound syntax: nothing to join
        }
        if (!commands.empty()) {
            operators.push_back(split.operators[i - 1]);
        }
        for (SimpleCommand &c : part_commands) {
            commands.push_back(std::move(c));
        }
        operators.insert(operators.end(), part_operators.begin(), part_operators.end());
    }
    result.commands = std::move(commands);
    result.operators = std::move(operators);
}

bool is_lone_subshell(std::string_view text, const LineSplit &split) {
    return split.parts.size() == 1 && is_subshell_part(text, split.parts.front());
}

} // namespace tarnwick
