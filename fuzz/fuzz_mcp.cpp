// The server loop on one session: initialize, tools/list, then a line built
// from the input. The first byte picks how: 0 the raw bytes as the line,
// 1 and 2 the bytes spliced in as the arguments of tarnwick_classify or
// tarnwick_batch, 3 the bytes as the command of tarnwick_classify, 4 their
// lines as the commands of tarnwick_batch (the low seven bits modulo 5;
// the high bit asks for a zsh context).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_text.hpp"
#include "server.hpp"

namespace {

using tarnwick::mcp::Json;

constexpr std::string_view preamble =
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}\n"
    "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
    "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n";

// A JSON string literal of the bytes; bytes above 0x7F pass unchanged.
std::string json_string(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

std::string call_line(std::string_view tool, std::string_view arguments) {
    std::string line = "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":"
                       "{\"name\":\"";
    line += tool;
    line += "\",\"arguments\":";
    line += arguments;
    line += "}}\n";
    return line;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        lines.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            return lines;
        }
        start = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t mode = (data[0] & 0x7F) % 5;
    const bool zsh = (data[0] & 0x80) != 0;
    const std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);

    std::string input(preamble);
    std::size_t batch_size = 0;
    switch (mode) {
    case 0:
        input += rest;
        break;
    case 1:
        input += call_line("tarnwick_classify", rest);
        break;
    case 2:
        input += call_line("tarnwick_batch", rest);
        break;
    case 3:
        input += call_line("tarnwick_classify",
                           "{\"command\":" + json_string(rest) +
                               ",\"cwd\":\"/home/dev/p\",\"project_root\":\"/home/dev/p\","
                               "\"home_dir\":\"/home/dev\",\"shell\":\"" +
                               (zsh ? "zsh" : "bash") + "\"}");
        break;
    default: {
        std::string commands = "[";
        for (const std::string &line : split_lines(rest)) {
            commands += batch_size++ == 0 ? "" : ",";
            commands += json_string(line);
        }
        commands += "]";
        input += call_line("tarnwick_batch", "{\"commands\":" + commands + "}");
        break;
    }
    }

    std::istringstream in(input);
    std::ostringstream out;
    tarnwick::mcp::mcp_main(in, out);

    // Every response is one JSON line, and a tool's text is a JSON document.
    std::size_t responses = 0;
    Json last;
    for (const std::string &line : split_lines(out.str())) {
        if (line.empty()) {
            continue;
        }
        Json response = Json::parse(line, nullptr, false);
        if (response.is_discarded()) {
            std::abort();
        }
        const Json *content = nullptr;
        if (response.contains("result") && response["result"].is_object() &&
            response["result"].contains("content")) {
            content = &response["result"]["content"];
            if (!content->is_array() || content->size() != 1 ||
                !Json::accept((*content)[0]["text"].get<std::string>())) {
                std::abort();
            }
        }
        ++responses;
        last = std::move(response);
    }
    if (responses < 2) {
        std::abort();
    }
    // A well-formed call always gets its answer.
    if (mode >= 3 && fuzz::valid_utf8(rest)) {
        if (responses != 3 || !last.contains("result")) {
            std::abort();
        }
        const Json text = Json::parse(last["result"]["content"][0]["text"].get<std::string>());
        if (mode == 3 ? !text.is_object() : (!text.is_array() || text.size() != batch_size)) {
            std::abort();
        }
    }
    return 0;
}
