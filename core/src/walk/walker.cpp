// The tree walk: a syntax tree into the simple commands bash runs and the
// operators between them, in bash's order, for the entry (or one part of the
// re-reading) to return.
//
// NodeReader (syntax_tree.hpp) reads nodes, their kinds, children and text;
// CommandBuilder (command_builder.hpp) turns one node into one record of the
// command model; the Walker here decides which nodes become commands and where
// operators fall, and appends both. It uses an explicit task stack rather than
// recursion: chains of && or |, nested substitutions and parentheses each add
// a tree level, and a line of a few hundred kilobytes must not be able to
// exhaust the call stack.
#include "walk/walker.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "node_kind.hpp"
#include "syntax_tree.hpp"
#include "walk/command_builder.hpp"

namespace tarnwick {
namespace {

using Kind = NodeKind;

Kind kind_of(TSNode n) { return NodeReader::kind(n); }

// What may follow a here-document start as the rest of its line.
bool is_tail(Kind k) {
    return k == Kind::pipeline || k == Kind::list || k == Kind::command ||
           k == Kind::redirected_statement;
}

// The operator an anonymous token stands for.
std::optional<Operator> operator_token(TSNode n) {
    if (NodeReader::named(n)) {
        return std::nullopt;
    }
    switch (kind_of(n)) {
    case Kind::pipe:
    case Kind::pipe_all:
        return Operator::pipe;
    case Kind::and_and:
        return Operator::and_;
    case Kind::or_or:
        return Operator::or_;
    case Kind::semicolon:
        return Operator::sequence;
    case Kind::background:
        return Operator::background;
    default:
        return std::nullopt;
    }
}

// Goes over the tree and appends commands and operators; one function per kind
// of construct (visit_*), chosen by the node's kind.
class Walker {
  public:
    Walker(NodeReader &read, std::vector<SimpleCommand> &commands, std::vector<Operator> &operators)
        : read_(read), build_(read), commands_(commands), operators_(operators) {}

    void walk(TSNode root);
    // The start byte of each command's own node, in the order of the commands.
    std::vector<std::uint32_t> take_starts() { return std::move(starts_); }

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
    //                   redirected_end, tail_end, join or drop_saved, which
    //                   takes it back.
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
    //   join            After the right side of a list's operator: when the
    //                   left side (since the list's own save, below the
    //                   right side's) and the right side each added a
    //                   command, insert `op` between them.
    //   drop_saved      Take back a save that nothing else takes.
    enum class TaskKind : std::uint8_t {
        walk,
        record,
        save,
        program_seq,
        redirected_end,
        tail_end,
        stray,
        join,
        drop_saved,
    };
    struct Task {
        TaskKind kind;
        TSNode node;
        const void *skip_token = nullptr;
        Operator op = Operator::pipe;
        std::size_t index = 0;
        bool declared = false; // an assignment of export, local, declare ...
    };
    struct Saved {
        std::size_t commands;
        std::size_t operators;
    };

    void run(const Task &task);
    void schedule(const Task &task) { scheduled_.push_back(task); }
    void push_scheduled();

    void visit(const Task &task);
    void visit_list(const Task &task);
    void visit_program(TSNode node);
    void visit_pipeline(const Task &task);
    void visit_command(TSNode node);
    void visit_redirected_statement(TSNode node);
    void visit_named_children(TSNode node);

    void finish_redirected(TSNode statement);
    void schedule_heredoc_tails(TSNode heredoc);
    void schedule_stray_commands(std::span<const TSNode> kids, std::size_t from);

    void append(SimpleCommand cmd, std::uint32_t start);
    void insert_operator(std::size_t at, Operator op);
    Saved take_saved();

