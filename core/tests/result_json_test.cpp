/*
 * Pins the JSON text written for analysis results: the exact compact and pretty output for a plain
 * ls result, string escaping, the spelling of enums and optional fields, the two forms a
 * propagator takes, lists of results, and the sorting of risk factors by display name. The pretty
 * form is shown to differ from the compact one only in layout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tarnwick/result.hpp"

namespace tarnwick {
namespace {

// Mostly defaults, so the expected texts show what untouched fields serialize to: score 0, level
// and quick decision safe, pipeline_flow null, reversibility reversible, parse confidence full.
AnalysisResult ls_result() {
    AnalysisResult r;
    r.command = "ls";
    r.reason = "Information command";
    CommandAnalysis c;
    c.command = "ls";
    c.executable = "ls";
    c.intent = {Intent::info};
    c.targets = {Target{}};
    r.sub_commands = {c};
    return r;
}

// Keys come in a fixed order and empty lists stay as []. A Target with no path writes path as null
// rather than dropping the key.
constexpr std::string_view ls_compact =
    R"({"command":"ls","score":0,"level":"safe","quick_decision":"safe","reason":"Information command","risk_factors":[],"sub_commands":[{"command":"ls","executable":"ls","intent":["info"],"targets":[{"path":null,"scope":"none","sensitivity":"normal"}],"flags":[],"score":0,"risk_factors":[],"reversibility":"reversible","capabilities":[]}],"pipeline_flow":null,"mitre_mappings":[],"parse_confidence":"full"})";

// Two-space indentation per level with ': ' after each key. Empty arrays stay on one line as [],
// and each element of a non-empty array gets its own line.
constexpr std::string_view ls_pretty = R"({
  "command": "ls",
  "score": 0,
  "level": "safe",
  "quick_decision": "safe",
  "reason": "Information command",
  "risk_factors": [],
  "sub_commands": [
    {
      "command": "ls",
      "executable": "ls",
      "intent": [
        "info"
      ],
      "targets": [
        {
          "path": null,
          "scope": "none",
          "sensitivity": "normal"
        }
      ],
      "flags": [],
      "score": 0,
      "risk_factors": [],
      "reversibility": "reversible",
      "capabilities": []
    }
  ],
  "pipeline_flow": null,
  "mitre_mappings": [],
  "parse_confidence": "full"
})";

TEST(ResultJson, LsExampleBothStyles) {
    EXPECT_EQ(serialize_analysis_result(ls_result(), JsonStyle::compact), ls_compact);
    EXPECT_EQ(serialize_analysis_result(ls_result(), JsonStyle::pretty), ls_pretty);
}

TEST(ResultJson, StringEscapes) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"a\x1b[0m", R"("a\u001b[0m")"},
        {"\t\"q\"", R"("\t\"q\"")"},
        {"\\ \b\f\n\r", R"("\\ \b\f\n\r")"},
        {std::string("\x00\x1f\x7f", 3), "\"\\u0000\\u001f\x7f\""},
        {"/usr/bin", R"("/usr/bin")"},
        {"no\xc2\xa0"
         "break caf\xc3\xa9",
         "\"no\xc2\xa0"
         "break caf\xc3\xa9\""},
    };
    for (const auto &c : cases) {
        std::string out;
        // out starts empty, and the expected texts include the surrounding quotes.
        append_json_string(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

TEST(ResultJson, FlagsVariantsAndNulls) {
    AnalysisResult r;
    r.command = "x";
    CommandAnalysis c;
    c.command = "x";
    // A target with a path writes it as a string; the sub-command's unset executable is what
    // becomes null.
    c.targets = {Target{"/etc/hosts", Scope::system, Sensitivity::system}};
    c.flags = {FlagMatch{"-f", -20, RiskFactor::force_flag, "d1"},
               FlagMatch{"-r", 15, RiskFactor::recursive_delete, "d2"}};
    // Duplicates are written as given and in order: the expected text lists write twice.
    c.risk_factors = {RiskFactor::write, RiskFactor::write};
    c.capabilities = {Capability::file_read};
    c.reversibility = Reversibility::hard_to_reverse;
    c.intent = {Intent::delete_};
    r.sub_commands = {c};
    PipelineFlow flow;
    // Enumerators with a trailing underscore are written without it: and_ gives "and", delete_
    // gives "delete" and stdin_ gives "stdin".
    flow.flow_type = FlowType::and_;
    flow.composite_score = 90;
    // Sources and sinks without a path drop the path key instead of writing null, unlike targets.
    // passthrough, filtering and aggregation are bare strings, while encoding becomes an object
    // holding its method. 255 shows the full escalation range printed as a number.
    flow.taint_flows = {
        TaintFlow{TaintSource{TaintSourceKind::sensitive_file, ".env"},
                  {Propagator{PropagatorKind::passthrough, {}},
                   Propagator{PropagatorKind::encoding, "base64"},
                   Propagator{PropagatorKind::filtering, {}},
                   Propagator{PropagatorKind::aggregation, {}}},
                  TaintSink{TaintSinkKind::file_write, "/etc/hosts"},
                  255,
                  "why"},
        TaintFlow{TaintSource{TaintSourceKind::stdin_, {}},
                  {},
                  TaintSink{TaintSinkKind::network_send, {}},
                  0,
                  ""},
    };
    r.pipeline_flow = flow;
    r.mitre_mappings = {MitreMapping{"T1059.004", "Unix Shell", "Execution"}};
    r.level = RiskLevel::critical;
    r.quick_decision = QuickDecision::blocked;
    r.parse_confidence = ParseConfidence::fallback;
    r.score = 100;
    const std::string json = serialize_analysis_result(r, JsonStyle::compact);
    EXPECT_EQ(
        json,
        R"({"command":"x","score":100,"level":"critical","quick_decision":"blocked","reason":"","risk_factors":[],"sub_commands":[{"command":"x","executable":null,"intent":["delete"],"targets":[{"path":"/etc/hosts","scope":"system","sensitivity":"system"}],"flags":[{"flag":"-f","modifier":-20,"risk_factor":"force_flag","description":"d1"},{"flag":"-r","modifier":15,"risk_factor":"recursive_delete","description":"d2"}],"score":0,"risk_factors":["write","write"],"reversibility":"hard_to_reverse","capabilities":["file_read"]}],"pipeline_flow":{"flow_type":"and","taint_flows":[{"source":{"type":"sensitive_file","path":".env"},"propagators":["passthrough",{"encoding":{"method":"base64"}},"filtering","aggregation"],"sink":{"type":"file_write","path":"/etc/hosts"},"escalation":255,"escalation_reason":"why"},{"source":{"type":"stdin"},"propagators":[],"sink":{"type":"network_send"},"escalation":0,"escalation_reason":""}],"composite_score":90},"mitre_mappings":[{"technique_id":"T1059.004","technique_name":"Unix Shell","tactic":"Execution"}],"parse_confidence":"fallback"})");

    // The pretty form carries the same tokens: stripping the layout gives the
    // compact text back (no string here holds a newline or ": ").
    std::string pretty = serialize_analysis_result(r, JsonStyle::pretty);
    std::string stripped;
    bool in_string = false;
    for (std::size_t i = 0; i < pretty.size(); ++i) {
        const char ch = pretty[i];
        // A quote preceded by a backslash is an escaped quote and does not toggle. Strings such as
        // "Unix Shell" keep their spaces because only bytes outside strings are dropped.
        if (ch == '"' && (i == 0 || pretty[i - 1] != '\\')) {
            in_string = !in_string;
        }
        if (!in_string && (ch == ' ' || ch == '\n')) {
            continue;
        }
        stripped += ch;
    }
    EXPECT_EQ(stripped, json);
}

TEST(ResultJson, ResultLists) {
    // An empty list is [] in both styles, with no newline inside.
    EXPECT_EQ(serialize_analysis_results({}, JsonStyle::compact), "[]");
    EXPECT_EQ(serialize_analysis_results({}, JsonStyle::pretty), "[]");
    const std::vector<AnalysisResult> two = {ls_result(), ls_result()};
    EXPECT_EQ(serialize_analysis_results(two, JsonStyle::compact),
              "[" + std::string(ls_compact) + "," + std::string(ls_compact) + "]");
    const std::string pretty = serialize_analysis_results(two, JsonStyle::pretty);
    // The pretty list puts each result on its own line, indenting the brace two spaces and its
    // fields two more, hence these first eight bytes.
    EXPECT_EQ(pretty.substr(0, 8), "[\n  {\n  ");
    EXPECT_TRUE(pretty.ends_with("\n  }\n]"));
}

TEST(RiskFactorOrder, DisplayNames) {
    std::vector<RiskFactor> all;
    // Every enumerator from 0 to risk_factor_count - 1; the expected list holds one name for each.
    for (std::size_t i = 0; i < risk_factor_count; ++i) {
        all.push_back(static_cast<RiskFactor>(i));
    }
    // risk_factor_name_less compares display names strictly, so a factor is not less than itself,
    // as the sort requires.
    std::stable_sort(all.begin(), all.end(), risk_factor_name_less);
    std::vector<std::string_view> names;
    for (RiskFactor f : all) {
        names.push_back(risk_factor_display_name(f));
    }
    const std::vector<std::string_view> expected = {"BroadScope",
                                                    "CommandExecution",
                                                    "CommandSubstitution",
                                                    "EscapesProjectBoundary",
                                                    "ForceFlag",
                                                    "GitHistoryDestruction",
                                                    "NetworkExfiltration",
                                                    "ObfuscatedCommand",
                                                    "ObfuscatedExfiltration",
                                                    "PathInjection",
                                                    "PipeToExecution",
                                                    "PrivilegeEscalation",
                                                    "ProcessSubstitution",
                                                    "RecursiveDelete",
                                                    "SecretsExposure",
                                                    "ShellInjection",
                                                    "UntrustedExecution",
                                                    "Write",
                                                    "ZshGlobExecution",
                                                    "ZshModuleLoading"};
    EXPECT_EQ(names, expected);
    EXPECT_FALSE(risk_factor_name_less(RiskFactor::write, RiskFactor::write));
    EXPECT_TRUE(
        risk_factor_name_less(RiskFactor::command_execution, RiskFactor::command_substitution));
    EXPECT_TRUE(risk_factor_name_less(RiskFactor::write, RiskFactor::zsh_glob_execution));
    // risk_factor_name gives the snake_case form the JSON uses, separate from the CamelCase
    // display name.
    EXPECT_EQ(risk_factor_name(RiskFactor::escapes_project_boundary), "escapes_project_boundary");
}

} // namespace
} // namespace tarnwick
