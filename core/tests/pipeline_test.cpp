/*
 * Checks how a line of already-analysed commands becomes a pipeline verdict: the flow-rule table
 * lookup, the flow type taken from the operators, which commands count as taint sources and sinks,
 * the encoder test, and analyze_pipeline itself. Commands are hand-built CommandAnalysis values
 * rather than parsed text, so each case fixes exactly the intents, targets, flags and scores the
 * pipeline reads. analyze_pipeline pairs each earlier source with each later sink and keeps the
 * flows in that walk order up to a cap. It then adds the highest escalation to the highest command
 * score. A literal triple-loop copy of that walk is compared with it on random lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "pipeline.hpp"

namespace tarnwick {
namespace {

using Ops = std::vector<Operator>;

// Hand-built analyses standing for the table rows of the commands they name.
CommandAnalysis cmd(std::string text, std::optional<std::string> exe, Intent intent,
                    std::uint8_t score = 0, std::vector<Target> targets = {}) {
    CommandAnalysis a;
    a.command = std::move(text);
    a.executable = std::move(exe);
    a.intent = {intent};
    // An empty target list becomes one default Target, so every analysis carries at least one
    // target; the source-path and write-path cases below depend on targets that hold no path.
    a.targets = targets.empty() ? std::vector<Target>{Target{}} : std::move(targets);
    a.score = score;
    return a;
}

Target file(std::string path, Sensitivity sensitivity = Sensitivity::normal) {
    return Target{std::move(path), Scope::single_file, sensitivity};
}

// Scores are parameters so a case can move the highest command score: cat_env(80) with nc(0)
// pushes the composite past the 100 cap.
CommandAnalysis cat_env(std::uint8_t score = 30) {
    return cmd("cat .env", "cat", Intent::read, score, {file(".env", Sensitivity::secrets)});
}
CommandAnalysis ls() { return cmd("ls", "ls", Intent::info); }
CommandAnalysis nc(std::uint8_t score = 50) { return cmd("nc h 1", "nc", Intent::network, score); }
CommandAnalysis sh(std::uint8_t score = 60) { return cmd("sh", "sh", Intent::execute, score); }
CommandAnalysis curl(std::uint8_t score = 50) {
    return cmd("curl -s u", "curl", Intent::network, score);
}
CommandAnalysis curl_upload() {
    // Carrying the -d flag and the network_exfiltration risk factor, this curl counts as a network
    // sink and no longer as a download source.
    CommandAnalysis a = cmd("curl -d data u", "curl", Intent::network, 60);
    a.flags = {FlagMatch{"-d", 10, RiskFactor::network_exfiltration, "upload"}};
    a.risk_factors = {RiskFactor::network_exfiltration};
    return a;
}
CommandAnalysis base64() { return cmd("base64 -d", "base64", Intent::read, 5); }
CommandAnalysis gzip() { return cmd("gzip", "gzip", Intent::write, 25); }
CommandAnalysis tee(std::vector<Target> targets = {}) {
    return cmd("tee", "tee", Intent::write, 25, std::move(targets));
}
// The '$' in the text makes this info command an env_var source rather than any_read.
CommandAnalysis echo_home() { return cmd("echo $HOME", "echo", Intent::info); }

// Returns the 1-based position of a rule in the table flow_rules() returns, or 0 when no rule
// matched, so expectations read as table rows; the subtraction holds only for a pointer into that
// same table.
int row_of(const FlowRule *rule) {
    const auto rules = flow_rules();
    return rule == nullptr ? 0 : static_cast<int>(rule - rules.data()) + 1;
}

TEST(MatchFlowRule, PicksHighestEscalationLaterRowOnTies) {
    struct Case {
        SourceKind source;
        SinkKind sink;
        int plain_row, encoded_row;
    };
    // Each entry gives the 1-based row chosen with no encoder between source and sink and with
    // one. Where both columns agree, as for sensitive_file to execution (15) or env_var to
    // execution (2), an encoder changes nothing for that pair.
    const Case cases[] = {
        {SourceKind::sensitive_file, SinkKind::network, 1, 4},
        {SourceKind::sensitive_file, SinkKind::execution, 15, 15},
        {SourceKind::sensitive_file, SinkKind::file_write, 5, 10},
        {SourceKind::env_var, SinkKind::network, 6, 12},
        {SourceKind::env_var, SinkKind::execution, 2, 2},
        {SourceKind::env_var, SinkKind::file_write, 14, 14},
        {SourceKind::any_read, SinkKind::network, 8, 11},
        {SourceKind::any_read, SinkKind::execution, 2, 2},
        {SourceKind::any_read, SinkKind::file_write, 14, 14},
        {SourceKind::network_download, SinkKind::network, 8, 11},
        {SourceKind::network_download, SinkKind::execution, 3, 13},
        {SourceKind::network_download, SinkKind::file_write, 7, 7},
    };
    for (const Case &c : cases) {
        const int source = static_cast<int>(c.source);
        const int sink = static_cast<int>(c.sink);
        // Casting the enums to int lets the failure message name the pair that went wrong.
        EXPECT_EQ(row_of(match_flow_rule(c.source, c.sink, false)), c.plain_row)
            << source << "->" << sink;
        EXPECT_EQ(row_of(match_flow_rule(c.source, c.sink, true)), c.encoded_row)
            << source << "->" << sink << " encoded";
    }
}

TEST(MatchFlowRule, RowsCarryTheirTexts) {
    // network_download to execution with an encoder is row 13, escalation 40, the row the curl |
    // base64 | sh case below reports.
    const FlowRule *rule = match_flow_rule(SourceKind::network_download, SinkKind::execution, true);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->description, "Remote content decoded then executed");
    EXPECT_EQ(rule->escalation, 40);
    EXPECT_TRUE(rule->requires_encoding);
    const auto rules = flow_rules();
    // Indexes here are 0-based, so rules[8] is row 9, which env_var to execution never reaches
    // because row 2 wins there, and rules[14] is row 15.
    ASSERT_EQ(rules.size(), 15u);
    EXPECT_EQ(rules[8].description, "Environment variable content executed");
    EXPECT_EQ(rules[13].description, "Data read and written to new location");
    EXPECT_EQ(rules[14].description, "Sensitive file content executed as commands");
}

TEST(FlowTypeOf, FromTheKindsOfOperators) {
    struct Case {
        Ops ops;
        FlowType type;
    };
    // No operators reads as pipe, and a single kind gives that kind. background alone reads as
    // sequence, but beside and_ it leaves and_ in place. Two different kinds among the rest give
    // mixed.
    const Case cases[] = {
        {{}, FlowType::pipe},
        {{Operator::pipe, Operator::pipe}, FlowType::pipe},
        {{Operator::and_}, FlowType::and_},
        {{Operator::or_, Operator::or_}, FlowType::or_},
        {{Operator::sequence}, FlowType::sequence},
        {{Operator::background}, FlowType::sequence},
        {{Operator::background, Operator::and_}, FlowType::and_},
        {{Operator::sequence, Operator::pipe}, FlowType::mixed},
        {{Operator::and_, Operator::or_, Operator::background}, FlowType::mixed},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(flow_type_of(c.ops), c.type) << c.ops.size();
    }
}

TEST(SourceAndSinkKinds, FirstTestThatHoldsWins) {
    // printenv has intent info, so its system-sensitivity target does not make it a sensitive_file
    // source; the case expects env_var instead.
    CommandAnalysis secret_printer = cmd("printenv X /etc/shadow", "printenv", Intent::info, 0,
                                         {file("/etc/shadow", Sensitivity::system)});
    CommandAnalysis config_reader =
        cmd("cat a.toml", "cat", Intent::read, 0, {file("a.toml", Sensitivity::config)});
    CommandAnalysis wget = cmd("wget u", "/usr/bin/wget", Intent::network);
    CommandAnalysis curl_by_other_name = cmd("xcurl u", "xcurl", Intent::network);
    CommandAnalysis grep = cmd("grep x", "grep", Intent::search);
    CommandAnalysis exporter = cmd("export A=1", std::nullopt, Intent::env_modify);
    CommandAnalysis rm = cmd("rm x", "rm", Intent::delete_);
    CommandAnalysis socat = cmd("socat - tcp:h:1", "socat", Intent::network);
    CommandAnalysis ssh = cmd("ssh h", "ssh", Intent::network);

    struct Case {
        const char *name;
        const CommandAnalysis &analysis;
        std::optional<SourceKind> source;
        std::optional<SinkKind> sink;
    };
    // A read with a secrets target is a sensitive_file source, while a config target stays
    // any_read. printenv and export give env_var, and '$' in echo's text outranks its info intent.
    // curl and wget, matched by basename, are download sources. nc, socat and an uploading curl
    // are network sinks, sh is an execution sink and tee is a file_write sink. ssh, rm and a
    // client merely named like curl are neither.
    const Case cases[] = {
        {"cat .env", cat_env(), SourceKind::sensitive_file, std::nullopt},
        {"info with a system file is no sensitive read", secret_printer, SourceKind::env_var,
         std::nullopt},
        {"config is not sensitive", config_reader, SourceKind::any_read, std::nullopt},
        {"echo $HOME: '$' before info", echo_home(), SourceKind::env_var, std::nullopt},
        {"env_modify", exporter, SourceKind::env_var, std::nullopt},
        {"curl", curl(), SourceKind::network_download, std::nullopt},
        {"wget by path", wget, SourceKind::network_download, std::nullopt},
        {"other network client", curl_by_other_name, std::nullopt, std::nullopt},
        {"uploading curl is a network sink", curl_upload(), std::nullopt, SinkKind::network},
        {"nc", nc(), std::nullopt, SinkKind::network},
        {"socat", socat, std::nullopt, SinkKind::network},
        {"ssh is neither", ssh, std::nullopt, std::nullopt},
        {"grep", grep, SourceKind::any_read, std::nullopt},
        {"ls", ls(), SourceKind::any_read, std::nullopt},
        {"sh", sh(), std::nullopt, SinkKind::execution},
        {"tee", tee(), std::nullopt, SinkKind::file_write},
        {"rm", rm, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(source_kind(c.analysis), c.source) << c.name;
        EXPECT_EQ(sink_kind(c.analysis), c.sink) << c.name;
    }
}

TEST(IsEncoder, OnlyTheExecutableBasenameCounts) {
    EXPECT_TRUE(is_encoder(base64()));
    EXPECT_TRUE(is_encoder(cmd("x", "/usr/bin/openssl", Intent::read)));
    EXPECT_TRUE(is_encoder(cmd("x", "uuencode", Intent::read)));
    // Only the executable is looked at, never the command text.
    EXPECT_FALSE(is_encoder(cmd("cat x | base64", "cat", Intent::read)));
    // The match is case-sensitive, and a trailing slash defeats it.
    EXPECT_FALSE(is_encoder(cmd("x", "Base64", Intent::read)));
    EXPECT_FALSE(is_encoder(cmd("x", "base64/", Intent::read)));
    EXPECT_FALSE(is_encoder(cmd("base64", std::nullopt, Intent::read)));
}

// These are the two propagators the walk records: passthrough when commands sit between source and
// sink, and a base64 encoding whenever one of them is an encoder, whichever encoder it is (gzip
// included).
const Propagator passthrough{PropagatorKind::passthrough, {}};
const Propagator base64_encoding{PropagatorKind::encoding, "base64"};

TaintFlow flow(TaintSource source, std::vector<Propagator> propagators, TaintSink sink,
               std::uint8_t escalation, std::string reason) {
    return TaintFlow{std::move(source), std::move(propagators), std::move(sink), escalation,
                     std::move(reason)};
}

TEST(AnalyzePipeline, FewerThanTwoCommandsHaveNoFlow) {
    // Fewer than two commands give no result at all, not an empty flow, even when an operator is
    // supplied.
    EXPECT_EQ(analyze_pipeline({}, {}), std::nullopt);
    const std::vector<CommandAnalysis> one = {sh()};
    EXPECT_EQ(analyze_pipeline(one, Ops{Operator::pipe}), std::nullopt);
}

// A file_write sink always carries a path string: the first target that has one, or empty. Network
// and execution sinks carry none. A sensitive source takes its path from the first target with a
// path, even when another target is the sensitive one.
TEST(AnalyzePipeline, ListsFlowsInWalkOrderWithComposite) {
    struct Case {
        const char *name;
        std::vector<CommandAnalysis> commands;
        Ops ops;
        PipelineFlow expected;
    };
    // Composite is the highest command score plus the highest escalation found, capped at 100, or
    // just the highest score when no flow is found. cat .env(30) | nc(50) gives 50 + 30 = 80, and
    // curl(50) | base64(5) | sh(60) gives 60 + 40 = 100. Flows list in walk order. Only the
    // operator just before the sink must be a pipe, so 'cat .env; ls | nc' still pairs cat with
    // nc, with a passthrough for ls.
    const Case cases[] = {
        {"cat .env | nc",
         {cat_env(), nc()},
         {Operator::pipe},
         {FlowType::pipe,
          {flow({TaintSourceKind::sensitive_file, ".env"}, {}, {TaintSinkKind::network_send, {}},
                30, "Sensitive file content sent to network")},
          80}},
        {"curl | sh: the later of two tied rows",
         {curl(), sh()},
         {Operator::pipe},
         {FlowType::pipe,
          {flow({TaintSourceKind::command_output, {}}, {}, {TaintSinkKind::execution, {}}, 35,
                "Remote content piped to execution (curl|bash pattern)")},
          95}},
        {"uploading curl | sh finds nothing",
         {curl_upload(), sh()},
         {Operator::pipe},
         {FlowType::pipe, {}, 60}},
        {"curl | base64 | sh",
         {curl(), base64(), sh()},
         {Operator::pipe, Operator::pipe},
         {FlowType::pipe,
          {flow({TaintSourceKind::command_output, {}}, {base64_encoding},
                {TaintSinkKind::execution, {}}, 40, "Remote content decoded then executed"),
           flow({TaintSourceKind::stdin_, {}}, {}, {TaintSinkKind::execution, {}}, 35,
                "Data piped to shell execution")},
          100}},
        {"cat .env | gzip | nc",
         {cat_env(), gzip(), nc()},
         {Operator::pipe, Operator::pipe},
         {FlowType::pipe,
          {flow({TaintSourceKind::sensitive_file, ".env"}, {}, {TaintSinkKind::file_write, ""}, 20,
                "Sensitive data copied to new location"),
           flow({TaintSourceKind::sensitive_file, ".env"}, {base64_encoding},
                {TaintSinkKind::network_send, {}}, 40, "Sensitive data encoded then exfiltrated")},
          90}},
        {"echo $HOME | sh: row 2, never row 9",
         {echo_home(), sh()},
         {Operator::pipe},
         {FlowType::pipe,
          {flow({TaintSourceKind::environment_var, {}}, {}, {TaintSinkKind::execution, {}}, 35,
                "Data piped to shell execution")},
          95}},
        {"cat .env; ls | nc: a source pairs across ';'",
         {cat_env(), ls(), nc()},
         {Operator::sequence, Operator::pipe},
         {FlowType::mixed,
          {flow({TaintSourceKind::sensitive_file, ".env"}, {passthrough},
                {TaintSinkKind::network_send, {}}, 30, "Sensitive file content sent to network"),
           flow({TaintSourceKind::stdin_, {}}, {}, {TaintSinkKind::network_send, {}}, 20,
                "Local data sent to network")},
          80}},
        {"cat .env && nc: no pipe, no flow",
         {cat_env(), nc()},
         {Operator::and_},
         {FlowType::and_, {}, 50}},
        {"ls; sh: the sink stands behind ';'",
         {ls(), sh()},
         {Operator::sequence},
         {FlowType::sequence, {}, 60}},
        {"source path: the first target with a path, not the sensitive one",
         {cmd("cat /tmp/notes .env", "cat", Intent::read, 30,
              {file("/tmp/notes"), file(".env", Sensitivity::secrets)}),
          nc()},
         {Operator::pipe},
         {FlowType::pipe,
          {flow({TaintSourceKind::sensitive_file, "/tmp/notes"}, {},
                {TaintSinkKind::network_send, {}}, 30, "Sensitive file content sent to network")},
          80}},
        {"sensitive source without a path gives an empty path",
         {cmd("x", "cat", Intent::read, 0,
              {Target{std::nullopt, Scope::none, Sensitivity::secrets}}),
          nc(0)},
         {Operator::pipe},
         {FlowType::pipe,
          {flow({TaintSourceKind::sensitive_file, ""}, {}, {TaintSinkKind::network_send, {}}, 30,
                "Sensitive file content sent to network")},
          30}},
        {"write sink: first target with a path, or empty",
         {ls(), tee({Target{}, file("out.txt"), file("b.txt")}), tee()},
         {Operator::pipe, Operator::pipe},
         {FlowType::pipe,
          {flow({TaintSourceKind::stdin_, {}}, {}, {TaintSinkKind::file_write, "out.txt"}, 10,
                "Data read and written to new location"),
           flow({TaintSourceKind::stdin_, {}}, {passthrough}, {TaintSinkKind::file_write, ""}, 10,
                "Data read and written to new location")},
          35}},
        {"composite capped at 100",
         {cat_env(80), gzip(), nc(0)},
         {Operator::pipe, Operator::pipe},
         {FlowType::pipe,
          {flow({TaintSourceKind::sensitive_file, ".env"}, {}, {TaintSinkKind::file_write, ""}, 20,
                "Sensitive data copied to new location"),
           flow({TaintSourceKind::sensitive_file, ".env"}, {base64_encoding},
                {TaintSinkKind::network_send, {}}, 40, "Sensitive data encoded then exfiltrated")},
          100}},
    };
    for (const Case &c : cases) {
        const std::optional<PipelineFlow> got = analyze_pipeline(c.commands, c.ops);
        // ASSERT ends the case on a missing result before it is dereferenced.
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(*got, c.expected) << c.name;
    }
}

TEST(AnalyzePipeline, EncodersCountOnlyStrictlyBetweenWhateverJoinsThem) {
    // The source itself being an encoder never encodes its own pair.
    const std::vector<CommandAnalysis> adjacent = {base64(), cmd("gzip", "gzip", Intent::write)};
    // base64 is a read, so it is an any_read source, and gzip's write intent makes it a file_write
    // sink; with nothing between them there is no propagator.
    auto got = analyze_pipeline(adjacent, Ops{Operator::pipe});
    ASSERT_EQ(got->taint_flows.size(), 1u);
    EXPECT_TRUE(got->taint_flows[0].propagators.empty());

    // An encoder joined by '&&' still sits between cat and nc.
    const std::vector<CommandAnalysis> across_and = {cat_env(), base64(), nc()};
    // The flows are cat with nc through the encoder (40), then base64 itself with nc; the '&&' in
    // front of base64 would only stop base64 from being a sink, which a read is not anyway.
    got = analyze_pipeline(across_and, Ops{Operator::and_, Operator::pipe});
    ASSERT_EQ(got->taint_flows.size(), 2u);
    EXPECT_EQ(got->taint_flows[0].propagators, std::vector<Propagator>{base64_encoding});
    EXPECT_EQ(got->taint_flows[0].escalation, 40);
    // and_ plus pipe are two kinds, hence mixed.
    EXPECT_EQ(got->flow_type, FlowType::mixed);

    // One passthrough however many commands lie between; an encoder after the sink is no help.
    const std::vector<CommandAnalysis> far = {cat_env(), ls(), ls(), nc(), base64()};
    got =
        analyze_pipeline(far, Ops{Operator::pipe, Operator::pipe, Operator::pipe, Operator::pipe});
    // ASSERT_GE because each ls also pairs with nc as an any_read source.
    ASSERT_GE(got->taint_flows.size(), 1u);
    EXPECT_EQ(got->taint_flows[0].propagators, std::vector<Propagator>{passthrough});
    EXPECT_EQ(got->taint_flows[0].escalation, 30);
}

TEST(AnalyzePipeline, MissingOperatorsCountAsPipes) {
    const std::vector<CommandAnalysis> commands = {cat_env(), ls(), nc()};
    // No operators at all: flow type pipe, and both later commands stand behind pipes.
    auto got = analyze_pipeline(commands, {});
    // flow_type_of sees only the operators supplied, so an empty list reads as pipe.
    EXPECT_EQ(got->flow_type, FlowType::pipe);
    ASSERT_EQ(got->taint_flows.size(), 2u);
    // Only the first operator present: it is ';', so ls is no sink; nc stands behind a pipe.
    got = analyze_pipeline(commands, Ops{Operator::sequence});
    EXPECT_EQ(got->flow_type, FlowType::sequence);
    // cat pairs with nc, and ls pairs with nc; nc has no operator before it, so it stands behind a
    // pipe.
    ASSERT_EQ(got->taint_flows.size(), 2u);
    EXPECT_EQ(got->taint_flows[0].sink.kind, TaintSinkKind::network_send);
}

// The pair walk written out literally, with the encoder test rescanning the
// commands between every pair: the reference the linear version must agree with.
PipelineFlow reference_walk(const std::vector<CommandAnalysis> &commands, const Ops &ops) {
    PipelineFlow out;
    out.flow_type = flow_type_of(ops);
    // -1 marks that no flow was found, so a flow with escalation 0 still switches the composite to
    // score plus escalation.
    int best_escalation = -1;
    const std::size_t n = commands.size();
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const auto source = source_kind(commands[i]);
        for (std::size_t j = i + 1; j < n; ++j) {
            // An operator list shorter than the commands lets the pair through, matching missing
            // operators counting as pipes.
            if (j - 1 < ops.size() && ops[j - 1] != Operator::pipe) {
                continue;
            }
            const auto sink = sink_kind(commands[j]);
            if (!sink) {
                continue;
            }
            bool encoded = false;
            // The encoder scan is redone for each pair over the commands strictly between i and j,
            // so a source or sink that is itself an encoder never counts.
            for (std::size_t k = i + 1; k < j; ++k) {
                encoded = encoded || is_encoder(commands[k]);
            }
            if (!source) {
                continue;
            }
            const FlowRule *rule = match_flow_rule(*source, *sink, encoded);
            TaintFlow f;
            switch (*source) {
            case SourceKind::sensitive_file:
                // In the random palette only cat_env yields a sensitive_file source, and its one
                // target is .env.
                f.source = {TaintSourceKind::sensitive_file, ".env"};
                break;
            case SourceKind::env_var:
                f.source = {TaintSourceKind::environment_var, {}};
                break;
            case SourceKind::network_download:
                f.source = {TaintSourceKind::command_output, {}};
                break;
            case SourceKind::any_read:
                f.source = {TaintSourceKind::stdin_, {}};
                break;
            case SourceKind::count_:
                break;
            }
            // encoded takes precedence over passthrough: a pair with an encoder between records
            // only the base64 propagator.
            if (encoded) {
                f.propagators = {base64_encoding};
            } else if (j != i + 1) {
                f.propagators = {passthrough};
            }
            switch (*sink) {
            case SinkKind::network:
                f.sink = {TaintSinkKind::network_send, {}};
                break;
            case SinkKind::execution:
                f.sink = {TaintSinkKind::execution, {}};
                break;
            case SinkKind::file_write:
                // Empty, not absent: the palette's file_write sinks, tee and gzip, have only the
                // default target with no path.
                f.sink = {TaintSinkKind::file_write, ""};
                break;
            case SinkKind::count_:
                break;
            }
            // Every source and sink pairing has a row in both columns of the table test, so rule
            // is set here.
            f.escalation = rule->escalation;
            f.escalation_reason = std::string(rule->description);
            // The best escalation is taken over every pair the walk finds.
            best_escalation = std::max<int>(best_escalation, rule->escalation);
            out.taint_flows.push_back(f);
        }
    }
    // highest starts at 0, so a line of zero scores with no flow gives composite 0.
    int highest = 0;
    for (const CommandAnalysis &c : commands) {
        highest = std::max<int>(highest, c.score);
    }
    out.composite_score = static_cast<std::uint8_t>(
        best_escalation < 0 ? highest : std::min(100, highest + best_escalation));
    return out;
}

TEST(AnalyzePipeline, AgreesWithThePlainPairWalkOnRandomLines) {
    // Scores differ between entries so the composite shows which command set the maximum; rm is
    // neither source nor sink, curl_upload is only a sink, and base64 and gzip make encoded pairs.
    const std::vector<CommandAnalysis> palette = {cat_env(10),
                                                  ls(),
                                                  nc(20),
                                                  sh(30),
                                                  curl(5),
                                                  curl_upload(),
                                                  base64(),
                                                  gzip(),
                                                  tee(),
                                                  echo_home(),
                                                  cmd("rm x", "rm", Intent::delete_, 40),
                                                  cmd("xxd", "xxd", Intent::read, 0)};
    // pipe fills three of the seven slots, so pipe-joined pairs and flows come up often.
    const Operator op_kinds[] = {Operator::pipe,      Operator::pipe, Operator::pipe,
                                 Operator::and_,      Operator::or_,  Operator::sequence,
                                 Operator::background};
    // A fixed seed makes every run draw the same 3000 lines.
    std::mt19937 rng(20240611);
    for (int trial = 0; trial < 3000; ++trial) {
        // Between 2 and 10 commands per line.
        const std::size_t n = 2 + rng() % 9;
        std::vector<CommandAnalysis> commands;
        for (std::size_t k = 0; k < n; ++k) {
            commands.push_back(palette[rng() % palette.size()]);
        }
        // Operator lists that are sometimes shorter or longer than n - 1.
        const std::size_t op_count = (n - 1 + rng() % 3) - std::min<std::size_t>(n - 1, rng() % 2);
        Ops ops;
        for (std::size_t k = 0; k < op_count; ++k) {
            ops.push_back(op_kinds[rng() % std::size(op_kinds)]);
        }
        const auto got = analyze_pipeline(commands, ops);
        ASSERT_TRUE(got.has_value());
        // Equality covers the flow type, every flow in order and the composite.
        ASSERT_EQ(*got, reference_walk(commands, ops)) << "trial " << trial;
    }
}

TEST(AnalyzePipeline, ListsAtMostTheCapButScoresEveryPair) {
    // ls pairs with each tee first (escalation 10), so over a thousand low flows
    // fill the list before the walk reaches curl | base64 | sh (40).
    std::vector<CommandAnalysis> commands = {ls()};
    for (int k = 0; k < 1100; ++k) {
        commands.push_back(tee());
    }
    commands.push_back(curl(5));
    commands.push_back(base64());
    commands.push_back(sh(30));
    // All pipes, so ls, the only source before the tees, pairs with all 1100 of them.
    const Ops ops(commands.size() - 1, Operator::pipe);

    const auto got = analyze_pipeline(commands, ops);
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->taint_flows.size(), max_listed_flows);
    EXPECT_TRUE(std::all_of(got->taint_flows.begin(), got->taint_flows.end(),
                            [](const TaintFlow &f) { return f.escalation == 10; }));
    // The highest score is sh's 30 (tee 25, curl and base64 5). The best escalation is curl to sh
    // through base64, 40, found past the listed flows.
    EXPECT_EQ(got->composite_score, 30 + 40);

    // The first flows of the walk: ls with tee 1, 2, ... in order.
    EXPECT_EQ(got->taint_flows[0],
              flow({TaintSourceKind::stdin_, {}}, {}, {TaintSinkKind::file_write, ""}, 10,
                   "Data read and written to new location"));
    EXPECT_TRUE(
        std::all_of(got->taint_flows.begin() + 1, got->taint_flows.end(), [](const TaintFlow &f) {
            // Every later tee has at least one tee between it and ls, and tee is no encoder, hence
            // a lone passthrough.
            return f.propagators == std::vector<Propagator>{passthrough};
        }));
}

TEST(AnalyzePipeline, EveryCommandBothSourceAndSink) {
    // 'sh $x | sh $x | ...': each is an env_var source and an execution sink.
    const std::size_t n = 3000;
    // With n = 3000 there are n(n-1)/2 = 4,498,500 pairs, all scored though only the cap is
    // listed.
    const std::vector<CommandAnalysis> commands(n, cmd("sh $x", "sh", Intent::execute, 60));
    const auto got = analyze_pipeline(commands, Ops(n - 1, Operator::pipe));
    ASSERT_TRUE(got.has_value());
    ASSERT_EQ(got->taint_flows.size(), max_listed_flows);
    // Walk order: source 0 with sinks 1, 2, ...
    EXPECT_TRUE(got->taint_flows[0].propagators.empty());
    EXPECT_EQ(got->taint_flows[1].propagators, std::vector<Propagator>{passthrough});
    // Every pair is env_var to execution, row 2, whatever lies between.
    EXPECT_EQ(got->taint_flows.back().escalation_reason, "Data piped to shell execution");
    // 60 + 35.
    EXPECT_EQ(got->composite_score, 95);
}

} // namespace
} // namespace tarnwick
