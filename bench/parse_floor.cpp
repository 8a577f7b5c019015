// The floor of the start-up cost: a process that does nothing but parse one
// line with the same tree-sitter build the programs use. tarnwick's start-up
// is measured against this, so it must stay as small as the design allows.
#include <cstdint>
#include <cstring>

#include <tree_sitter/api.h>
#include <tree_sitter/tree-sitter-bash.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        return 2;
    }
    TSParser *parser = ts_parser_new();
    if (!ts_parser_set_language(parser, tree_sitter_bash())) {
        return 2;
    }
    TSTree *tree = ts_parser_parse_string(parser, nullptr, argv[1],
                                          static_cast<std::uint32_t>(std::strlen(argv[1])));
    // The exit status depends on the tree, so the parse cannot be dropped.
    const int status = tree != nullptr && !ts_node_has_error(ts_tree_root_node(tree)) ? 0 : 1;
    ts_tree_delete(tree);
    ts_parser_delete(parser);
    return status;
}
