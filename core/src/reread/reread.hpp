// The re-reading: whether a line's tree reads it otherwise than bash does,
// and that line read again part by part, into the commands and operators the
// entry returns in place of the walk of the whole tree.
#pragma once

#include <cstdint>
#include <string_view>

#include <tree_sitter/api.h>

#include "command_model.hpp"
#include "syntax_tree.hpp"

namespace tarnwick {

// How the entry parses a text: within `budget` of the runtime's work count,
// adding the work done to `work`; no tree when the budget ran out.
using ParseWithin = Tree (*)(TSParser *parser, std::string_view text, std::uint64_t budget,
                             std::uint64_t &work);

// A tree without an error that still reads `text` otherwise than bash: a
// newline inside one simple command, a blank inside a word, an escaped blank
// left out of every node.
bool misread_by_grammar(TSNode root, std::string_view text);

// The commands and operators of `text` read part by part, each part parsed
// by `parse` within `budget` for all of them together, into `result`; with
// `one_part`, a line of one part too. False when the line does not split;
// `result` is then untouched.
bool reread_by_parts(TSParser *parser, ParseWithin parse, std::uint64_t budget,
                     std::string_view text, ParsedCommand &result, bool one_part = false);

} // namespace tarnwick
