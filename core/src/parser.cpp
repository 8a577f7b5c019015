// Parse entry and syntax-tree walk: one shell line into simple commands,
// operators and notes.
//
// The walk uses an explicit task stack rather than recursion: chains of && or
// |, nested substitutions and parentheses each add a tree level, and a line of
// a few hundred kilobytes must not be able to exhaust the call stack.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "parser.hpp"
#include "syntax_tree.hpp"
#include "tarnwick/unicode.hpp"

extern "C" const TSLanguage *tree_sitter_bash(void);
// The patched runtime's work count (patches/tree-sitter/0003-work-budget.patch).
extern "C" void tarnwick_work_budget(std::uint64_t limit);
extern "C" std::uint64_t tarnwick_work_done(void);

namespace tarnwick {
namespace {

// The parse budget, in the runtime's work count (see parse_work_budget).
// Calibrated on every corpus line, the stress shapes from 1 to 128 KB and
// malformed variants of corpus lines: the most any line under 256 bytes
// took was about 6,000, the most per byte of any longer line 56 (a 32 KB
// pipeline of single letters); everyday lines stay under 5 per byte. Error
// recovery that grows with the square of the length passes 250 per byte
// within the first kilobytes.
constexpr std::uint64_t parse_work_floor = 100000;
constexpr std::uint64_t parse_work_per_byte = 250;

bool kind_is(TSNode n, const char *kind) { return std::strcmp(ts_node_type(n), kind) == 0; }

bool is_redirect_kind(TSNode n) {
    return kind_is(n, "file_redirect") || kind_is(n, "heredoc_redirect") ||
           kind_is(n, "herestring_redirect");
}

// A redirected statement made of redirections alone, some perhaps in a
// redirected statement of their own (one level, as the grammar nests them).
bool only_redirections(TSNode statement) {
    const std::uint32_t n = ts_node_named_child_count(statement);
    for (std::uint32_t i = 0; i < n; ++i) {
        TSNode c = ts_node_named_child(statement, i);
        if (is_redirect_kind(c)) {
            continue;
        }
        if (!kind_is(c, "redirected_statement")) {
            return false;
        }
        const std::uint32_t m = ts_node_named_child_count(c);
        for (std::uint32_t j = 0; j < m; ++j) {
            if (!is_redirect_kind(ts_node_named_child(c, j))) {
                return false;
            }
        }
    }
    return true;
}

// Everything the walk needs besides the node at hand.
class Walker {
  public:
    Walker(std::string_view text, std::vector<SimpleCommand> &commands,
           std::vector<Operator> &operators)
        : read_(text), commands_(commands), operators_(operators) {}

    void walk(TSNode root);

    SimpleCommand build_simple_command(TSNode node, std::vector<TSNode> *heredocs = nullptr);
    Arg make_arg(TSNode node);
    SimpleCommand parse_redirected_statement(TSNode node);
    SimpleCommand command_from_statement(TSNode node);
    std::optional<Assignment> parse_assignment(TSNode node);
    std::optional<Redirect> parse_redirect(TSNode node);
    ExpansionKind expansion_kind(TSNode node);

