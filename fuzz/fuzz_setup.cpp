// An agent configuration file's text through the reader, then the set-up
// and removal edits of both agent kinds on the value, as set-up and removal
// do them in memory before rewriting the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "setup_internal.hpp"

namespace {

using namespace tarnwick::cli;
using nlohmann::json;

const std::filesystem::path script = "/home/dev/.tarnwick/hook.sh";

[[noreturn]] void fail() { std::abort(); }

// What write_json_atomic would write must read back as the same value.
void check_written(const json &value) {
    const std::string text = value.dump(2);
    const JsonRead again = parse_json_config(text);
    if (again.unusable || again.value != value) {
        fail();
    }
}

std::expected<ConfigEdit, std::string> add(json &config, AgentKind kind) {
    return kind == AgentKind::mcp ? add_mcp_server(config)
                                  : add_hook_entry(config, "Claude Code", script);
}

void edit(const json &original, AgentKind kind) {
    json config = original;
    const auto first = add(config, kind);
    if (!first) {
        // Shape errors are found before anything is changed.
        if (config != original) {
            fail();
        }
        return;
    }
    if (*first == ConfigEdit::changed) {
        check_written(config);
        json again = config;
        const auto second = add(again, kind);
        if (!second || *second != ConfigEdit::already_configured || again != config) {
            fail();
        }
    } else if (config != original) {
        fail();
    }
    // Removal takes out what set-up found or added; then set-up adds it anew.
    if (!remove_from_config(config, kind)) {
        fail();
    }
    check_written(config);
    const auto third = add(config, kind);
    if (!third || *third != ConfigEdit::changed) {
        fail();
    }

    json removed = original;
    if (remove_from_config(removed, kind)) {
        check_written(removed);
    } else if (removed != original) {
        fail();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const JsonRead read = parse_json_config(text);
    if (read.unusable) {
        if (read.value != json::object()) {
            fail();
        }
        return 0;
    }
    edit(read.value, AgentKind::hook);
    edit(read.value, AgentKind::mcp);
    return 0;
}
