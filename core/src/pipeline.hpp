// Data flow between the simple commands of one line: sources, sinks, encoders
// and the flow rules that say how much a flow adds to the line's score.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "command_model.hpp"
#include "tarnwick/result.hpp"

namespace tarnwick {

// What a command can emit. Both kinds end with `count_`: the best rule of
// every pair of them is fixed in a table at compile time.
enum class SourceKind : std::uint8_t {
    sensitive_file,
    env_var,
    any_read,
    network_download,
    count_
};
// What a command can do with the data it receives.
enum class SinkKind : std::uint8_t { network, execution, file_write, count_ };

struct FlowRule {
    std::string_view description; // becomes the flow's escalation reason
    std::uint8_t escalation = 0;
    SourceKind source = SourceKind::any_read; // any_read matches every source kind
    SinkKind sink = SinkKind::network;
    bool requires_encoding = false;
};

// A pipeline of n commands can hold n*(n-1)/2 flows; listing them all would let a
// crafted line produce gigabytes of output. Only this many are listed, in walk
// order; the composite score and the reason still account for every pair.
inline constexpr std::size_t max_listed_flows = 1000;

// The built-in flow rules, in their fixed (tie-breaking) order.
std::span<const FlowRule> flow_rules();

// The best rule for the pair: highest escalation, the later row on a tie. Points
// into the static table; null only for kinds outside the enums.
const FlowRule *match_flow_rule(SourceKind source, SinkKind sink, bool encoded);

std::optional<SourceKind> source_kind(const CommandAnalysis &command);
std::optional<SinkKind> sink_kind(const CommandAnalysis &command);
// True when the executable's basename names an encoding program.
bool is_encoder(const CommandAnalysis &command);
FlowType flow_type_of(std::span<const Operator> operators);

// The flows of a line; absent for fewer than two commands. `commands` are scored
// (overrides applied); operators[j-1] is the operator in front of command j.
std::optional<PipelineFlow> analyze_pipeline(std::span<const CommandAnalysis> commands,
                                             std::span<const Operator> operators);

} // namespace tarnwick
