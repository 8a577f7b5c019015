#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <tree_sitter/api.h>
#include <tree_sitter/tree-sitter-bash.h>

#include "syntax_tree.hpp"

namespace tarnwick {
namespace {

Tree parse(const Parser &parser, const std::string &text) {
    return Tree(ts_parser_parse_string(parser.get(), nullptr, text.data(),
                                       static_cast<std::uint32_t>(text.size())));
}

Parser bash_parser() {
    Parser parser(ts_parser_new());
    EXPECT_TRUE(ts_parser_set_language(parser.get(), tree_sitter_bash()));
    return parser;
}

std::string word(std::size_t i) {
    std::string w = "a";
    w += std::to_string(i);
    return w;
}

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
            read.children(child); // moves the cursor and fills other lists
        }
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
    const std::string text = "echo \xff\xfe ok";
    const NodeReader read(text);
    EXPECT_EQ(read.text(0, 4), "echo");
    EXPECT_EQ(read.text(4, 4), "");
    EXPECT_EQ(read.text(5, 3), "");
    EXPECT_EQ(read.text(0, static_cast<std::uint32_t>(text.size()) + 1), "");
    EXPECT_EQ(read.text(5, 7), "");
    EXPECT_EQ(read.text(8, 10), "ok");
}

} // namespace
} // namespace tarnwick
