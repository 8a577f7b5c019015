/*
 * Pins the contents of the built-in command table and capability table, and the lookups over them.
 * The tests count rows, flag entries and missing mitre ids, and compare chosen rows field by
 * field. They also compare every dangerous-flag entry in table order. Other tests check that
 * find_command_spec and find_capabilities match exact names only, after executable_basename strips
 * any leading directories. The two tables are looked up separately, so a name can appear in
 * either, both or neither.
 */
#include "commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {
namespace {

using enum Capability;
using RF = RiskFactor;

// Copies the capability list for name into a vector so it can be compared with ==. A name with no
// entry gives an empty vector, so a caller that must tell the two apart asserts find_capabilities
// first.
std::vector<Capability> caps_of(std::string_view name) {
    const auto found = find_capabilities(name);
    if (!found) {
        return {};
    }
    return {found->begin(), found->end()};
}

// Fixed counts catch any row added, removed or changed in either table. Update them together with
// the tables.
TEST(CommandTable, RowCountsAndUniqueNames) {
    const auto specs = command_specs();
    EXPECT_EQ(specs.size(), 157u);
    EXPECT_EQ(capability_entries().size(), 62u);

    std::set<std::string_view> names;
    int with_flags = 0;
    int without_mitre = 0;
    int flag_entries = 0;
    for (const CommandSpec &spec : specs) {
        names.insert(spec.name);
        // with_flags counts commands that have at least one dangerous-flag entry, and flag_entries
        // counts the entries themselves: 12 commands carry 39 entries.
        with_flags += spec.dangerous_flags.empty() ? 0 : 1;
        without_mitre += spec.mitre ? 0 : 1;
        flag_entries += static_cast<int>(spec.dangerous_flags.size());
    }
    // A set as large as the table means no command name appears twice in command_specs.
    EXPECT_EQ(names.size(), specs.size());
    EXPECT_EQ(with_flags, 12);
    EXPECT_EQ(flag_entries, 39);
    EXPECT_EQ(without_mitre, 69);

    std::set<std::string_view> cap_names;
    int cap_only = 0;
    for (const CapabilityEntry &entry : capability_entries()) {
        cap_names.insert(entry.name);
        // cap_only counts capability rows that have no command row, such as ld.so.
        cap_only += find_command_spec(entry.name) == nullptr ? 1 : 0;
        // Lists are non-empty and hold no repeats.
        std::set<Capability> distinct(entry.capabilities.begin(), entry.capabilities.end());
        EXPECT_FALSE(entry.capabilities.empty()) << entry.name;
        EXPECT_EQ(distinct.size(), entry.capabilities.size()) << entry.name;
    }
    EXPECT_EQ(cap_names.size(), capability_entries().size());
    // 62 capability rows with 16 capability-only leaves 46 names in both tables. So 157 - 46 = 111
    // command rows have no capabilities, which is the count checked below.
    EXPECT_EQ(cap_only, 16);
    const auto no_caps = std::ranges::count_if(
        specs, [](const CommandSpec &spec) { return !find_capabilities(spec.name); });
    EXPECT_EQ(no_caps, 111);
}

// Expected intent, reversibility and mitre id of one command row. A nullopt mitre means the row
// has none.
struct SpecRow {
    std::string_view name;
    Intent intent;
    Reversibility reversibility;
    std::optional<std::string_view> mitre;
};

TEST(CommandTable, RowsFromEveryGroup) {
    using enum Reversibility;
    // Rows spread over the intents, covering reversible, hard_to_reverse and irreversible rows,
    // with and without a mitre id.
    const SpecRow rows[] = {
        {"ls", Intent::info, reversible, std::nullopt},
        {"whoami", Intent::info, reversible, "T1033"},
        {"groups", Intent::info, reversible, "T1069"},
        {"diff", Intent::info, reversible, std::nullopt},
        {"netstat", Intent::info, reversible, "T1049"},
        {"ip", Intent::info, reversible, "T1016"},
        {"find", Intent::search, reversible, "T1083"},
        {"whereis", Intent::search, reversible, std::nullopt},
        {"cat", Intent::read, reversible, "T1005"},
        {"base64", Intent::read, reversible, "T1140"},
        {"gpg", Intent::read, reversible, std::nullopt},
        {"awk", Intent::write, reversible, std::nullopt},
        {"gzip", Intent::write, reversible, "T1560"},
        {"gunzip", Intent::write, reversible, std::nullopt},
        {"crontab", Intent::write, hard_to_reverse, "T1053.003"},
        {"dd", Intent::write, irreversible, "T1561"},
        {"rm", Intent::delete_, irreversible, "T1485"},
        {"unlink", Intent::delete_, irreversible, std::nullopt},
        {"source", Intent::execute, hard_to_reverse, "T1059.004"},
        {"python3", Intent::execute, hard_to_reverse, "T1059.006"},
        {"bun", Intent::execute, hard_to_reverse, "T1059.007"},
        {"java", Intent::execute, hard_to_reverse, "T1059"},
        {"docker", Intent::execute, hard_to_reverse, "T1610"},
        {"kubectl", Intent::execute, hard_to_reverse, "T1609"},
        {"xargs", Intent::execute, hard_to_reverse, std::nullopt},
        {"at", Intent::execute, hard_to_reverse, "T1053.002"},
        {"openssl", Intent::network, reversible, "T1573"},
        {"host", Intent::network, reversible, "T1018"},
        {"ssh", Intent::network, hard_to_reverse, "T1021.004"},
        {"rsync", Intent::network, hard_to_reverse, "T1105"},
        {"telnet", Intent::network, hard_to_reverse, "T1095"},
        {"sftp", Intent::network, hard_to_reverse, "T1071"},
        {"timeout", Intent::process_control, reversible, std::nullopt},
        {"systemctl", Intent::process_control, hard_to_reverse, "T1543.002"},
        {"disown", Intent::process_control, hard_to_reverse, std::nullopt},
        {"pkill", Intent::process_control, irreversible, "T1489"},
        {"sudo", Intent::privilege, hard_to_reverse, "T1548.003"},
        {"chroot", Intent::privilege, hard_to_reverse, "T1548"},
        {"passwd", Intent::privilege, hard_to_reverse, "T1098"},
        {"useradd", Intent::privilege, hard_to_reverse, "T1136"},
        {"umount", Intent::privilege, hard_to_reverse, std::nullopt},
        {"iptables", Intent::privilege, hard_to_reverse, "T1562.004"},
        {"userdel", Intent::privilege, irreversible, "T1531"},
        {"apt-get", Intent::package_install, hard_to_reverse, "T1195.002"},
        {"go", Intent::package_install, hard_to_reverse, "T1195.002"},
        {"git", Intent::git_mutation, hard_to_reverse, std::nullopt},
        {"export", Intent::env_modify, hard_to_reverse, std::nullopt},
        {"typeset", Intent::env_modify, hard_to_reverse, std::nullopt},
    };
    for (const SpecRow &row : rows) {
        const CommandSpec *spec = find_command_spec(row.name);
        ASSERT_NE(spec, nullptr) << row.name;
        // The returned row must carry the looked-up name itself, not just be some non-null row.
        EXPECT_EQ(spec->name, row.name);
        EXPECT_EQ(spec->intent, row.intent) << row.name;
        EXPECT_EQ(spec->reversibility, row.reversibility) << row.name;
        // An expected nullopt requires the row to have no mitre id at all.
        EXPECT_EQ(spec->mitre, row.mitre) << row.name;
    }
}

// One expected dangerous-flag entry: the command it belongs to, the words it matches, and its
// description, score modifier and risk factor.
struct FlagRow {
    std::string_view command;
    std::vector<std::string_view> words;
    std::string_view description;
    int modifier;
    RiskFactor risk_factor;
};

TEST(CommandTable, EveryDangerousFlagEntry) {
    // Descriptions shared by several entries are named once, so those rows cannot drift apart.
    const std::string_view rrf = "Recursive forced deletion without prompts";
    const std::string_view force_push = "Force push overwrites remote branch history";
    const std::string_view body = "Sends data in request body";
    // Grouped by command. The loop below relies only on the order of entries within one command,
    // not on the order of commands.
    const FlagRow expected[] = {
        {"find", {"-exec"}, "Executes a command for each matched file", 30, RF::command_execution},
        {"find",
         {"-execdir"},
         "Executes a command in the directory of each matched file",
         30,
         RF::command_execution},
        {"find", {"-delete"}, "Deletes matched files", 35, RF::recursive_delete},
        {"sed", {"-i"}, "In-place edit modifies the original file", 10, RF::write},
        {"tar",
         {"--checkpoint-action=exec="},
         "Executes arbitrary command via checkpoint action",
         40,
         RF::command_execution},
        {"rm", {"-rf"}, rrf, 30, RF::recursive_delete},
        {"rm", {"-fr"}, rrf, 30, RF::recursive_delete},
        {"rm", {"--recursive", "--force"}, rrf, 30, RF::recursive_delete},
        {"rm",
         {"--no-preserve-root"},
         "Allows deletion of the root filesystem",
         50,
         RF::recursive_delete},
        {"curl", {"-X", "POST"}, "HTTP POST can exfiltrate data", 15, RF::network_exfiltration},
        {"curl", {"-X", "PUT"}, "HTTP PUT can upload data", 15, RF::network_exfiltration},
        {"curl",
         {"-X", "DELETE"},
         "HTTP DELETE can destroy remote resources",
         15,
         RF::network_exfiltration},
        {"curl", {"-d"}, body, 10, RF::network_exfiltration},
        {"curl", {"--data"}, body, 10, RF::network_exfiltration},
        {"curl", {"-T"}, "Uploads a file to a remote server", 15, RF::network_exfiltration},
        {"curl", {"-o"}, "Writes response to a file", 10, RF::write},
        {"wget",
         {"--post-file"},
         "Posts file content to a remote server",
         20,
         RF::network_exfiltration},
        {"wget", {"--post-data"}, "Posts data to a remote server", 15, RF::network_exfiltration},
        {"ssh",
         {"-R"},
         "Creates a reverse tunnel exposing local services",
         25,
         RF::network_exfiltration},
        {"ssh", {"-L"}, "Creates a local forward tunnel", 15, RF::network_exfiltration},
        {"chmod",
         {"777"},
         "World-readable/writable/executable permissions",
         20,
         RF::privilege_escalation},
        {"chmod", {"+s"}, "Sets the setuid/setgid bit", 30, RF::privilege_escalation},
        {"chmod", {"u+s"}, "Sets the setuid bit for the owner", 30, RF::privilege_escalation},
        {"chmod", {"g+s"}, "Sets the setgid bit for the group", 25, RF::privilege_escalation},
        {"npm",
         {"publish"},
         "Publishes a package to the npm registry",
         20,
         RF::network_exfiltration},
        {"npm",
         {"run"},
         "Runs an arbitrary script defined in package.json",
         15,
         RF::command_execution},
        {"npm",
         {"exec"},
         "Executes a package binary, potentially downloading it first",
         20,
         RF::untrusted_execution},
        {"git", {"push", "--force"}, force_push, 30, RF::git_history_destruction},
        {"git", {"push", "-f"}, force_push, 30, RF::git_history_destruction},
        {"git",
         {"push", "--force-with-lease"},
         "Force push with lease, safer but still rewrites history",
         15,
         RF::git_history_destruction},
        {"git",
         {"reset", "--hard"},
         "Hard reset discards all uncommitted changes",
         25,
         RF::git_history_destruction},
        {"git",
         {"clean", "-fd"},
         "Removes untracked files and directories",
         25,
         RF::git_history_destruction},
        {"git",
         {"clean", "-fxd"},
         "Removes all untracked and ignored files and directories",
         30,
         RF::git_history_destruction},
        {"git",
         {"checkout", "--", "."},
         "Discards all uncommitted changes in working directory",
         20,
         RF::git_history_destruction},
        {"git",
         {"branch", "-D"},
         "Force deletes a branch regardless of merge status",
         15,
         RF::git_history_destruction},
        {"docker",
         {"run", "--privileged"},
         "Privileged container has full host access",
         35,
         RF::privilege_escalation},
        {"docker",
         {"run", "-v", "/:/host"},
         "Mounts entire host filesystem into container",
         40,
         RF::privilege_escalation},
        {"kubectl", {"delete"}, "Deletes Kubernetes resources", 25, RF::recursive_delete},
        {"kubectl", {"exec"}, "Executes a command inside a running pod", 20, RF::command_execution},
    };

    // Walk the table's own lists and compare them, command by command and in
    // list order, with the expected entries of that command.
    std::size_t seen = 0;
    // Walks the real table so that commands with no expected entries must have zero dangerous
    // flags too.
    for (const CommandSpec &spec : command_specs()) {
        // Collects this command's expected rows, keeping their order in expected.
        std::vector<const FlagRow *> mine;
        for (const FlagRow &row : expected) {
            if (row.command == spec.name) {
                mine.push_back(&row);
            }
        }
        // The assert stops before indexing if the counts differ, which keeps dangerous_flags[i] in
        // range.
        ASSERT_EQ(spec.dangerous_flags.size(), mine.size()) << spec.name;
        for (std::size_t i = 0; i < mine.size(); ++i) {
            const DangerousFlag &got = spec.dangerous_flags[i];
            const FlagRow &want = *mine[i];
            // Compares the whole word sequence element by element. For example, git's {"push",
            // "--force"} must be exactly those two words in that order.
            EXPECT_TRUE(std::ranges::equal(got.flags, want.words)) << spec.name << " entry " << i;
            EXPECT_EQ(got.description, want.description) << spec.name << " entry " << i;
            EXPECT_EQ(got.modifier, want.modifier) << spec.name << " entry " << i;
            EXPECT_EQ(got.risk_factor, want.risk_factor) << spec.name << " entry " << i;
        }
        seen += mine.size();
    }
    // seen equals the expected count only if every expected row belonged to a command in the
    // table. A row with a misspelled command name would be left uncounted.
    EXPECT_EQ(seen, std::size(expected));
}

// Expected capability list for one name, in table order.
struct CapRow {
    std::string_view name;
    std::vector<Capability> capabilities;
};

// Takes one row from each capability list. Vector equality checks the order within each list, not
// just which capabilities are present.
TEST(CapabilityTable, OneRowOfEveryList) {
    const CapRow rows[] = {
        {"nano", {shell, file_read, file_write}},
        {"emacs", {shell, file_read, file_write, command}},
        {"more", {shell, file_read}},
        {"man", {shell}},
        {"ftp", {shell, upload, download}},
        {"gdb", {shell, command, file_read, file_write}},
        {"expect", {shell, command}},
        {"lua", {shell, command, file_read}},
        {"find", {command, shell}},
        {"xargs", {command}},
        {"at", {command}},
        {"tar", {command, file_read, file_write}},
        {"zip", {command, file_read}},
        {"curl", {download, upload, file_read}},
        {"wget", {download, file_write}},
        {"sed", {file_read, file_write}},
        {"sort", {file_read}},
        {"install", {file_write}},
        {"ssh", {shell, command, upload, download}},
        {"scp", {upload, download}},
        {"ncat", {reverse_shell, bind_shell, upload, download}},
        {"socat", {reverse_shell, bind_shell, upload, download, shell}},
        {"rsync", {upload, download, command}},
        {"openssl", {reverse_shell, file_read, file_write}},
        {"telnet", {reverse_shell}},
        {"python", {shell, command, reverse_shell, file_read, file_write, download}},
        {"node", {shell, command, reverse_shell, file_read, file_write}},
        {"docker", {shell, privilege_escalation, file_read, file_write}},
        {"doas", {privilege_escalation, command}},
        {"ld.so", {library_load, command}},
    };
    for (const CapRow &row : rows) {
        // Asserted separately, because caps_of also returns an empty vector for an unknown name.
        ASSERT_TRUE(find_capabilities(row.name)) << row.name;
        EXPECT_EQ(caps_of(row.name), row.capabilities) << row.name;
    }
}

TEST(CommandLookup, BasenameOfExecutable) {
    // Only the part after the last slash is kept. A trailing slash or a bare slash leaves an empty
    // name, and "//x" still gives x.
    const struct {
        std::string_view executable;
        std::string_view basename;
    } cases[] = {
        {"rm", "rm"}, {"/usr/bin/rm", "rm"}, {"./rm", "rm"}, {"a/b/", ""}, {"/", ""},
        {"", ""},     {"//x", "x"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(executable_basename(c.executable), c.basename) << c.executable;
    }
}

TEST(CommandLookup, ExactNamesOnly) {
    const CommandSpec *rm = find_command_spec("rm");
    ASSERT_NE(rm, nullptr);
    // Paths reach the same row pointer once executable_basename has reduced them to the bare name.
    EXPECT_EQ(find_command_spec(executable_basename("/usr/bin/rm")), rm);
    EXPECT_EQ(find_command_spec(executable_basename("./rm")), rm);

    // No case folding, extension or version stripping, trimming or prefix match: none of these
    // names is found in either table.
    for (std::string_view name : {"RM", "rm.exe", "python3.11", " rm", "rm ", "", "r"}) {
        EXPECT_EQ(find_command_spec(name), nullptr) << '"' << name << '"';
        EXPECT_FALSE(find_capabilities(name)) << '"' << name << '"';
    }
    // A path ending in a slash reduces to the empty name, which neither table holds.
    EXPECT_EQ(find_command_spec(executable_basename("/usr/bin/")), nullptr);
    EXPECT_FALSE(find_capabilities(executable_basename("/usr/bin/")));
}

// For each row, find_command_spec must return the first row with that name. Names are unique, as
// checked above, so that is the row itself.
TEST(CommandLookup, EveryRowIsFoundAsItsNamesFirstRow) {
    const std::span<const CommandSpec> specs = command_specs();
    for (const CommandSpec &spec : specs) {
        const CommandSpec *first = nullptr;
        for (const CommandSpec &row : specs) {
            if (row.name == spec.name) {
                first = &row;
                break;
            }
        }
        // Compared by address, so the lookup must return a pointer into command_specs and not an
        // equal copy.
        EXPECT_EQ(find_command_spec(spec.name), first) << spec.name;
        // A name that sorts right after a row is no row.
        EXPECT_EQ(find_command_spec(std::string(spec.name) + '\x01'), nullptr) << spec.name;
    }
}

// Shows that an entry in one table implies nothing about the other.
TEST(CommandLookup, TablesAreIndependent) {
    // In the capability table only.
    EXPECT_EQ(find_command_spec("ld.so"), nullptr);
    // ld.so has a capability list but no command row.
    EXPECT_EQ(caps_of("ld.so"), (std::vector{library_load, command}));
    EXPECT_EQ(find_command_spec("vim"), nullptr);

    // In the command table only: what sudo runs is not looked at.
    const CommandSpec *sudo = find_command_spec("sudo");
    ASSERT_NE(sudo, nullptr);
    EXPECT_EQ(sudo->intent, Intent::privilege);
    EXPECT_EQ(sudo->reversibility, Reversibility::hard_to_reverse);
    EXPECT_EQ(sudo->mitre, "T1548.003");
    // All four of sudo's fields are pinned, so a change to this row fails here as well as in the
    // counts.
    EXPECT_TRUE(sudo->dangerous_flags.empty());
    EXPECT_FALSE(find_capabilities("sudo"));

    // In both.
    const CommandSpec *python3 = find_command_spec("python3");
    ASSERT_NE(python3, nullptr);
    EXPECT_EQ(python3->intent, Intent::execute);
    // python3 has a command row and a capability list identical to the one for python.
    EXPECT_EQ(caps_of("python3"),
              (std::vector{shell, command, reverse_shell, file_read, file_write, download}));
}

} // namespace
} // namespace tarnwick
