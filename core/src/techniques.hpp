// The MITRE ATT&CK techniques the result can name, by exact technique ID.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tarnwick {

struct MitreTechnique {
    std::string_view technique_id;
    std::string_view technique_name;
    std::string_view tactic;
};

std::span<const MitreTechnique> mitre_techniques();
// Exact, case-sensitive match on the whole ID; null when unknown.
const MitreTechnique *find_mitre_technique(std::string_view technique_id);

// The technique's name, or "MITRE ATT&CK {id}" for an unknown ID.
std::string mitre_technique_name(std::string_view technique_id);
// The technique's tactic, or "Unknown" for an unknown ID.
std::string mitre_technique_tactic(std::string_view technique_id);

} // namespace tarnwick