    NodeReader &read_;
    CommandBuilder build_;
    std::vector<SimpleCommand> &commands_;
    std::vector<Operator> &operators_;
    std::vector<std::uint32_t> starts_; // start byte of each command's own node
    std::vector<Task> stack_;
    std::vector<Task> scheduled_; // by the step that runs, in the order they run
    std::vector<Saved> saved_;
    std::vector<SimpleCommand> strays_;
};

void Walker::walk(TSNode root) {
    stack_.push_back(Task{TaskKind::walk, root});
    while (!stack_.empty()) {
        const Task task = stack_.back();
        stack_.pop_back();
        run(task);
        push_scheduled();
    }
}

void Walker::run(const Task &task) {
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
        const Saved s = take_saved();
        if (s.commands > 0 && commands_.size() > s.commands) {
            insert_operator(s.operators, Operator::sequence);
        }
        break;
    }
    case TaskKind::redirected_end:
        finish_redirected(task.node);
        break;
    case TaskKind::tail_end: {
        const Saved s = take_saved();
        if (commands_.size() > s.commands) {
            insert_operator(s.operators, task.op);
        }
        break;
    }
    case TaskKind::stray:
        append(std::move(strays_[task.index]), ts_node_start_byte(task.node));
        break;
    case TaskKind::join: {
        const Saved right = take_saved();
        const Saved list = saved_.back();
        if (right.commands > list.commands && commands_.size() > right.commands) {
            insert_operator(right.operators, task.op);
        }
        break;
    }
    case TaskKind::drop_saved:
        take_saved();
        break;
    }
}

// Pushed reversed, so the stack pops them in the order they were scheduled.
void Walker::push_scheduled() {
    for (auto it = scheduled_.rbegin(); it != scheduled_.rend(); ++it) {
        stack_.push_back(*it);
    }
    scheduled_.clear();
}

void Walker::visit(const Task &task) {
    const TSNode node = task.node;
    switch (kind_of(node)) {
    case Kind::list:
        visit_list(task);
        break;
    case Kind::program:
        visit_program(node);
        break;
    case Kind::pipeline:
        visit_pipeline(task);
        break;
    case Kind::command:
        visit_command(node);
        break;
    case Kind::redirected_statement:
        visit_redirected_statement(node);
        break;
    case Kind::subshell:
        append(build_.merged_subshell(node), ts_node_start_byte(node));
        break;
    case Kind::if_statement:
    case Kind::for_statement:
    case Kind::case_statement:
    case Kind::while_statement:
    case Kind::negated_command:
    case Kind::compound_statement:
    case Kind::function_definition:
        // Opaque: what runs inside depends on conditions the walk cannot see.
        append(build_.text_only(node), ts_node_start_byte(node));
        break;
    case Kind::variable_assignment:
        if (task.declared || build_.assigns(node)) {
            append(build_.assignment_command(node), ts_node_start_byte(node));
        } else {
            append(build_.word_command(node), ts_node_start_byte(node));
        }
        break;
    case Kind::declaration_command:
        // `export 2x=1` assigns nothing and runs nothing: its words stay
        // assignments, whatever their names.
        for (TSNode c : read_.named_children(node)) {
            schedule(Task{TaskKind::walk, c, nullptr, Operator::pipe, 0, true});
        }
        break;
    default:
        visit_named_children(node);
        break;
    }
}

// An operator of a list stands between the commands it joins. Where a side
// adds no command (a test such as `[ -f a ]`, `unset X`), its operator is
// dropped: in `[ -f a ] && curl -s https://x | sh` the operator between curl
// and sh must be the pipe, not the `&&`.
void Walker::visit_list(const Task &task) {
    schedule(Task{TaskKind::save, task.node});
    Operator pending = Operator::sequence;
    bool has_pending = false;
    bool first = true;
    for (TSNode c : read_.children(task.node)) {
        const std::optional<Operator> op = operator_token(c);
        if (op && *op != Operator::pipe) {
            pending = *op;
            has_pending = c.id != task.skip_token;
        } else if (NodeReader::named(c)) {
            if (!first) {
                schedule(Task{TaskKind::save, c});
            }
            schedule(Task{TaskKind::walk, c});
            if (!first) {
                schedule(has_pending ? Task{TaskKind::join, c, nullptr, pending}
                                     : Task{TaskKind::drop_saved, c});
            }
            first = false;
            has_pending = false;
        }
    }
    schedule(Task{TaskKind::drop_saved, task.node});
}

