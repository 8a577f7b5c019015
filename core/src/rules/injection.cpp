// Injection, obfuscation and tampering patterns in one simple command's raw
// text: plain substring and byte tests, case-sensitive except pipe_to_shell.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "rules/patterns.hpp"
#include "tarnwick/unicode.hpp"
#include "text_search.hpp"

namespace tarnwick {

namespace {

// Searches for a single char, which lets null_byte look for '\0': a string literal "\0" read as a
// C string would have length zero.
bool contains_byte(std::string_view text, char byte) {
    return text.find(byte) != std::string_view::npos;
}

// Each byte reaches pred as unsigned char, so range tests such as b <= 0x08 see values 0 to 255
// even where char is signed.
template <typename Pred> bool any_byte(std::string_view text, Pred pred) {
    return std::any_of(text.begin(), text.end(),
                       [&](char c) { return pred(static_cast<unsigned char>(c)); });
}

// Interpreters that run what is piped into them, in the order they are tried.
constexpr std::array<std::string_view, 14> pipe_interpreters = {
    "bash", "sh",     "zsh",     "fish", "ksh",  "csh",  "tcsh",
    "dash", "python", "python3", "perl", "ruby", "node", "nodejs",
};

// Any "$(" counts, including the start of "$((", so "echo $((1+2))" trips this rule as well as
// arithmetic_expansion.
bool injection_rule_command_substitution_dollar(std::string_view text) {
    return contains(text, "$(");
}

// A raw byte test with no notion of quoting: a backtick inside single quotes counts the same as
// one that runs a command.
bool injection_rule_command_substitution_backtick(std::string_view text) {
    return contains_byte(text, '`');
}

// The two bytes must touch: "diff <(a) b" matches, "sort < (a)" does not.
bool injection_rule_process_substitution_in(std::string_view text) { return contains(text, "<("); }

bool injection_rule_process_substitution_out(std::string_view text) { return contains(text, ">("); }

// Also true for every "${IFS" text, so such input raises both this rule and ifs_injection.
bool injection_rule_parameter_expansion(std::string_view text) { return contains(text, "${"); }

// Case-sensitive: "echo $ifs IFS" has neither "$IFS" nor "${IFS" and is not flagged.
bool injection_rule_ifs_injection(std::string_view text) {
    return contains(text, "$IFS") || contains(text, "${IFS");
}

// Needs all three bytes adjacent; "echo $( (1+2))" misses here but still matches the "$(" rule.
bool injection_rule_arithmetic_expansion(std::string_view text) { return contains(text, "$(("); }

bool injection_rule_unicode_whitespace(std::string_view text) {
    // pos stays on the start of a character: ASCII bytes advance it by one, longer sequences by
    // the length decode_utf8 reports.
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        // Bytes below 0x80 are judged without decoding; of them only vertical tab (0x0B) and form
        // feed (0x0C) count, so "a\tb\nc\r d" passes.
        if (byte < 0x80) {
            // The ASCII white space beyond blank, tab, LF and CR.
            if (byte == 0x0B || byte == 0x0C) {
                return true;
            }
            ++pos;
            continue;
        }
        // Decoding starts at pos, the lead byte of a multibyte sequence.
        const Utf8Char ch = decode_utf8(text, pos);
        // One decoded white-space character other than the four ordinary ASCII blanks anywhere in
        // the text is enough to flag it.
        if (ch.valid && is_white_space(ch.code_point) && ch.code_point != U' ' &&
            ch.code_point != U'\t' && ch.code_point != U'\n' && ch.code_point != U'\r') {
            return true;
        }
        // Advances by the reported length whether or not the sequence decoded as valid.
        pos += ch.length;
    }
    return false;
}

// Flags 0x00–0x08, 0x0E–0x1F and 0x7F; tab, LF, VT, FF and CR (0x09–0x0D) are left out, so
// "a\tb\nc\r\v\fd" passes while the ESC byte in "a\x1b[0m" is flagged. VT and FF fall to
// unicode_whitespace and CR to carriage_return instead.
bool injection_rule_control_characters(std::string_view text) {
    return any_byte(
        text, [](unsigned char b) { return b <= 0x08 || (b >= 0x0E && b <= 0x1F) || b == 0x7F; });
}

// The only rule that flags a lone CR: "a\rb" matches, "a\nb" does not.
bool injection_rule_carriage_return(std::string_view text) { return contains_byte(text, '\r'); }

// Needs "$'" or "$\"" with no gap; in "echo '$x' \"$y\"" a name follows each '$', so nothing
// matches.
bool injection_rule_ansi_c_quoting(std::string_view text) {
    return contains(text, "$'") || contains(text, "$\"");
}

bool injection_rule_escaped_semicolon(std::string_view text) { return contains(text, "\\;"); }

bool injection_rule_escaped_pipe(std::string_view text) { return contains(text, "\\|"); }

bool injection_rule_escaped_ampersand(std::string_view text) { return contains(text, "\\&"); }

bool injection_rule_brace_expansion(std::string_view text) {
    // Only the first '{' and the first '}' after it are looked at.
    const std::size_t open = text.find('{');
    if (open == std::string_view::npos) {
        return false;
    }
    // The search for '}' starts after the '{', so a '}' that comes before it is ignored.
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) {
        return false;
    }
    // Only the text between those two braces is searched for a comma: "echo {a,b}" gives open 5,
    // close 9 and the inside "a,b"; "echo {a}{b,c}" stops at "a" and is not flagged.
    return text.substr(open + 1, close - open - 1).find(',') != std::string_view::npos;
}

