// The vocabulary of one analysis: result records, their enums and the JSON writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnwick/enum_rows.hpp"

namespace tarnwick {

// Each enum whose values have rows in a table ends with `count_`, the number
// of its values (see enum_rows.hpp).

enum class RiskLevel : std::uint8_t { safe, caution, danger, critical, count_ };
// With three values before `count_`, value_count gives 3, so a table checked by one_row_per_value
// needs exactly three rows, holding safe, risky and blocked at indexes 0, 1 and 2.
enum class QuickDecision : std::uint8_t { safe, risky, blocked, count_ };
enum class ParseConfidence : std::uint8_t { full, partial, fallback, count_ };
// CommandAnalysis starts at reversible, the first value, until the analyzer sets another.
enum class Reversibility : std::uint8_t { reversible, hard_to_reverse, irreversible, count_ };
enum class Intent : std::uint8_t {
    read,
    write,
    delete_, // "delete" is a keyword; serialized as "delete"
    execute,
    network,
    process_control,
    privilege,
    package_install,
    git_mutation,
    env_modify,
    search,
    info,
    count_,
};
// The trailing underscores keep `and` and `or` from clashing with the C++ alternative operator
// tokens.
enum class FlowType : std::uint8_t { pipe, and_, or_, sequence, mixed, count_ };
enum class Scope : std::uint8_t {
    none,
    single_file,
    directory,
    directory_recursive,
    system,
    home,
    root,
    count_,
};
// `protected_` carries an underscore because `protected` is a C++ keyword.
enum class Sensitivity : std::uint8_t { normal, config, system, secrets, protected_, count_ };
enum class RiskFactor : std::uint8_t {
    recursive_delete,
    force_flag,
    broad_scope,
    secrets_exposure,
    network_exfiltration,
    pipe_to_execution,
    command_substitution,
    process_substitution,
    untrusted_execution,
    privilege_escalation,
    path_injection,
    git_history_destruction,
    escapes_project_boundary,
    shell_injection,
    zsh_module_loading,
    zsh_glob_execution,
    obfuscated_command,
    obfuscated_exfiltration,
    command_execution,
    write,
    count_,
};
// Counting the enumerators before `count_` gives 20, the size of any per-factor table.
inline constexpr std::size_t risk_factor_count = value_count<RiskFactor>;

enum class Capability : std::uint8_t {
    shell,
    command,
    reverse_shell,
    bind_shell,
    file_read,
    file_write,
    upload,
    download,
    library_load,
    privilege_escalation,
    count_,
};

// A default Target has no path, scope none and sensitivity normal.
struct Target {
    std::optional<std::string> path;
    Scope scope = Scope::none;
    Sensitivity sensitivity = Sensitivity::normal;
    friend bool operator==(const Target &, const Target &) = default;
};

// The modifier is signed, so a flag can carry a negative value as well as a positive one.
struct FlagMatch {
    std::string flag;
    std::int8_t modifier = 0;
    RiskFactor risk_factor = RiskFactor::recursive_delete;
    std::string description;
    friend bool operator==(const FlagMatch &, const FlagMatch &) = default;
};

struct MitreMapping {
    std::string technique_id;
    std::string technique_name;
    std::string tactic;
    friend bool operator==(const MitreMapping &, const MitreMapping &) = default;
};

// Closed variants kept as a kind plus the one text that some alternatives carry;
// `path` / `method` is empty and unused for the alternatives without data.
enum class TaintSourceKind : std::uint8_t {
    sensitive_file,
    environment_var,
    command_output,
    // `stdin_` avoids the `stdin` macro of the C standard library.
    stdin_,
    count_,
};
// The default is command_output with an empty path, an alternative that carries no text.
struct TaintSource {
    TaintSourceKind kind = TaintSourceKind::command_output;
    std::string path; // sensitive_file only
    friend bool operator==(const TaintSource &, const TaintSource &) = default;
};

enum class TaintSinkKind : std::uint8_t { network_send, file_write, execution, display, count_ };
struct TaintSink {
    TaintSinkKind kind = TaintSinkKind::display;
    std::string path; // file_write only
    friend bool operator==(const TaintSink &, const TaintSink &) = default;
};

// Unlike the enums above, this one has no `count_`, so value_count and one_row_per_value cannot be
// used with it.
enum class PropagatorKind : std::uint8_t { passthrough, encoding, filtering, aggregation };
struct Propagator {
    PropagatorKind kind = PropagatorKind::passthrough;
    std::string method; // encoding only
    friend bool operator==(const Propagator &, const Propagator &) = default;
};

// One path from a source through zero or more propagators to a sink; escalation is an unsigned
// byte, so it ranges from 0 to 255.
struct TaintFlow {
    TaintSource source;
    std::vector<Propagator> propagators;
    TaintSink sink;
    std::uint8_t escalation = 0;
    std::string escalation_reason;
    friend bool operator==(const TaintFlow &, const TaintFlow &) = default;
};

// Several TaintFlows can belong to one line's flow, with one composite score, also a byte, for all
// of them.
struct PipelineFlow {
    FlowType flow_type = FlowType::pipe;
    std::vector<TaintFlow> taint_flows;
    std::uint8_t composite_score = 0;
    friend bool operator==(const PipelineFlow &, const PipelineFlow &) = default;
};

// The score is 0 when the analyzer returns this record and is set later by scoring; the vectors
// start empty and the executable starts absent.
struct CommandAnalysis {
    std::string command;
    std::optional<std::string> executable;
    std::vector<Intent> intent;
    std::vector<Target> targets;
    std::vector<FlagMatch> flags;
    std::uint8_t score = 0;
    std::vector<RiskFactor> risk_factors;
    Reversibility reversibility = Reversibility::reversible;
    std::vector<Capability> capabilities;
    // The defaulted comparison checks every member in order, including the score and the order of
    // each vector.
    friend bool operator==(const CommandAnalysis &, const CommandAnalysis &) = default;
};

// With its defaults this record is a safe, full-confidence result with score 0, no factors and no
// pipeline flow.
struct AnalysisResult {
    std::string command;
    std::uint8_t score = 0;
    RiskLevel level = RiskLevel::safe;
    QuickDecision quick_decision = QuickDecision::safe;
    std::string reason;
    std::vector<RiskFactor> risk_factors;
    std::vector<CommandAnalysis> sub_commands;
    // This is absent unless the line has a flow to describe.
    std::optional<PipelineFlow> pipeline_flow;
    std::vector<MitreMapping> mitre_mappings;
    ParseConfidence parse_confidence = ParseConfidence::full;
    friend bool operator==(const AnalysisResult &, const AnalysisResult &) = default;
};

enum class JsonStyle : std::uint8_t { compact, pretty };

// snake_case names, as written in JSON.
std::string_view risk_level_name(RiskLevel v);
// There is one name function for each enum that ends with `count_`; the taint source and sink
// kinds have none here.
std::string_view quick_decision_name(QuickDecision v);
std::string_view parse_confidence_name(ParseConfidence v);
std::string_view reversibility_name(Reversibility v);
std::string_view intent_name(Intent v);
std::string_view flow_type_name(FlowType v);
std::string_view scope_name(Scope v);
std::string_view sensitivity_name(Sensitivity v);
std::string_view risk_factor_name(RiskFactor v);
std::string_view capability_name(Capability v);

// CamelCase display name; orders a result's factor list and appears in the text report.
std::string_view risk_factor_display_name(RiskFactor factor);
bool risk_factor_name_less(RiskFactor a, RiskFactor b);

// The style picks only the layout of the text: compact on few lines, or pretty with indentation.
std::string serialize_analysis_result(const AnalysisResult &result, JsonStyle style);
// A JSON array of results in list order; "[]" when empty.
std::string serialize_analysis_results(std::span<const AnalysisResult> results, JsonStyle style);

// Appends `text` as a JSON string literal (RFC 8259 escapes only).
void append_json_string(std::string &out, std::string_view text);

} // namespace tarnwick