// Between two top-level statements a sequence operator, whatever terminator
// stands there, inserted ahead of the operators of the later statement.
void Walker::visit_program(TSNode node) {
    bool first = true;
    for (TSNode c : read_.named_children(node)) {
        if (first) {
            schedule(Task{TaskKind::walk, c});
            first = false;
        } else {
            schedule(Task{TaskKind::save, c});
            schedule(Task{TaskKind::walk, c});
            schedule(Task{TaskKind::program_seq, c});
        }
    }
}

void Walker::visit_pipeline(const Task &task) {
    for (TSNode c : read_.children(task.node)) {
        if (NodeReader::named(c)) {
            schedule(Task{TaskKind::walk, c});
        } else if (operator_token(c) == Operator::pipe && c.id != task.skip_token) {
            schedule(Task{TaskKind::record, c, nullptr, Operator::pipe});
        }
    }
}

void Walker::visit_command(TSNode node) {
    std::vector<TSNode> heredocs;
    append(build_.build_simple_command(node, &heredocs), ts_node_start_byte(node));
    for (TSNode c : heredocs) {
        schedule_heredoc_tails(c);
    }
}

void Walker::visit_redirected_statement(TSNode node) {
    const NodeList named = read_.named_children(node);
    std::optional<TSNode> body;
    for (TSNode c : named) {
        if (!is_redirect(kind_of(c))) {
            body = c;
            break;
        }
    }
    if (body && (kind_of(*body) == Kind::pipeline || kind_of(*body) == Kind::list)) {
        // A redirection after a pipeline or list applies to its last part.
        // Seeing it as one opaque command would hide every command in it:
        // `curl -s https://x | bash > /dev/null` would lose its data flow.
        schedule(Task{TaskKind::save, node});
        schedule(Task{TaskKind::walk, *body});
        schedule(Task{TaskKind::redirected_end, node});
        return;
    }
    SimpleCommand cmd = build_.parse_redirected_statement(node);
    std::uint32_t start = ts_node_start_byte(node);
    for (TSNode c : named) {
        if (kind_of(c) == Kind::pipeline) {
            start = ts_node_start_byte(c);
            break;
        }
    }
    append(std::move(cmd), start);
    for (TSNode c : named) {
        const Kind k = kind_of(c);
        if (k == Kind::heredoc_redirect) {
            schedule_heredoc_tails(c);
        } else if (k == Kind::command) {
            for (TSNode cc : read_.named_children(c)) {
                if (kind_of(cc) == Kind::heredoc_redirect) {
                    schedule_heredoc_tails(cc);
                }
            }
        }
    }
}

// Kinds the walk does not name, ERROR nodes among them, are looked through.
void Walker::visit_named_children(TSNode node) {
    for (TSNode c : read_.named_children(node)) {
        schedule(Task{TaskKind::walk, c});
    }
}

void Walker::finish_redirected(TSNode statement) {
    const Saved s = take_saved();
    const NodeList named = read_.named_children(statement);
    if (commands_.size() > s.commands) {
        SimpleCommand &last = commands_.back();
        for (TSNode c : named) {
            if (is_redirect(kind_of(c))) {
                if (auto r = build_.parse_redirect(c)) {
                    last.redirects.push_back(std::move(*r));
                }
            }
        }
        last.raw_text = read_.text(starts_.back(), ts_node_end_byte(statement));
    } else {
        operators_.resize(s.operators);
        append(build_.parse_redirected_statement(statement), ts_node_start_byte(statement));
    }
    for (TSNode c : named) {
        if (kind_of(c) == Kind::heredoc_redirect) {
            schedule_heredoc_tails(c);
        }
    }
}

