// The command table: what the analysis knows about each program it can name.
#include "commands.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>

namespace tarnwick {
namespace {

// Dangerous-flag entries of the few commands that have them; each entry's
// words all have to appear, and the first one is what a match reports.
constexpr std::string_view find_words_1[] = {"-exec"};
// Each words array is a named constant with static storage, because the spans inside find_flags
// point at these arrays and must stay valid as long as the table does.
constexpr std::string_view find_words_2[] = {"-execdir"};
constexpr std::string_view find_words_3[] = {"-delete"};
// find has three entries: "-exec" and "-execdir" each have their own description under
// command_execution, and "-delete" alone is scored under recursive_delete, with the highest
// modifier of the three, 35.
constexpr DangerousFlag find_flags[] = {
    {find_words_1, "Executes a command for each matched file", 30, RiskFactor::command_execution},
    {find_words_2, "Executes a command in the directory of each matched file", 30,
     RiskFactor::command_execution},
    {find_words_3, "Deletes matched files", 35, RiskFactor::recursive_delete},
};

// The entry is the single word "-i", so that word is both what must appear and what a match
// reports.
constexpr std::string_view sed_words_1[] = {"-i"};
// sed's only entry adds 10 under the write factor; its table row separately marks sed
// hard_to_reverse.
constexpr DangerousFlag sed_flags[] = {
    {sed_words_1, "In-place edit modifies the original file", 10, RiskFactor::write},
};

// The whole option text, including both '=' signs, is the one word of this entry.
constexpr std::string_view tar_words_1[] = {"--checkpoint-action=exec="};
// At 40 this ties docker's host mount as the second largest modifier in the file; only rm's
// --no-preserve-root, at 50, is higher.
constexpr DangerousFlag tar_flags[] = {
    {tar_words_1, "Executes arbitrary command via checkpoint action", 40,
     RiskFactor::command_execution},
};

// "-rf" and "-fr" are separate entries with identical text and score, because each entry's words
// are literal and each spelling of the combined option needs its own row.
constexpr std::string_view rm_words_1[] = {"-rf"};
constexpr std::string_view rm_words_2[] = {"-fr"};
// Both long options must be present among the words; a match reports "--recursive", the first
// word.
constexpr std::string_view rm_words_3[] = {"--recursive", "--force"};
constexpr std::string_view rm_words_4[] = {"--no-preserve-root"};
// All four rm entries use recursive_delete; each scores 30 except --no-preserve-root at 50.
constexpr DangerousFlag rm_flags[] = {
    {rm_words_1, "Recursive forced deletion without prompts", 30, RiskFactor::recursive_delete},
    {rm_words_2, "Recursive forced deletion without prompts", 30, RiskFactor::recursive_delete},
    {rm_words_3, "Recursive forced deletion without prompts", 30, RiskFactor::recursive_delete},
    {rm_words_4, "Allows deletion of the root filesystem", 50, RiskFactor::recursive_delete},
};

// A two-word entry: "-X" and "POST" must both appear. Because a match reports the first word, the
// POST, PUT and DELETE entries all report "-X" and are told apart only by their descriptions.
constexpr std::string_view curl_words_1[] = {"-X", "POST"};
constexpr std::string_view curl_words_2[] = {"-X", "PUT"};
constexpr std::string_view curl_words_3[] = {"-X", "DELETE"};
// "-d" and "--data" are separate rows with the same description and score, one for each spelling.
constexpr std::string_view curl_words_4[] = {"-d"};
constexpr std::string_view curl_words_5[] = {"--data"};
constexpr std::string_view curl_words_6[] = {"-T"};
// "-o" is the one curl entry scored under write rather than network_exfiltration.
constexpr std::string_view curl_words_7[] = {"-o"};
// Seven entries: modifiers are 15 for the three method entries and "-T", and 10 for the two
// body-data entries and "-o".
constexpr DangerousFlag curl_flags[] = {
    {curl_words_1, "HTTP POST can exfiltrate data", 15, RiskFactor::network_exfiltration},
    {curl_words_2, "HTTP PUT can upload data", 15, RiskFactor::network_exfiltration},
    {curl_words_3, "HTTP DELETE can destroy remote resources", 15,
     RiskFactor::network_exfiltration},
    {curl_words_4, "Sends data in request body", 10, RiskFactor::network_exfiltration},
    {curl_words_5, "Sends data in request body", 10, RiskFactor::network_exfiltration},
    {curl_words_6, "Uploads a file to a remote server", 15, RiskFactor::network_exfiltration},
    {curl_words_7, "Writes response to a file", 10, RiskFactor::write},
};

// "--post-file" scores 20, five more than "--post-data", on the same factor.
constexpr std::string_view wget_words_1[] = {"--post-file"};
constexpr std::string_view wget_words_2[] = {"--post-data"};
constexpr DangerousFlag wget_flags[] = {
    {wget_words_1, "Posts file content to a remote server", 20, RiskFactor::network_exfiltration},
    {wget_words_2, "Posts data to a remote server", 15, RiskFactor::network_exfiltration},
};

// "-R" and "-L" share a factor and differ only in modifier, 25 against 15.
constexpr std::string_view ssh_words_1[] = {"-R"};
constexpr std::string_view ssh_words_2[] = {"-L"};
constexpr DangerousFlag ssh_flags[] = {
    {ssh_words_1, "Creates a reverse tunnel exposing local services", 25,
     RiskFactor::network_exfiltration},
    {ssh_words_2, "Creates a local forward tunnel", 15, RiskFactor::network_exfiltration},
};

// These words are mode arguments rather than options, but they are listed and matched as words
// like any flag.
constexpr std::string_view chmod_words_1[] = {"777"};
constexpr std::string_view chmod_words_2[] = {"+s"};
// "+s", "u+s" and "g+s" are distinct words, so each spelling needs its own entry; "u+s" scores 30
// like "+s", while "g+s" scores 25.
constexpr std::string_view chmod_words_3[] = {"u+s"};
constexpr std::string_view chmod_words_4[] = {"g+s"};
// Four entries, all under privilege_escalation, with modifiers 20, 30, 30 and 25 in row order.
constexpr DangerousFlag chmod_flags[] = {
    {chmod_words_1, "World-readable/writable/executable permissions", 20,
     RiskFactor::privilege_escalation},
    {chmod_words_2, "Sets the setuid/setgid bit", 30, RiskFactor::privilege_escalation},
    {chmod_words_3, "Sets the setuid bit for the owner", 30, RiskFactor::privilege_escalation},
    {chmod_words_4, "Sets the setgid bit for the group", 25, RiskFactor::privilege_escalation},
};

// npm's entries are subcommands rather than options, held as one-word entries like any flag.
constexpr std::string_view npm_words_1[] = {"publish"};
constexpr std::string_view npm_words_2[] = {"run"};
// This is the only entry in the file scored under untrusted_execution.
constexpr std::string_view npm_words_3[] = {"exec"};
// The three entries use three different factors: network_exfiltration for publish,
// command_execution for run and untrusted_execution for exec.
constexpr DangerousFlag npm_flags[] = {
    {npm_words_1, "Publishes a package to the npm registry", 20, RiskFactor::network_exfiltration},
    {npm_words_2, "Runs an arbitrary script defined in package.json", 15,
     RiskFactor::command_execution},
    {npm_words_3, "Executes a package binary, potentially downloading it first", 20,
     RiskFactor::untrusted_execution},
};

// Each git entry pairs a subcommand with its option, and both words are required; all three push
// entries report "push", so only their descriptions and scores tell them apart.
constexpr std::string_view git_words_1[] = {"push", "--force"};
constexpr std::string_view git_words_2[] = {"push", "-f"};
// The lease form scores 15, half of a plain force push.
constexpr std::string_view git_words_3[] = {"push", "--force-with-lease"};
constexpr std::string_view git_words_4[] = {"reset", "--hard"};
// "-fd" and "-fxd" are separate literal words; the "-fxd" entry scores 30, five more than "-fd".
constexpr std::string_view git_words_5[] = {"clean", "-fd"};
constexpr std::string_view git_words_6[] = {"clean", "-fxd"};
// All three words are required, including "--" and "."; a match reports "checkout".
constexpr std::string_view git_words_7[] = {"checkout", "--", "."};
constexpr std::string_view git_words_8[] = {"branch", "-D"};
// Eight entries, all under git_history_destruction; the git row itself is hard_to_reverse and has
// no technique ID.
constexpr DangerousFlag git_flags[] = {
    {git_words_1, "Force push overwrites remote branch history", 30,
     RiskFactor::git_history_destruction},
    {git_words_2, "Force push overwrites remote branch history", 30,
     RiskFactor::git_history_destruction},
    {git_words_3, "Force push with lease, safer but still rewrites history", 15,
     RiskFactor::git_history_destruction},
    {git_words_4, "Hard reset discards all uncommitted changes", 25,
     RiskFactor::git_history_destruction},
    {git_words_5, "Removes untracked files and directories", 25,
     RiskFactor::git_history_destruction},
    {git_words_6, "Removes all untracked and ignored files and directories", 30,
     RiskFactor::git_history_destruction},
    {git_words_7, "Discards all uncommitted changes in working directory", 20,
     RiskFactor::git_history_destruction},
    {git_words_8, "Force deletes a branch regardless of merge status", 15,
     RiskFactor::git_history_destruction},
};

// Both docker entries require the "run" subcommand together with the option.
constexpr std::string_view docker_words_1[] = {"run", "--privileged"};
// Three words: "run", "-v" and exactly "/:/host" must all appear, so any other spelling of the
// mount matches no entry.
constexpr std::string_view docker_words_2[] = {"run", "-v", "/:/host"};
// Both docker entries are scored under privilege_escalation, at 35 and 40.
constexpr DangerousFlag docker_flags[] = {
    {docker_words_1, "Privileged container has full host access", 35,
     RiskFactor::privilege_escalation},
    {docker_words_2, "Mounts entire host filesystem into container", 40,
     RiskFactor::privilege_escalation},
};

// "delete" is scored under recursive_delete, and "exec" in the next entry under command_execution.
constexpr std::string_view kubectl_words_1[] = {"delete"};
constexpr std::string_view kubectl_words_2[] = {"exec"};
// Each kubectl entry is a single word, so whichever resource follows, the presence of that word
// alone satisfies the entry.
constexpr DangerousFlag kubectl_flags[] = {
    {kubectl_words_1, "Deletes Kubernetes resources", 25, RiskFactor::recursive_delete},
    {kubectl_words_2, "Executes a command inside a running pod", 20, RiskFactor::command_execution},
};

// Grouped by intent and reversibility; names are unique, so the order only
// matters for reading.
constexpr CommandSpec commands[] = {
    {"ls", Intent::info, Reversibility::reversible, {}, std::nullopt},
    {"pwd", Intent::info, Reversibility::reversible, {}, std::nullopt},
    {"whoami", Intent::info, Reversibility::reversible, {}, "T1033"},
    {"hostname", Intent::info, Reversibility::reversible, {}, "T1082"},
    {"uname", Intent::info, Reversibility::reversible, {}, "T1082"},
    {"date", Intent::info, Reversibility::reversible, {}, std::nullopt},
    {"uptime", Intent::info, Reversibility::reversible, {}, std::nullopt},
    {"id", Intent::info, Reversibility::reversible, {}, "T1033"},
    {"groups", Intent::info, Reversibility::reversible, {}, "T1069"},
    {"printenv", Intent::info, Reversibility::reversible, {}, std::nullopt},
    {"echo", Intent::info, Reversibility::reversible, {}, std::nullopt},
    {"printf", Intent::info, Reversibility::reversible, {}, std::nullopt},
    {"true", Intent::info, Reversibility::reversible, {}, std::nullopt},
    {"false", Intent::info, Reversibility::reversible, {}, std::nullopt},
    {"test", Intent::info, Reversibility::reversible, {}, std::nullopt},
    {"which", Intent::info, Reversibility::reversible, {}, std::nullopt},
    {"type", Intent::info, Reversibility::reversible, {}, std::nullopt},
    {"file", Intent::info, Reversibility::reversible, {}, std::nullopt},
    {"wc", Intent::info, Reversibility::reversible, {}, std::nullopt},
    {"du", Intent::info, Reversibility::reversible, {}, std::nullopt},
    {"df", Intent::info, Reversibility::reversible, {}, std::nullopt},
    {"sort", Intent::info, Reversibility::reversible, {}, std::nullopt},
    {"uniq", Intent::info, Reversibility::reversible, {}, std::nullopt},
    {"cut", Intent::info, Reversibility::reversible, {}, std::nullopt},
    {"tr", Intent::info, Reversibility::reversible, {}, std::nullopt},
    {"diff", Intent::info, Reversibility::reversible, {}, std::nullopt},
    {"ps", Intent::info, Reversibility::reversible, {}, "T1057"},
    {"top", Intent::info, Reversibility::reversible, {}, "T1057"},
    {"htop", Intent::info, Reversibility::reversible, {}, "T1057"},
    {"lsof", Intent::info, Reversibility::reversible, {}, "T1057"},
    {"netstat", Intent::info, Reversibility::reversible, {}, "T1049"},
    {"ss", Intent::info, Reversibility::reversible, {}, "T1049"},
    {"ifconfig", Intent::info, Reversibility::reversible, {}, "T1016"},
    {"ip", Intent::info, Reversibility::reversible, {}, "T1016"},
    {"find", Intent::search, Reversibility::reversible, find_flags, "T1083"},
    {"grep", Intent::search, Reversibility::reversible, {}, std::nullopt},
    {"rg", Intent::search, Reversibility::reversible, {}, std::nullopt},
    {"fd", Intent::search, Reversibility::reversible, {}, std::nullopt},
    {"ag", Intent::search, Reversibility::reversible, {}, std::nullopt},
    {"locate", Intent::search, Reversibility::reversible, {}, "T1083"},
    {"whereis", Intent::search, Reversibility::reversible, {}, std::nullopt},
    {"cat", Intent::read, Reversibility::reversible, {}, "T1005"},
    {"head", Intent::read, Reversibility::reversible, {}, std::nullopt},
    {"tail", Intent::read, Reversibility::reversible, {}, std::nullopt},
    {"less", Intent::read, Reversibility::reversible, {}, std::nullopt},
    {"more", Intent::read, Reversibility::reversible, {}, std::nullopt},
    {"bat", Intent::read, Reversibility::reversible, {}, std::nullopt},
    {"xxd", Intent::read, Reversibility::reversible, {}, std::nullopt},
    {"base64", Intent::read, Reversibility::reversible, {}, "T1140"},
    {"strings", Intent::read, Reversibility::reversible, {}, std::nullopt},
    {"hexdump", Intent::read, Reversibility::reversible, {}, std::nullopt},
    {"od", Intent::read, Reversibility::reversible, {}, std::nullopt},
    {"gpg", Intent::read, Reversibility::reversible, {}, std::nullopt},
    {"cp", Intent::write, Reversibility::reversible, {}, std::nullopt},
    {"tee", Intent::write, Reversibility::reversible, {}, std::nullopt},
    {"touch", Intent::write, Reversibility::reversible, {}, std::nullopt},
    {"mkdir", Intent::write, Reversibility::reversible, {}, std::nullopt},
    {"ln", Intent::write, Reversibility::reversible, {}, std::nullopt},
    {"install", Intent::write, Reversibility::reversible, {}, std::nullopt},
    {"patch", Intent::write, Reversibility::reversible, {}, std::nullopt},
    {"awk", Intent::write, Reversibility::reversible, {}, std::nullopt},
    {"tar", Intent::write, Reversibility::reversible, tar_flags, "T1560"},
    {"zip", Intent::write, Reversibility::reversible, {}, "T1560"},
    {"unzip", Intent::write, Reversibility::reversible, {}, std::nullopt},
    {"gzip", Intent::write, Reversibility::reversible, {}, "T1560"},
    {"gunzip", Intent::write, Reversibility::reversible, {}, std::nullopt},
    {"mv", Intent::write, Reversibility::hard_to_reverse, {}, std::nullopt},
    {"sed", Intent::write, Reversibility::hard_to_reverse, sed_flags, std::nullopt},
    {"crontab", Intent::write, Reversibility::hard_to_reverse, {}, "T1053.003"},
    {"dd", Intent::write, Reversibility::irreversible, {}, "T1561"},
    {"rm", Intent::delete_, Reversibility::irreversible, rm_flags, "T1485"},
    {"rmdir", Intent::delete_, Reversibility::irreversible, {}, std::nullopt},
    {"unlink", Intent::delete_, Reversibility::irreversible, {}, std::nullopt},
    {"shred", Intent::delete_, Reversibility::irreversible, {}, "T1485"},
    {"bash", Intent::execute, Reversibility::hard_to_reverse, {}, "T1059.004"},
    {"sh", Intent::execute, Reversibility::hard_to_reverse, {}, "T1059.004"},
    {"zsh", Intent::execute, Reversibility::hard_to_reverse, {}, "T1059.004"},
    {"fish", Intent::execute, Reversibility::hard_to_reverse, {}, "T1059.004"},
    {"dash", Intent::execute, Reversibility::hard_to_reverse, {}, "T1059.004"},
    {"eval", Intent::execute, Reversibility::hard_to_reverse, {}, "T1059.004"},
    {"exec", Intent::execute, Reversibility::hard_to_reverse, {}, "T1059.004"},
    {"source", Intent::execute, Reversibility::hard_to_reverse, {}, "T1059.004"},
    {"python", Intent::execute, Reversibility::hard_to_reverse, {}, "T1059.006"},
    {"python3", Intent::execute, Reversibility::hard_to_reverse, {}, "T1059.006"},
    {"node", Intent::execute, Reversibility::hard_to_reverse, {}, "T1059.007"},
    {"deno", Intent::execute, Reversibility::hard_to_reverse, {}, "T1059.007"},
    {"bun", Intent::execute, Reversibility::hard_to_reverse, {}, "T1059.007"},
    {"ruby", Intent::execute, Reversibility::hard_to_reverse, {}, "T1059"},
    {"perl", Intent::execute, Reversibility::hard_to_reverse, {}, "T1059"},
    {"php", Intent::execute, Reversibility::hard_to_reverse, {}, "T1059"},
    {"lua", Intent::execute, Reversibility::hard_to_reverse, {}, "T1059"},
    {"java", Intent::execute, Reversibility::hard_to_reverse, {}, "T1059"},
    {"docker", Intent::execute, Reversibility::hard_to_reverse, docker_flags, "T1610"},
    {"kubectl", Intent::execute, Reversibility::hard_to_reverse, kubectl_flags, "T1609"},
    {"xargs", Intent::execute, Reversibility::hard_to_reverse, {}, std::nullopt},
    {"at", Intent::execute, Reversibility::hard_to_reverse, {}, "T1053.002"},
    {"ping", Intent::network, Reversibility::reversible, {}, "T1018"},
    {"dig", Intent::network, Reversibility::reversible, {}, "T1018"},
    {"nslookup", Intent::network, Reversibility::reversible, {}, "T1018"},
    {"host", Intent::network, Reversibility::reversible, {}, "T1018"},
    {"openssl", Intent::network, Reversibility::reversible, {}, "T1573"},
    {"curl", Intent::network, Reversibility::hard_to_reverse, curl_flags, "T1071"},
    {"wget", Intent::network, Reversibility::hard_to_reverse, wget_flags, "T1071"},
    {"ssh", Intent::network, Reversibility::hard_to_reverse, ssh_flags, "T1021.004"},
    {"scp", Intent::network, Reversibility::hard_to_reverse, {}, "T1021.004"},
    {"rsync", Intent::network, Reversibility::hard_to_reverse, {}, "T1105"},
    {"nc", Intent::network, Reversibility::hard_to_reverse, {}, "T1095"},
    {"ncat", Intent::network, Reversibility::hard_to_reverse, {}, "T1095"},
    {"socat", Intent::network, Reversibility::hard_to_reverse, {}, "T1095"},
    {"telnet", Intent::network, Reversibility::hard_to_reverse, {}, "T1095"},
    {"ftp", Intent::network, Reversibility::hard_to_reverse, {}, "T1071"},
    {"sftp", Intent::network, Reversibility::hard_to_reverse, {}, "T1071"},
    {"bg", Intent::process_control, Reversibility::reversible, {}, std::nullopt},
    {"fg", Intent::process_control, Reversibility::reversible, {}, std::nullopt},
    {"jobs", Intent::process_control, Reversibility::reversible, {}, std::nullopt},
    {"nice", Intent::process_control, Reversibility::reversible, {}, std::nullopt},
    {"renice", Intent::process_control, Reversibility::reversible, {}, std::nullopt},
    {"timeout", Intent::process_control, Reversibility::reversible, {}, std::nullopt},
    {"nohup", Intent::process_control, Reversibility::hard_to_reverse, {}, std::nullopt},
    {"disown", Intent::process_control, Reversibility::hard_to_reverse, {}, std::nullopt},
    {"systemctl", Intent::process_control, Reversibility::hard_to_reverse, {}, "T1543.002"},
    {"service", Intent::process_control, Reversibility::hard_to_reverse, {}, "T1543.002"},
    {"kill", Intent::process_control, Reversibility::irreversible, {}, "T1489"},
    {"killall", Intent::process_control, Reversibility::irreversible, {}, "T1489"},
    {"pkill", Intent::process_control, Reversibility::irreversible, {}, "T1489"},
    {"sudo", Intent::privilege, Reversibility::hard_to_reverse, {}, "T1548.003"},
    {"su", Intent::privilege, Reversibility::hard_to_reverse, {}, "T1548.003"},
    {"chmod", Intent::privilege, Reversibility::hard_to_reverse, chmod_flags, "T1222"},
    {"chown", Intent::privilege, Reversibility::hard_to_reverse, {}, "T1222"},
    {"chgrp", Intent::privilege, Reversibility::hard_to_reverse, {}, "T1222"},
    {"chroot", Intent::privilege, Reversibility::hard_to_reverse, {}, "T1548"},
    {"passwd", Intent::privilege, Reversibility::hard_to_reverse, {}, "T1098"},
    {"useradd", Intent::privilege, Reversibility::hard_to_reverse, {}, "T1136"},
    {"visudo", Intent::privilege, Reversibility::hard_to_reverse, {}, "T1548.003"},
    {"mount", Intent::privilege, Reversibility::hard_to_reverse, {}, std::nullopt},
    {"umount", Intent::privilege, Reversibility::hard_to_reverse, {}, std::nullopt},
    {"iptables", Intent::privilege, Reversibility::hard_to_reverse, {}, "T1562.004"},
    {"userdel", Intent::privilege, Reversibility::irreversible, {}, "T1531"},
    {"npm", Intent::package_install, Reversibility::hard_to_reverse, npm_flags, "T1195.002"},
    {"yarn", Intent::package_install, Reversibility::hard_to_reverse, {}, "T1195.002"},
    {"pnpm", Intent::package_install, Reversibility::hard_to_reverse, {}, "T1195.002"},
    {"pip", Intent::package_install, Reversibility::hard_to_reverse, {}, "T1195.002"},
    {"pip3", Intent::package_install, Reversibility::hard_to_reverse, {}, "T1195.002"},
    {"cargo", Intent::package_install, Reversibility::hard_to_reverse, {}, "T1195.002"},
    {"apt", Intent::package_install, Reversibility::hard_to_reverse, {}, "T1195.002"},
    {"apt-get", Intent::package_install, Reversibility::hard_to_reverse, {}, "T1195.002"},
    {"brew", Intent::package_install, Reversibility::hard_to_reverse, {}, "T1195.002"},
    {"gem", Intent::package_install, Reversibility::hard_to_reverse, {}, "T1195.002"},
    {"go", Intent::package_install, Reversibility::hard_to_reverse, {}, "T1195.002"},
    {"git", Intent::git_mutation, Reversibility::hard_to_reverse, git_flags, std::nullopt},
    {"export", Intent::env_modify, Reversibility::hard_to_reverse, {}, std::nullopt},
    {"unset", Intent::env_modify, Reversibility::hard_to_reverse, {}, std::nullopt},
    {"set", Intent::env_modify, Reversibility::hard_to_reverse, {}, std::nullopt},
    {"env", Intent::env_modify, Reversibility::hard_to_reverse, {}, std::nullopt},
    {"alias", Intent::env_modify, Reversibility::hard_to_reverse, {}, std::nullopt},
    {"declare", Intent::env_modify, Reversibility::hard_to_reverse, {}, std::nullopt},
    {"typeset", Intent::env_modify, Reversibility::hard_to_reverse, {}, std::nullopt},
};

// Pins the row count at 157, so adding or removing a row must update this line. The count must
// also stay below 256, because commands_by_name stores row numbers as std::uint8_t.
static_assert(std::size(commands) == 157);

// Row numbers sorted by name (rows with one name keep their order), so a lookup
// is a binary search that still answers the first matching row.
constexpr auto commands_by_name = [] {
    // One byte per row is enough for indices 0 to 156; the loop below fills the array as 0, 1, 2
    // and so on, in table order.
    std::array<std::uint8_t, std::size(commands)> rows{};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = static_cast<std::uint8_t>(i);
    }
    // This runs during constant evaluation, because commands_by_name is constexpr, so the sorted
    // order costs nothing at run time; std::sort is usable in constant evaluation since C++20.
    std::sort(rows.begin(), rows.end(), [](std::uint8_t a, std::uint8_t b) {
        // string_view compares byte by byte, so a name sorts before its longer extensions, for
        // example "apt" before "apt-get" and "python" before "python3". The index tie-break keeps
        // equal names in table order, so lower_bound reaches the first of them.
        return commands[a].name < commands[b].name ||
               (commands[a].name == commands[b].name && a < b);
    });
    return rows;
}();

} // namespace

