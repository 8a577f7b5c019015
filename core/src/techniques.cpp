// ATT&CK technique catalogue. The names are this program's own short forms.
#include "techniques.hpp"

#include <array>

namespace tarnwick {
namespace {

// Lookups scan all 19 rows and compare ids exactly, so a base id such as "T1059" does not find the
// "T1059.004" row and case must match.
constexpr std::array<MitreTechnique, 19> catalogue = {{
    {"T1059.004", "Command and Scripting Interpreter: Unix Shell", "Execution"},
    {"T1070.004", "Indicator Removal: File Deletion", "Defense Evasion"},
    {"T1204.002", "User Execution: Malicious File", "Execution"},
    {"T1132.001", "Data Encoding: Standard Encoding", "Defense Evasion"},
    {"T1074.001", "Data Staged: Local Data Staging", "Collection"},
    {"T1027.010", "Obfuscated Files: Command Obfuscation", "Defense Evasion"},
    {"T1548.001", "Abuse Elevation: Setuid and Setgid", "Privilege Escalation"},
    {"T1222.002", "File and Directory Permissions Modification: Linux", "Privilege Escalation"},
    {"T1021.004", "Remote Services: SSH", "Lateral Movement"},
    {"T1053.003", "Scheduled Task/Job: Cron", "Execution"},
    {"T1562.001", "Impair Defenses: Disable or Modify Tools", "Defense Evasion"},
    {"T1105", "Ingress Tool Transfer", "Command and Control"},
    {"T1041", "Exfiltration Over C2 Channel", "Exfiltration"},
    {"T1048", "Exfiltration Over Alternative Protocol", "Exfiltration"},
    {"T1027", "Obfuscated Files or Information", "Defense Evasion"},
    {"T1098", "Account Manipulation", "Persistence"},
    // ATT&CK files Supply Chain Compromise under Initial Access.
    {"T1195", "Supply Chain Compromise", "Initial Access"},
    {"T1610", "Deploy Container", "Execution"},
    {"T1543", "Create or Modify System Process", "Persistence"},
}};

// The name given to an id outside the catalogue: "T9999" becomes "MITRE ATT&CK T9999".
constexpr std::string_view name_template_prefix = "MITRE ATT&CK ";
constexpr std::string_view unknown_tactic = "Unknown";

} // namespace

// The span views a namespace-scope constant and stays valid for the whole run.
std::span<const MitreTechnique> mitre_techniques() { return catalogue; }

// Returns the first row with an equal id, or null when none has it.
const MitreTechnique *find_mitre_technique(std::string_view technique_id) {
    for (const MitreTechnique &row : catalogue) {
        if (row.technique_id == technique_id) {
            return &row;
        }
    }
    return nullptr;
}

// Always yields a name: the catalogue's own, or the prefixed id, so a block rule naming any id
// gets a readable mapping.
std::string mitre_technique_name(std::string_view technique_id) {
    if (const MitreTechnique *row = find_mitre_technique(technique_id)) {
        return std::string(row->technique_name);
    }
    std::string name;
    name.reserve(name_template_prefix.size() + technique_id.size());
    name.append(name_template_prefix);
    name.append(technique_id);
    return name;
}

std::string mitre_technique_tactic(std::string_view technique_id) {
    if (const MitreTechnique *row = find_mitre_technique(technique_id)) {
        return std::string(row->tactic);
    }
    // Falls back in step with mitre_technique_name: an id outside the catalogue gets the prefixed
    // name and the tactic "Unknown".
    return std::string(unknown_tactic);
}

} // namespace tarnwick
