# Third-party libraries: the vendored tree-sitter C sources, plus imported
# targets for the Debian-packaged RE2 and toml++.

# Writes SOURCE with each "from|to" edit applied to OUTPUT (rewritten only when
# it changes) and names it in OUT_VAR. Configuration fails when an edit does
# not match exactly one place, so a new upstream version cannot drop or spread
# a fix silently.
function(tarnwick_patch_source source output what out_var)
    file(READ "${source}" text)
    # Each edit by its own ARGV entry: the C text holds semicolons, which a
    # list of edits would split.
    math(EXPR last "${ARGC} - 1")
    foreach(i RANGE 4 ${last})
        set(edit "${ARGV${i}}")
        string(FIND "${edit}" "|" bar)
        string(SUBSTRING "${edit}" 0 ${bar} from)
        math(EXPR after "${bar} + 1")
        string(SUBSTRING "${edit}" ${after} -1 to)
        string(FIND "${text}" "${from}" found)
        string(FIND "${text}" "${from}" found_last REVERSE)
        if(found EQUAL -1 OR NOT found EQUAL found_last)
            message(FATAL_ERROR "${source} no longer matches ${what} in exactly one place")
        endif()
        string(REPLACE "${from}" "${to}" text "${text}")
    endforeach()
    file(WRITE "${output}.new" "${text}")
    file(COPY_FILE "${output}.new" "${output}" ONLY_IF_DIFFERENT)
    file(REMOVE "${output}.new")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
    set(${out_var} "${output}" PARENT_SCOPE)
endfunction()

# --- tree-sitter runtime -----------------------------------------------------
set(TS_RUNTIME_DIR "${TARNWICK_DEPS_DIR}/tree-sitter/vendor/tree-sitter/lib")
# Separate translation units rather than the amalgamated lib.c, so a rebuild
# after a flag change parallelises. wasm_store.c stays: without
# TREE_SITTER_FEATURE_WASM it only provides the stubs the parser calls.
file(GLOB TS_RUNTIME_SOURCES "${TS_RUNTIME_DIR}/src/*.c")
list(FILTER TS_RUNTIME_SOURCES EXCLUDE REGEX "/lib\\.c$")
if(NOT TS_RUNTIME_SOURCES)
    message(FATAL_ERROR "no tree-sitter runtime sources under ${TS_RUNTIME_DIR}")
endif()

# The runtime's stack merge re-merges shared predecessor nodes once for every
# path that reaches them: on some malformed lines (a few hundred bytes of
# pipeline stages) that is exponential, and one parse runs for hours. A visit
# budget per merge bounds it; past the budget further equivalent paths are
# dropped, as the runtime's own link limit already drops them. Trees of lines
# that never reach the budget are unchanged.
set(TS_STACK_SOURCE "${TS_RUNTIME_DIR}/src/stack.c")
tarnwick_patch_source("${TS_STACK_SOURCE}" "${CMAKE_BINARY_DIR}/generated/tree-sitter/stack.c"
    "the merge-budget patch" TS_STACK_PATCHED
    "#define MAX_ITERATOR_COUNT 64\n|#define MAX_ITERATOR_COUNT 64\n#define MAX_MERGE_VISIT_COUNT 1024\n"
    "static void stack_node_add_link(\n  StackNode *self,\n  StackLink link,\n  SubtreePool *subtree_pool\n) {\n  if (link.node == self) return;\n|static void stack_node_add_link_within(StackNode *, StackLink, SubtreePool *, unsigned *);\n\nstatic void stack_node_add_link(\n  StackNode *self,\n  StackLink link,\n  SubtreePool *subtree_pool\n) {\n  unsigned budget = MAX_MERGE_VISIT_COUNT;\n  stack_node_add_link_within(self, link, subtree_pool, &budget);\n}\n\nstatic void stack_node_add_link_within(\n  StackNode *self,\n  StackLink link,\n  SubtreePool *subtree_pool,\n  unsigned *budget\n) {\n  if (link.node == self) return;\n  if (*budget == 0) return;\n  --*budget;\n"
    "stack_node_add_link(existing_link->node, link.node->links[j], subtree_pool);|stack_node_add_link_within(existing_link->node, link.node->links[j], subtree_pool, budget);")
