// Pipeline data flow: which command's output reaches which command's input
// through pipes, and how much such a flow adds to the line's score.
#include "pipeline.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "commands.hpp"

namespace tarnwick {
namespace {

// Each row names a source kind, a sink kind, the points it adds and whether an encoder must sit
// between the two; a row whose source is any_read also fits every other source kind, so several
// rows can fit one pair and choose_rule picks among them.
constexpr std::array<FlowRule, 15> rules = {{
    {"Sensitive file content sent to network", 30, SourceKind::sensitive_file, SinkKind::network,
     false},
    {"Data piped to shell execution", 35, SourceKind::any_read, SinkKind::execution, false},
    {"Remote content piped to execution (curl|bash pattern)", 35, SourceKind::network_download,
     SinkKind::execution, false},
    {"Sensitive data encoded then exfiltrated", 40, SourceKind::sensitive_file, SinkKind::network,
     true},
    {"Sensitive data copied to new location", 20, SourceKind::sensitive_file, SinkKind::file_write,
     false},
    {"Environment variables exfiltrated to network", 30, SourceKind::env_var, SinkKind::network,
     false},
    {"Remote content written to file", 15, SourceKind::network_download, SinkKind::file_write,
     false},
    {"Local data sent to network", 20, SourceKind::any_read, SinkKind::network, false},
    {"Environment variable content executed", 30, SourceKind::env_var, SinkKind::execution, false},
    {"Sensitive data encoded and written to file", 25, SourceKind::sensitive_file,
     SinkKind::file_write, true},
    {"Data encoded then exfiltrated", 30, SourceKind::any_read, SinkKind::network, true},
    {"Environment variables encoded then exfiltrated", 35, SourceKind::env_var, SinkKind::network,
     true},
    {"Remote content decoded then executed", 40, SourceKind::network_download, SinkKind::execution,
     true},
    {"Data read and written to new location", 10, SourceKind::any_read, SinkKind::file_write,
     false},
    {"Sensitive file content executed as commands", 35, SourceKind::sensitive_file,
     SinkKind::execution, false},
}};

// One slot per enum value, count_ included in neither, so these size the dimensions of the
// rule_choice table.
constexpr std::size_t source_kind_count = value_count<SourceKind>;
constexpr std::size_t sink_kind_count = value_count<SinkKind>;
// One past the last row, used as the "no rule fits" marker in rule_choice and by match_flow_rule.
constexpr std::size_t no_rule = rules.size();

// Example: sensitive_file to network unencoded fits rows 0 (30) and 7 (20) and takes row 0;
// encoded, rows 3 (40) and 10 (30) also fit and row 3 wins. A row that requires no encoding still
// fits an encoded pair.
constexpr std::size_t choose_rule(SourceKind source, SinkKind sink, bool encoded) {
    std::size_t best = no_rule;
    for (std::size_t row = 0; row < rules.size(); ++row) {
        const FlowRule &rule = rules[row];
        const bool qualifies = (rule.source == source || rule.source == SourceKind::any_read) &&
                               rule.sink == sink && (encoded || !rule.requires_encoding);
        // ">=": on equal escalation the later row wins.
        if (qualifies && (best == no_rule || rule.escalation >= rules[best].escalation)) {
            best = row;
        }
    }
    return best;
}

// The choice for every (source, sink, encoded) combination, fixed at compile time.
using RuleChoice =
    std::array<std::array<std::array<std::size_t, 2>, sink_kind_count>, source_kind_count>;
// Runs once at compile time, so every later lookup is a plain index with no scan of the rows.
constexpr RuleChoice rule_choice = [] {
    RuleChoice choice{};
    for (std::size_t so = 0; so < source_kind_count; ++so) {
        for (std::size_t si = 0; si < sink_kind_count; ++si) {
            for (std::size_t enc = 0; enc < 2; ++enc) {
                choice[so][si][enc] =
                    choose_rule(static_cast<SourceKind>(so), static_cast<SinkKind>(si), enc != 0);
            }
        }
    }
    return choice;
}();

// Matched against the executable's basename exactly, so a path prefix does not hide the program
// but a renamed copy does.
constexpr std::array<std::string_view, 3> download_programs = {"curl", "wget", "fetch"};
constexpr std::array<std::string_view, 4> network_programs = {"nc", "ncat", "socat", "telnet"};
constexpr std::array<std::string_view, 12> encoder_programs = {
    "od",     "xz",     "xxd",     "gpg",     "gzip",    "bzip2",
    "base64", "gunzip", "hexdump", "bunzip2", "openssl", "uuencode",
};

// A command with no executable is never in any list, so it is never a downloader, network program
// or encoder.
template <std::size_t N>
bool executable_in(const CommandAnalysis &command, const std::array<std::string_view, N> &names) {
    if (!command.executable) {
        return false;
    }
    const std::string_view base = executable_basename(*command.executable);
    return std::find(names.begin(), names.end(), base) != names.end();
}

bool has_intent(const CommandAnalysis &command, Intent intent) {
    return std::find(command.intent.begin(), command.intent.end(), intent) != command.intent.end();
}

bool has_factor(const CommandAnalysis &command, RiskFactor factor) {
    return std::find(command.risk_factors.begin(), command.risk_factors.end(), factor) !=
           command.risk_factors.end();
}

// The path of the first target that has one; an empty string when no target has a path, which then
// becomes the flow's source or sink detail.
std::string first_path(const CommandAnalysis &command) {
    for (const Target &target : command.targets) {
        if (target.path) {
            return *target.path;
        }
    }
    return {};
}

// A missing operator (the list is shorter than the commands) counts as a pipe.
bool behind_pipe(std::span<const Operator> operators, std::size_t j) {
    // j must be at least 1; callers only ask for k > 0, otherwise j - 1 would wrap around to the
    // largest size_t.
    return j - 1 >= operators.size() || operators[j - 1] == Operator::pipe;
}

// Maps the analysis kinds to the reported taint kinds: any_read is reported as stdin_ and
// network_download as command_output, and only sensitive_file sources and file_write sinks carry a
// path.
TaintFlow build_flow(const CommandAnalysis &source_command, SourceKind source,
                     const CommandAnalysis &sink_command, SinkKind sink, bool encoded,
                     bool adjacent, const FlowRule &rule) {
    TaintFlow flow;
    switch (source) {
    case SourceKind::sensitive_file:
        flow.source = {TaintSourceKind::sensitive_file, first_path(source_command)};
        break;
    case SourceKind::env_var:
        flow.source = {TaintSourceKind::environment_var, {}};
        break;
    case SourceKind::network_download:
        flow.source = {TaintSourceKind::command_output, {}};
        break;
    case SourceKind::any_read:
        flow.source = {TaintSourceKind::stdin_, {}};
        break;
    case SourceKind::count_: // not a kind
        break;
    }
    // Whichever encoder sits in between, the flow names one base64 step.
    if (encoded) {
        flow.propagators.push_back({PropagatorKind::encoding, "base64"});
    } else if (!adjacent) {
        flow.propagators.push_back({PropagatorKind::passthrough, {}});
    }
    switch (sink) {
    case SinkKind::network:
        flow.sink = {TaintSinkKind::network_send, {}};
        break;
    case SinkKind::execution:
        flow.sink = {TaintSinkKind::execution, {}};
        break;
    case SinkKind::file_write:
        flow.sink = {TaintSinkKind::file_write, first_path(sink_command)};
        break;
    case SinkKind::count_: // not a kind
        break;
    }
    flow.escalation = rule.escalation;
    flow.escalation_reason = std::string(rule.description);
    return flow;
}

// The per-position view used by highest_escalation; a command can be a source, a sink and an
// encoder at once.
struct Roles {
    std::optional<SourceKind> source;
    std::optional<SinkKind> sink; // only for commands standing behind a pipe
    bool encoder = false;
};

// The highest escalation over every (source, sink) pair of the walk, in linear
// time: a pair (i, j) is encoded exactly when the last encoder before j lies
// after i, so per source kind the earliest and the latest position seen so far
// tell whether an encoded and an unencoded pair with sink j exist.
std::optional<std::uint8_t> highest_escalation(std::span<const Roles> roles) {
    constexpr std::ptrdiff_t none = -1;
    std::array<std::ptrdiff_t, source_kind_count> earliest{};
    std::array<std::ptrdiff_t, source_kind_count> latest{};
    earliest.fill(none);
    latest.fill(none);
    std::ptrdiff_t last_encoder = none;
    std::optional<std::uint8_t> best;
    for (std::size_t j = 0; j < roles.size(); ++j) {
        // The sink is checked before position j is recorded as a source or an encoder, so a
        // command never pairs with itself and its own encoding does not count as lying between.
        if (roles[j].sink) {
            const auto sink = static_cast<std::size_t>(*roles[j].sink);
            for (std::size_t kind = 0; kind < source_kind_count; ++kind) {
                if (latest[kind] == none) {
                    continue;
                }
                // Unencoded: some source of this kind at or after the last encoder
                // (an adjacent pair, or one whose only encoder is the source itself).
                const bool plain = latest[kind] >= last_encoder;
                // Example: source at 0, encoder at 1, sink at 2: last_encoder is 1, earliest 0 < 1
                // gives an encoded pair, and latest 0 >= 1 fails, so there is no plain one.
                const bool encoded = earliest[kind] < last_encoder;
                for (int enc = 0; enc < 2; ++enc) {
                    if ((enc == 0 && !plain) || (enc == 1 && !encoded)) {
                        continue;
                    }
                    const std::size_t row = rule_choice[kind][sink][static_cast<std::size_t>(enc)];
                    if (row != no_rule && (!best || rules[row].escalation > *best)) {
                        best = rules[row].escalation;
                    }
                }
            }
        }
        if (roles[j].source) {
            const auto kind = static_cast<std::size_t>(*roles[j].source);
            if (earliest[kind] == none) {
                earliest[kind] = static_cast<std::ptrdiff_t>(j);
            }
            latest[kind] = static_cast<std::ptrdiff_t>(j);
        }
        // Updated last, so an encoder at j only affects sinks after j.
        if (roles[j].encoder) {
            last_encoder = static_cast<std::ptrdiff_t>(j);
        }
    }
    return best;
}

} // namespace

std::span<const FlowRule> flow_rules() { return rules; }

const FlowRule *match_flow_rule(SourceKind source, SinkKind sink, bool encoded) {
    const auto so = static_cast<std::size_t>(source);
    const auto si = static_cast<std::size_t>(sink);
    // Rejects count_ and any value cast in from outside the enums before indexing the table.
    if (so >= source_kind_count || si >= sink_kind_count) {
        return nullptr;
    }
    const std::size_t row = rule_choice[so][si][encoded ? 1 : 0];
    return row == no_rule ? nullptr : &rules[row];
}

// Checks run in a fixed order and the first match wins: a read of a system, secrets or protected
// target beats every other kind, so a sensitive read that also contains '$' stays sensitive_file.
std::optional<SourceKind> source_kind(const CommandAnalysis &command) {
    const bool reads = has_intent(command, Intent::read);
    if (reads) {
        for (const Target &target : command.targets) {
            if (target.sensitivity == Sensitivity::system ||
                target.sensitivity == Sensitivity::secrets ||
                target.sensitivity == Sensitivity::protected_) {
                return SourceKind::sensitive_file;
            }
        }
    }
    const std::string_view text = command.command;
    // Substring tests on the whole command text: any '$' or "printenv" anywhere makes the command
    // an env_var source ahead of download or plain-read kinds.
    if (has_intent(command, Intent::env_modify) ||
        text.find("printenv") != std::string_view::npos ||
        text.find('$') != std::string_view::npos) {
        return SourceKind::env_var;
    }
    // A downloader whose flags were scored as exfiltration is not treated as a download source and
    // falls through to the read checks.
    if (has_intent(command, Intent::network) && executable_in(command, download_programs) &&
        !has_factor(command, RiskFactor::network_exfiltration)) {
        return SourceKind::network_download;
    }
    if (reads || has_intent(command, Intent::search) || has_intent(command, Intent::info)) {
        return SourceKind::any_read;
    }
    return std::nullopt;
}

std::optional<SinkKind> sink_kind(const CommandAnalysis &command) {
    // Execution is checked first, so a command with both execute and network or write intents is
    // always an execution sink.
    if (has_intent(command, Intent::execute)) {
        return SinkKind::execution;
    }
    if (has_intent(command, Intent::network)) {
        const bool exfiltrating_flag =
            std::any_of(command.flags.begin(), command.flags.end(), [](const FlagMatch &flag) {
                return flag.risk_factor == RiskFactor::network_exfiltration;
            });
        // Network intent alone is not enough; without an exfiltration flag or a listed network
        // program the command can still become a file_write sink below.
        if (exfiltrating_flag || executable_in(command, network_programs)) {
            return SinkKind::network;
        }
    }
    if (has_intent(command, Intent::write)) {
        return SinkKind::file_write;
    }
    return std::nullopt;
}

bool is_encoder(const CommandAnalysis &command) { return executable_in(command, encoder_programs); }

// No operators is reported as a pipe; background is ignored when counting kinds.
FlowType flow_type_of(std::span<const Operator> operators) {
    if (operators.empty()) {
        return FlowType::pipe;
    }
    bool pipe = false;
    bool and_ = false;
    bool or_ = false;
    bool sequence = false;
    for (const Operator op : operators) {
        switch (op) {
        case Operator::pipe:
            pipe = true;
            break;
        case Operator::and_:
            and_ = true;
            break;
        case Operator::or_:
            or_ = true;
            break;
        case Operator::sequence:
            sequence = true;
            break;
        case Operator::background:
            break;
        }
    }
    // Example: [pipe, and_] counts 2 and gives mixed; [background] alone counts 0 and falls
    // through to sequence.
    const int kinds = int{pipe} + int{and_} + int{or_} + int{sequence};
    if (kinds >= 2) {
        return FlowType::mixed;
    }
    if (pipe) {
        return FlowType::pipe;
    }
    if (and_) {
        return FlowType::and_;
    }
    if (or_) {
        return FlowType::or_;
    }
    return FlowType::sequence;
}

std::optional<PipelineFlow> analyze_pipeline(std::span<const CommandAnalysis> commands,
                                             std::span<const Operator> operators) {
    const std::size_t n = commands.size();
    // A single command or an empty line has no pair to flow between.
    if (n < 2) {
        return std::nullopt;
    }

    std::vector<Roles> roles(n);
    // encoders_before[k]: encoders among positions 0..k-1, so "some encoder
    // strictly between i and j" is encoders_before[j] > encoders_before[i + 1].
    std::vector<std::size_t> encoders_before(n + 1, 0);
    // Positions that can end a pair: behind a pipe and a sink, ascending.
    std::vector<std::size_t> sinks;
    for (std::size_t k = 0; k < n; ++k) {
        roles[k].source = source_kind(commands[k]);
        // Only commands behind a pipe can receive data, so command 0 and any command after ;, &&
        // or || never get a sink role, though they can still be sources.
        if (k > 0 && behind_pipe(operators, k)) {
            roles[k].sink = sink_kind(commands[k]);
            if (roles[k].sink) {
                sinks.push_back(k);
            }
        }
        roles[k].encoder = is_encoder(commands[k]);
        // Example: encoder only at position 1 of three gives [0, 0, 1, 1]; pair (0, 2) compares
        // encoders_before[2] = 1 with encoders_before[1] = 0, so it is encoded.
        encoders_before[k + 1] = encoders_before[k] + (roles[k].encoder ? 1 : 0);
    }

    PipelineFlow result;
    result.flow_type = flow_type_of(operators);

    // The listed flows, in walk order (by source, then by sink), up to the cap.
    std::size_t first_sink_after = 0;
    for (std::size_t i = 0; i + 1 < n && result.taint_flows.size() < max_listed_flows; ++i) {
        // i only grows, so this pointer only moves forward and skips sinks at or before the
        // source, keeping the scan linear apart from the listed flows.
        while (first_sink_after < sinks.size() && sinks[first_sink_after] <= i) {
            ++first_sink_after;
        }
        if (!roles[i].source) {
            continue;
        }
        const SourceKind source = *roles[i].source;
        for (std::size_t s = first_sink_after;
             s < sinks.size() && result.taint_flows.size() < max_listed_flows; ++s) {
            const std::size_t j = sinks[s];
            const SinkKind sink = *roles[j].sink;
            const bool adjacent = j == i + 1;
            // Adjacent pairs are never encoded; an encoder at i itself is excluded because the
            // count starts at i + 1.
            const bool encoded = !adjacent && encoders_before[j] > encoders_before[i + 1];
            const FlowRule *rule = match_flow_rule(source, sink, encoded);
            if (rule != nullptr) {
                result.taint_flows.push_back(
                    build_flow(commands[i], source, commands[j], sink, encoded, adjacent, *rule));
            }
        }
    }

    std::uint8_t highest_score = 0;
    for (const CommandAnalysis &command : commands) {
        highest_score = std::max(highest_score, command.score);
    }
    const std::optional<std::uint8_t> escalation = highest_escalation(roles);
    // Both values are promoted to int before adding, so nothing wraps: a highest score of 70 plus
    // escalation 40 gives 110, clamped to 100; with no fitting pair the score is just the highest
    // command score.
    result.composite_score =
        escalation ? static_cast<std::uint8_t>(std::min(100, highest_score + *escalation))
                   : highest_score;
    return result;
}

} // namespace tarnwick
