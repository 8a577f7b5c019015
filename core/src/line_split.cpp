// A single pass over the line with an explicit stack of the open constructs
// (quotes, substitutions, parameter expansions, parentheses): no recursion,
// and the work is linear in the length of the line.
#include "line_split.hpp"

#include <array>
#include <cstdint>

namespace tarnwick {
namespace {

// What an open construct is closed by.
enum class Open : std::uint8_t {
    paren,     // `(`, `$(`, `<(`, `>(`: closed by `)`
    brace,     // `${`: closed by `}`
    backquote, // closed by the next unescaped backquote
    dquote,    // closed by `"`
};

// How one separator joins the parts on its two sides.
enum class Joint : std::uint8_t {
    none,       // no separator yet
    binary,     // `|`, `|&`, `&&`, `||`: a command must follow, newlines may
    terminator, // `;`, `&`, newline
};

constexpr std::array<std::string_view, 17> reserved_words = {
    "if",    "then",  "elif", "else",   "fi", "do", "done", "case",   "esac",
    "while", "until", "for",  "select", "{",  "}",  "]]",   "coproc",
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Bytes after which a `#` starts a comment rather than sitting in a word.
bool opens_comment_after(char c) {
    return is_blank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' ||
           c == '<' || c == '>';
}

bool is_reserved(std::string_view word) {
    for (const std::string_view r : reserved_words) {
        if (word == r) {
            return true;
        }
    }
    return false;
}

bool all_digits(std::string_view t) {
    if (t.empty()) {
        return false;
    }
    for (const char c : t) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

class Splitter {
  public:
    explicit Splitter(std::string_view text) : t_(text) {}

    std::optional<LineSplit> run();

  private:
    char at(std::size_t i) const { return i < t_.size() ? t_[i] : '\0'; }
    void start_word() {
        if (!in_word_) {
            in_word_ = true;
            word_start_ = i_;
        }
    }
    void end_word() {
        if (in_word_) {
            push_word(word_start_, i_);
            in_word_ = false;
        }
    }
    void push_word(std::size_t start, std::size_t end);
    // Past a quoted text opened at i_ by `'` (or by `$'`, whose backslashes
    // escape); false when it is never closed.
    bool skip_single_quoted(bool escapes);
    bool separator(Joint joint, Operator op);
    // A separator `width` bytes long at i_, stepped over.
    bool cut(Joint joint, Operator op, std::size_t width) {
        if (!separator(joint, op)) {
            return false;
        }
        i_ += width;
        return true;
    }
    bool redirection();
    bool finish_part();
    bool top_level();
    bool nested();

    std::string_view t_;
    std::size_t i_ = 0;
    std::vector<Open> open_;
    bool in_word_ = false;
    std::size_t word_start_ = 0;
    // Inside `[[ ... ]]`, where `&&`, `||`, `<` and `>` belong to the test.
    bool test_ = false;
    SplitPart part_;
    LineSplit split_;
    Joint pending_ = Joint::none;
    Operator pending_op_ = Operator::sequence;
};

bool is_prefix_word(std::string_view t) { return t == "!" || t == "time" || t == "-p"; }

void Splitter::push_word(std::size_t start, std::size_t end) {
    const std::string_view text = t_.substr(start, end - start);
    if (test_) {
        test_ = text != "]]";
    } else if (text == "[[") {
        test_ = true;
        for (const SplitWord &w : part_.words) {
            test_ = test_ && !w.redirection && is_prefix_word(t_.substr(w.start, w.end - w.start));
        }
    }
    part_.words.push_back(SplitWord{start, end, false});
}

bool Splitter::skip_single_quoted(bool escapes) {
    std::size_t j = i_ + 1;
    while (j < t_.size() && t_[j] != '\'') {
        j += (escapes && t_[j] == '\\') ? 2 : 1;
    }
    if (j >= t_.size()) {
        return false;
    }
    i_ = j + 1;
    return true;
}

// A part is pushed when it has words; the first word, past `!` and `time`,
// must not be a reserved word.
bool Splitter::finish_part() {
    if (part_.words.empty()) {
        return true;
    }
    std::size_t w = 0;
    while (w < part_.words.size()) {
        const SplitWord &word = part_.words[w];
        const std::string_view text = t_.substr(word.start, word.end - word.start);
        if (word.redirection || !is_prefix_word(text)) {
            break;
        }
        ++w;
    }
    if (w < part_.words.size() && !part_.words[w].redirection) {
        const SplitWord &word = part_.words[w];
        if (is_reserved(t_.substr(word.start, word.end - word.start))) {
            return false;
        }
    }
    part_.start = part_.words.front().start;
    part_.end = part_.words.back().end;
    if (!split_.parts.empty()) {
        split_.operators.push_back(pending_op_);
    }
    split_.parts.push_back(std::move(part_));
    part_ = SplitPart{};
    return true;
}

// A separator after the current part. An empty part is allowed only where
// bash allows it: newlines after any separator, and nothing else.
bool Splitter::separator(Joint joint, Operator op) {
    end_word();
    const bool is_newline = joint == Joint::terminator && t_[i_] == '\n';
    if (part_.words.empty()) {
        return is_newline;
    }
    if (!finish_part()) {
        return false;
    }
    pending_ = joint;
    pending_op_ = op;
    return true;
}

// A redirection operator at i_, with the file descriptor digits of the word
// before it; false for a here-document.
bool Splitter::redirection() {
    std::size_t start = i_;
    if (in_word_ && all_digits(t_.substr(word_start_, i_ - word_start_))) {
        start = word_start_;
        in_word_ = false;
    } else {
        end_word();
    }
    const char c = t_[i_];
    const char next = at(i_ + 1);
    if (c == '&') { // `&>` or `&>>`
        i_ += at(i_ + 2) == '>' ? 3 : 2;
    } else if (next == '(') { // process substitution: a word
        in_word_ = true;
        word_start_ = i_;
        open_.push_back(Open::paren);
        i_ += 2;
        return true;
    } else if (c == '<') {
        if (next == '<') {
            if (at(i_ + 2) != '<' && t_.find('\n', i_) != std::string_view::npos) {
                return false; // a here-document whose body would follow the line
            }
            // A here-string, or a here-document left without a body (bash
            // reads it to the end of the input, which comes at once).
            i_ += at(i_ + 2) == '<' ? 3 : at(i_ + 2) == '-' ? 3 : 2;
        } else {
            i_ += (next == '&' || next == '>') ? 2 : 1;
        }
    } else { // '>'
        i_ += (next == '>' || next == '&' || next == '|') ? 2 : 1;
    }
    part_.words.push_back(SplitWord{start, i_, true});
    return true;
}

bool Splitter::top_level() {
    const char c = t_[i_];
    const char next = at(i_ + 1);
    if (test_ && (c == '&' || c == '|' || c == ';' || c == '\n' || c == '<' || c == '>')) {
        end_word(); // `]]` may end right at the operator
    }
    if (test_) {
        // `&&` and `||` join the test's terms, `<` and `>` compare; any other
        // operator or a newline there is bash's syntax error or beyond this
        // reading.
        if ((c == '&' && next == '&') || (c == '|' && next == '|')) {
            end_word();
            push_word(i_, i_ + 2);
            i_ += 2;
            return true;
        }
        if (c == '<' || c == '>') {
            start_word();
            ++i_;
            return true;
        }
        if (c == '\n' || c == ';' || c == '&' || c == '|') {
            return false;
        }
    }
    switch (c) {
    case ' ':
    case '\t':
        end_word();
        ++i_;
        return true;
    case '\n': // after `|`, `&&` or `||` a newline leaves the operator pending
        return cut(Joint::terminator, Operator::sequence, 1);
    case ';':
        if (next == ';' || next == '&') {
            return false;
        }
        return cut(Joint::terminator, Operator::sequence, 1);
    case '&':
        if (next == '>') {
            return redirection();
        }
        return next == '&' ? cut(Joint::binary, Operator::and_, 2)
                           : cut(Joint::terminator, Operator::sequence, 1);
    case '|':
        return cut(Joint::binary, next == '|' ? Operator::or_ : Operator::pipe,
                   (next == '|' || next == '&') ? 2 : 1);
    case '<':
    case '>':
        return redirection();
    case ')':
        return false;
    case '#':
        if (!in_word_) {
            while (i_ < t_.size() && t_[i_] != '\n') {
                ++i_;
            }
            return true;
        }
        ++i_;
        return true;
    case '\\':
        if (next == '\n') { // a line continuation joins the lines
            i_ += 2;
            return true;
        }
        start_word();
        i_ += 2;
        return true;
    default:
        start_word();
        return nested();
    }
}

// The bytes that open or close constructs, at the top level inside a word or
// anywhere inside an open construct.
bool Splitter::nested() {
    const char c = t_[i_];
    const char next = at(i_ + 1);
    const Open inside = open_.empty() ? Open::paren : open_.back();
    if (inside == Open::backquote) {
        if (c == '\\') {
            i_ += 2;
        } else {
            if (c == '`') {
                open_.pop_back();
            }
            ++i_;
        }
        return true;
    }
    if (c == '\\') {
        i_ += 2;
        return true;
    }
    if (inside == Open::dquote) {
        if (c == '"') {
            open_.pop_back();
            ++i_;
            return true;
        }
    } else if (c == '\'') {
        return skip_single_quoted(false);
    } else if (c == '"') {
        open_.push_back(Open::dquote);
        ++i_;
        return true;
    }
    if (c == '`') {
        open_.push_back(Open::backquote);
        ++i_;
        return true;
    }
    if (c == '$') {
        if (next == '(') {
            open_.push_back(Open::paren);
            i_ += 2;
            return true;
        }
        if (next == '{') {
            open_.push_back(Open::brace);
            i_ += 2;
            return true;
        }
        if (next == '\'' && inside != Open::dquote) {
            ++i_;
            return skip_single_quoted(true);
        }
        ++i_;
        return true;
    }
    if (inside == Open::dquote) {
        ++i_;
        return true;
    }
    const bool top = open_.empty();
    if (c == '(') {
        open_.push_back(Open::paren);
    } else if (!top && c == ')' && inside == Open::paren) {
        open_.pop_back();
    } else if (!top && c == '{' && inside == Open::brace) {
        open_.push_back(Open::brace);
    } else if (!top && c == '}' && inside == Open::brace) {
        open_.pop_back();
    } else if (!top && inside == Open::paren && c == '#' && opens_comment_after(t_[i_ - 1])) {
        while (i_ < t_.size() && t_[i_] != '\n') {
            ++i_;
        }
        return true;
    } else if (!top && inside == Open::paren && c == '<' && next == '<' && at(i_ + 2) != '<') {
        return false; // a here-document inside a substitution
    }
    ++i_;
    return true;
}

std::optional<LineSplit> Splitter::run() {
    while (i_ < t_.size()) {
        const bool ok = open_.empty() ? top_level() : nested();
        if (!ok) {
            return std::nullopt;
        }
    }
    if (!open_.empty() || i_ > t_.size() || test_) {
        return std::nullopt; // unclosed, or a backslash as the last byte of a construct
    }
    end_word();
    if (part_.words.empty()) {
        if (pending_ == Joint::binary || split_.parts.empty()) {
            return std::nullopt;
        }
    } else if (!finish_part()) {
        return std::nullopt;
    }
    return std::move(split_);
}

} // namespace

bool is_assignment_word(std::string_view w) {
    std::size_t i = 0;
    while (i < w.size() &&
           (w[i] == '_' || (w[i] >= 'A' && w[i] <= 'Z') || (w[i] >= 'a' && w[i] <= 'z') ||
            (i > 0 && w[i] >= '0' && w[i] <= '9'))) {
        ++i;
    }
    if (i == 0) {
        return false;
    }
    if (i < w.size() && w[i] == '[') {
        const std::size_t close = w.find(']', i);
        if (close == std::string_view::npos) {
            return false;
        }
        i = close + 1;
    }
    if (i < w.size() && w[i] == '+') {
        ++i;
    }
    return i < w.size() && w[i] == '=';
}

std::optional<LineSplit> split_at_operators(std::string_view text) { return Splitter(text).run(); }

std::optional<std::size_t> command_word(std::string_view text, const SplitPart &part) {
    bool prefix = true; // `!` and `time` only lead
    for (std::size_t w = 0; w < part.words.size(); ++w) {
        const SplitWord &word = part.words[w];
        const std::string_view t = text.substr(word.start, word.end - word.start);
        if (word.redirection) {
            ++w; // and its target
            continue;
        }
        if (prefix && is_prefix_word(t)) {
            continue;
        }
        prefix = false;
        if (is_assignment_word(t)) {
            continue;
        }
        if (t == "[[") {
            return std::nullopt; // a test, not a program
        }
        return w;
    }
    return std::nullopt;
}

} // namespace tarnwick
