/*
 * Tests the technique lookups. mitre_technique_name and mitre_technique_tactic must resolve only
 * byte-exact IDs and fall back for anything else. Every catalogue row must have a well-formed,
 * unique ID that find_mitre_technique maps back to that very row.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "techniques.hpp"

namespace tarnwick {
namespace {

TEST(MitreTechniques, LooksUpExactIdsOnly) {
    struct Case {
        std::string id, name, tactic;
    };
    // Unknown IDs fall back to "MITRE ATT&CK " plus the ID verbatim and the tactic "Unknown", e.g.
    // " T1105" gives a name with two spaces. The last case builds its ID with an explicit length
    // of 6 so the trailing NUL is kept, and it must miss the lookup.
    const Case cases[] = {
        {"T1105", "Ingress Tool Transfer", "Command and Control"},
        {"T1059.004", "Command and Scripting Interpreter: Unix Shell", "Execution"},
        {"T1548.001", "Abuse Elevation: Setuid and Setgid", "Privilege Escalation"},
        {"T1027.010", "Obfuscated Files: Command Obfuscation", "Defense Evasion"},
        {"T1222.002", "File and Directory Permissions Modification: Linux", "Privilege Escalation"},
        {"T1195", "Supply Chain Compromise", "Initial Access"},
        {"T1543", "Create or Modify System Process", "Persistence"},
        // No case folding, trimming, or parent/sub-technique fallback.
        {"t1105", "MITRE ATT&CK t1105", "Unknown"},
        {" T1105", "MITRE ATT&CK  T1105", "Unknown"},
        {"T1105 ", "MITRE ATT&CK T1105 ", "Unknown"},
        {"", "MITRE ATT&CK ", "Unknown"},
        {"T1059", "MITRE ATT&CK T1059", "Unknown"},
        {"T1195.002", "MITRE ATT&CK T1195.002", "Unknown"},
        {"T1222", "MITRE ATT&CK T1222", "Unknown"},
        {"T1548.003", "MITRE ATT&CK T1548.003", "Unknown"},
        {std::string("T1105\0", 6), std::string("MITRE ATT&CK T1105\0", 19), "Unknown"},
    };
    // Streaming c.id names the failing case in the test output.
    for (const Case &c : cases) {
        EXPECT_EQ(mitre_technique_name(c.id), c.name) << c.id;
        EXPECT_EQ(mitre_technique_tactic(c.id), c.tactic) << c.id;
    }
}

TEST(MitreTechniques, CatalogueIdsAreWellFormedUniqueAndFound) {
    const auto catalogue = mitre_techniques();
    // The catalogue holds exactly 19 rows, so adding or removing a technique must update this
    // count.
    EXPECT_EQ(catalogue.size(), 19u);
    std::set<std::string_view> seen;
    for (const MitreTechnique &row : catalogue) {
        const std::string_view id = row.technique_id;
        // IDs are either the 5-byte parent form like T1105 or the 9-byte sub-technique form like
        // T1059.004. The ASSERT ends the test before the index loop reads an ID of any other
        // length.
        ASSERT_TRUE(id.size() == 5 || id.size() == 9) << id;
        EXPECT_EQ(id[0], 'T') << id;
        for (std::size_t k = 1; k < id.size(); ++k) {
            // Position 5 exists only in a 9-byte ID and must be the dot; every other position
            // after the 'T' must be a digit.
            if (k == 5) {
                EXPECT_EQ(id[k], '.') << id;
            } else {
                // The cast to unsigned char keeps isdigit defined for bytes above 0x7F.
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(id[k]))) << id;
            }
        }
        EXPECT_TRUE(seen.insert(id).second) << "duplicate " << id;
        // The lookup must return the address of this catalogue row itself, not an equal copy.
        EXPECT_EQ(find_mitre_technique(id), &row);
        EXPECT_EQ(mitre_technique_name(id), row.technique_name);
        EXPECT_EQ(mitre_technique_tactic(id), row.tactic);
        EXPECT_FALSE(row.technique_name.empty());
        // "Unknown" is the fallback tactic, so no real row may use it.
        EXPECT_NE(row.tactic, "Unknown");
    }
}

} // namespace
} // namespace tarnwick
