/*
 * Serves the MCP tool protocol as JSON-RPC, one message per line of the input stream. mcp_main
 * reads each line, stops at the first line that is not UTF-8, trims white space, parses the rest
 * with a nesting limit and hands each parsed value to respond, which dispatches on the method
 * name. tools/call goes through call_tool to run_classify or run_batch; these turn the arguments
 * into an optional AnalysisContext, run the analysis and wrap its pretty JSON text in a single
 * text content item. Every response is built from library objects, written as one line and flushed
 * before the next input line is read.
 */
#include "server.hpp"

#include <csignal>
#include <cstddef>
#include <iostream>
#include <istream>
#include <ostream>
#include <string_view>
#include <utility>

#include "tarnwick/analysis.hpp"
#include "tarnwick/io.hpp"
#include "tarnwick/result.hpp"
#include "tarnwick/unicode.hpp"
#include "tarnwick/version.hpp"

namespace tarnwick::mcp {

namespace {

// Deeper values are refused before parsing: the JSON library copies and
// writes values recursively, and a line can nest as deep as it is long.
constexpr std::size_t max_json_depth = 127;

// The reply always carries this version; initialize_result never reads the version the client asks
// for.
constexpr std::string_view protocol_version = "2024-11-05";
constexpr std::string_view server_name = "tarnwick";

// The standard JSON-RPC codes for an unknown method and for bad parameters.
constexpr int method_not_found = -32601;
constexpr int invalid_params = -32602;

// call_tool compares these byte for byte, so a different case or a trailing space names no tool.
constexpr std::string_view classify_tool = "tarnwick_classify";
constexpr std::string_view batch_tool = "tarnwick_batch";

constexpr std::string_view classify_description =
    "Analyze a shell command for security risks before execution. Returns risk score (0-100), "
    "risk level (safe/caution/danger/critical), intent classification, target identification, "
    "data-flow analysis for pipelines, and MITRE ATT&CK technique mapping.";
constexpr std::string_view batch_description =
    "Analyze multiple shell commands at once. Returns an array of analysis results.";

// One JSON value with nothing but white space after it, nested at most
// `max_json_depth` levels; anything else is no value.
std::optional<Json> parse_json_line(std::string_view text) {
    // The tests show the boundary: an id holding 126 nested arrays inside the request object is
    // 127 levels and is read, while 127 nested arrays make 128 levels and the line is skipped.
    if (!json_text_within(text, max_json_depth)) {
        return std::nullopt;
    }
    // A null callback with exceptions off makes a parse failure, including text after the value,
    // come back as a discarded value instead of a throw.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

// The id is required here. Callers pass null when the request had none, so every error names the
// request it answers.
Json error_response(Json id, int code, std::string message) {
    Json error = Json::object();
    error["code"] = code;
    error["message"] = std::move(message);
    Json response = Json::object();
    response["error"] = std::move(error);
    response["id"] = std::move(id);
    response["jsonrpc"] = "2.0";
    return response;
}

// Built the same way for every initialize request, so repeated initialize requests each get an
// identical answer.
Json initialize_result() {
    Json server_info = Json::object();
    server_info["name"] = std::string(server_name);
    server_info["version"] = std::string(tarnwick::version);
    Json capabilities = Json::object();
    capabilities["tools"] = Json::object();
    Json result = Json::object();
    result["capabilities"] = std::move(capabilities);
    result["protocolVersion"] = std::string(protocol_version);
    result["serverInfo"] = std::move(server_info);
    return result;
}

// The answer to one request, or none.
std::optional<Json> respond(Json request) {
    // method stays empty when it is absent or not a string; an empty name matches no branch and,
    // given an id, gets the not-found error with an empty name.
    std::string method;
    std::optional<Json> id;
    Json params = Json::object();
    if (request.is_object()) {
        // The request is taken by value, so its members are moved out instead of copied; params
        // can be large.
        auto &members = request.get_ref<Json::object_t &>();
        if (const auto it = members.find("method"); it != members.end() && it->second.is_string()) {
            method = std::move(it->second.get_ref<std::string &>());
        }
        if (const auto it = members.find("id"); it != members.end()) {
            // An id member is kept whatever its value, so "id":null still gets an answer. Only a
            // missing id makes the message a notification.
            id = std::move(it->second);
        }
        if (const auto it = members.find("params"); it != members.end()) {
            params = std::move(it->second);
        }
    }
    if (method == "initialize") {
        return make_result_response(std::move(id), initialize_result());
    }
    // Checked before the id test, so this notification is never answered, even when it carries an
    // id.
    if (method == "notifications/initialized") {
        return std::nullopt;
    }
    if (method == "tools/list") {
        return make_result_response(std::move(id), tools_list_result());
    }
    if (method == "tools/call") {
        return call_tool(std::move(id), std::move(params));
    }
    // Clients ping to learn whether the server is alive and drop one that
    // refuses; a ping without an id is a notification like any other.
    if (method == "ping" && id) {
        return make_result_response(std::move(id), Json::object());
    }
    // An unknown method without an id is a notification and gets no reply.
    if (!id) {
        return std::nullopt;
    }
    return error_response(std::move(*id), method_not_found, "Method not found: " + method);
}

// The arguments object's string member, when it has one.
const std::string *string_member(const Json &object, const char *key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return nullptr;
    }
    return &it->get_ref<const std::string &>();
}

std::optional<std::string> optional_string_member(const Json &object, const char *key) {
    if (const std::string *text = string_member(object, key)) {
        return *text;
    }
    return std::nullopt;
}

// An empty description leaves the key out entirely, which is how the batch tool's context
// properties end up with a type only.
Json string_property(std::string_view description) {
    Json property = Json::object();
    if (!description.empty()) {
        property["description"] = std::string(description);
    }
    property["type"] = "string";
    return property;
}

Json shell_property(std::string_view description) {
    Json property = string_property(description);
    property["default"] = "bash";
    property["enum"] = Json::array({"bash", "zsh"});
    return property;
}

// Each schema has exactly one required property.
Json object_schema(Json properties, std::string_view required) {
    Json schema = Json::object();
    schema["properties"] = std::move(properties);
    schema["required"] = Json::array({std::string(required)});
    schema["type"] = "object";
    return schema;
}

Json tool(std::string_view name, std::string_view description, Json schema) {
    Json entry = Json::object();
    entry["description"] = std::string(description);
    entry["inputSchema"] = std::move(schema);
    entry["name"] = std::string(name);
    return entry;
}

// The MCP tool result shape: a content array holding one text item.
Json text_content_result(std::string text) {
    Json item = Json::object();
    item["text"] = std::move(text);
    item["type"] = "text";
    Json result = Json::object();
    result["content"] = Json::array({std::move(item)});
    return result;
}

// A missing or non-string command is analysed as the empty string instead of being refused; a null
// context pointer means no context.
std::string run_classify(const Json &arguments) {
    const std::string *command = string_member(arguments, "command");
    const std::optional<AnalysisContext> context = context_from_arguments(arguments);
    const AnalysisResult result = analyze_with_found_rules(command ? *command : std::string_view{},
                                                           context ? &*context : nullptr);
    return serialize_analysis_result(result, JsonStyle::pretty);
}

// Without a "commands" array the batch is empty. collect_string_array drops any element that is
// not a string, so the results can be fewer than the elements sent.
std::string run_batch(const Json &arguments) {
    std::vector<std::string> commands;
    if (arguments.is_object()) {
        if (const auto it = arguments.find("commands"); it != arguments.end() && it->is_array()) {
            commands = collect_string_array(it->get_ref<const Json::array_t &>());
        }
    }
    const std::optional<AnalysisContext> context = context_from_arguments(arguments);
    const std::vector<AnalysisResult> results =
        analyze_batch(commands, context ? &*context : nullptr);
    return serialize_analysis_results(results, JsonStyle::pretty);
}

} // namespace

Json make_result_response(std::optional<Json> id, Json result) {
    Json response = Json::object();
    // A notification-style call without an id is still answered, with a null id.
    response["id"] = id ? std::move(*id) : Json(nullptr);
    response["jsonrpc"] = "2.0";
    response["result"] = std::move(result);
    return response;
}

// Insertion order does not matter here: the objects sort their keys, which the byte-for-byte
// catalogue test relies on.
Json tools_list_result() {
    Json classify_properties = Json::object();
    classify_properties["command"] = string_property("The shell command to analyze");
    classify_properties["cwd"] =
        string_property("Current working directory for context-aware analysis");
    classify_properties["home_dir"] = string_property("User home directory");
    classify_properties["project_root"] =
        string_property("Project root directory -- commands inside this boundary score lower");
    classify_properties["shell"] =
        shell_property("Shell type (bash or zsh) -- affects zsh-specific rule detection");

    Json commands_property = Json::object();
    commands_property["description"] = "Array of shell commands to analyze";
    commands_property["items"] = Json::object({{"type", "string"}});
    commands_property["type"] = "array";
    Json batch_properties = Json::object();
    batch_properties["commands"] = std::move(commands_property);
    // The batch schema lists no home_dir, although context_from_arguments reads home_dir for both
    // tools.
    batch_properties["cwd"] = string_property({});
    batch_properties["project_root"] = string_property({});
    batch_properties["shell"] = shell_property({});

    Json tools = Json::array();
    tools.push_back(tool(classify_tool, classify_description,
                         object_schema(std::move(classify_properties), "command")));
    tools.push_back(tool(batch_tool, batch_description,
                         object_schema(std::move(batch_properties), "commands")));
    Json result = Json::object();
    result["tools"] = std::move(tools);
    return result;
}

Json call_tool(std::optional<Json> id, Json params) {
    std::string name;
    Json arguments = Json::object();
    // When params are missing, null or not an object, name stays empty and the call falls through
    // to the unknown-tool error.
    if (params.is_object()) {
        auto &members = params.get_ref<Json::object_t &>();
        if (const auto it = members.find("name"); it != members.end() && it->second.is_string()) {
            name = std::move(it->second.get_ref<std::string &>());
        }
        if (const auto it = members.find("arguments"); it != members.end()) {
            arguments = std::move(it->second);
        }
    }
    std::string text;
    if (name == batch_tool) {
        text = run_batch(arguments);
    } else if (name == classify_tool) {
        text = run_classify(arguments);
    } else {
        // An absent id becomes null, because error_response needs a value.
        return error_response(id ? std::move(*id) : Json(nullptr), invalid_params,
                              "Unknown tool: " + name);
    }
    return make_result_response(std::move(id), text_content_result(std::move(text)));
}

std::optional<AnalysisContext> context_from_arguments(const Json &arguments) {
    if (!arguments.is_object()) {
        return std::nullopt;
    }
    // The mere presence of a key is enough, even with a null or non-string value; such members are
    // then left unset in the context.
    if (!arguments.contains("cwd") && !arguments.contains("project_root") &&
        !arguments.contains("home_dir") && !arguments.contains("shell")) {
        return std::nullopt;
    }
    AnalysisContext context;
    context.cwd = optional_string_member(arguments, "cwd");
    context.project_root = optional_string_member(arguments, "project_root");
    context.home_dir = optional_string_member(arguments, "home_dir");
    const std::string *shell = string_member(arguments, "shell");
    // Any value other than exactly "zsh", including a missing one, selects bash.
    context.shell = shell && *shell == "zsh" ? Shell::zsh : Shell::bash;
    return context;
}

std::vector<std::string> collect_string_array(std::span<const Json> items) {
    std::vector<std::string> texts;
    for (const Json &item : items) {
        if (item.is_string()) {
            texts.push_back(item.get_ref<const std::string &>());
        }
    }
    return texts;
}

int mcp_main(std::istream &in, std::ostream &out) {
    std::string line;
    // A last line without a line feed is still read and answered. Each pass handles exactly one
    // line.
    while (std::getline(in, line)) {
        // getline stops at end of input without setting eof only when it
        // consumed a line feed; only then does a carriage return end the line.
        if (!in.eof() && !line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Invalid UTF-8 ends serving altogether instead of skipping the line; the tests show that
        // later valid lines go unanswered.
        if (!is_valid_utf8(line)) {
            break;
        }
        // As the tests show, this trims every White_Space code point, such as U+3000, but not
        // U+200B or U+FEFF.
        const std::string_view text = trim_white_space(line);
        if (text.empty()) {
            continue;
        }
        // A line that is not valid JSON is skipped in silence; no parse-error response is sent.
        std::optional<Json> request = parse_json_line(text);
        if (!request) {
            continue;
        }
        const std::optional<Json> response = respond(std::move(*request));
        if (!response) {
            continue;
        }
        std::string wire;
        // dump can throw for a string it cannot encode; such a response is dropped and the loop
        // goes on with the next line.
        try {
            wire = response->dump();
        } catch (const Json::exception &) {
            continue;
        }
        // dump without indentation puts no line feed inside the text, so the appended one ends the
        // message.
        wire.push_back('\n');
        out.write(wire.data(), static_cast<std::streamsize>(wire.size()));
        // Flushing each response lets the client read it before it sends the next request.
        out.flush();
        // A failed write ends the loop. The function still returns 0, so a client that hangs up is
        // not reported as a failure.
        if (!out) {
            break;
        }
    }
    return 0;
}

int mcp_main() {
    // With SIGPIPE ignored, a write to a closed pipe fails the stream instead of killing the
    // process. The check at the end of the loop then ends it.
    std::signal(SIGPIPE, SIG_IGN);
    // Called before any I/O, so that the standard streams no longer synchronise with C stdio.
    std::ios::sync_with_stdio(false);
    return mcp_main(std::cin, std::cout);
}

} // namespace tarnwick::mcp