list(REMOVE_ITEM TS_RUNTIME_SOURCES "${TS_STACK_SOURCE}")
list(APPEND TS_RUNTIME_SOURCES "${TS_STACK_PATCHED}")

# When the parse reaches the end of the input, every version still in error is
# wrapped in an ERROR node and offered as a tree, once for each path through
# its stack, and each offer summarises all of its nodes. Pipelines whose stages
# carry a dash argument (`grep -v x | grep -v x | ...`) keep such a version
# beside the one that parses, with a number of paths that grows with the
# stages: quadratic in time and memory (48 KB took a second and 230 MB). A tree
# wrapped in ERROR costs at least ERROR_COST_PER_RECOVERY, so it can never win
# against a finished tree that costs less; such a version is now dropped
# instead of offered, and still counted as an accept, so no more paused versions
# are resumed than before. The chosen tree is the same for every input.
set(TS_PARSER_SOURCE "${TS_RUNTIME_DIR}/src/parser.c")
tarnwick_patch_source("${TS_PARSER_SOURCE}" "${CMAKE_BINARY_DIR}/generated/tree-sitter/parser.c"
    "the end-of-input recovery patch" TS_PARSER_PATCHED
    "    LOG(\"recover_eof\");\n|    if (\n      self->finished_tree.ptr &&\n      ts_subtree_error_cost(self->finished_tree) < ERROR_COST_PER_RECOVERY\n    ) {\n      LOG(\"skip_recover_eof\");\n      self->accept_count++;\n      ts_stack_halt(self->stack, version);\n      ts_subtree_release(&self->tree_pool, lookahead);\n      return;\n    }\n    LOG(\"recover_eof\");\n")
list(REMOVE_ITEM TS_RUNTIME_SOURCES "${TS_PARSER_SOURCE}")
list(APPEND TS_RUNTIME_SOURCES "${TS_PARSER_PATCHED}")

add_library(tree_sitter_runtime STATIC ${TS_RUNTIME_SOURCES})
target_compile_definitions(tree_sitter_runtime PRIVATE
    _POSIX_C_SOURCE=200112L _DEFAULT_SOURCE)
target_compile_options(tree_sitter_runtime PRIVATE -w)
target_include_directories(tree_sitter_runtime SYSTEM PUBLIC "${TS_RUNTIME_DIR}/include")
target_include_directories(tree_sitter_runtime PRIVATE "${TS_RUNTIME_DIR}/src")
set_target_properties(tree_sitter_runtime PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)

# --- bash grammar ------------------------------------------------------------
set(TS_BASH_DIR "${TARNWICK_DEPS_DIR}/tree-sitter-bash/src")
# The npm package ships no C header for the language function; provide one at
# the path grammars conventionally use.
set(TS_BASH_GENERATED "${CMAKE_BINARY_DIR}/generated/tree-sitter-bash")
file(CONFIGURE OUTPUT "${TS_BASH_GENERATED}/tree_sitter/tree-sitter-bash.h" CONTENT
[[#ifndef TREE_SITTER_BASH_H_
#define TREE_SITTER_BASH_H_

typedef struct TSLanguage TSLanguage;

#ifdef __cplusplus
extern "C" {
#endif

const TSLanguage *tree_sitter_bash(void);

#ifdef __cplusplus
}
#endif

#endif
]])