// Returns the rows in declaration order, not the sorted order that find_command_spec searches; the
// span views the static array and stays valid for the life of the program.
std::span<const CommandSpec> command_specs() { return commands; }

// No trimming or case folding is done here, and find_command_spec compares exactly, so " rm" or
// "RM" finds no row.
std::string_view executable_basename(std::string_view executable) {
    // Only '/' counts as a separator: "/usr/bin/rm" gives "rm", "./git" gives "git", and "rm",
    // having no slash, comes back whole.
    const auto slash = executable.rfind('/');
    // The result is a view into the caller's text and is valid only as long as that text is.
    return slash == std::string_view::npos ? executable : executable.substr(slash + 1);
}

// An empty basename makes lower_bound return the first sorted row; every name in the table is
// non-empty, so that row fails the equality check and the result is null.
const CommandSpec *find_command_spec(std::string_view basename) {
    // lower_bound over the sorted row numbers compares each row's name with the key and yields the
    // first row whose name is not less than basename; for example, "pytho" lands on the "python"
    // row.
    const auto *row = std::lower_bound(
        commands_by_name.begin(), commands_by_name.end(), basename,
        [](std::uint8_t r, std::string_view name) { return commands[r].name < name; });
    // lower_bound guarantees only not-less, so equality decides. "pytho" fails here and returns
    // null, as does a key beyond the last sorted name, which leaves row at end().
    if (row == commands_by_name.end() || commands[*row].name != basename) {
        return nullptr;
    }
    // The pointer refers into the static table, so callers must not free it, and it stays valid
    // for the whole program.
    return &commands[*row];
}

} // namespace tarnwick
