// Parse-only throughput: every non-blank line of standard input is parsed with
// the same tree-sitter build, in one process, and the tree is dropped. This is
// the floor that `tarnwick --stdin` is compared with.
//
//   parse_lines [--fresh] < lines
//
// --fresh creates a parser per line, as the analysis does; by default one
// parser is reused. Prints "lines bytes top-level-nodes seconds" on standard
// output.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>
#include <tree_sitter/tree-sitter-bash.h>

namespace {

bool blank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

TSParser *new_parser() {
    TSParser *parser = ts_parser_new();
    if (!ts_parser_set_language(parser, tree_sitter_bash())) {
        std::fputs("parse_lines: incompatible bash grammar\n", stderr);
        std::exit(2);
    }
    return parser;
}

} // namespace

int main(int argc, char **argv) {
    const bool fresh = argc > 1 && std::strcmp(argv[1], "--fresh") == 0;
    std::ios::sync_with_stdio(false);
    const auto start = std::chrono::steady_clock::now();
    TSParser *shared = fresh ? nullptr : new_parser();
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
    std::uint64_t roots = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (blank(line)) {
            continue;
        }
        TSParser *parser = fresh ? new_parser() : shared;
        TSTree *tree = ts_parser_parse_string(parser, nullptr, line.data(),
                                              static_cast<std::uint32_t>(line.size()));
        if (tree != nullptr) {
            roots += ts_node_child_count(ts_tree_root_node(tree));
            ts_tree_delete(tree);
        }
        if (fresh) {
            ts_parser_delete(parser);
        }
        ++lines;
        bytes += line.size();
    }
    if (shared != nullptr) {
        ts_parser_delete(shared);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%llu %llu %llu %.6f\n", static_cast<unsigned long long>(lines),
                static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(roots),
                took.count());
    return 0;
}