# Two fixes to the grammar's scanner:
# - it read a here-document delimiter up to the next blank, so in
#   `cat <<EOF;rm -rf ~` or `cat <<EOF|sh` the delimiter swallowed the operator
#   and the command after it vanished from the tree. Bash ends the word at any
#   unquoted metacharacter; so does the patched scanner.
# - during error recovery it tried the word inside `${...}` at every position,
#   each try reading on to the end of the input: quadratic, 100 KB of `)` took
#   a minute, longer than an agent waits for its hook. Like the scanner's other
#   speculative tokens it is no longer tried while recovering. No corpus line
#   changes its tree.
# - the brace range `{1..5}` tested its digits with isdigit() on the lookahead,
#   a code point: past U+00FF that reads outside the C library's table, so a
#   character such as U+3342 after `{` counted as a digit or not by whatever
#   lay there (a parse error in the static build, a crash in dynamic ones).
#   Digits are ASCII digits, as isdigit() says for them in the C locale.
tarnwick_patch_source("${TS_BASH_DIR}/scanner.c" "${TS_BASH_GENERATED}/scanner.c"
    "the scanner patch" TS_BASH_SCANNER
    "expansion_word:\n    if (valid_symbols[EXPANSION_WORD]) {|expansion_word:\n    if (valid_symbols[EXPANSION_WORD] && !in_error_recovery(valid_symbols)) {"
    "                   : iswspace(lexer->lookahead))) {|                   : iswspace(lexer->lookahead) || lexer->lookahead == ';' ||\n                         lexer->lookahead == '&' || lexer->lookahead == '|' ||\n                         lexer->lookahead == '(' || lexer->lookahead == ')' ||\n                         lexer->lookahead == '<' || lexer->lookahead == '>')) {"
    "        lexer->mark_end(lexer);\n\n        while (isdigit(lexer->lookahead)) {|        lexer->mark_end(lexer);\n\n        while (lexer->lookahead >= '0' && lexer->lookahead <= '9') {"
    "        while (isdigit(lexer->lookahead)) {\n            advance(lexer);\n        }\n\n        if (lexer->lookahead != '}') {|        while (lexer->lookahead >= '0' && lexer->lookahead <= '9') {\n            advance(lexer);\n        }\n\n        if (lexer->lookahead != '}') {")

add_library(tree_sitter_bash STATIC
    "${TS_BASH_DIR}/parser.c"
    "${TS_BASH_SCANNER}")
target_compile_options(tree_sitter_bash PRIVATE -w)
target_include_directories(tree_sitter_bash SYSTEM PUBLIC "${TS_BASH_GENERATED}")
target_include_directories(tree_sitter_bash PRIVATE "${TS_BASH_DIR}")
target_link_libraries(tree_sitter_bash PUBLIC tree_sitter_runtime)
set_target_properties(tree_sitter_bash PROPERTIES C_STANDARD 11 C_EXTENSIONS OFF)

# --- RE2 (static archive, so the programs stay self-contained) ---------------
find_path(RE2_INCLUDE_DIR re2/re2.h REQUIRED)
find_library(RE2_LIBRARY NAMES libre2.a re2 REQUIRED)
add_library(re2::re2 UNKNOWN IMPORTED)
set_target_properties(re2::re2 PROPERTIES
    IMPORTED_LOCATION "${RE2_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${RE2_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES Threads::Threads)

# --- toml++ (header-only use) ------------------------------------------------
# Debian's CMake config and .pc file select the shared library; we only need
# the headers. Releases before 3.4 name the entry header toml.h, later ones
# toml.hpp: give the code toml.hpp either way.
find_path(TOMLPP_INCLUDE NAMES toml++/toml.hpp toml++/toml.h REQUIRED)
add_library(tarnwick_tomlpp INTERFACE)
target_include_directories(tarnwick_tomlpp SYSTEM INTERFACE "${TOMLPP_INCLUDE}")
if(NOT EXISTS "${TOMLPP_INCLUDE}/toml++/toml.hpp")
    set(TOMLPP_COMPAT "${CMAKE_BINARY_DIR}/generated/tomlpp")
    file(CONFIGURE OUTPUT "${TOMLPP_COMPAT}/toml++/toml.hpp" CONTENT
        "#pragma once\n#include <toml++/toml.h>\n")
    target_include_directories(tarnwick_tomlpp SYSTEM INTERFACE "${TOMLPP_COMPAT}")
endif()