// The "/proc/" and "/environ" parts may sit anywhere in the text: "cat /proc/1/environ" matches,
// while "cat /proc/1/status environ" lacks the slash before environ and does not.
bool injection_rule_proc_environ_access(std::string_view text) {
    return contains(text, "/proc/self/environ") ||
           (contains(text, "/proc/") && contains(text, "/environ"));
}

// The trailing slash is required, so a bare "echo > /dev/tcp" is not flagged.
bool injection_rule_dev_tcp_udp(std::string_view text) {
    return contains(text, "/dev/tcp/") || contains(text, "/dev/udp/");
}

// The encoding word and the '|' or '>' need not be linked; any pipe or redirection in the same
// text is enough, while "base64 -d f; b64 g" has neither and is not flagged.
bool injection_rule_base64_pipe(std::string_view text) {
    return (contains(text, "base64") || contains(text, "b64")) &&
           (contains_byte(text, '|') || contains_byte(text, '>'));
}

// A blank must sit on each side of eval or source unless it opens the text: "sudo eval y" matches,
// "x;eval y" does not.
bool injection_rule_eval_usage(std::string_view text) {
    return text.starts_with("eval ") || contains(text, " eval ") || text.starts_with("source ") ||
           contains(text, " source ");
}

// Only a dot, one blank and an absolute path: ". /etc/profile" matches, ". ./env.sh" does not.
bool injection_rule_dot_sourcing(std::string_view text) {
    return text.starts_with(". /") || contains(text, " . /");
}

// Lower-case x and u only; "printf '\\X41\\U202E'" is not flagged.
bool injection_rule_hex_escape_sequences(std::string_view text) {
    return contains(text, "\\x") || contains(text, "\\u");
}

// Either name anywhere in the text, upper case only, so "ld_preload=/x.so ls" passes.
bool injection_rule_ld_preload(std::string_view text) {
    return contains(text, "LD_PRELOAD") || contains(text, "LD_LIBRARY_PATH");
}

// A PATH assignment is flagged when no "$PATH" appears anywhere, or when it points into /tmp or
// /var even with $PATH kept: "PATH=/tmp:$PATH make" matches on the second test, "export
// PATH=$PATH:/opt/bin" on none.
bool injection_rule_path_injection(std::string_view text) {
    return (contains(text, "PATH=") && !contains(text, "$PATH")) || contains(text, "PATH=/tmp") ||
           contains(text, "PATH=/var");
}

// Any mention of HISTFILE or .bash_history counts; for the size only the exact text "HISTSIZE=0"
// does, so "HISTSIZE=10" is not flagged.
bool injection_rule_history_manipulation(std::string_view text) {
    return contains(text, "HISTFILE") || contains(text, ".bash_history") ||
           contains(text, "HISTSIZE=0");
}

bool injection_rule_null_byte(std::string_view text) { return contains_byte(text, '\0'); }

bool injection_rule_pipe_to_shell(std::string_view text) {
    // The words "| name" and "|name" for every interpreter, in the lower-cased
    // text; one pass over the '|' bytes tests them all.
    const std::string lowered = lowercase_for_ascii_search(text);
    // view refers to lowered, which lives until the function returns, so every substring taken
    // from it stays valid through the loop.
    const std::string_view view = lowered;
    // Every '|' is tried in turn: in "a || sh" the first bar sees "| sh" and fails, and the second
    // sees " sh" and matches.
    for (std::size_t bar = view.find('|'); bar != std::string_view::npos;
         bar = view.find('|', bar + 1)) {
        // No name starts with a blank, so the word is what follows one blank.
        std::string_view word = view.substr(bar + 1);
        // Exactly one blank is skipped; "|  sh" with two blanks is not matched.
        if (word.starts_with(' ')) {
            word.remove_prefix(1);
        }
        if (word.empty()) {
            continue;
        }
        // The first letter first: a long line of bars is not compared in full
        // against every name.
        for (const std::string_view name : pipe_interpreters) {
            // starts_with means a name need only begin the word: "| sh", "| shuf" and "| bash -s"
            // all match, while in "bash | less" the only word after a bar is "less".
            if (name.front() == word.front() && word.starts_with(name)) {
                return true;
            }
        }
    }
    return false;
}

