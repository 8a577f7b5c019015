#include "syntax_tree.hpp"

#include "tarnwick/unicode.hpp"

namespace tarnwick {

std::string NodeReader::text(std::uint32_t start, std::uint32_t end) const {
    if (start >= end || end > text_.size()) {
        return {};
    }
    const std::string_view piece = text_.substr(start, end - start);
    if (!is_valid_utf8(piece)) {
        return {};
    }
    return std::string(piece);
}

// Indexed access rescans from the first child, so it serves only small nodes,
// where it is about twice as cheap as the cursor; the cursor keeps nodes with
// many children linear.
template <bool NamedOnly> NodeList NodeReader::collect(TSNode node) {
    constexpr std::uint32_t indexed_up_to = 16;
    NodeList out;
    const std::uint32_t count = ts_node_child_count(node);
    if (count <= indexed_up_to) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const TSNode child = ts_node_child(node, i);
            if (!NamedOnly || ts_node_is_named(child)) {
                out.push_back(child);
            }
        }
        return out;
    }
    TSTreeCursor &cursor = cursor_.at(node);
    if (ts_tree_cursor_goto_first_child(&cursor)) {
        do {
            const TSNode child = ts_tree_cursor_current_node(&cursor);
            if (!NamedOnly || ts_node_is_named(child)) {
                out.push_back(child);
            }
        } while (ts_tree_cursor_goto_next_sibling(&cursor));
    }
    return out;
}

NodeList NodeReader::children(TSNode node) { return collect<false>(node); }
NodeList NodeReader::named_children(TSNode node) { return collect<true>(node); }

} // namespace tarnwick
