// JSON form of the result records. The records are written field by field in
// declaration order; they never pass through a generic (key-sorting) JSON tree.
#include <cstdint>
#include <string>
#include <vector>

#include "result_tables.hpp"
#include "tarnwick/result.hpp"

namespace tarnwick {
namespace {

// Tracks nesting so that both styles come from one sequence of calls.
class Writer {
  public:
    // Keeps one flag per open container in first_, so the same sequence of calls yields either
    // compact output or pretty output with a newline and two spaces of indent per open level; the
    // calls must be balanced, since close reads and pops the innermost flag.
    Writer(std::string &out, JsonStyle style) : out_(out), pretty_(style == JsonStyle::pretty) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // A key sets after_key_ so that its value is written straight after the colon, with no comma
    // or newline before it.
    void key(std::string_view k) {
        element_start();
        // Keys are our own field names and never need an escape.
        out_ += '"';
        out_ += k;
        out_ += pretty_ ? "\": " : "\":";
        after_key_ = true;
    }

    void string(std::string_view s) {
        element_start();
        append_json_string(out_, s);
    }
    void null() {
        element_start();
        out_ += "null";
    }
    void number(long long v) {
        element_start();
        out_ += std::to_string(v);
    }
    void optional_string(const std::optional<std::string> &s) {
        if (s) {
            string(*s);
        } else {
            null();
        }
    }

  private:
    // Writes the separator due before a new element. A value after a key gets none; the first
    // element in a container gets a newline only, and a later one gets a comma and then the
    // newline. At the top level, with no container open, nothing is written.
    void element_start() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (!first_.empty()) {
            if (!first_.back()) {
                out_ += ',';
            }
            // Once anything is written in the innermost container, every later element there is
            // preceded by a comma.
            first_.back() = 0;
            newline();
        }
    }
    void open(char c) {
        element_start();
        out_ += c;
        first_.push_back(1);
    }
    // Pops before the newline so that the closing bracket is indented at the parent's depth. A
    // container that got no element closes on the same line, as {} or []. Traced in pretty style:
    // begin_object, key("a"), number(1), end_object gives a brace, a newline, two spaces, "a": 1,
    // a newline and the closing brace; in compact style the same calls give {"a":1}.
    void close(char c) {
        const bool empty = first_.back() != 0;
        first_.pop_back();
        if (!empty) {
            newline();
        }
        out_ += c;
    }
    void newline() {
        if (!pretty_) {
            return;
        }
        out_ += '\n';
        // Indent depth is the number of containers still open, two spaces for each.
        out_.append(2 * first_.size(), ' ');
    }

    std::string &out_;
    bool pretty_;
    bool after_key_ = false;
    std::vector<unsigned char> first_; // per open container: nothing written in it yet
};

// Writes a list of enum values as a JSON array of their names, in list order; an empty list gives
// [].
template <typename E, typename F> void enum_list(Writer &w, const std::vector<E> &list, F name) {
    w.begin_array();
    for (E e : list) {
        w.string(name(e));
    }
    w.end_array();
}

void serialize_target(Writer &w, const Target &t) {
    w.begin_object();
    w.key("path");
    w.optional_string(t.path);
    w.key("scope");
    w.string(scope_name(t.scope));
    w.key("sensitivity");
    w.string(sensitivity_name(t.sensitivity));
    w.end_object();
}

void serialize_flag_match(Writer &w, const FlagMatch &f) {
    w.begin_object();
    w.key("flag");
    w.string(f.flag);
    w.key("modifier");
    w.number(f.modifier);
    w.key("risk_factor");
    w.string(risk_factor_name(f.risk_factor));
    w.key("description");
    w.string(f.description);
    w.end_object();
}

void serialize_mitre_mapping(Writer &w, const MitreMapping &m) {
    w.begin_object();
    w.key("technique_id");
    w.string(m.technique_id);
    w.key("technique_name");
    w.string(m.technique_name);
    w.key("tactic");
    w.string(m.tactic);
    w.end_object();
}

// Only a sensitive_file source carries a path; every other kind is written as an object with just
// its type.
void serialize_taint_source(Writer &w, const TaintSource &s) {
    w.begin_object();
    w.key("type");
    w.string(name_in(taint_source_rows, s.kind));
    if (s.kind == TaintSourceKind::sensitive_file) {
        w.key("path");
        w.string(s.path);
    }
    w.end_object();
}

// Likewise only a file_write sink carries a path.
void serialize_taint_sink(Writer &w, const TaintSink &s) {
    w.begin_object();
    w.key("type");
    w.string(name_in(taint_sink_rows, s.kind));
    if (s.kind == TaintSinkKind::file_write) {
        w.key("path");
        w.string(s.path);
    }
    w.end_object();
}

// Three kinds are written as a bare string, while encoding becomes a nested object holding its
// method, so a propagators array can mix strings and objects.
void serialize_propagator(Writer &w, const Propagator &p) {
    switch (p.kind) {
    case PropagatorKind::passthrough:
        w.string("passthrough");
        return;
    case PropagatorKind::filtering:
        w.string("filtering");
        return;
    case PropagatorKind::aggregation:
        w.string("aggregation");
        return;
    case PropagatorKind::encoding:
        w.begin_object();
        w.key("encoding");
        w.begin_object();
        w.key("method");
        w.string(p.method);
        w.end_object();
        w.end_object();
        return;
    }
}

void serialize_taint_flow(Writer &w, const TaintFlow &f) {
    w.begin_object();
    w.key("source");
    serialize_taint_source(w, f.source);
    w.key("propagators");
    w.begin_array();
    for (const auto &p : f.propagators) {
        serialize_propagator(w, p);
    }
    w.end_array();
    w.key("sink");
    serialize_taint_sink(w, f.sink);
    w.key("escalation");
    w.number(f.escalation);
    w.key("escalation_reason");
    w.string(f.escalation_reason);
    w.end_object();
}

void serialize_pipeline_flow(Writer &w, const PipelineFlow &p) {
    w.begin_object();
    w.key("flow_type");
    w.string(flow_type_name(p.flow_type));
    w.key("taint_flows");
    w.begin_array();
    for (const auto &f : p.taint_flows) {
        serialize_taint_flow(w, f);
    }
    w.end_array();
    w.key("composite_score");
    w.number(p.composite_score);
    w.end_object();
}

void serialize_command_analysis(Writer &w, const CommandAnalysis &c) {
    w.begin_object();
    w.key("command");
    w.string(c.command);
    w.key("executable");
    w.optional_string(c.executable);
    w.key("intent");
    enum_list(w, c.intent, intent_name);
    w.key("targets");
    w.begin_array();
    for (const auto &t : c.targets) {
        serialize_target(w, t);
    }
    w.end_array();
    w.key("flags");
    w.begin_array();
    for (const auto &f : c.flags) {
        serialize_flag_match(w, f);
    }
    w.end_array();
    w.key("score");
    w.number(c.score);
    w.key("risk_factors");
    enum_list(w, c.risk_factors, risk_factor_name);
    w.key("reversibility");
    w.string(reversibility_name(c.reversibility));
    w.key("capabilities");
    enum_list(w, c.capabilities, capability_name);
    w.end_object();
}

// The keys are written in this fixed order, which sets the order of the output; the tables named
// by each *_name call give the string for each enum value.
void write_result(Writer &w, const AnalysisResult &r) {
    w.begin_object();
    w.key("command");
    w.string(r.command);
    w.key("score");
    w.number(r.score);
    w.key("level");
    w.string(risk_level_name(r.level));
    w.key("quick_decision");
    w.string(quick_decision_name(r.quick_decision));
    w.key("reason");
    w.string(r.reason);
    w.key("risk_factors");
    enum_list(w, r.risk_factors, risk_factor_name);
    w.key("sub_commands");
    w.begin_array();
    for (const auto &c : r.sub_commands) {
        serialize_command_analysis(w, c);
    }
    w.end_array();
    // An absent pipeline flow is written as an explicit null, so the key is always present.
    w.key("pipeline_flow");
    if (r.pipeline_flow) {
        serialize_pipeline_flow(w, *r.pipeline_flow);
    } else {
        w.null();
    }
    w.key("mitre_mappings");
    w.begin_array();
    for (const auto &m : r.mitre_mappings) {
        serialize_mitre_mapping(w, m);
    }
    w.end_array();
    w.key("parse_confidence");
    w.string(parse_confidence_name(r.parse_confidence));
    w.end_object();
}

} // namespace