// tree-sitter-bash keeps the rest of a here-document's first line inside the
// heredoc_redirect node: in `cat <<EOF && rm -rf ~` the rm is a child of the
// redirection. Those tails are walked as commands of their own, joined by the
// operator that introduces them, so nothing after `<<EOF` can hide.
void Walker::schedule_heredoc_tails(TSNode heredoc) {
    const NodeList kids = read_.children(heredoc);
    std::size_t i = 0;
    while (i < kids.size() && kind_of(kids[i]) != Kind::heredoc_start) {
        ++i;
    }
    if (i == kids.size()) {
        return;
    }
    schedule_stray_commands(kids, i + 1);
    std::size_t last_named = i;
    for (std::size_t j = i + 1; j < kids.size(); ++j) {
        const TSNode x = kids[j];
        if (!NodeReader::named(x)) {
            continue;
        }
        const Kind k = kind_of(x);
        if (k == Kind::file_redirect) {
            schedule_stray_commands(read_.children(x), 0);
        }
        if (is_tail(k)) {
            std::optional<Operator> op;
            const void *skip = nullptr;
            for (std::size_t m = last_named + 1; m < j && !op; ++m) {
                op = operator_token(kids[m]);
            }
            if (!op) {
                // The token may open the tail itself, as "|" opens the pipeline
                // holding the rest of the line; it is counted here, not there.
                const std::uint32_t n = ts_node_child_count(x);
                for (std::uint32_t m = 0; m < n; ++m) {
                    const TSNode c = ts_node_child(x, m);
                    if (NodeReader::named(c)) {
                        break;
                    }
                    op = operator_token(c);
                    if (op) {
                        skip = c.id;
                        break;
                    }
                }
            }
            schedule(Task{TaskKind::save, x});
            schedule(Task{TaskKind::walk, x, skip});
            schedule(Task{TaskKind::tail_end, x, nullptr, op.value_or(Operator::pipe)});
        }
        last_named = j;
    }
}

// The grammar cannot read an operator after a here-document start when ";",
// "&" or "|" follows it directly or after a file redirection: `cat <<EOF ; rm
// -rf ~` leaves the operator in an ERROR node and the command as loose words
// of the redirection. Those words are still a command the shell runs, so they
// are rebuilt into one, joined by the stranded operator.
void Walker::schedule_stray_commands(std::span<const TSNode> kids, std::size_t from) {
    for (std::size_t j = from; j < kids.size(); ++j) {
        if (kind_of(kids[j]) != Kind::error) {
            continue;
        }
        std::optional<Operator> op;
        const bool only_tokens = ts_node_named_child_count(kids[j]) == 0;
        const std::uint32_t n = ts_node_child_count(kids[j]);
        for (std::uint32_t m = 0; m < n && only_tokens && !op; ++m) {
            op = operator_token(ts_node_child(kids[j], m));
        }
        if (!only_tokens || !op) {
            continue;
        }
        std::size_t last = j;
        while (last + 1 < kids.size()) {
            const TSNode w = kids[last + 1];
            const Kind k = kind_of(w);
            if (NodeReader::named(w) && (k == Kind::heredoc_body || k == Kind::heredoc_end ||
                                         k == Kind::error || is_redirect(k) || is_tail(k))) {
                break;
            }
            ++last;
        }
        std::size_t first = j + 1;
        while (first <= last && !NodeReader::named(kids[first])) {
            ++first;
        }
        if (first > last) {
            continue;
        }
        const TSNode first_word = kids[first];
        strays_.push_back(build_.loose_words(kids.subspan(first, last + 1 - first)));
        schedule(Task{TaskKind::save, first_word});
        schedule(Task{TaskKind::stray, first_word, nullptr, Operator::pipe, strays_.size() - 1});
        schedule(Task{TaskKind::tail_end, first_word, nullptr, *op});
        j = last;
    }
}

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

Walker::Saved Walker::take_saved() {
    const Saved s = saved_.back();
    saved_.pop_back();
    return s;
}

} // namespace

std::vector<std::uint32_t> walk_tree(NodeReader &read, TSNode root,
                                     std::vector<SimpleCommand> &commands,
                                     std::vector<Operator> &operators) {
    Walker walker(read, commands, operators);
    walker.walk(root);
    return walker.take_starts();
}

} // namespace tarnwick