  private:
    // The walk is a stack of tasks. Each step pops one task and runs it; the
    // tasks a step schedules run next, in the order it scheduled them and
    // before whatever was on the stack already, so commands and operators are
    // appended in the order a recursive walk would append them.
    //
    //   walk            Visit `node`: append the command it stands for, or
    //                   schedule its parts. `skip_token` is an operator token
    //                   of the node that must not record, because the
    //                   here-document tail it opens records it (tail_end).
    //   record          Append `op`: the operator token `node` stands here.
    //   save            Remember how many commands and operators there are.
    //                   Every save is followed, once the tasks scheduled
    //                   between them have run, by exactly one program_seq,
    //                   redirected_end or tail_end, which takes it back.
    //   program_seq     After a later top-level statement: when commands came
    //                   before it and it added one, insert a sequence operator
    //                   at the saved position, ahead of its own operators.
    //   redirected_end  After the body of a redirected pipeline or list
    //                   `node`: the last command the body added takes the
    //                   statement's redirections, and its text runs to the
    //                   statement's end; a body that added no command loses
    //                   its operators and the statement becomes one command.
    //                   Then the statement's here-document tails are
    //                   scheduled.
    //   tail_end        After a here-document tail or stray command: when it
    //                   added a command, insert `op`, the operator that joins
    //                   it, at the saved position.
    //   stray           Append strays_[index], a command rebuilt from loose
    //                   words, as starting at `node`.
    enum class TaskKind : std::uint8_t {
        walk,
        record,
        save,
        program_seq,
        redirected_end,
        tail_end,
        stray,
    };
    struct Task {
        TaskKind kind;
        TSNode node;
        const void *skip_token = nullptr;
        Operator op = Operator::pipe;
        std::size_t index = 0;
    };
    struct Saved {
        std::size_t commands;
        std::size_t operators;
    };

    void append(SimpleCommand cmd, std::uint32_t start);
    void visit(const Task &task);
    void push_heredoc_tails(TSNode heredoc, std::vector<Task> &out);
    void push_stray_commands(std::span<const TSNode> kids, std::size_t from,
                             std::vector<Task> &out);
    void push_in_order(std::vector<Task> &tasks);
    void finish_redirected(TSNode statement);
    void insert_operator(std::size_t at, Operator op);

