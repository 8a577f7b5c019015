// The re-reading: whether a line's tree reads it otherwise than bash does,
// and that line read again part by part, into the commands and operators the
// entry returns in place of the walk of the whole tree.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "command_model.hpp"
#include "reread/line_split.hpp"
#include "syntax_tree.hpp"

namespace tarnwick {

// How the entry parses a text: within `budget` of the runtime's work count,
// adding the work done to `work`; no tree when the budget ran out.
using ParseWithin = Tree (*)(TSParser *parser, std::string_view text, std::uint64_t budget,
                             std::uint64_t &work);

// Whether the tree of `text` starts its top-level commands where bash's cut
// `split` of `text` does, with each simple command's name where bash has it.
bool agrees_with_cut(TSNode root, std::string_view text, const LineSplit &split);

// Bash's `time` at the start of a pipeline is a reserved word that times
// the command after it, which the grammar names `time`: each such command of
// the walk (found by `starts`) takes the command bash runs as its
// executable, and its arguments begin after it.
void unwrap_time(std::string_view text, const LineSplit &split,
                 const std::vector<std::uint32_t> &starts, std::vector<SimpleCommand> &commands);

// The commands and operators of `text` read by the parts of `split`, each
// parsed by `parse` within `budget` for all of them together, into `result`.
void reread_by_parts(TSParser *parser, ParseWithin parse, std::uint64_t budget,
                     std::string_view text, const LineSplit &split, ParsedCommand &result);

// A cut that is one subshell `( ... )`, whose inside can be read by parts.
bool is_lone_subshell(std::string_view text, const LineSplit &split);

} // namespace tarnwick