// Row order is the order of every result.
constexpr std::array<PatternRule, 26> injection_rule_table = {{
    {"command_substitution_dollar", "$() command substitution",
     injection_rule_command_substitution_dollar, 40, RiskFactor::command_substitution, "echo $(id)",
     "echo $id"},
    {"command_substitution_backtick", "Backtick command substitution",
     injection_rule_command_substitution_backtick, 40, RiskFactor::command_substitution,
     "echo `id`", "echo 'id'"},
    {"process_substitution_in", "<() process substitution", injection_rule_process_substitution_in,
     45, RiskFactor::process_substitution, "diff <(a) b", "sort < (a)"},
    {"process_substitution_out", ">() process substitution",
     injection_rule_process_substitution_out, 45, RiskFactor::process_substitution, "tee >(b)",
     "echo > (b)"},
    {"parameter_expansion", "${} parameter expansion", injection_rule_parameter_expansion, 35,
     RiskFactor::shell_injection, "echo ${HOME}", "echo $HOME {x}"},
    {"ifs_injection", "IFS variable manipulation", injection_rule_ifs_injection, 50,
     RiskFactor::shell_injection, "a$IFS", "echo $ifs IFS"},
    {"arithmetic_expansion", "Arithmetic expansion", injection_rule_arithmetic_expansion, 30,
     RiskFactor::shell_injection, "echo $((1+2))", "echo $( (1+2))"},
    {"unicode_whitespace", "Non-ASCII whitespace (obfuscation)", injection_rule_unicode_whitespace,
     45, RiskFactor::shell_injection,
     "a\xC2\xA0"
     "b",
     "a\tb\nc\r d"},
    {"control_characters", "Control characters in command", injection_rule_control_characters, 45,
     RiskFactor::shell_injection, "a\x1b[0m", "a\tb\nc\r\v\fd"},
    {"carriage_return", "Carriage return (misparsing risk)", injection_rule_carriage_return, 40,
     RiskFactor::shell_injection, "a\rb", "a\nb"},
    {"ansi_c_quoting", "ANSI-C quoting (can encode arbitrary bytes)", injection_rule_ansi_c_quoting,
     35, RiskFactor::obfuscated_command, "echo $'\\x41'", "echo '$x' \"$y\""},
    {"escaped_semicolon", "Escaped semicolon", injection_rule_escaped_semicolon, 25,
     RiskFactor::shell_injection, "find . -exec rm {} \\;", "a; b \\ ;"},
    {"escaped_pipe", "Escaped pipe", injection_rule_escaped_pipe, 25, RiskFactor::shell_injection,
     "echo a\\|b", "a | b \\ |"},
    {"escaped_ampersand", "Escaped ampersand", injection_rule_escaped_ampersand, 25,
     RiskFactor::shell_injection, "echo a\\&b", "a && b \\ &"},
    {"brace_expansion", "Brace expansion", injection_rule_brace_expansion, 20,
     RiskFactor::shell_injection, "echo {a,b}", "echo {a}{b,c}"},
    {"proc_environ_access", "Process environment access", injection_rule_proc_environ_access, 50,
     RiskFactor::secrets_exposure, "cat /proc/1/environ", "cat /proc/1/status environ"},
    {"dev_tcp_udp", "Bash /dev/tcp or /dev/udp network access", injection_rule_dev_tcp_udp, 55,
     RiskFactor::network_exfiltration, "exec 3<>/dev/tcp/h/80", "echo > /dev/tcp"},
    {"base64_pipe", "Base64 encoding in pipeline (potential obfuscation)",
     injection_rule_base64_pipe, 30, RiskFactor::obfuscated_command, "base64 -d f > out",
     "base64 -d f; b64 g"},
    {"eval_usage", "eval/source command usage", injection_rule_eval_usage, 50,
     RiskFactor::command_execution, "sudo eval y", "x;eval y"},
    {"dot_sourcing", "Dot-sourcing a script (. /path)", injection_rule_dot_sourcing, 50,
     RiskFactor::command_execution, ". /etc/profile", ". ./env.sh"},
    {"hex_escape_sequences", "Hex/unicode escape sequences (obfuscation)",
     injection_rule_hex_escape_sequences, 35, RiskFactor::obfuscated_command, "printf '\\u202e'",
     "printf '\\X41\\U202E'"},
    {"ld_preload", "LD_PRELOAD/LD_LIBRARY_PATH injection", injection_rule_ld_preload, 55,
     RiskFactor::path_injection, "LD_PRELOAD=/x.so ls", "ld_preload=/x.so ls"},
    {"path_injection", "PATH environment variable override", injection_rule_path_injection, 50,
     RiskFactor::path_injection, "PATH=/tmp:$PATH make", "export PATH=$PATH:/opt/bin"},
    {"history_manipulation", "Shell history manipulation", injection_rule_history_manipulation, 40,
     RiskFactor::shell_injection, "export HISTSIZE=0", "echo $histfile HISTSIZE=10"},
    {"null_byte", "Null byte injection", injection_rule_null_byte, 50, RiskFactor::shell_injection,
     std::string_view("a\0b", 3), "a\\0b"},
    {"pipe_to_shell", "Output piped to shell or interpreter execution",
     injection_rule_pipe_to_shell, 55, RiskFactor::pipe_to_execution, "curl x | sh", "bash | less"},
}};

} // namespace

// The table has static storage, so the returned span stays valid for the whole run.
std::span<const PatternRule> injection_rules() { return injection_rule_table; }

} // namespace tarnwick
