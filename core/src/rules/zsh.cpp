// Zsh-only constructs in one simple command's raw text: plain, case-sensitive
// substring tests, plus the word test of equals expansion.
#include <array>
#include <string_view>

#include "rules/patterns.hpp"
#include "tarnwick/unicode.hpp"
#include "text_search.hpp"

namespace tarnwick {

namespace {

// These are tested as plain substrings anywhere in the text, so "zf_rm" also holds inside
// "zf_rmdir"; either name makes the rule hold.
constexpr std::array<std::string_view, 8> zsh_files_builtins = {
    "zf_rm", "zf_mv", "zf_chmod", "zf_chown", "zf_mkdir", "zf_rmdir", "zf_ln", "zf_chgrp",
};

bool zsh_rule_zmodload(std::string_view text) { return contains(text, "zmodload"); }

bool zsh_rule_zsh_system_module(std::string_view text) { return contains(text, "zsh/system"); }

// Any text containing "zsh/zpty" also contains "zpty", so the bare "zpty" test alone decides the
// result.
bool zsh_rule_zsh_zpty_module(std::string_view text) {
    return contains(text, "zsh/zpty") || contains(text, "zpty");
}

// Neither test implies the other here: "zsh/net/tcp" does not contain "ztcp", so both are needed.
bool zsh_rule_zsh_net_tcp(std::string_view text) {
    return contains(text, "zsh/net/tcp") || contains(text, "ztcp");
}

bool zsh_rule_zsh_net_socket(std::string_view text) {
    return contains(text, "zsh/net/socket") || contains(text, "zsocket");
}

// The bare "mapfile" test holds anywhere in the text, which is why the row's example "cat
// mapfile.txt" matches while "map_file.txt" does not.
bool zsh_rule_zsh_mapfile(std::string_view text) {
    return contains(text, "zsh/mapfile") || contains(text, "mapfile");
}

bool zsh_rule_zsh_files_module(std::string_view text) {
    if (contains(text, "zsh/files")) {
        return true;
    }
    for (const std::string_view name : zsh_files_builtins) {
        if (contains(text, name)) {
            return true;
        }
    }
    return false;
}

// The two pieces may appear anywhere and in either order; "-c" also holds inside longer words,
// such as an option cluster like "-cl".
bool zsh_rule_emulate_eval(std::string_view text) {
    return contains(text, "emulate") && contains(text, "-c");
}

bool zsh_rule_sysopen(std::string_view text) { return contains(text, "sysopen"); }

bool zsh_rule_sysread_syswrite(std::string_view text) {
    return contains(text, "sysread") || contains(text, "syswrite") || contains(text, "sysseek");
}

// "(e:" is the code-running glob qualifier; "(+" holds wherever those two bytes occur, while "(."
// and "(-1)" in the counter example do not.
bool zsh_rule_glob_qualifier_exec(std::string_view text) {
    return contains(text, "(e:") || contains(text, "(+");
}

bool zsh_rule_equals_expansion(std::string_view text) {
    // A word that begins with '=' and whose second character is alphabetic:
    // an '=' at the start of the text or after white space, followed by a
    // letter (which is never white space, so the word is at least 2 bytes).
    bool word_start = true;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Char ch = decode_utf8(text, pos);
        const bool space = ch.valid && is_white_space(ch.code_point);
        // For "ls =ls": the space at byte 2 sets word_start, the '=' at byte 3 is followed by 'l',
        // so the rule holds. In "x =1 a==b" the first '=' is followed by '1' and the others are
        // not at a word start.
        if (word_start && ch.valid && ch.code_point == U'=' && pos + 1 < text.size()) {
            // '=' is one byte, so the next character always starts at pos + 1.
            const Utf8Char next = decode_utf8(text, pos + 1);
            if (next.valid && is_alphabetic(next.code_point)) {
                return true;
            }
        }
        // Only a valid white-space character starts a new word, so an '=' right after any other
        // character, as in "a==b", is never tested.
        word_start = space;
        pos += ch.length;
    }
    return false;
}

// Case-sensitive substring: "always" inside any word or path holds, "Always" does not.
bool zsh_rule_always_block(std::string_view text) { return contains(text, "always"); }

bool zsh_rule_precommand_noglob(std::string_view text) {
    // "noglob" counts only with a space after it, at the very start or between spaces; a bare
    // "noglob", as in the counter example, and one after a tab do not hold.
    return text.starts_with("noglob ") || contains(text, " noglob ");
}

bool zsh_rule_zsh_autoload(std::string_view text) {
    // "-U" may be part of a cluster, so "autoload -Uz compinit" holds while "autoload compinit"
    // does not.
    return contains(text, "autoload") && contains(text, "-U");
}

// Row order is the order of every result.
constexpr std::array<PatternRule, 15> zsh_rule_table = {{
    {"zmodload", "Loading zsh modules (can enable dangerous builtins)", zsh_rule_zmodload, 55,
     RiskFactor::zsh_module_loading, "zmodload zsh/net/tcp", "ZMODLOAD zsh/net/tcp"},
    {"zsh_system_module", "zsh/system module (sysopen, sysread, syswrite)",
     zsh_rule_zsh_system_module, 60, RiskFactor::zsh_module_loading, "zmodload zsh/system",
     "zmodload zsh/sys"},
    {"zsh_zpty_module", "zsh/zpty module (pseudo-terminal execution)", zsh_rule_zsh_zpty_module, 55,
     RiskFactor::zsh_module_loading, "zpty w cmd", "zpt zsh/pty"},
    {"zsh_net_tcp", "zsh TCP networking module", zsh_rule_zsh_net_tcp, 55,
     RiskFactor::zsh_module_loading, "ztcp host 80", "zsh/net/udp tcp"},
    {"zsh_net_socket", "zsh socket networking module", zsh_rule_zsh_net_socket, 55,
     RiskFactor::zsh_module_loading, "zsocket /tmp/s", "zsh/net socket"},
    {"zsh_mapfile", "zsh/mapfile (invisible file I/O via array)", zsh_rule_zsh_mapfile, 45,
     RiskFactor::zsh_module_loading, "cat mapfile.txt", "cat map_file.txt"},
    {"zsh_files_module", "zsh/files builtins (file operations bypassing PATH)",
     zsh_rule_zsh_files_module, 45, RiskFactor::zsh_module_loading, "zf_chgrp g f",
     "chgrp g zsh/file"},
    {"emulate_eval", "emulate -c (eval equivalent in zsh)", zsh_rule_emulate_eval, 50,
     RiskFactor::command_execution, "emulate -R zsh -c cmd", "emulate zsh"},
    {"sysopen", "sysopen (direct file descriptor access)", zsh_rule_sysopen, 50,
     RiskFactor::zsh_module_loading, "sysopen -r -u 3 f", "open -r f"},
    {"sysread_syswrite", "sysread/syswrite/sysseek (raw I/O)", zsh_rule_sysread_syswrite, 50,
     RiskFactor::zsh_module_loading, "sysseek 0", "sysopen -r -u 3 f"},
    {"glob_qualifier_exec", "Zsh glob qualifier with code execution", zsh_rule_glob_qualifier_exec,
     55, RiskFactor::zsh_glob_execution, "print -l *(e:x:)", "print -l *(.) (-1)"},
    {"equals_expansion", "Zsh equals expansion (=cmd → /path/to/cmd)", zsh_rule_equals_expansion,
     40, RiskFactor::zsh_glob_execution, "ls =ls", "x =1 a==b"},
    {"always_block", "Zsh always block (try/always construct)", zsh_rule_always_block, 30,
     RiskFactor::shell_injection, "{ a } always { b }", "{ a } Always { b }"},
    {"precommand_noglob", "Zsh noglob precommand modifier", zsh_rule_precommand_noglob, 20,
     RiskFactor::shell_injection, "sudo noglob rm x", "noglob"},
    {"zsh_autoload", "Zsh autoload -U (loading functions)", zsh_rule_zsh_autoload, 25,
     RiskFactor::zsh_module_loading, "autoload -Uz compinit", "autoload compinit"},
}};

} // namespace

// The span covers all 15 rows of a namespace-scope constant, so it stays valid for the whole run;
// each row's example holds for its check and its counter-example does not.
std::span<const PatternRule> zsh_rules() { return zsh_rule_table; }

} // namespace tarnwick
