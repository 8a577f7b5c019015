// The tree walk: a syntax tree into the commands bash runs, in order, and the
// operators between them, for the entry's line or one part of the re-reading.
#pragma once

#include <cstdint>
#include <vector>

#include <tree_sitter/api.h>

#include "command_model.hpp"
#include "syntax_tree.hpp"

namespace tarnwick {

// Appends the commands of the tree under `root`, read from `read`'s text,
// and the operators that join them. Returns the start byte of each command's
// own node, in the order of the commands.
std::vector<std::uint32_t> walk_tree(NodeReader &read, TSNode root,
                                     std::vector<SimpleCommand> &commands,
                                     std::vector<Operator> &operators);

} // namespace tarnwick
