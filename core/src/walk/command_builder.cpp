// The tree walk, its lower half: the node-by-node reading of commands,
// arguments, redirections and assignments that the walker appends.
#include "walk/command_builder.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "node_kind.hpp"
#include "syntax_tree.hpp"
#include "word_text.hpp"

namespace tarnwick {
namespace {

using Kind = NodeKind;

Kind kind_of(TSNode n) { return NodeReader::kind(n); }

} // namespace

bool is_redirect(Kind k) {
    return k == Kind::file_redirect || k == Kind::heredoc_redirect ||
           k == Kind::herestring_redirect;
}

namespace {

// A redirected statement made of redirections alone, some perhaps in a
// redirected statement of their own (one level, as the grammar nests them).
bool only_redirections(TSNode statement) {
    // A statement with no named children counts as true. A nested redirected statement counts only
    // when every one of its own named children is a redirection.
    const std::uint32_t n = ts_node_named_child_count(statement);
    for (std::uint32_t i = 0; i < n; ++i) {
        const TSNode c = ts_node_named_child(statement, i);
        const Kind k = kind_of(c);
        if (is_redirect(k)) {
            continue;
        }
        if (k != Kind::redirected_statement) {
            return false;
        }
        const std::uint32_t m = ts_node_named_child_count(c);
        for (std::uint32_t j = 0; j < m; ++j) {
            if (!is_redirect(kind_of(ts_node_named_child(c, j)))) {
                return false;
            }
        }
    }
    return true;
}

// Translated strings count as double-quoted. Every other kind not listed, bare words and
// concatenations included, is unquoted here.
QuoteKind quote_kind_of(Kind k) {
    switch (k) {
    case Kind::raw_string:
        return QuoteKind::single;
    case Kind::string:
    case Kind::translated_string:
        return QuoteKind::double_;
    case Kind::ansi_c_string:
        return QuoteKind::ansi_c;
    case Kind::heredoc_body:
        return QuoteKind::heredoc;
    default:
        return QuoteKind::none;
    }
}

ExpansionKind expansion_of(Kind k) {
    switch (k) {
    case Kind::expansion:
    case Kind::simple_expansion:
        return ExpansionKind::parameter;
    case Kind::command_substitution:
        return ExpansionKind::command_substitution;
    case Kind::arithmetic_expansion:
        return ExpansionKind::arithmetic;
    case Kind::process_substitution:
        return ExpansionKind::process_substitution;
    default:
        return ExpansionKind::none;
    }
}

} // namespace

// One statement of a subshell into the subshell's merged command: the first
// statement's executable, present or absent, and every statement's words.
void merge_statement(SimpleCommand &merged, SimpleCommand part, bool &have_executable) {
    // The executable comes from the first statement that has one. A statement without one, such as
    // a lone assignment, leaves have_executable false, so a later statement can still supply it.
    // Later executables are dropped and only their words are kept: given the parts `cd d` and then
    // `rm a`, the merged command is cd with the arguments d and a.
    if (!have_executable) {
        merged.executable = std::move(part.executable);
        have_executable = merged.executable.has_value();
    }
    for (auto &a : part.args) {
        merged.args.push_back(std::move(a));
    }
    for (auto &r : part.redirects) {
        merged.redirects.push_back(std::move(r));
    }
    for (auto &a : part.assignments) {
        merged.assignments.push_back(std::move(a));
    }
}

// Branch order decides each child's role. Only the first command_name becomes the executable, and
// a later one falls through to the arguments. A word the grammar reads as an assignment but bash
// does not becomes the executable only while none is set, and an argument after that.
// Here-document redirections are both collected and parsed as redirections. Anonymous tokens are
// skipped.
SimpleCommand CommandBuilder::build_simple_command(TSNode node, std::vector<TSNode> *heredocs) {
    SimpleCommand cmd;
    cmd.raw_text = read_.text(node);
    for (TSNode c : read_.children(node)) {
        if (!NodeReader::named(c)) {
            continue;
        }
        const Kind k = kind_of(c);
        if (heredocs != nullptr && k == Kind::heredoc_redirect) {
            heredocs->push_back(c);
        }
        if (k == Kind::command_name && !cmd.executable) {
            cmd.executable = read_.text(c);
        } else if (is_redirect(k)) {
            if (auto r = parse_redirect(c)) {
                cmd.redirects.push_back(std::move(*r));
            }
        } else if (k == Kind::variable_assignment && !cmd.executable && !assigns(c)) {
            cmd.executable = read_.text(c); // `2x=1 rm` runs the program `2x=1`
        } else if (k == Kind::variable_assignment && assigns(c)) {
            if (auto a = parse_assignment(c)) {
                cmd.assignments.push_back(std::move(*a));
            }
        } else {
            cmd.args.push_back(make_arg(c));
        }
    }
    return cmd;
}

SimpleCommand CommandBuilder::parse_redirected_statement(TSNode node) {
    SimpleCommand cmd;
    cmd.raw_text = read_.text(node);
    // Children are read in order. The executable, arguments and assignments come from the last
    // command child, and its redirections join the list in child order. A pipeline child only
    // replaces the raw text with its own.
    for (TSNode c : read_.children(node)) {
        const Kind k = kind_of(c);
        if (k == Kind::command) {
            SimpleCommand inner = build_simple_command(c);
            cmd.executable = std::move(inner.executable);
            cmd.args = std::move(inner.args);
            cmd.assignments = std::move(inner.assignments);
            for (auto &r : inner.redirects) {
                cmd.redirects.push_back(std::move(r));
            }
        } else if (k == Kind::pipeline) {
            cmd.raw_text = read_.text(c);
        } else if (is_redirect(k)) {
            if (auto r = parse_redirect(c)) {
                cmd.redirects.push_back(std::move(*r));
            }
        }
    }
    // With only redirections before a here-document, as in `2>/dev/null <<EOF
    // sh`, the grammar keeps the words after the delimiter as arguments of the
    // redirection; bash runs them as the command, so they become it.
    if (!cmd.executable && only_redirections(node)) {
        for (TSNode c : read_.children(node)) {
            if (kind_of(c) != Kind::heredoc_redirect) {
                continue;
            }
            // Only children in the grammar's argument field are taken, from every here-document of
            // the statement in turn. The first becomes the executable and the rest arguments, so
            // `2>/dev/null <<EOF sh -s` gives sh with the argument -s.
            const std::uint32_t n = ts_node_child_count(c);
            for (std::uint32_t i = 0; i < n; ++i) {
                const char *field = ts_node_field_name_for_child(c, i);
                if (field == nullptr || std::strcmp(field, "argument") != 0) {
                    continue;
                }
                if (!cmd.executable) {
                    cmd.executable = read_.text(ts_node_child(c, i));
                } else {
                    cmd.args.push_back(make_arg(ts_node_child(c, i)));
                }
            }
        }
    }
    return cmd;
}

SimpleCommand CommandBuilder::merged_subshell(TSNode node) {
    SimpleCommand merged;
    merged.raw_text = read_.text(node);
    merged.in_subshell = true;
    bool have_executable = false;
    // Only these four kinds are merged. Any other named child, such as a nested subshell or a
    // compound statement, adds nothing, not even its text.
    for (TSNode c : read_.named_children(node)) {
        const Kind k = kind_of(c);
        if (!(k == Kind::list || k == Kind::command || k == Kind::pipeline ||
              k == Kind::redirected_statement)) {
            continue;
        }
        SimpleCommand part = command_from_statement(c);
        merge_statement(merged, std::move(part), have_executable);
    }
    return merged;
}

SimpleCommand CommandBuilder::text_only(TSNode node) {
    SimpleCommand cmd;
    cmd.raw_text = read_.text(node);
    return cmd;
}

SimpleCommand CommandBuilder::assignment_command(TSNode node) {
    SimpleCommand cmd;
    cmd.raw_text = read_.text(node);
    if (auto a = parse_assignment(node)) {
        cmd.assignments.push_back(std::move(*a));
    }
    return cmd;
}

SimpleCommand CommandBuilder::word_command(TSNode node) {
    SimpleCommand cmd;
    cmd.raw_text = read_.text(node);
    // The whole text becomes the executable, and nothing is parsed out of it.
    cmd.executable = cmd.raw_text;
    return cmd;
}

SimpleCommand CommandBuilder::loose_words(std::span<const TSNode> words) {
    SimpleCommand cmd;
    // words must not be empty, because front and back are read without a check. The first word is
    // the executable even when it is anonymous. Later anonymous tokens are left out of the
    // arguments but stay inside the raw text, which spans the bytes from the first word to the
    // last.
    cmd.executable = read_.text(words.front());
    for (TSNode w : words.subspan(1)) {
        if (NodeReader::named(w)) {
            cmd.args.push_back(make_arg(w));
        }
    }
    cmd.raw_text = read_.text(ts_node_start_byte(words.front()), ts_node_end_byte(words.back()));
    return cmd;
}

// One statement of a subshell: of a list or pipeline only the first command
// counts, and no list inside is entered, so this goes one level deep at most.
SimpleCommand CommandBuilder::command_from_statement(TSNode node) {
    // A list gives its first redirected statement, pipeline or command, and a pipeline its first
    // plain command. When none is found, or the kind is any other, the statement keeps only its
    // text.
    switch (kind_of(node)) {
    case Kind::command:
        return build_simple_command(node);
    case Kind::redirected_statement:
        return parse_redirected_statement(node);
    case Kind::list:
        for (TSNode c : read_.named_children(node)) {
            const Kind k = kind_of(c);
            if (k == Kind::redirected_statement || k == Kind::pipeline || k == Kind::command) {
                return command_from_statement(c);
            }
        }
        break;
    case Kind::pipeline:
        for (TSNode c : read_.named_children(node)) {
            if (kind_of(c) == Kind::command) {
                return build_simple_command(c);
            }
        }
        break;
    default:
        break;
    }
    return text_only(node);
}

Arg CommandBuilder::make_arg(TSNode c) {
    Arg arg;
    arg.text = read_.text(c);
    const Kind k = kind_of(c);
    arg.quote_kind = quote_kind_of(k);
    // In a concatenation the last single, double or ANSI-C quoted piece decides the kind:
    // `a'b'"c"` is double-quoted and `a'b'` single-quoted. A concatenation of bare pieces stays
    // unquoted.
    if (k == Kind::concatenation) {
        for (TSNode piece : read_.named_children(c)) {
            const QuoteKind q = quote_kind_of(kind_of(piece));
            if (q == QuoteKind::single || q == QuoteKind::double_ || q == QuoteKind::ansi_c) {
                arg.quote_kind = q;
            }
        }
    }
    arg.quoted = arg.quote_kind != QuoteKind::none;
    // The tree is searched first; the text is consulted only when no expansion node is found.
    arg.expansion = expansion_kind(c);
    if (arg.expansion == ExpansionKind::none) {
        arg.expansion = expansion_from_text(arg.text);
    }
    arg.has_expansion = arg.expansion != ExpansionKind::none;
    return arg;
}

// Depth first, a node before its descendants; iterative because an argument
// can hold substitutions nested as deep as the line is long.
ExpansionKind CommandBuilder::expansion_kind(TSNode node) {
    // The member stack is reused across calls, so an argument needs no new allocation; assign
    // discards whatever a previous call left on it.
    std::vector<TSNode> &pending = pending_;
    pending.assign(1, node);
    while (!pending.empty()) {
        const TSNode n = pending.back();
        pending.pop_back();
        if (const ExpansionKind e = expansion_of(kind_of(n)); e != ExpansionKind::none) {
            return e;
        }
        const NodeList kids = read_.children(n);
        // Children are pushed last first so that the leftmost pops first, which makes the search
        // left-to-right preorder. The first expansion found is the one reported, so `"$(a)$b"`
        // counts as a command substitution.
        for (std::size_t i = kids.size(); i-- > 0;) {
            if (NodeReader::named(kids[i])) {
                pending.push_back(kids[i]);
            }
        }
    }
    return ExpansionKind::none;
}

std::optional<Assignment> CommandBuilder::parse_assignment(TSNode node) {
    if (kind_of(node) != Kind::variable_assignment) {
        return std::nullopt;
    }
    Assignment a;
    // The variable_name child gives the name. Any other named child is taken as the value, and the
    // last one wins.
    for (TSNode c : read_.named_children(node)) {
        if (kind_of(c) == Kind::variable_name) {
            a.name = read_.text(c);
        } else {
            a.value = read_.text(c);
        }
    }
    // Without a variable_name child the text is split at its first '=': `@a=b` gives the name @a
    // and the value b. Text with no '=', or text that starts with one, gives no assignment.
    if (a.name.empty()) {
        const std::string whole = read_.text(node);
        const std::size_t eq = whole.find('=');
        if (eq == std::string::npos || eq == 0) {
            return std::nullopt;
        }
        a.name = whole.substr(0, eq);
        a.value = whole.substr(eq + 1);
    }
    return a;
}

std::optional<Redirect> CommandBuilder::parse_redirect(TSNode node) {
    Redirect r;
    switch (kind_of(node)) {
    case Kind::heredoc_redirect:
        // Here-documents and here-strings keep their whole node text as the target, and no file
        // descriptor is read.
        r.target = read_.text(node);
        r.op = RedirectOp::heredoc;
        return r;
    case Kind::herestring_redirect:
        r.target = read_.text(node);
        r.op = RedirectOp::herestring;
        return r;
    case Kind::file_redirect:
        break;
    default:
        return std::nullopt;
    }
    // A file redirection starts as output, and each operator token overwrites op, so the last one
    // counts: `2>>log` reads the fd from "2", append from >>, and log as the target. Any named
    // child other than a file descriptor overwrites the target.
    r.op = RedirectOp::output;
    for (TSNode c : read_.children(node)) {
        const Kind k = kind_of(c);
        if (!NodeReader::named(c)) {
            switch (k) {
            case Kind::less:
            case Kind::less_and:
                r.op = RedirectOp::input;
                break;
            case Kind::greater:
            case Kind::and_greater:
            case Kind::greater_and:
            case Kind::and_greater_greater:
                r.op = RedirectOp::output;
                break;
            case Kind::greater_greater:
                r.op = RedirectOp::append;
                break;
            default: // >|, <&- and >&- leave the operator as it is
                break;
            }
        } else if (k == Kind::file_descriptor) {
            r.fd = parse_fd(read_.text(c));
        } else {
            r.target = read_.text(c);
        }
    }
    return r;
}

} // namespace tarnwick
