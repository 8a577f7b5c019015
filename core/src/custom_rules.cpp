// Rules files: where they are found, how one is read and turned into
// CustomRules, and the two analysis entries that apply them.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Header-only, and only in this translation unit: the TOML 1.1 forms (newlines
// and trailing commas in inline tables, \e and \xHH, times without seconds)
// are behind the unreleased-features switch, which a prebuilt library lacks.
#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_UNRELEASED_FEATURES 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.hpp>

#include "tarnwick/analysis.hpp"
#include "tarnwick/rules_match.hpp"
#include "tarnwick/unicode.hpp"

namespace tarnwick {

namespace {

// The reader builds the document recursively and walks and frees it
// recursively too, so keys nested thousands of tables deep exhaust the stack.
// No sensible rules file nests a fraction of this; deeper ones are refused.
constexpr std::size_t max_table_depth = 1000;

// An upper bound on the nesting depth that the keys, headers, arrays and inline
// tables of a TOML text produce. Exact enough for valid TOML; on invalid TOML
// it may say anything, as the reader rejects that text anyway.
std::size_t estimated_depth(std::string_view text) {
    struct Frame {
        std::size_t depth; // of the array or inline table itself
        bool array;
    };
    std::vector<Frame> frames;
    std::size_t header_depth = 0; // of the table that the latest header opened
    std::size_t deepest = 0;
    std::size_t dots = 0;         // separators in the key being read
    std::size_t value_depth = 0;  // depth of the value that comes next
    bool top_value = false;       // an '=' was seen on this top-level line
    bool in_header = false;

    const auto base = [&] { return frames.empty() ? header_depth : frames.back().depth; };
    const std::size_t n = text.size();
    std::size_t i = 0;
    // Skips a string that starts at i; `quote` is its delimiter.
    const auto skip_string = [&](char quote) {
        const bool escapes = quote == '"';
        if (i + 2 < n && text[i + 1] == quote && text[i + 2] == quote) {
            i += 3;
            while (i < n) {
                if (escapes && text[i] == '\\') {
                    i += 2;
                } else if (text[i] == quote && i + 2 < n && text[i + 1] == quote &&
                           text[i + 2] == quote) {
                    i += 3;
                    // Up to two more quotes still belong to the content.
                    for (int extra = 0; extra < 2 && i < n && text[i] == quote; ++extra) {
                        ++i;
                    }
                    return;
                } else {
                    ++i;
                }
            }
            return;
        }
        ++i;
        while (i < n && text[i] != '\n') {
            if (escapes && text[i] == '\\' && i + 1 < n && text[i + 1] != '\n') {
                i += 2;
            } else if (text[i] == quote) {
                ++i;
                return;
            } else {
                ++i;
            }
        }
    };

    while (i < n) {
        const char c = text[i];
        switch (c) {
        case '#':
            while (i < n && text[i] != '\n') {
                ++i;
            }
            continue;
        case '"':
        case '\'':
            skip_string(c);
            continue;
        case '.':
            ++dots;
            break;
        case '=':
            value_depth = base() + dots + 1;
            deepest = std::max(deepest, value_depth);
            dots = 0;
            top_value = frames.empty();
            break;
        case '\n':
            dots = 0;
            if (frames.empty()) {
                top_value = false;
            }
            break;
        case ',':
            dots = 0;
            if (!frames.empty() && frames.back().array) {
                value_depth = frames.back().depth + 1;
            }
            break;
        case '{':
            frames.push_back({value_depth, false});
            dots = 0;
            break;
        case '[':
            if (frames.empty() && !top_value) {
                in_header = true;
                dots = 0;
                if (i + 1 < n && text[i + 1] == '[') {
                    ++i;
                }
                break;
            }
            frames.push_back({value_depth, true});
            value_depth = value_depth + 1;
            deepest = std::max(deepest, value_depth);
            dots = 0;
            break;
        case ']':
            if (in_header && frames.empty()) {
                // Each segment may be an array of tables and its element.
                header_depth = 2 * (dots + 1);
                deepest = std::max(deepest, header_depth);
                in_header = false;
                dots = 0;
                if (i + 1 < n && text[i + 1] == ']') {
                    ++i;
                }
                break;
            }
            [[fallthrough]];
        case '}':
            if (!frames.empty()) {
                frames.pop_back();
            }
            dots = 0;
            break;
        default:
            break;
        }
        ++i;
    }
    return deepest;
}

// The text of a string value, or null for a missing key or another type.
const std::string *string_at(const toml::table &table, std::string_view key) {
    const toml::node *node = table.get(key);
    if (node == nullptr) {
        return nullptr;
    }
    const toml::value<std::string> *value = node->as_string();
    return value == nullptr ? nullptr : &value->get();
}

// A required text: present, a string and not empty.
const std::string *required_text(const toml::table &table, std::string_view key) {
    const std::string *text = string_at(table, key);
    return text == nullptr || text->empty() ? nullptr : text;
}

std::string text_or(const toml::table &table, std::string_view key, std::string_view fallback) {
    const std::string *text = string_at(table, key);
    return text == nullptr ? std::string(fallback) : *text;
}

std::optional<std::string> optional_text(const toml::table &table, std::string_view key) {
    const std::string *text = string_at(table, key);
    return text == nullptr ? std::nullopt : std::optional<std::string>(*text);
}

std::int64_t integer_or(const toml::table &table, std::string_view key, std::int64_t low,
                        std::int64_t high, std::int64_t fallback) {
    const toml::node *node = table.get(key);
    const toml::value<std::int64_t> *value = node == nullptr ? nullptr : node->as_integer();
    return value == nullptr ? fallback : std::clamp(value->get(), low, high);
}

const toml::array *array_at(const toml::table &table, std::string_view key) {
    const toml::node *node = table.get(key);
    return node == nullptr ? nullptr : node->as_array();
}

// The string elements of an array, in order; every other element is left out.
std::vector<std::string> toml_string_list(const toml::array &elements) {
    std::vector<std::string> out;
    for (const toml::node &element : elements) {
        if (const toml::value<std::string> *text = element.as_string()) {
            out.push_back(text->get());
        }
    }
    return out;
}

constexpr std::string_view default_allow_reason = "Allowed by project rules";
constexpr std::string_view default_block_reason = "Blocked by project rules";

void read_allow(const toml::array &elements, std::vector<AllowRule> &out) {
    for (const toml::node &element : elements) {
        if (const toml::value<std::string> *pattern = element.as_string()) {
            out.push_back({pattern->get(), std::string(default_allow_reason)});
        } else if (const toml::table *table = element.as_table()) {
            if (const std::string *pattern = required_text(*table, "pattern")) {
                out.push_back({*pattern, text_or(*table, "reason", default_allow_reason)});
            }
        }
    }
}

void read_block(const toml::array &elements, std::vector<BlockRule> &out) {
    for (const toml::node &element : elements) {
        if (const toml::value<std::string> *pattern = element.as_string()) {
            out.push_back({pattern->get(), std::string(default_block_reason), std::nullopt});
        } else if (const toml::table *table = element.as_table()) {
            if (const std::string *pattern = required_text(*table, "pattern")) {
                out.push_back({*pattern, text_or(*table, "reason", default_block_reason),
                               optional_text(*table, "mitre")});
            }
        }
    }
}

std::vector<CustomDangerousFlag> read_dangerous_flags(const toml::table &command) {
    std::vector<CustomDangerousFlag> out;
    const toml::array *elements = array_at(command, "dangerous_flags");
    if (elements == nullptr) {
        return out;
    }
    for (const toml::node &element : *elements) {
        const toml::table *table = element.as_table();
        if (table == nullptr) {
            continue;
        }
        const toml::array *flags = array_at(*table, "flags");
        CustomDangerousFlag flag;
        if (flags != nullptr) {
            flag.flags = toml_string_list(*flags);
        }
        if (flag.flags.empty()) {
            continue;
        }
        flag.modifier = static_cast<std::int8_t>(integer_or(*table, "modifier", -100, 100, 10));
        flag.description = text_or(*table, "description", "");
        out.push_back(std::move(flag));
    }
    return out;
}

void read_commands(const toml::array &elements, std::vector<CustomCommand> &out) {
    for (const toml::node &element : elements) {
        const toml::table *table = element.as_table();
        const std::string *name = table == nullptr ? nullptr : required_text(*table, "name");
        if (name == nullptr) {
            continue;
        }
        CustomCommand command;
        command.name = *name;
        command.intent = text_or(*table, "intent", "execute");
        command.base_weight = static_cast<std::uint8_t>(integer_or(*table, "base_weight", 0, 100, 50));
        command.reversibility = text_or(*table, "reversibility", "hard_to_reverse");
        command.mitre = optional_text(*table, "mitre");
        command.dangerous_flags = read_dangerous_flags(*table);
        out.push_back(std::move(command));
    }
}

void read_paths(const toml::array &elements, std::vector<CustomPathRule> &out) {
    for (const toml::node &element : elements) {
        const toml::table *table = element.as_table();
        const std::string *pattern =
            table == nullptr ? nullptr : required_text(*table, "pattern");
        if (pattern == nullptr) {
            continue;
        }
        out.push_back({*pattern, text_or(*table, "sensitivity", "normal"),
                       text_or(*table, "description", "Custom path rule")});
    }
}

void read_overrides(const toml::array &elements, std::vector<ScoreOverride> &out) {
    for (const toml::node &element : elements) {
        const toml::table *table = element.as_table();
        const std::string *command =
            table == nullptr ? nullptr : required_text(*table, "command");
        if (command == nullptr) {
            continue;
        }
        out.push_back({*command, static_cast<std::uint8_t>(integer_or(*table, "score", 0, 100, 0)),
                       optional_text(*table, "reason")});
    }
}

bool valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char ch = decode_utf8(text, pos);
        if (!ch.valid) {
            return false;
        }
        pos += ch.length;
    }
    return true;
}

