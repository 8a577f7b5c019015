// The kinds of syntax-tree node that the walk tells apart, by the bash
// grammar's own type names. The build reads the symbol ids of each name out of
// the grammar it links (core/gen/node_kinds_gen.cpp), so that telling a
// node's kind is one table look-up and nothing is resolved when the program
// starts.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "result_tables.hpp"

namespace tarnwick {

enum class NodeKind : std::uint8_t {
    other, // any kind the walk does not name
    error, // the runtime's ERROR node
    // statements
    program,
    list,
    pipeline,
    command,
    redirected_statement,
    subshell,
    if_statement,
    for_statement,
    case_statement,
    while_statement,
    negated_command,
    compound_statement,
    function_definition,
    variable_assignment,
    declaration_command,
    // parts of a command
    command_name,
    variable_name,
    file_redirect,
    heredoc_redirect,
    herestring_redirect,
    heredoc_start,
    heredoc_body,
    heredoc_end,
    file_descriptor,
    // words
    concatenation,
    raw_string,
    string,
    translated_string,
    ansi_c_string,
    expansion,
    simple_expansion,
    command_substitution,
    arithmetic_expansion,
    process_substitution,
    word,
    comment,
    // operator tokens
    pipe,       // |
    pipe_all,   // |&
    and_and,    // &&
    or_or,      // ||
    semicolon,  // ;
    background, // &
    // redirection tokens
    less,                // <
    less_and,            // <&
    greater,             // >
    greater_greater,     // >>
    and_greater,         // &>
    greater_and,         // >&
    and_greater_greater, // &>>
    count_,
};

// The grammar's name of each kind; `other` has none.
inline constexpr std::array<NamedRow<NodeKind>, value_count<NodeKind>> node_kind_rows = {{
    {NodeKind::other, ""},
    {NodeKind::error, "ERROR"},
    {NodeKind::program, "program"},
    {NodeKind::list, "list"},
    {NodeKind::pipeline, "pipeline"},
    {NodeKind::command, "command"},
    {NodeKind::redirected_statement, "redirected_statement"},
    {NodeKind::subshell, "subshell"},
    {NodeKind::if_statement, "if_statement"},
    {NodeKind::for_statement, "for_statement"},
    {NodeKind::case_statement, "case_statement"},
    {NodeKind::while_statement, "while_statement"},
    {NodeKind::negated_command, "negated_command"},
    {NodeKind::compound_statement, "compound_statement"},
    {NodeKind::function_definition, "function_definition"},
    {NodeKind::variable_assignment, "variable_assignment"},
    {NodeKind::declaration_command, "declaration_command"},
    {NodeKind::command_name, "command_name"},
    {NodeKind::variable_name, "variable_name"},
    {NodeKind::file_redirect, "file_redirect"},
    {NodeKind::heredoc_redirect, "heredoc_redirect"},
    {NodeKind::herestring_redirect, "herestring_redirect"},
    {NodeKind::heredoc_start, "heredoc_start"},
    {NodeKind::heredoc_body, "heredoc_body"},
    {NodeKind::heredoc_end, "heredoc_end"},
    {NodeKind::file_descriptor, "file_descriptor"},
    {NodeKind::concatenation, "concatenation"},
    {NodeKind::raw_string, "raw_string"},
    {NodeKind::string, "string"},
    {NodeKind::translated_string, "translated_string"},
    {NodeKind::ansi_c_string, "ansi_c_string"},
    {NodeKind::expansion, "expansion"},
    {NodeKind::simple_expansion, "simple_expansion"},
    {NodeKind::command_substitution, "command_substitution"},
    {NodeKind::arithmetic_expansion, "arithmetic_expansion"},
    {NodeKind::process_substitution, "process_substitution"},
    {NodeKind::word, "word"},
    {NodeKind::comment, "comment"},
    {NodeKind::pipe, "|"},
    {NodeKind::pipe_all, "|&"},
    {NodeKind::and_and, "&&"},
    {NodeKind::or_or, "||"},
    {NodeKind::semicolon, ";"},
    {NodeKind::background, "&"},
    {NodeKind::less, "<"},
    {NodeKind::less_and, "<&"},
    {NodeKind::greater, ">"},
    {NodeKind::greater_greater, ">>"},
    {NodeKind::and_greater, "&>"},
    {NodeKind::greater_and, ">&"},
    {NodeKind::and_greater_greater, "&>>"},
}};
static_assert(one_row_per_value(node_kind_rows));

// The kind named `name`, matched exactly; `other` when the walk names none.
constexpr NodeKind node_kind_named(std::string_view name) {
    for (std::size_t i = 1; i < node_kind_rows.size(); ++i) {
        if (node_kind_rows[i].name == name) {
            return node_kind_rows[i].value;
        }
    }
    return NodeKind::other;
}

} // namespace tarnwick
