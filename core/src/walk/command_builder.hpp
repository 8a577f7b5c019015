// The tree walk, its lower half: one syntax-tree node into one record of the
// command model (a simple command, an argument, a redirection, an assignment),
// which the walker places in the line's list.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include <tree_sitter/api.h>

#include "command_model.hpp"
#include "node_kind.hpp"
#include "syntax_tree.hpp"
#include "word_text.hpp"

namespace tarnwick {

// A file, here-document or here-string redirection.
bool is_redirect(NodeKind k);

// One statement of a subshell into the subshell's merged command: the first
// statement's executable, present or absent, and every statement's words.
void merge_statement(SimpleCommand &merged, SimpleCommand part, bool &have_executable);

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

} // namespace tarnwick
