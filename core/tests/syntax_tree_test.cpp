/*
 * Checks the tree-sitter wrappers used for bash: the child lists and byte-range text that
 * NodeReader returns, and the NodeKind tables built from the grammar's symbols. Each test parses
 * text with a bash Parser into a Tree, then compares what the wrappers return with direct
 * tree-sitter calls on the same nodes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <tree_sitter/api.h>
#include <tree_sitter/tree-sitter-bash.h>

#include "node_kind.hpp"
#include "syntax_tree.hpp"

namespace tarnwick {
namespace {

// The text is passed with its explicit length, so bytes such as the invalid ones below reach the
// parser as they are, and the null old tree means each call parses from scratch.
Tree parse(const Parser &parser, const std::string &text) {
    return Tree(ts_parser_parse_string(parser.get(), nullptr, text.data(),
                                       static_cast<std::uint32_t>(text.size())));
}

Parser bash_parser() {
    Parser parser(ts_parser_new());
    // Setting the language fails when the grammar's language version is one the tree-sitter
    // runtime does not accept.
    EXPECT_TRUE(ts_parser_set_language(parser.get(), tree_sitter_bash()));
    return parser;
}

std::string word(std::size_t i) {
    std::string w = "a";
    w += std::to_string(i);
    return w;
}

// Builds n lines of one word each, "a0\na1\n" and so on, so the root has exactly n named children
// whose texts are word(0) to word(n-1).
std::string statements(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += word(i);
        out += '\n';
    }
    return out;
}

// The lists match the runtime's indexed access on both sides of the point
// where they stop being held inline and the reader switches to its cursor,
// and a list stays as it was while other nodes are read.
TEST(NodeReader, ChildrenOnBothSidesOfTheInlineCapacity) {
    const Parser parser = bash_parser();
    const std::size_t sizes[] = {1, 8, 15, 16, 17, 40, 300};
    for (const std::size_t n : sizes) {
        SCOPED_TRACE(n);
        const std::string text = statements(n);
        const Tree tree = parse(parser, text);
        ASSERT_TRUE(tree);
        const TSNode root = ts_tree_root_node(tree.get());
        NodeReader read(text);

        const NodeList all = read.children(root);
        const NodeList named = read.named_children(root);
        for (const TSNode child : all) {
            // Reading these lists moves the reader's shared state, so the checks below show that
            // the lists taken earlier were not changed by it.
            read.children(child); // moves the cursor and fills other lists
        }
        // This list holds unnamed children too, so it is checked against the full child count
        // rather than against n.
        ASSERT_EQ(all.size(), ts_node_child_count(root));
        for (std::uint32_t i = 0; i < all.size(); ++i) {
            EXPECT_TRUE(ts_node_eq(all[i], ts_node_child(root, i)));
        }
        ASSERT_EQ(named.size(), n);
        ASSERT_EQ(named.size(), ts_node_named_child_count(root));
        for (std::uint32_t i = 0; i < named.size(); ++i) {
            EXPECT_TRUE(ts_node_eq(named[i], ts_node_named_child(root, i)));
            EXPECT_EQ(read.text(named[i]), word(i));
        }
    }
}

TEST(NodeReader, TextOutsideTheLineOrNotUtf8IsEmpty) {
    // Byte offsets: "echo" 0 to 4, a space at 4, 0xff at 5, 0xfe at 6, a space at 7 and "ok" 8 to
    // 10. Text takes a start and an end offset; an empty range, a reversed range, an end past the
    // 10 bytes and a range over the two invalid bytes each give "".
    const std::string text = "echo \xff\xfe ok";
    const NodeReader read(text);
    EXPECT_EQ(read.text(0, 4), "echo");
    EXPECT_EQ(read.text(4, 4), "");
    EXPECT_EQ(read.text(5, 3), "");
    EXPECT_EQ(read.text(0, static_cast<std::uint32_t>(text.size()) + 1), "");
    EXPECT_EQ(read.text(5, 7), "");
    EXPECT_EQ(read.text(8, 10), "ok");
}

// Every node, depth first, the root included.
template <typename Visit> void each_node(TSNode root, Visit visit) {
    // A preorder walk. After each node the cursor goes to the first child. Without one, it climbs
    // through parents until one has a next sibling. Failing to climb above the root ends the walk,
    // the only place the cursor is deleted.
    TSTreeCursor cursor = ts_tree_cursor_new(root);
    for (;;) {
        visit(ts_tree_cursor_current_node(&cursor));
        if (ts_tree_cursor_goto_first_child(&cursor)) {
            continue;
        }
        while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
            if (!ts_tree_cursor_goto_parent(&cursor)) {
                ts_tree_cursor_delete(&cursor);
                return;
            }
        }
    }
}

// The kind read from a node's symbol id is the kind of its type name, and
// `other` for the names the walk does not know; the lines hold every kind.
TEST(NodeKinds, AgreeWithTheGrammarsTypeNames) {
    const std::string lines[] = {
        "a | b |& c && d || e; f & g",
        "FOO=1 cmd $x ${y} $(z) $((1 + 2)) <(p) 'raw' \"str\" $\"tr\" $'ansi' a\"b\" `q`",
        "cat <<EOF && rm x\nbody\nEOF\n",
        "cat <<< s < in <&3 > out >> app &> all >&2 &>> both 2> err",
        "(sub) > log; { grp; }; if t; then u; fi; for i in a; do b; done",
        "case x in y) z;; esac; while t; do u; done; ! n; f() { g; }",
        "a[1]=2 x+=y; export P=1; T=$\"tr\"",
        "echo 'unclosed",
        "ls # note",
    };
    const Parser parser = bash_parser();
    std::set<NodeKind> seen;
    for (const std::string &line : lines) {
        SCOPED_TRACE(line);
        const Tree tree = parse(parser, line);
        ASSERT_TRUE(tree);
        each_node(ts_tree_root_node(tree.get()), [&](TSNode node) {
            const NodeKind kind = NodeReader::kind(node);
            EXPECT_EQ(kind, node_kind_named(ts_node_type(node))) << ts_node_type(node);
            seen.insert(kind);
        });
    }
    // Every row of node_kind_rows must appear among the parsed nodes, so a new kind needs a line
    // here that produces it.
    for (const auto &row : node_kind_rows) {
        EXPECT_TRUE(seen.count(row.value) == 1) << "no node of kind \"" << row.name << '"';
    }
}

TEST(NodeKinds, TableCoversEverySymbolOfTheGrammar) {
    // One entry per grammar symbol, so a node's symbol id always indexes inside the table. The
    // error symbol is looked up by the named type "ERROR"; 5 is the length of that name.
    EXPECT_EQ(node_kind_by_symbol.size(), ts_language_symbol_count(tree_sitter_bash()));
    EXPECT_EQ(node_kind_error_symbol,
              ts_language_symbol_for_name(tree_sitter_bash(), "ERROR", 5, true));
}

} // namespace
} // namespace tarnwick