    NodeReader read_;
    std::vector<SimpleCommand> &commands_;
    std::vector<Operator> &operators_;
    std::vector<std::uint32_t> starts_; // start byte of each command's own node
    std::vector<Task> stack_;
    std::vector<Saved> saved_;
    std::vector<TSNode> pending_; // expansion_kind's own stack
    std::vector<Task> tasks_;     // visit's collected tasks
    std::vector<SimpleCommand> strays_;
};

void Walker::append(SimpleCommand cmd, std::uint32_t start) {
    commands_.push_back(std::move(cmd));
    starts_.push_back(start);
}

void Walker::insert_operator(std::size_t at, Operator op) {
    if (at > operators_.size()) {
        at = operators_.size();
    }
    operators_.insert(operators_.begin() + static_cast<std::ptrdiff_t>(at), op);
}

// Tasks are collected in execution order, then pushed reversed so the stack pops
// them in that order; a task's own sub-tasks land above the rest and run first.
void Walker::push_in_order(std::vector<Task> &tasks) {
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
        stack_.push_back(*it);
    }
}

void Walker::walk(TSNode root) {
    stack_.push_back(Task{TaskKind::walk, root});
    while (!stack_.empty()) {
        Task task = stack_.back();
        stack_.pop_back();
        switch (task.kind) {
        case TaskKind::walk:
            visit(task);
            break;
        case TaskKind::record:
            operators_.push_back(task.op);
            break;
        case TaskKind::save:
            saved_.push_back(Saved{commands_.size(), operators_.size()});
            break;
        case TaskKind::program_seq: {
            const Saved s = saved_.back();
            saved_.pop_back();
            if (s.commands > 0 && commands_.size() > s.commands) {
                insert_operator(s.operators, Operator::sequence);
            }
            break;
        }
        case TaskKind::stray:
            append(std::move(strays_[task.index]), ts_node_start_byte(task.node));
            break;
        case TaskKind::redirected_end:
            finish_redirected(task.node);
            break;
        case TaskKind::tail_end: {
            const Saved s = saved_.back();
            saved_.pop_back();
            if (commands_.size() > s.commands) {
                insert_operator(s.operators, task.op);
            }
            break;
        }
        }
    }
}

std::optional<Operator> operator_token(TSNode n) {
    if (ts_node_is_named(n)) {
        return std::nullopt;
    }
    const char *k = ts_node_type(n);
    if (std::strcmp(k, "|") == 0 || std::strcmp(k, "|&") == 0) {
        return Operator::pipe;
    }
    if (std::strcmp(k, "&&") == 0) {
        return Operator::and_;
    }
    if (std::strcmp(k, "||") == 0) {
        return Operator::or_;
    }
    if (std::strcmp(k, ";") == 0) {
        return Operator::sequence;
    }
    if (std::strcmp(k, "&") == 0) {
        return Operator::background;
    }
    return std::nullopt;
}

bool is_tail_kind(TSNode n) {
    return kind_is(n, "pipeline") || kind_is(n, "list") || kind_is(n, "command") ||
           kind_is(n, "redirected_statement");
}

// tree-sitter-bash keeps the rest of a here-document's first line inside the
// heredoc_redirect node: in `cat <<EOF && rm -rf ~` the rm is a child of the
// redirection. Those tails are walked as commands of their own, joined by the
// operator that introduces them, so nothing after `<<EOF` can hide.
void Walker::push_heredoc_tails(TSNode heredoc, std::vector<Task> &out) {
    const NodeList kids = read_.children(heredoc);
    std::size_t i = 0;
    while (i < kids.size() && !kind_is(kids[i], "heredoc_start")) {
        ++i;
    }
    if (i == kids.size()) {
        return;
    }
    push_stray_commands(kids, i + 1, out);
    std::size_t last_named = i;
    for (std::size_t j = i + 1; j < kids.size(); ++j) {
        TSNode x = kids[j];
        if (!ts_node_is_named(x)) {
            continue;
        }
        if (kind_is(x, "file_redirect")) {
            push_stray_commands(read_.children(x), 0, out);
        }
        if (is_tail_kind(x)) {
            std::optional<Operator> op;
            const void *skip = nullptr;
            for (std::size_t k = last_named + 1; k < j && !op; ++k) {
                op = operator_token(kids[k]);
            }
            if (!op) {
                // The token may open the tail itself, as "|" opens the pipeline
                // holding the rest of the line; it is counted here, not there.
                const std::uint32_t n = ts_node_child_count(x);
                for (std::uint32_t k = 0; k < n; ++k) {
                    TSNode c = ts_node_child(x, k);
                    if (ts_node_is_named(c)) {
                        break;
                    }
                    op = operator_token(c);
                    if (op) {
                        skip = c.id;
                        break;
                    }
                }
            }
            out.push_back(Task{TaskKind::save, x});
            out.push_back(Task{TaskKind::walk, x, skip});
            out.push_back(Task{TaskKind::tail_end, x, nullptr, op.value_or(Operator::pipe)});
        }
        last_named = j;
    }
}

// The grammar cannot read an operator after a here-document start when ";",
// "&" or "|" follows it directly or after a file redirection: `cat <<EOF ; rm
// -rf ~` leaves the operator in an ERROR node and the command as loose words
// of the redirection. Those words are still a command the shell runs, so they
// are rebuilt into one, joined by the stranded operator.
void Walker::push_stray_commands(std::span<const TSNode> kids, std::size_t from,
                                 std::vector<Task> &out) {
    for (std::size_t j = from; j < kids.size(); ++j) {
        if (!kind_is(kids[j], "ERROR")) {
            continue;
        }
        std::optional<Operator> op;
        bool only_tokens = ts_node_named_child_count(kids[j]) == 0;
        const std::uint32_t n = ts_node_child_count(kids[j]);
        for (std::uint32_t k = 0; k < n && only_tokens && !op; ++k) {
            op = operator_token(ts_node_child(kids[j], k));
        }
        if (!only_tokens || !op) {
            continue;
        }
        std::size_t last = j;
        while (last + 1 < kids.size()) {
            TSNode w = kids[last + 1];
            if (ts_node_is_named(w) &&
                (kind_is(w, "heredoc_body") || kind_is(w, "heredoc_end") || kind_is(w, "ERROR") ||
                 is_redirect_kind(w) || is_tail_kind(w))) {
                break;
            }
            ++last;
        }
        std::optional<TSNode> first_word;
        SimpleCommand cmd;
        for (std::size_t k = j + 1; k <= last; ++k) {
            if (!ts_node_is_named(kids[k])) {
                continue;
            }
            if (!first_word) {
                first_word = kids[k];
                cmd.executable = read_.text(kids[k]);
            } else {
                cmd.args.push_back(make_arg(kids[k]));
            }
        }
        if (!first_word) {
            continue;
        }
        cmd.raw_text = read_.text(ts_node_start_byte(*first_word), ts_node_end_byte(kids[last]));
        strays_.push_back(std::move(cmd));
        out.push_back(Task{TaskKind::save, *first_word});
        out.push_back(
            Task{TaskKind::stray, *first_word, nullptr, Operator::pipe, strays_.size() - 1});
        out.push_back(Task{TaskKind::tail_end, *first_word, nullptr, *op});
        j = last;
    }
}

void Walker::visit(const Task &task) {
    TSNode node = task.node;
    const char *kind = ts_node_type(node);
    // visit never nests, so one buffer serves every call.
    std::vector<Task> &tasks = tasks_;
    tasks.clear();

    if (std::strcmp(kind, "list") == 0) {
        for (TSNode c : read_.children(node)) {
            std::optional<Operator> op = operator_token(c);
            const bool list_op = op && *op != Operator::pipe;
            if (list_op) {
                if (c.id != task.skip_token) {
                    tasks.push_back(Task{TaskKind::record, c, nullptr, *op});
                }
            } else if (ts_node_is_named(c)) {
                tasks.push_back(Task{TaskKind::walk, c});
            }
        }
    } else if (std::strcmp(kind, "program") == 0) {
        bool first = true;
        for (TSNode c : read_.children(node)) {
            if (!ts_node_is_named(c)) {
                continue;
            }
            if (first) {
                tasks.push_back(Task{TaskKind::walk, c});
                first = false;
            } else {
                tasks.push_back(Task{TaskKind::save, c});
                tasks.push_back(Task{TaskKind::walk, c});
                tasks.push_back(Task{TaskKind::program_seq, c});
            }
        }
    } else if (std::strcmp(kind, "pipeline") == 0) {
        for (TSNode c : read_.children(node)) {
            if (ts_node_is_named(c)) {
                tasks.push_back(Task{TaskKind::walk, c});
            } else if (operator_token(c) == Operator::pipe && c.id != task.skip_token) {
                tasks.push_back(Task{TaskKind::record, c, nullptr, Operator::pipe});
            }
        }
    } else if (std::strcmp(kind, "command") == 0) {
        std::vector<TSNode> heredocs;
        append(build_simple_command(node, &heredocs), ts_node_start_byte(node));
        for (TSNode c : heredocs) {
            push_heredoc_tails(c, tasks);
        }
    } else if (std::strcmp(kind, "redirected_statement") == 0) {
        std::optional<TSNode> body;
        for (TSNode c : read_.named_children(node)) {
            if (!is_redirect_kind(c)) {
                body = c;
                break;
            }
        }
        if (body && (kind_is(*body, "pipeline") || kind_is(*body, "list"))) {
            // A redirection after a pipeline or list applies to its last part.
            // Seeing it as one opaque command would hide every command in it:
            // `curl -s https://x | bash > /dev/null` would lose its data flow.
            tasks.push_back(Task{TaskKind::save, node});
            tasks.push_back(Task{TaskKind::walk, *body});
            tasks.push_back(Task{TaskKind::redirected_end, node});
        } else {
            SimpleCommand cmd = parse_redirected_statement(node);
            std::uint32_t start = ts_node_start_byte(node);
            for (TSNode c : read_.named_children(node)) {
                if (kind_is(c, "pipeline")) {
                    start = ts_node_start_byte(c);
                    break;
                }
            }
            append(std::move(cmd), start);
            for (TSNode c : read_.named_children(node)) {
                if (kind_is(c, "heredoc_redirect")) {
                    push_heredoc_tails(c, tasks);
                } else if (kind_is(c, "command")) {
                    for (TSNode cc : read_.named_children(c)) {
                        if (kind_is(cc, "heredoc_redirect")) {
                            push_heredoc_tails(cc, tasks);
                        }
                    }
                }
            }
        }
    } else if (std::strcmp(kind, "subshell") == 0) {
        SimpleCommand merged;
        merged.raw_text = read_.text(node);
        merged.in_subshell = true;
        bool have_executable = false;
        for (TSNode c : read_.named_children(node)) {
            if (!(kind_is(c, "list") || kind_is(c, "command") || kind_is(c, "pipeline") ||
                  kind_is(c, "redirected_statement"))) {
                continue;
            }
            SimpleCommand part = command_from_statement(c);
            if (!have_executable) {
                merged.executable = part.executable;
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
        append(std::move(merged), ts_node_start_byte(node));
    } else if (std::strcmp(kind, "if_statement") == 0 || std::strcmp(kind, "for_statement") == 0 ||
               std::strcmp(kind, "case_statement") == 0 ||
               std::strcmp(kind, "while_statement") == 0 ||
               std::strcmp(kind, "negated_command") == 0 ||
               std::strcmp(kind, "compound_statement") == 0 ||
               std::strcmp(kind, "function_definition") == 0) {
        SimpleCommand opaque;
        opaque.raw_text = read_.text(node);
        append(std::move(opaque), ts_node_start_byte(node));
    } else if (std::strcmp(kind, "variable_assignment") == 0) {
        SimpleCommand cmd;
        cmd.raw_text = read_.text(node);
        if (auto a = parse_assignment(node)) {
            cmd.assignments.push_back(std::move(*a));
        }
        append(std::move(cmd), ts_node_start_byte(node));
    } else {
        for (TSNode c : read_.named_children(node)) {
            tasks.push_back(Task{TaskKind::walk, c});
        }
    }
    push_in_order(tasks);
}

void Walker::finish_redirected(TSNode statement) {
    const Saved s = saved_.back();
    saved_.pop_back();
    std::vector<Task> tasks;
    if (commands_.size() > s.commands) {
        SimpleCommand &last = commands_.back();
        for (TSNode c : read_.named_children(statement)) {
            if (is_redirect_kind(c)) {
                if (auto r = parse_redirect(c)) {
                    last.redirects.push_back(std::move(*r));
                }
            }
        }
        last.raw_text = read_.text(starts_.back(), ts_node_end_byte(statement));
    } else {
        operators_.resize(s.operators);
        append(parse_redirected_statement(statement), ts_node_start_byte(statement));
    }
    for (TSNode c : read_.named_children(statement)) {
        if (kind_is(c, "heredoc_redirect")) {
            push_heredoc_tails(c, tasks);
        }
    }
    push_in_order(tasks);
}

QuoteKind quote_kind_of(TSNode n) {
    if (kind_is(n, "raw_string")) {
        return QuoteKind::single;
    }
    if (kind_is(n, "string") || kind_is(n, "translated_string")) {
        return QuoteKind::double_;
    }
    if (kind_is(n, "ansi_c_string")) {
        return QuoteKind::ansi_c;
    }
    if (kind_is(n, "heredoc_body")) {
        return QuoteKind::heredoc;
    }
    return QuoteKind::none;
}

ExpansionKind expansion_from_text(std::string_view t) {
    if (t.find('`') != std::string_view::npos) {
        return ExpansionKind::command_substitution;
    }
    if (t.find("$((") != std::string_view::npos) {
        return ExpansionKind::arithmetic;
    }
    if (t.find("$(") != std::string_view::npos) {
        return ExpansionKind::command_substitution;
    }
    if (t.find("${") != std::string_view::npos) {
        return ExpansionKind::parameter;
    }
    if (t.find('$') != std::string_view::npos && t.size() >= 2) {
        return ExpansionKind::parameter;
    }
    if (!t.empty() && t.front() == '~') {
        return ExpansionKind::tilde;
    }
    if (t.find_first_of("*?[") != std::string_view::npos) {
        return ExpansionKind::glob;
    }
    if (t.find('{') != std::string_view::npos && t.find('}') != std::string_view::npos &&
        t.find(',') != std::string_view::npos) {
        return ExpansionKind::brace;
    }
    return ExpansionKind::none;
}

Arg Walker::make_arg(TSNode c) {
    Arg arg;
    arg.text = read_.text(c);
    arg.quote_kind = quote_kind_of(c);
    if (kind_is(c, "concatenation")) {
        for (TSNode piece : read_.named_children(c)) {
            const QuoteKind q = quote_kind_of(piece);
            if (q == QuoteKind::single || q == QuoteKind::double_ || q == QuoteKind::ansi_c) {
                arg.quote_kind = q;
            }
        }
    }
    arg.quoted = arg.quote_kind != QuoteKind::none;
    arg.expansion = expansion_kind(c);
    if (arg.expansion == ExpansionKind::none) {
        arg.expansion = expansion_from_text(arg.text);
    }
    arg.has_expansion = arg.expansion != ExpansionKind::none;
    return arg;
}

SimpleCommand Walker::build_simple_command(TSNode node, std::vector<TSNode> *heredocs) {
    SimpleCommand cmd;
    cmd.raw_text = read_.text(node);
    for (TSNode c : read_.children(node)) {
        if (!ts_node_is_named(c)) {
            continue;
        }
        if (heredocs != nullptr && kind_is(c, "heredoc_redirect")) {
            heredocs->push_back(c);
        }
        if (kind_is(c, "command_name")) {
            cmd.executable = read_.text(c);
        } else if (is_redirect_kind(c)) {
            if (auto r = parse_redirect(c)) {
                cmd.redirects.push_back(std::move(*r));
            }
        } else if (kind_is(c, "variable_assignment")) {
            if (auto a = parse_assignment(c)) {
                cmd.assignments.push_back(std::move(*a));
            }
        } else {
            cmd.args.push_back(make_arg(c));
        }
    }
    return cmd;
}

// Depth first, a node before its descendants; iterative because an argument
// can hold substitutions nested as deep as the line is long.
ExpansionKind Walker::expansion_kind(TSNode node) {
    std::vector<TSNode> &pending = pending_;
    pending.assign(1, node);
    while (!pending.empty()) {
        TSNode n = pending.back();
        pending.pop_back();
        const char *k = ts_node_type(n);
        if (std::strcmp(k, "expansion") == 0 || std::strcmp(k, "simple_expansion") == 0) {
            return ExpansionKind::parameter;
        }
        if (std::strcmp(k, "command_substitution") == 0) {
            return ExpansionKind::command_substitution;
        }
        if (std::strcmp(k, "arithmetic_expansion") == 0) {
            return ExpansionKind::arithmetic;
        }
        if (std::strcmp(k, "process_substitution") == 0) {
            return ExpansionKind::process_substitution;
        }
        const NodeList kids = read_.children(n);
        for (std::size_t i = kids.size(); i-- > 0;) {
            if (ts_node_is_named(kids[i])) {
                pending.push_back(kids[i]);
            }
        }
    }
    return ExpansionKind::none;
}

std::optional<Assignment> Walker::parse_assignment(TSNode node) {
    if (!kind_is(node, "variable_assignment")) {
        return std::nullopt;
    }
    Assignment a;
    for (TSNode c : read_.named_children(node)) {
        if (kind_is(c, "variable_name")) {
            a.name = read_.text(c);
        } else {
            a.value = read_.text(c);
        }
    }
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

std::optional<std::uint32_t> parse_fd(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && t[i] == '+') {
        ++i;
    }
    if (i == t.size()) {
        return std::nullopt;
    }
    std::uint64_t v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') {
            return std::nullopt;
        }
        v = v * 10 + static_cast<std::uint64_t>(t[i] - '0');
        if (v > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(v);
}

std::optional<Redirect> Walker::parse_redirect(TSNode node) {
    Redirect r;
    if (kind_is(node, "heredoc_redirect")) {
        r.target = read_.text(node);
        r.op = RedirectOp::heredoc;
        return r;
    }
    if (kind_is(node, "herestring_redirect")) {
        r.target = read_.text(node);
        r.op = RedirectOp::herestring;
        return r;
    }
    if (!kind_is(node, "file_redirect")) {
        return std::nullopt;
    }
    r.op = RedirectOp::output;
    for (TSNode c : read_.children(node)) {
        if (!ts_node_is_named(c)) {
            const char *k = ts_node_type(c);
            if (std::strcmp(k, "<") == 0 || std::strcmp(k, "<&") == 0) {
                r.op = RedirectOp::input;
            } else if (std::strcmp(k, ">") == 0 || std::strcmp(k, "&>") == 0 ||
                       std::strcmp(k, ">&") == 0 || std::strcmp(k, "&>>") == 0) {
                r.op = RedirectOp::output;
            } else if (std::strcmp(k, ">>") == 0) {
                r.op = RedirectOp::append;
            }
        } else if (kind_is(c, "file_descriptor")) {
            r.fd = parse_fd(read_.text(c));
        } else {
            r.target = read_.text(c);
        }
    }
    return r;
}

SimpleCommand Walker::parse_redirected_statement(TSNode node) {
    SimpleCommand cmd;
    cmd.raw_text = read_.text(node);
    for (TSNode c : read_.children(node)) {
        if (kind_is(c, "command")) {
            SimpleCommand inner = build_simple_command(c);
            cmd.executable = std::move(inner.executable);
            cmd.args = std::move(inner.args);
            cmd.assignments = std::move(inner.assignments);
            for (auto &r : inner.redirects) {
                cmd.redirects.push_back(std::move(r));
            }
        } else if (kind_is(c, "pipeline")) {
            cmd.raw_text = read_.text(c);
        } else if (is_redirect_kind(c)) {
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
            if (!kind_is(c, "heredoc_redirect")) {
                continue;
            }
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

SimpleCommand Walker::command_from_statement(TSNode node) {
    if (kind_is(node, "command")) {
        return build_simple_command(node);
    }
    if (kind_is(node, "redirected_statement")) {
        return parse_redirected_statement(node);
    }
    if (kind_is(node, "list")) {
        for (TSNode c : read_.named_children(node)) {
            if (kind_is(c, "redirected_statement") || kind_is(c, "pipeline") ||
                kind_is(c, "command")) {
                return command_from_statement(c); // one level: no list is entered
            }
        }
    } else if (kind_is(node, "pipeline")) {
        for (TSNode c : read_.named_children(node)) {
            if (kind_is(c, "command")) {
                return build_simple_command(c);
            }
        }
    }
    SimpleCommand cmd;
    cmd.raw_text = read_.text(node);
    return cmd;
}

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
    return parse_work_floor + parse_work_per_byte * static_cast<std::uint64_t>(size);
}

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
        tarnwick_work_budget(parse_work_budget(text.size()));
        tree.reset(ts_parser_parse_string(parser.get(), nullptr, text.data(),
                                          static_cast<std::uint32_t>(text.size())));
        result.parse_work = tarnwick_work_done();
        tarnwick_work_budget(0);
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
    if (ts_node_has_error(root)) {
        notes.push_back(
            ParseNote{ParseNoteKind::parse_error, {}, {}, std::string(parse_error_error_nodes)});
    }
    {
        Walker walker(text, result.commands, result.operators);
        walker.walk(root);
    }
    if (result.commands.empty()) {
        result.commands.emplace_back();
    }
    return result;
}

} // namespace tarnwick
