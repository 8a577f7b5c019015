// Reads one JSON value per line, a string to parse with the bash grammar or
// [string, limit] to parse it under a work limit of its own, and prints one
// line per input: the runtime's work count (0 when the build has no counter),
// with --events the links the stack-merge budget dropped and the end-of-input
// recoveries skipped (0 when the build lacks those patches), whether the tree
// has an error ("none" for no tree), its node count and a hash of every
// node's kind, byte range and error flags in preorder. With --full the nodes
// themselves follow, one per line; --budget FLOOR PER_BYTE applies a parse
// budget. Limits and budgets need the counting build (the patched one). Built
// three times: against the patched sources, against the grammar's own parse
// with only the patches that change trees, and against the sources as
// fetched, so that their trees can be compared.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tree_sitter/api.h>

extern "C" const TSLanguage *tree_sitter_bash(void);
#ifdef TARNWICK_TREE_DUMP_WORK
extern "C" void tarnwick_work_budget(std::uint64_t limit);
extern "C" std::uint64_t tarnwick_work_done(void);
#endif
// Counts since the last call, defined only by the runtime patches that make
// those events; the builds without them leave these null.
extern "C" [[gnu::weak]] std::uint64_t tarnwick_merge_budget_drops(void);
extern "C" [[gnu::weak]] std::uint64_t tarnwick_eof_recoveries_skipped(void);

namespace {

struct Summary {
    std::uint64_t nodes = 0;
    std::uint64_t hash = 1469598103934665603ULL; // FNV-1a
};

void mix(Summary &summary, std::string_view bytes) {
    for (const char c : bytes) {
        summary.hash ^= static_cast<unsigned char>(c);
        summary.hash *= 1099511628211ULL;
    }
}

// Preorder over the tree with the cursor: no recursion, any depth.
Summary walk(TSNode root, bool full) {
    Summary summary;
    TSTreeCursor cursor = ts_tree_cursor_new(root);
    for (;;) {
        const TSNode node = ts_tree_cursor_current_node(&cursor);
        std::string row = ts_node_type(node);
        row += ts_node_is_named(node) ? " n" : " a";
        row += ts_node_is_error(node) ? "E" : "";
        row += ts_node_is_missing(node) ? "M" : "";
        row += ' ';
        row += std::to_string(ts_node_start_byte(node));
        row += ' ';
        row += std::to_string(ts_node_end_byte(node));
        row += '\n';
        mix(summary, row);
        ++summary.nodes;
        if (full) {
            std::fputs(row.c_str(), stdout);
        }
        if (ts_tree_cursor_goto_first_child(&cursor)) {
            continue;
        }
        while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
            if (!ts_tree_cursor_goto_parent(&cursor)) {
                ts_tree_cursor_delete(&cursor);
                return summary;
            }
        }
    }
}

std::uint64_t take(std::uint64_t (*count)(void)) { return count == nullptr ? 0 : count(); }

} // namespace

int main(int argc, char **argv) {
    bool full = false;
    bool events = false;
    // --budget FLOOR PER_BYTE: abandon a parse past FLOOR + PER_BYTE * size.
    [[maybe_unused]] std::uint64_t floor = 0;
    [[maybe_unused]] std::uint64_t per_byte = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--full") {
            full = true;
        } else if (arg == "--events") {
            events = true;
        } else if (arg == "--budget" && i + 2 < argc) {
            floor = std::stoull(argv[++i]);
            per_byte = std::stoull(argv[++i]);
        }
    }
    TSParser *parser = ts_parser_new();
    if (!ts_parser_set_language(parser, tree_sitter_bash())) {
        std::fputs("tree_dump: cannot load the bash grammar\n", stderr);
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        const bool limited = parsed.is_array() && parsed.size() == 2 && parsed[0].is_string() &&
                             parsed[1].is_number_unsigned();
        if (!parsed.is_string() && !limited) {
            std::fputs("tree_dump: each input line must be a JSON string or [string, limit]\n",
                       stderr);
            return 1;
        }
        const std::string text = (limited ? parsed[0] : parsed).get<std::string>();
        std::uint64_t work = 0;
#ifdef TARNWICK_TREE_DUMP_WORK
        tarnwick_work_budget(limited         ? parsed[1].get<std::uint64_t>()
                             : per_byte == 0 ? 0
                                             : floor + per_byte * text.size());
#else
        if (limited || per_byte != 0) {
            std::fputs("tree_dump: work limits need the counting build\n", stderr);
            return 1;
        }
#endif
        TSTree *tree = ts_parser_parse_string(parser, nullptr, text.data(),
                                              static_cast<std::uint32_t>(text.size()));
#ifdef TARNWICK_TREE_DUMP_WORK
        work = tarnwick_work_done();
#endif
        std::printf("%llu ", static_cast<unsigned long long>(work));
        const std::uint64_t drops = take(tarnwick_merge_budget_drops);
        const std::uint64_t skips = take(tarnwick_eof_recoveries_skipped);
        if (events) {
            std::printf("%llu %llu ", static_cast<unsigned long long>(drops),
                        static_cast<unsigned long long>(skips));
        }
        if (tree == nullptr) {
            std::fputs("none 0 0\n", stdout);
            // An abandoned parse is kept for resuming: the next text would
            // continue it instead of starting afresh.
            ts_parser_reset(parser);
        } else {
            const TSNode root = ts_tree_root_node(tree);
            std::printf("%s ", ts_node_has_error(root) ? "error" : "clean");
            if (full) {
                std::fputs("\n", stdout);
            }
            const Summary summary = walk(root, full);
            std::printf("%llu %016llx\n", static_cast<unsigned long long>(summary.nodes),
                        static_cast<unsigned long long>(summary.hash));
            ts_tree_delete(tree);
        }
        std::fflush(stdout);
    }
    ts_parser_delete(parser);
    return 0;
}
