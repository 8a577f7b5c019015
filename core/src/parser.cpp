// Parse entry and syntax-tree walk: one shell line into simple commands,
// operators and notes.
//
// The walk has three parts: NodeReader (syntax_tree.hpp) reads nodes, their
// kinds, children and text; CommandBuilder turns one node into one record of
// the command model; Walker goes over the tree, decides which nodes become
// commands and where operators fall, and appends both. It uses an explicit
// task stack rather than recursion: chains of && or |, nested substitutions
// and parentheses each add a tree level, and a line of a few hundred
// kilobytes must not be able to exhaust the call stack.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "line_split.hpp"
#include "node_kind.hpp"
#include "parser.hpp"
#include "syntax_tree.hpp"
#include "tarnwick/unicode.hpp"

extern "C" const TSLanguage *tree_sitter_bash(void);
// The patched runtime's work count (patches/tree-sitter/0003-work-budget.patch).
extern "C" void tarnwick_work_budget(std::uint64_t limit);
extern "C" std::uint64_t tarnwick_work_done(void);

namespace tarnwick {
namespace {

// The parse budget, in the runtime's weighed work count (see
// parse_work_budget), which time and memory follow within a small factor:
// some 30 to 60 ns and at most 10 bytes a unit. Calibrated on every corpus line,
// the stress and super-linear shapes from 1 KB to 4 MB, and the shell
// scripts and Python files of a Debian system as scripts, here-document
// writes and commit messages: the most any line under 256 bytes took was
// about 16,000, the most per byte of a longer line 350 (a pipeline of single
// letters), of a real text 110, and shell scripts stay under 70. Error
// recovery that grows with the square of the length passes 1,200 per byte
// within the first kilobytes.
constexpr std::uint64_t parse_work_floor = 100000;
constexpr std::uint64_t parse_work_per_byte = 1200;
// The most work one line may take in all, its re-reading included, however
// long it is: about a second and 200 MB at worst. The costliest corpus line
// (100 KB of `$a`) takes 16.2 million, the costliest real text 9 million.
constexpr std::uint64_t parse_work_ceiling = 18000000;

using Kind = NodeKind;

Kind kind_of(TSNode n) { return NodeReader::kind(n); }

bool is_redirect(Kind k) {
    return k == Kind::file_redirect || k == Kind::heredoc_redirect ||
           k == Kind::herestring_redirect;
}

// What may follow a here-document start as the rest of its line.
bool is_tail(Kind k) {
    return k == Kind::pipeline || k == Kind::list || k == Kind::command ||
           k == Kind::redirected_statement;
}

// A redirected statement made of redirections alone, some perhaps in a
// redirected statement of their own (one level, as the grammar nests them).
bool only_redirections(TSNode statement) {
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

// A word's expansion when no node of it says: the first rule that holds wins.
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

// One statement of a subshell into the subshell's merged command: the first
// statement's executable, present or absent, and every statement's words.
void merge_statement(SimpleCommand &merged, SimpleCommand part, bool &have_executable) {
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

// Turns one node into one record of the command model. It appends to no list
// of the parse: what becomes a command, and where, is the Walker's decision.
class CommandBuilder {
  public:
    explicit CommandBuilder(NodeReader &read) : read_(read) {}

    // A simple command; collects its here-document redirections into
    // `heredocs` when given.
    SimpleCommand build_simple_command(TSNode node, std::vector<TSNode> *heredocs = nullptr);
    SimpleCommand parse_redirected_statement(TSNode node);
    // A parenthesised subshell as one command with the parts of the
    // statements inside.
    SimpleCommand merged_subshell(TSNode node);
    // A command that carries only the node's text.
    SimpleCommand text_only(TSNode node);
    // An assignment that stands alone.
    SimpleCommand assignment_command(TSNode node);
    // Whether bash assigns the word: its name is a shell name. `*x=`, `2x=`
    // and `@a=b` are read as assignments by the grammar but run by bash.
    bool assigns(TSNode assignment) { return is_assignment_word(read_.text(assignment)); }
    // A word bash runs as a command of its own, with no arguments.
    SimpleCommand word_command(TSNode node);
    // Loose words as a command: the first is the executable, the later named
    // ones its arguments, the text runs from the first to the last.
    SimpleCommand loose_words(std::span<const TSNode> words);
    std::optional<Redirect> parse_redirect(TSNode node);

  private:
    SimpleCommand command_from_statement(TSNode node);
    Arg make_arg(TSNode node);
    std::optional<Assignment> parse_assignment(TSNode node);
    ExpansionKind expansion_kind(TSNode node);

    NodeReader &read_;
    std::vector<TSNode> pending_; // expansion_kind's own stack
};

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
    cmd.executable = cmd.raw_text;
    return cmd;
}

SimpleCommand CommandBuilder::loose_words(std::span<const TSNode> words) {
    SimpleCommand cmd;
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
    if (k == Kind::concatenation) {
        for (TSNode piece : read_.named_children(c)) {
            const QuoteKind q = quote_kind_of(kind_of(piece));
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

// Depth first, a node before its descendants; iterative because an argument
// can hold substitutions nested as deep as the line is long.
ExpansionKind CommandBuilder::expansion_kind(TSNode node) {
    std::vector<TSNode> &pending = pending_;
    pending.assign(1, node);
    while (!pending.empty()) {
        const TSNode n = pending.back();
        pending.pop_back();
        if (const ExpansionKind e = expansion_of(kind_of(n)); e != ExpansionKind::none) {
            return e;
        }
        const NodeList kids = read_.children(n);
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
    for (TSNode c : read_.named_children(node)) {
        if (kind_of(c) == Kind::variable_name) {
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

std::optional<Redirect> CommandBuilder::parse_redirect(TSNode node) {
    Redirect r;
    switch (kind_of(node)) {
    case Kind::heredoc_redirect:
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

// Goes over the tree and appends commands and operators; one function per kind
// of construct (visit_*), chosen by the node's kind.
class Walker {
  public:
    Walker(NodeReader &read, std::vector<SimpleCommand> &commands, std::vector<Operator> &operators)
        : read_(read), build_(read), commands_(commands), operators_(operators) {}

    void walk(TSNode root);
    // The start byte of each command's own node, in the order of the commands.
    const std::vector<std::uint32_t> &starts() const { return starts_; }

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
    PartReader(TSParser *parser, std::uint64_t budget, ParsedCommand &result)
        : parser_(parser), left_(budget), result_(result) {}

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
    const Tree tree = parse_within(parser_, piece, left_, work);
    result_.parse_work += work;
    if (tree == nullptr || work >= left_) {
        return false;
    }
    left_ -= work;
    const TSNode root = ts_tree_root_node(tree.get());
    NodeReader read(piece);
    Walker walker(read, commands, operators);
    walker.walk(root);
    if (!part.bodies.empty() && !part.compound) {
        // The bodies follow the part's own text in the piece; a command the
        // grammar found there is data (two here-documents on one line, a
        // delimiter line with blanks before it, ...).
        const std::size_t own = part.end - part.start;
        std::size_t kept = 0;
        for (std::size_t c = 0; c < commands.size(); ++c) {
            if (walker.starts()[c] < own) {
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
// way. All the parts together get the budget of the whole line once more.
// False when the line does not split; `result` is then untouched.
bool reread_by_parts(TSParser *parser, std::string_view text, ParsedCommand &result,
                     bool one_part = false) {
    const std::optional<LineSplit> split = split_at_operators(text);
    if (!split ||
        (split->parts.size() < 2 && !one_part && !is_subshell_part(text, split->parts.front()))) {
        return false;
    }
    PartReader reader(parser, reading_budget(text.size(), result.parse_work), result);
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
    if (ts_node_has_error(root)) {
        notes.push_back(
            ParseNote{ParseNoteKind::parse_error, {}, {}, std::string(parse_error_error_nodes)});
        if (reread_by_parts(parser.get(), text, result)) {
            return result;
        }
    } else if (misread_by_grammar(root, text) && reread_by_parts(parser.get(), text, result)) {
        return result;
    }
    NodeReader read(text);
    Walker walker(read, result.commands, result.operators);
    walker.walk(root);
    // A clean tree may still read a here-document's body as commands; the
    // line is then read by parts, where a body stays data.
    if (text.find("<<") != std::string_view::npos && text.find('\n') != std::string_view::npos) {
        const std::optional<LineSplit> split = split_at_operators(text);
        bool in_body = false;
        for (const std::uint32_t start : walker.starts()) {
            in_body = in_body || (split && inside_body(split->bodies, start));
        }
        if (in_body && reread_by_parts(parser.get(), text, result, true)) {
            return result;
        }
    }
    if (result.commands.empty()) {
        result.commands.emplace_back();
    }
    return result;
}

} // namespace tarnwick