// Each of these names looks its value up in the matching row table through name_in.
std::string_view risk_level_name(RiskLevel v) { return name_in(risk_level_rows, v); }
std::string_view quick_decision_name(QuickDecision v) { return name_in(quick_decision_rows, v); }
std::string_view parse_confidence_name(ParseConfidence v) {
    return name_in(parse_confidence_rows, v);
}
std::string_view reversibility_name(Reversibility v) { return name_in(reversibility_rows, v); }
std::string_view intent_name(Intent v) { return name_in(intent_rows, v); }
std::string_view flow_type_name(FlowType v) { return name_in(flow_type_rows, v); }
std::string_view scope_name(Scope v) { return name_in(scope_rows, v); }
std::string_view sensitivity_name(Sensitivity v) { return name_in(sensitivity_rows, v); }
std::string_view risk_factor_name(RiskFactor v) { return name_in(risk_factor_rows, v); }
std::string_view capability_name(Capability v) { return name_in(capability_rows, v); }

// Falls back to an empty view when the factor has no row.
std::string_view risk_factor_display_name(RiskFactor factor) {
    const RiskFactorRow *row = row_of(risk_factor_rows, factor);
    return row != nullptr ? row->display_name : std::string_view{};
}

// A factor with no row has an empty display name, so it sorts before every named factor.
bool risk_factor_name_less(RiskFactor a, RiskFactor b) {
    // string_view compares as unsigned bytes via char_traits<char>::compare (memcmp),
    // and a proper prefix sorts first.
    return risk_factor_display_name(a) < risk_factor_display_name(b);
}

// Bytes at or above 0x20, apart from the quote and the backslash, are copied unchanged, including
// bytes of 0x80 and above, so UTF-8 text passes through without being checked.
void append_json_string(std::string &out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    // Plain runs are copied whole; only the bytes that need an escape stop the copy.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case 0x08:
            out += "\\b";
            break;
        case 0x09:
            out += "\\t";
            break;
        case 0x0A:
            out += "\\n";
            break;
        case 0x0C:
            out += "\\f";
            break;
        case 0x0D:
            out += "\\r";
            break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

std::string serialize_analysis_result(const AnalysisResult &result, JsonStyle style) {
    std::string out;
    // Only a capacity hint sized from the command text; the output grows past it when needed.
    out.reserve(512 + result.command.size() * 2);
    Writer w(out, style);
    write_result(w, result);
    return out;
}

// Wraps the results in one top-level array through a single Writer so that commas and indentation
// carry across records; an empty span gives [].
std::string serialize_analysis_results(std::span<const AnalysisResult> results, JsonStyle style) {
    std::string out;
    Writer w(out, style);
    w.begin_array();
    for (const auto &r : results) {
        write_result(w, r);
    }
    w.end_array();
    return out;
}

} // namespace tarnwick
