// Below the stages of the parse: what a word's text alone says, for both the
// walk of a syntax tree and the re-reading, which has only a part's words.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "command_model.hpp"

namespace tarnwick {

// A word's expansion when no node of it says: the first rule that holds wins.
ExpansionKind expansion_from_text(std::string_view t);

// The file descriptor a redirection's digits name, a leading `+` allowed;
// none for anything else or past 32 bits.
std::optional<std::uint32_t> parse_fd(std::string_view t);

// `name=`, `name+=` or `name[...]=` and a value: a word bash assigns.
bool is_assignment_word(std::string_view word);

} // namespace tarnwick