// The path as it is shown in messages: malformed UTF-8 becomes U+FFFD.
std::string display_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t pos = 0; pos < path.size();) {
        const Utf8Char ch = decode_utf8(path, pos);
        if (ch.valid) {
            out.append(path.substr(pos, ch.length));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        pos += ch.length;
    }
    return out;
}

// One whole line in one write, so concurrent writers cannot split it.
void print_error_line(const std::string &line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// The whole file, or the operating system's error text.
bool read_whole_file(const std::string &path, std::string &content, std::string &error) {
    // The operating system takes paths as C strings; an embedded NUL would
    // silently name another file.
    if (path.find('\0') != std::string::npos) {
        error = std::strerror(EINVAL);
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        content.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return true;
}

// File-system joining: a separator unless the base already ends in one; an
// empty base yields the name alone.
std::string join_path(std::string_view base, std::string_view name) {
    std::string out(base);
    if (!out.empty() && out.back() != '/') {
        out.push_back('/');
    }
    out.append(name);
    return out;
}

// Whether anything is at the path, following symbolic links.
bool path_exists(const std::string &path) {
    if (path.find('\0') != std::string::npos) {
        return false;
    }
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

std::optional<CustomRules> parse_rules(std::string_view text) {
    if (estimated_depth(text) > max_table_depth) {
        return std::nullopt;
    }
    try {
        toml::parse_result parsed = toml::parse(text);
        if (!parsed) {
            return std::nullopt;
        }
        const toml::table &root = parsed.table();
        CustomRules rules;
        if (const toml::array *allow = array_at(root, "allow")) {
            read_allow(*allow, rules.allow);
        }
        if (const toml::array *block = array_at(root, "block")) {
            read_block(*block, rules.block);
        }
        if (const toml::array *commands = array_at(root, "commands")) {
            read_commands(*commands, rules.commands);
        }
        if (const toml::array *paths = array_at(root, "paths")) {
            read_paths(*paths, rules.paths);
        }
        if (const toml::array *overrides = array_at(root, "overrides")) {
            read_overrides(*overrides, rules.overrides);
        }
        return rules;
    } catch (const std::bad_alloc &) {
        // A document too large to hold is one that cannot be used.
        return std::nullopt;
    }
}

std::optional<CustomRules> load_rules_file(const std::string &path) {
    std::string content;
    std::string error;
    if (!read_whole_file(path, content, error)) {
        print_error_line("tarnwick: failed to read " + display_path(path) + ": " + error + "\n");
        return std::nullopt;
    }
    if (!valid_utf8(content)) {
        print_error_line("tarnwick: failed to read " + display_path(path) +
                         ": stream did not contain valid UTF-8\n");
        return std::nullopt;
    }
    std::optional<CustomRules> rules = parse_rules(content);
    if (!rules) {
        print_error_line("tarnwick: failed to parse " + display_path(path) +
                         ": invalid TOML or rule format\n");
    }
    return rules;
}

std::optional<CustomRules> find_rules(const AnalysisContext *context) {
    std::vector<std::string> candidates;
    if (context != nullptr) {
        if (context->project_root) {
            candidates.push_back(join_path(*context->project_root, ".tarnwick.toml"));
        }
        if (context->cwd) {
            candidates.push_back(join_path(*context->cwd, ".tarnwick.toml"));
        }
    }
    if (const char *home = std::getenv("HOME"); home != nullptr && valid_utf8(home)) {
        candidates.push_back(join_path(home, ".config/tarnwick/rules.toml"));
    }
    for (const std::string &candidate : candidates) {
        if (path_exists(candidate)) {
            // The first file that exists decides, even when it is broken.
            return load_rules_file(candidate);
        }
    }
    return std::nullopt;
}

AnalysisResult analyze_with_rules(std::string_view command, const AnalysisContext *context,
                                  const CustomRules *rules) {
    if (rules == nullptr) {
        return analyze(command, context, nullptr);
    }
    const std::string_view first = first_word(command);
    // The allow test needs the plain analysis, without the file's overrides;
    // when no allow rule matches it is not needed at all.
    std::optional<AnalysisResult> plain;
    if (const AllowRule *allow = match_allow_rule(*rules, command, first)) {
        plain = analyze(command, context, nullptr);
        if (allow_rule_applies(*plain)) {
            return allow_result(command, *allow);
        }
    }
    if (const BlockRule *block = match_block_rule(*rules, command, first)) {
        return block_result(command, *block);
    }
    if (plain && rules->overrides.empty()) {
        return std::move(*plain); // what the rules would give again
    }
    return analyze(command, context, rules);
}

AnalysisResult analyze_with_found_rules(std::string_view command,
                                        const AnalysisContext *context) {
    const std::optional<CustomRules> rules = find_rules(context);
    return analyze(command, context, rules ? &*rules : nullptr);
}

} // namespace tarnwick
