// tarnwick-mcp: JSON-RPC 2.0 over standard input and output, one message per line.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarnwick/context.hpp"

namespace tarnwick::mcp {

// Generic JSON value; its objects keep their keys in byte order, so every
// message goes out with sorted keys.
using Json = nlohmann::json;

// Serves the lines of `in` until it ends, cannot be read, holds a line that
// is not UTF-8, or `out` can no longer be written. Always returns 0.
int mcp_main(std::istream &in, std::ostream &out);

// The program: standard input and output, with SIGPIPE ignored so that a
// closed standard output ends the loop instead of the process.
int mcp_main();

// {"id": id or null, "jsonrpc": "2.0", "result": result}
Json make_result_response(std::optional<Json> id, Json result);

// The tools/list result: the two tools with their argument schemas.
Json tools_list_result();

// Handles one tools/call request and returns the whole response: the tool's
// success response, or the -32602 error for a tool name it does not know.
Json call_tool(std::optional<Json> id, Json params);

// A context only when one of "cwd", "project_root", "home_dir", "shell" is
// present, whatever its value.
std::optional<AnalysisContext> context_from_arguments(const Json &arguments);

// The texts of the string elements, in order; other elements are left out.
std::vector<std::string> collect_string_array(std::span<const Json> items);

} // namespace tarnwick::mcp
