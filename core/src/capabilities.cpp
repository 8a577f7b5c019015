// The capability table: what a program hands to whoever runs it.
#include <iterator>
#include <optional>

#include "commands.hpp"

namespace tarnwick {
namespace {

// Lists shared by several programs are named after the first of them.
constexpr Capability caps_vim[] = {Capability::shell, Capability::file_read,
                                   Capability::file_write};
constexpr Capability caps_emacs[] = {Capability::shell, Capability::file_read,
                                     Capability::file_write, Capability::command};
// Shared by less and more.
constexpr Capability caps_less[] = {Capability::shell, Capability::file_read};
constexpr Capability caps_man[] = {Capability::shell};
constexpr Capability caps_ftp[] = {Capability::shell, Capability::upload, Capability::download};
constexpr Capability caps_gdb[] = {Capability::shell, Capability::command, Capability::file_read,
                                   Capability::file_write};
constexpr Capability caps_nmap[] = {Capability::shell, Capability::command};
// Shared by awk, gawk and lua.
constexpr Capability caps_awk[] = {Capability::shell, Capability::command, Capability::file_read};
// Same members as caps_nmap in another order; find_capabilities returns this order, and the
// analyzer copies it as it stands.
constexpr Capability caps_find[] = {Capability::command, Capability::shell};
// Shared by every program whose only capability here is running another command: xargs, strace,
// ltrace, nice, time, timeout, watch, env, crontab and at.
constexpr Capability caps_xargs[] = {Capability::command};
constexpr Capability caps_tar[] = {Capability::command, Capability::file_read,
                                   Capability::file_write};
constexpr Capability caps_zip[] = {Capability::command, Capability::file_read};
constexpr Capability caps_curl[] = {Capability::download, Capability::upload,
                                    Capability::file_read};
// Unlike caps_curl, wget carries file_write and no upload.
constexpr Capability caps_wget[] = {Capability::download, Capability::file_write};
constexpr Capability caps_dd[] = {Capability::file_read, Capability::file_write};
// Read-only list shared by base64, od, hexdump, strings, diff, head, tail and sort.
constexpr Capability caps_base64[] = {Capability::file_read};
// Shared by tee, cp, mv and install, which all get only file_write.
constexpr Capability caps_tee[] = {Capability::file_write};
constexpr Capability caps_ssh[] = {Capability::shell, Capability::command, Capability::upload,
                                   Capability::download};
constexpr Capability caps_scp[] = {Capability::upload, Capability::download};
// Shared by nc and ncat; caps_socat holds the same four and adds shell.
constexpr Capability caps_nc[] = {Capability::reverse_shell, Capability::bind_shell,
                                  Capability::upload, Capability::download};
constexpr Capability caps_socat[] = {Capability::reverse_shell, Capability::bind_shell,
                                     Capability::upload, Capability::download, Capability::shell};
constexpr Capability caps_rsync[] = {Capability::upload, Capability::download, Capability::command};
constexpr Capability caps_openssl[] = {Capability::reverse_shell, Capability::file_read,
                                       Capability::file_write};
constexpr Capability caps_telnet[] = {Capability::reverse_shell};
// Differs from caps_perl only by download, so python and python3 carry it while perl, ruby, php
// and node do not.
constexpr Capability caps_python[] = {Capability::shell,         Capability::command,
                                      Capability::reverse_shell, Capability::file_read,
                                      Capability::file_write,    Capability::download};
constexpr Capability caps_perl[] = {Capability::shell, Capability::command,
                                    Capability::reverse_shell, Capability::file_read,
                                    Capability::file_write};
// This list and caps_pkexec, used by pkexec and doas, are the only ones carrying
// privilege_escalation.
constexpr Capability caps_docker[] = {Capability::shell, Capability::privilege_escalation,
                                      Capability::file_read, Capability::file_write};
constexpr Capability caps_pkexec[] = {Capability::privilege_escalation, Capability::command};
// Only ld.so uses library_load.
constexpr Capability caps_ld_so[] = {Capability::library_load, Capability::command};

// Keyed by exact basename. Rows sharing an array point at the same storage, so changing an array
// changes every program that uses it.
constexpr CapabilityEntry entries[] = {
    {"vim", caps_vim},       {"vi", caps_vim},         {"nano", caps_vim},
    {"emacs", caps_emacs},   {"less", caps_less},      {"more", caps_less},
    {"man", caps_man},       {"ftp", caps_ftp},        {"gdb", caps_gdb},
    {"nmap", caps_nmap},     {"expect", caps_nmap},    {"awk", caps_awk},
    {"gawk", caps_awk},      {"lua", caps_awk},        {"find", caps_find},
    {"xargs", caps_xargs},   {"strace", caps_xargs},   {"ltrace", caps_xargs},
    {"nice", caps_xargs},    {"time", caps_xargs},     {"timeout", caps_xargs},
    {"watch", caps_xargs},   {"env", caps_xargs},      {"crontab", caps_xargs},
    {"at", caps_xargs},      {"tar", caps_tar},        {"zip", caps_zip},
    {"curl", caps_curl},     {"wget", caps_wget},      {"dd", caps_dd},
    {"xxd", caps_dd},        {"sed", caps_dd},         {"base64", caps_base64},
    {"od", caps_base64},     {"hexdump", caps_base64}, {"strings", caps_base64},
    {"diff", caps_base64},   {"head", caps_base64},    {"tail", caps_base64},
    {"sort", caps_base64},   {"tee", caps_tee},        {"cp", caps_tee},
    {"mv", caps_tee},        {"install", caps_tee},    {"ssh", caps_ssh},
    {"scp", caps_scp},       {"nc", caps_nc},          {"ncat", caps_nc},
    {"socat", caps_socat},   {"rsync", caps_rsync},    {"openssl", caps_openssl},
    {"telnet", caps_telnet}, {"python", caps_python},  {"python3", caps_python},
    {"perl", caps_perl},     {"ruby", caps_perl},      {"php", caps_perl},
    {"node", caps_perl},     {"docker", caps_docker},  {"pkexec", caps_pkexec},
    {"doas", caps_pkexec},   {"ld.so", caps_ld_so},
};

// Adding or removing a row must update this count, or the build fails.
static_assert(std::size(entries) == 62);

} // namespace

// Hands out the whole table as a read-only view of the static array.
std::span<const CapabilityEntry> capability_entries() { return entries; }

// Linear scan with exact, case-sensitive comparison: python3 matches and python3.11 does not. The
// first equal name wins, so a later duplicate row would never be returned. The span points into
// static storage and stays valid.
std::optional<std::span<const Capability>> find_capabilities(std::string_view basename) {
    for (const CapabilityEntry &entry : entries) {
        if (entry.name == basename) {
            return entry.capabilities;
        }
    }
    // With no row, analyze_command leaves the command's capabilities empty.
    return std::nullopt;
}

} // namespace tarnwick
