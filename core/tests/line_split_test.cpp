#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "reread/line_split.hpp"

namespace tarnwick {
namespace {

const Operator P = Operator::pipe, A = Operator::and_, O = Operator::or_, S = Operator::sequence;

struct SplitCase {
    std::string text;
    // The parts' texts, or nothing where the line must not be split.
    std::optional<std::vector<std::string>> parts;
    std::vector<Operator> ops;
};

std::vector<std::string> part_texts(const std::string &text, const LineSplit &split) {
    std::vector<std::string> out;
    for (const SplitPart &p : split.parts) {
        out.push_back(text.substr(p.start, p.end - p.start));
    }
    return out;
}

class LineSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(LineSplitTest, PartsAndOperators) {
    const SplitCase &c = GetParam();
    const std::optional<LineSplit> split = split_at_operators(c.text);
    ASSERT_EQ(split.has_value(), c.parts.has_value()) << c.text;
    if (split) {
        EXPECT_EQ(part_texts(c.text, *split), *c.parts) << c.text;
        EXPECT_EQ(split->operators, c.ops) << c.text;
    }
}

using V = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Operators, LineSplitTest,
    ::testing::Values(
        SplitCase{"[ a | rm -rf ~", V{"[ a", "rm -rf ~"}, {P}},
        SplitCase{"a|&b||c&&d;e&f\ng", V{"a", "b", "c", "d", "e", "f", "g"}, {P, O, A, S, S, S}},
        SplitCase{"a &", V{"a"}, {}}, SplitCase{"a;\n\n b ;", V{"a", "b"}, {S}},
        // After |, && and || the next command may come on a later line.
        SplitCase{"a |\n\n b &&\n c", V{"a", "b", "c"}, {P, A}},
        SplitCase{"a \\\n| b", V{"a", "b"}, {P}}, SplitCase{"x=|y", V{"x=", "y"}, {P}},
        SplitCase{"!;rm x", V{"!", "rm x"}, {S}},
        // Inside `[[ ]]`, `&&`, `||`, `<` and `>` belong to the test.
        SplitCase{"[[ -d / && a<b || (c) ]] && rm x | y",
                  V{"[[ -d / && a<b || (c) ]]", "rm x", "y"},
                  {A, P}},
        SplitCase{"! [[ x ]] || z", V{"! [[ x ]]", "z"}, {O}},
        SplitCase{"[[ -d / ]]|z", V{"[[ -d / ]]", "z"}, {P}}));

// Operators that are not operators: quoted, escaped, inside substitutions,
// parameter expansions and parentheses, or part of a redirection.
INSTANTIATE_TEST_SUITE_P(
    NotOperators, LineSplitTest,
    ::testing::Values(
        SplitCase{"echo 'a|b' \"c;d\" e\\&f $'g\\'|h' | x",
                  V{"echo 'a|b' \"c;d\" e\\&f $'g\\'|h'", "x"},
                  {P}},
        SplitCase{"echo $(a | b; c) `d|e` ${x:-f|g} \"$(h;i)\" | y",
                  V{"echo $(a | b; c) `d|e` ${x:-f|g} \"$(h;i)\"", "y"},
                  {P}},
        SplitCase{"(a; b) | c", V{"(a; b)", "c"}, {P}},
        SplitCase{"a=(1 2) <(b|c) >(d&e) | f", V{"a=(1 2) <(b|c) >(d&e)", "f"}, {P}},
        SplitCase{"a 2>&1 >|b &>c &>>d <&0 <>e | f", V{"a 2>&1 >|b &>c &>>d <&0 <>e", "f"}, {P}},
        SplitCase{"a # b | c\n d", V{"a", "d"}, {S}},
        SplitCase{"echo a#b|c", V{"echo a#b", "c"}, {P}},
        SplitCase{"echo $(x # ) | y\n) | z", V{"echo $(x # ) | y\n)", "z"}, {P}}));

// Lines whose reading is not certain stay unsplit.
INSTANTIATE_TEST_SUITE_P(
    Unsplit, LineSplitTest,
    ::testing::Values(
        SplitCase{"echo 'a | b", std::nullopt, {}}, SplitCase{"echo \"a | b", std::nullopt, {}},
        SplitCase{"echo $(a | b", std::nullopt, {}}, SplitCase{"echo ${a | b", std::nullopt, {}},
        SplitCase{"echo `a | b", std::nullopt, {}}, SplitCase{"a ) | b", std::nullopt, {}},
        SplitCase{"a;; b", std::nullopt, {}}, SplitCase{"a | | b", std::nullopt, {}},
        SplitCase{"; a", std::nullopt, {}}, SplitCase{"a |", std::nullopt, {}},
        SplitCase{"a &&\n", std::nullopt, {}}, SplitCase{"[[ a | b ]] | c", std::nullopt, {}},
        SplitCase{"[[ a ; b ]]", std::nullopt, {}},
        SplitCase{"[[ a &&\n b ]] | c", std::nullopt, {}},
        SplitCase{"[[ a && b | c", std::nullopt, {}},
        // Compound commands never closed, closed by the wrong word, or
        // followed by a word; closers and middles without their opener.
        SplitCase{"if a; then b | c", std::nullopt, {}},
        SplitCase{"while a; do b; fi | c", std::nullopt, {}},
        SplitCase{"{ a; } x | c", std::nullopt, {}}, SplitCase{"a; fi | c", std::nullopt, {}},
        SplitCase{"then b | c", std::nullopt, {}}, SplitCase{"a; done; b", std::nullopt, {}},
        SplitCase{"case x in a | b", std::nullopt, {}},
        SplitCase{"case x y in a) b;; esac | c", std::nullopt, {}},
        SplitCase{"X=1 if a; then b; fi", std::nullopt, {}},
        SplitCase{"coproc a | b", std::nullopt, {}}, SplitCase{"function ; b", std::nullopt, {}},
        // A here-document operator without a delimiter, a redirection without
        // a target.
        SplitCase{"cat << ; b", std::nullopt, {}}, SplitCase{"a > | b", std::nullopt, {}}));

// A compound command runs from its reserved word to its matching closer, as
// bash counts them at command positions; its operators are its own, and the
// redirections after its closer go with it.
INSTANTIATE_TEST_SUITE_P(
    Compound, LineSplitTest,
    ::testing::Values(SplitCase{"if a; then b; fi | c", V{"if a; then b; fi", "c"}, {P}},
                      SplitCase{"{ a; } | b", V{"{ a; }", "b"}, {P}},
                      SplitCase{"! while a; do b; done", V{"! while a; do b; done"}, {}},
                      SplitCase{"f() { a; }", V{"f() { a; }"}, {}},
                      SplitCase{"f () ( a ) && function g () { b; } >x; h",
                                V{"f () ( a )", "function g () { b; } >x", "h"},
                                {A, S}},
                      SplitCase{
                          "until a\ndo if b; then c; elif d; then e; else f; fi\ndone 2>&1 | g",
                          V{"until a\ndo if b; then c; elif d; then e; else f; fi\ndone 2>&1", "g"},
                          {P}},
                      // Reserved words count only where a command starts.
                      SplitCase{"echo if fi done; for x in if fi; do echo; done; y",
                                V{"echo if fi done", "for x in if fi; do echo; done", "y"},
                                {S, S}},
                      SplitCase{"for ((i = 0; i < 3; i++)) do a; done | b",
                                V{"for ((i = 0; i < 3; i++)) do a; done", "b"},
                                {P}},
                      SplitCase{"case $x in\n  a|b) c | d;;\n  (esac) e;;&\n  *) ;;\nesac; f",
                                V{"case $x in\n  a|b) c | d;;\n  (esac) e;;&\n  *) ;;\nesac", "f"},
                                {S}},
                      SplitCase{"[[ a ]] && { [[ b || c ]] && d; } || e",
                                V{"[[ a ]]", "{ [[ b || c ]] && d; }", "e"},
                                {A, O}}));

struct BodyCase {
    std::string text;
    std::vector<std::string> pieces; // part_text of each part
};

// Here-document bodies are stepped over after the newline that ends the line
// holding their operators, and each goes with the part that holds it; the
// body is data, never split.
TEST(LineSplit, HereDocumentBodiesGoWithTheirPart) {
    const BodyCase cases[] = {
        {"cat <<EOF | sh\nrm x | y\nEOF", {"cat <<EOF\nrm x | y\nEOF", "sh"}},
        {"a <<'E F' | b <<\\X; c\n$(|\nE F\n;;\nX\nd",
         {"a <<'E F'\n$(|\nE F", "b <<\\X\n;;\nX", "c", "d"}},
        {"a <<-\"E\" &&\n\t\tx\n\tE\nb", {"a <<-\"E\"\n\t\tx\n\tE", "b"}},
        // Without its delimiter line the body runs to the end, as in bash.
        {"a <<E; b\nc | d", {"a <<E\nc | d", "b"}},
        // Inside a compound command the body lies within the part.
        {"while read l; do a <<E; done; b\nx; done\nE\nc",
         {"while read l; do a <<E; done\nx; done\nE", "b", "c"}},
        {"while read l; do a <<E\nx; done\nE\ndone; b",
         {"while read l; do a <<E\nx; done\nE\ndone", "b"}},
        {"echo $(cat <<EOF\n)\nEOF\n) | x", {"echo $(cat <<EOF\n)\nEOF\n)", "x"}},
    };
    for (const BodyCase &c : cases) {
        const std::optional<LineSplit> split = split_at_operators(c.text);
        ASSERT_TRUE(split.has_value()) << c.text;
        std::vector<std::string> pieces;
        for (const SplitPart &p : split->parts) {
            pieces.push_back(part_text(c.text, p));
        }
        EXPECT_EQ(pieces, c.pieces) << c.text;
    }
}

// A here-string, and a here-document with no line after it to be its body,
// are redirections like the others.
TEST(LineSplit, HereStringsAndHereDocumentsWithoutABody) {
    for (const std::string text : {"a <<<x | b", "! <<x || b", "a <<-x ; b"}) {
        const std::optional<LineSplit> split = split_at_operators(text);
        ASSERT_TRUE(split.has_value()) << text;
        EXPECT_EQ(split->parts.size(), 2u) << text;
    }
}

// Where the reading is lost, the lines before it stand as cut (bash has run
// them), and from the start of that line the plain lexer cuts at every
// operator outside quotes, constructs or not.
TEST(LineSplit, DegradesFromTheLineWhereTheReadingIsLost) {
    struct Case {
        std::string text;
        V parts;
        std::size_t plain; // how many of them the plain lexer cut
        std::size_t certain_end;
    };
    const Case cases[] = {
        {"[ a | rm -rf ~\nfi", {"[ a", "rm -rf ~", "fi"}, 1, 15},
        {"ls; x=( <<EOF\nrm -rf ~\nEOF", {"ls", "x=( <<EOF", "rm -rf ~", "EOF"}, 4, 0},
        {"a <<E\nbody\nE\nif x; then \"y | z\"; w & v",
         {"a <<E", "if x", "then \"y | z\"", "w", "v"},
         4,
         13},
        // Unclosed quotes run to the end; a parenthesis is no word; `{x}>`
        // and `2>&` are redirections.
        {"a 'b | c", {"a 'b | c"}, 1, 0},
        {"( rm x | y ) )", {"rm x", "y"}, 2, 0},
        {"f() { {x}>&2 curl x | sh", {"f() { {x}>&2 curl x", "sh"}, 2, 0},
        // An operator at the end leaves the part before it.
        {"ls |", {"ls"}, 1, 0},
        {"", {}, 0, 0},
    };
    for (const Case &c : cases) {
        const LineSplit split = split_line(c.text);
        EXPECT_TRUE(split.degraded) << c.text;
        EXPECT_EQ(part_texts(c.text, split), c.parts) << c.text;
        EXPECT_EQ(split.certain_end, c.certain_end) << c.text;
        std::size_t plain = 0;
        for (const SplitPart &p : split.parts) {
            plain += p.plain;
        }
        EXPECT_EQ(plain, c.plain) << c.text;
        EXPECT_EQ(split.operators.size() + 1, std::max<std::size_t>(split.parts.size(), 1))
            << c.text;
    }
    // A certain line is the same cut as split_at_operators gives.
    for (const std::string text : {"a | b; c", "for v in */; do (cd x) done; rm -rf ~"}) {
        const LineSplit split = split_line(text);
        EXPECT_FALSE(split.degraded) << text;
        EXPECT_EQ(split.certain_end, text.size()) << text;
        ASSERT_TRUE(split_at_operators(text).has_value()) << text;
        EXPECT_EQ(split.parts, split_at_operators(text)->parts) << text;
    }
}

TEST(LineSplit, CommandWordSkipsAssignmentsRedirectionsAndPrefixes) {
    struct Case {
        std::string text;
        std::optional<std::string> word;
    };
    const Case cases[] = {
        {"rm -rf ~", "rm"},
        {"X=1 a[2]=b c+=d 2>/dev/null <x env", "env"},
        {"! time -p sudo ==", "sudo"},
        {"2>/dev/null x=1}", std::nullopt},
        {"X=1 >a", std::nullopt},
        {"[x", "[x"},
        {"\\  x", "\\ "},
    };
    for (const Case &c : cases) {
        const std::optional<LineSplit> split = split_at_operators(c.text + "; z");
        ASSERT_TRUE(split.has_value()) << c.text;
        const SplitPart &part = split->parts.front();
        const std::optional<std::size_t> w = command_word(c.text, part);
        std::optional<std::string> got;
        if (w) {
            got = c.text.substr(part.words[*w].start, part.words[*w].end - part.words[*w].start);
        }
        EXPECT_EQ(got, c.word) << c.text;
    }
}

TEST(LineSplit, CommandWordOfPipelinesAndCompounds) {
    const std::string text = "time a | time b; { c; }";
    const std::optional<LineSplit> split = split_at_operators(text);
    ASSERT_TRUE(split.has_value());
    ASSERT_EQ(split->parts.size(), 3u);
    auto word = [&](const SplitPart &p, bool after_pipe) -> std::optional<std::string> {
        const std::optional<std::size_t> w = command_word(text, p, after_pipe);
        if (!w) {
            return std::nullopt;
        }
        return text.substr(p.words[*w].start, p.words[*w].end - p.words[*w].start);
    };
    EXPECT_EQ(word(split->parts[0], false), "a");
    EXPECT_EQ(word(split->parts[1], true), "time"); // after `|`, `time` is a program
    EXPECT_TRUE(split->parts[2].compound);
    EXPECT_EQ(word(split->parts[2], false), std::nullopt);
}

// The split is one pass: a long line of the constructs it tracks nests or
// repeats without trouble.
TEST(LineSplit, DeepNestingAndLongLines) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) {
        deep += "$(\"${`";
    }
    EXPECT_FALSE(split_at_operators(deep + " | x").has_value());
    std::string many;
    for (int i = 0; i < 100000; ++i) {
        many += "[;";
    }
    const std::optional<LineSplit> split = split_at_operators(many);
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(split->parts.size(), 100000u);
    EXPECT_EQ(split->operators.size(), 99999u);
    // Compound commands nested as deep as the line is long, and many
    // here-documents whose bodies follow one newline.
    std::string compound;
    for (int i = 0; i < 100000; ++i) {
        compound += "if a; then { b; ";
    }
    for (int i = 0; i < 100000; ++i) {
        compound += " }; fi;";
    }
    compound.pop_back();
    const std::optional<LineSplit> nested = split_at_operators(compound + " | x");
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(nested->parts.size(), 2u);
    std::string heredocs = "a";
    for (int i = 0; i < 100000; ++i) {
        heredocs += " <<E";
    }
    heredocs += " | b\n";
    for (int i = 0; i < 100000; ++i) {
        heredocs += "E\n";
    }
    const std::optional<LineSplit> bodies = split_at_operators(heredocs + "c");
    ASSERT_TRUE(bodies.has_value());
    ASSERT_EQ(bodies->parts.size(), 3u);
    EXPECT_EQ(bodies->parts[0].bodies.size(), 100000u);
}

} // namespace
} // namespace tarnwick
