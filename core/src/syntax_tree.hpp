// The tree-sitter objects of one parse, each freed by its owner, and the
// reading of nodes against the text they were parsed from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

namespace tarnwick {

struct ParserDeleter {
    void operator()(TSParser *parser) const { ts_parser_delete(parser); }
};
struct TreeDeleter {
    void operator()(TSTree *tree) const { ts_tree_delete(tree); }
};
using Parser = std::unique_ptr<TSParser, ParserDeleter>;
using Tree = std::unique_ptr<TSTree, TreeDeleter>;

// One tree cursor, created on first use and moved onto each node after that:
// a new cursor costs an allocation.
class Cursor {
  public:
    Cursor() = default;
    Cursor(const Cursor &) = delete;
    Cursor &operator=(const Cursor &) = delete;
    ~Cursor() {
        if (ready_) {
            ts_tree_cursor_delete(&cursor_);
        }
    }

    TSTreeCursor &at(TSNode node) {
        if (ready_) {
            ts_tree_cursor_reset(&cursor_, node);
        } else {
            cursor_ = ts_tree_cursor_new(node);
            ready_ = true;
        }
        return cursor_;
    }

  private:
    TSTreeCursor cursor_{};
    bool ready_ = false;
};

// Nodes copied out of the tree. Each list belongs to whoever asked for it, so
// reading other nodes meanwhile leaves it as it was. Most nodes have only a
// few children: up to inline_capacity stay in the list itself.
class NodeList {
  public:
    static constexpr std::size_t inline_capacity = 16;

    void push_back(TSNode node) {
        if (spill_.empty() && size_ < inline_capacity) {
            inline_[size_++] = node;
            return;
        }
        if (spill_.empty()) {
            spill_.assign(inline_.begin(), inline_.end());
        }
        spill_.push_back(node);
        ++size_;
    }

    const TSNode *begin() const { return spill_.empty() ? inline_.data() : spill_.data(); }
    const TSNode *end() const { return begin() + size_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const TSNode &operator[](std::size_t i) const { return begin()[i]; }
    operator std::span<const TSNode>() const { return {begin(), size_}; }

  private:
    std::size_t size_ = 0;
    std::array<TSNode, inline_capacity> inline_;
    std::vector<TSNode> spill_;
};

// Reads the nodes of one tree: their children and their text in the line the
// tree was parsed from.
class NodeReader {
  public:
    explicit NodeReader(std::string_view text) : text_(text) {}

    // The bytes from start to end, or empty where that range is not inside the
    // text or not valid UTF-8.
    std::string text(std::uint32_t start, std::uint32_t end) const;
    std::string text(TSNode node) const {
        return text(ts_node_start_byte(node), ts_node_end_byte(node));
    }

    // All children, named and anonymous, in order; or only the named ones.
    NodeList children(TSNode node);
    NodeList named_children(TSNode node);

  private:
    template <bool NamedOnly> NodeList collect(TSNode node);

    std::string_view text_;
    Cursor cursor_;
};

} // namespace tarnwick
