#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "line_split.hpp"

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
        SplitCase{"cat <<EOF | sh\nrm x\nEOF", std::nullopt, {}},
        SplitCase{"echo $(cat <<EOF\n)\nEOF\n)", std::nullopt, {}},
        SplitCase{"a;; b", std::nullopt, {}}, SplitCase{"a | | b", std::nullopt, {}},
        SplitCase{"; a", std::nullopt, {}}, SplitCase{"a |", std::nullopt, {}},
        SplitCase{"a &&\n", std::nullopt, {}}, SplitCase{"if a; then b; fi | c", std::nullopt, {}},
        SplitCase{"{ a; } | b", std::nullopt, {}},
        SplitCase{"! while a; do b; done", std::nullopt, {}},
        SplitCase{"[[ a | b ]] | c", std::nullopt, {}}, SplitCase{"[[ a ; b ]]", std::nullopt, {}},
        SplitCase{"[[ a &&\n b ]] | c", std::nullopt, {}},
        SplitCase{"[[ a && b | c", std::nullopt, {}}, SplitCase{"f() { a; }", std::nullopt, {}}));

// A here-string, and a here-document with no line after it to be its body,
// are redirections like the others.
TEST(LineSplit, HereStringsAndHereDocumentsWithoutABody) {
    for (const std::string text : {"a <<<x | b", "! <<x || b", "a <<-x ; b"}) {
        const std::optional<LineSplit> split = split_at_operators(text);
        ASSERT_TRUE(split.has_value()) << text;
        EXPECT_EQ(split->parts.size(), 2u) << text;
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
}

} // namespace
} // namespace tarnwick
