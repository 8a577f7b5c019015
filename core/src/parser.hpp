// The parse entry: one shell line into the command model (command_model.hpp),
// with the work budget it parses within and the byte scans behind its notes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "command_model.hpp"

namespace tarnwick {

// The most work a parse of a text of `size` bytes may take before it is
// abandoned: linear in the size, with a floor for short texts.
std::uint64_t parse_work_budget(std::size_t size);

inline constexpr std::string_view parse_error_no_tree = "tree-sitter parse returned None";
inline constexpr std::string_view parse_error_error_nodes = "parse tree contains error nodes";

ParsedCommand parse_command(std::string_view text);

// Bytes 0x00-0x08, 0x0B, 0x0C, 0x0E-0x1F and 0x7F, in order, repeats kept.
std::vector<std::uint8_t> control_bytes(std::string_view text);
// Characters above U+007F with the White_Space property, in order, repeats kept.
// Malformed UTF-8 sequences are no character at all.
std::vector<char32_t> non_ascii_whitespace(std::string_view text);

} // namespace tarnwick
