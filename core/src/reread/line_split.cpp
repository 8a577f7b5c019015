// The re-reading, its first step: the line cut into parts and operators for
// reread.cpp, in a single pass with explicit stacks of the open constructs
// (quotes, substitutions, parameter expansions, parentheses, compound
// commands): no recursion, and the work is linear in the length of the line.
#include "reread/line_split.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "word_text.hpp"

namespace tarnwick {
namespace {

// What an open construct is closed by.
enum class Open : std::uint8_t {
    paren,     // `(`, `$(`, `<(`, `>(`: closed by `)`
    brace,     // `${`: closed by `}`
    backquote, // closed by the next unescaped backquote
    dquote,    // closed by `"`
};

// An open compound command, and where in it the reading stands.
enum class Block : std::uint8_t {
    if_,          // `if` ... `fi`, with `then`, `elif`, `else` inside
    loop_cond,    // `while`/`until` before its `do`
    loop_header,  // `for`/`select` NAME [in WORDS] before its `do`: no commands
    loop_body,    // `do` ... `done`
    case_subject, // `case`: the subject word comes next
    case_in,      // then `in`
    case_pattern, // a pattern up to its `)`, or `esac`
    case_body,    // the commands of a pattern, up to `;;`, `;&`, `;;&` or `esac`
    group,        // `{` ... `}`
};

// How one separator joins the parts on its two sides.
enum class Joint : std::uint8_t {
    none,       // no separator yet
    binary,     // `|`, `|&`, `&&`, `||`: a command must follow, newlines may
    terminator, // `;`, `&`, newline
};

// Where a function definition stands: `function NAME [()]` or `NAME ()`.
enum class Function : std::uint8_t {
    none,
    name,       // after `function`: its name comes next
    parens,     // after a name: `()` may come next
    maybe_name, // after a command's first word, which `()` would make a name
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Bytes after which a `#` starts a comment rather than sitting in a word.
bool opens_comment_after(char c) {
    return is_blank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' ||
           c == '<' || c == '>';
}

// The bytes that end an unquoted word.
bool is_meta(char c) {
    return is_blank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' ||
           c == '<' || c == '>';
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

// The reserved words that may follow a compound command's closer directly.
constexpr std::array<std::string_view, 8> after_closer_words = {
    "then", "elif", "else", "fi", "do", "done", "esac", "}",
};

bool may_follow_closer(std::string_view word) {
    for (const std::string_view w : after_closer_words) {
        if (word == w) {
            return true;
        }
    }
    return false;
}

bool is_prefix_word(std::string_view t) { return t == "!" || t == "time" || t == "-p"; }

constexpr std::array<std::string_view, 18> reserved_words = {
    "if",    "then",  "elif", "else", "fi",       "case", "esac", "for", "select",
    "while", "until", "do",   "done", "function", "{",    "}",    "[[",  "]]",
};

// A shell variable name: a letter or `_`, then letters, digits and `_`.
bool is_shell_name(std::string_view w) {
    auto alpha = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (w.empty() || !alpha(w.front())) {
        return false;
    }
    for (const char c : w) {
        if (!alpha(c) && !(c >= '0' && c <= '9')) {
            return false;
        }
    }
    return true;
}

// The cut of the rest of a line the splitter cannot read with certainty:
// quotes are stepped over (an unclosed one runs to the end), every `;`, `&`,
// `|` and newline outside them ends a part, and nothing else is known, so a
// construct's operators cut too. Over-cutting costs at most a command listed
// that bash would not run; a command missed would be a bypass.
void plain_parts(std::string_view t, std::size_t i, LineSplit &split) {
    SplitPart part;
    Operator op = Operator::sequence; // before the first part: a newline
    bool in_word = false;
    std::size_t word_start = 0;
    auto end_word = [&](std::size_t end) {
        if (in_word) {
            part.words.push_back(SplitWord{word_start, end, false});
            in_word = false;
        }
    };
    auto start_word = [&](std::size_t at) {
        if (!in_word) {
            in_word = true;
            word_start = at;
        }
    };
    auto finish = [&](Operator next) {
        if (!part.words.empty()) {
            part.start = part.words.front().start;
            part.end = part.words.back().end;
            if (!split.parts.empty()) {
                split.operators.push_back(op);
            }
            part.plain = true;
            split.parts.push_back(std::move(part));
            part = SplitPart{};
            op = next;
        } else if (next != Operator::sequence) {
            op = next; // `a |` newline `b`: the pipe joins them
        }
    };
    auto at = [&](std::size_t k) { return k < t.size() ? t[k] : '\0'; };
    while (i < t.size()) {
        const char c = t[i];
        const char next = at(i + 1);
        if (is_blank(c) || c == '(' || c == ')') {
            end_word(i); // bash never runs a parenthesis
            ++i;
        } else if (c == '\\' && next == '\n') {
            i += 2; // a line continuation
        } else if (c == '\\') {
            start_word(i);
            i += 2;
        } else if (c == '\'' || c == '"' || (c == '$' && next == '\'')) {
            start_word(i);
            const char quote = c == '$' ? '\'' : c;
            const bool escapes = c != '\'';
            std::size_t j = i + (c == '$' ? 2 : 1);
            while (j < t.size() && t[j] != quote) {
                j += escapes && t[j] == '\\' ? 2 : 1;
            }
            i = std::min(j + 1, t.size());
        } else if (c == '#' && !in_word) {
            while (i < t.size() && t[i] != '\n') {
                ++i;
            }
        } else if (c == '\n' || c == ';' || (c == '&' && next != '>') || c == '|') {
            end_word(i);
            std::size_t width = 1;
            Operator joins = Operator::sequence;
            if (c == '|') {
                joins = next == '|' ? Operator::or_ : Operator::pipe;
                width = next == '|' || next == '&' ? 2 : 1;
            } else if (c == '&' && next == '&') {
                joins = Operator::and_;
                width = 2;
            } else if (c == ';' && (next == ';' || next == '&')) {
                width = next == ';' && at(i + 2) == '&' ? 3 : 2;
            }
            finish(joins);
            i += width;
        } else if ((c == '<' || c == '>' || c == '&') && next != '(') {
            // A redirection operator, with the digits or `{NAME}` before it.
            std::size_t start = i;
            if (in_word) {
                const std::string_view before = t.substr(word_start, i - word_start);
                const bool named = before.size() > 2 && before.front() == '{' &&
                                   before.back() == '}' &&
                                   is_shell_name(before.substr(1, before.size() - 2));
                if (all_digits(before) || named) {
                    start = word_start;
                    in_word = false;
                } else {
                    end_word(i);
                }
            }
            std::size_t j = i + 1;
            while (j < t.size() && j < i + 3 &&
                   (t[j] == '<' || t[j] == '>' || t[j] == '&' || t[j] == '|' || t[j] == '-')) {
                ++j;
            }
            part.words.push_back(SplitWord{start, j, true});
            i = j;
        } else {
            start_word(i);
            ++i;
        }
    }
    end_word(t.size());
    finish(Operator::sequence);
}

// A here-document waiting for the newline after which its body starts.
struct PendingBody {
    std::string delimiter;
    bool strip_tabs = false;    // `<<-`
    std::size_t part = 0;       // the index the holding part has or will have
    std::size_t open_depth = 0; // how many constructs were open at its `<<`
};

class Splitter {
  public:
    explicit Splitter(std::string_view text) : t_(text) {}

    // The cut, or no value where it is not certain; with `degrade`, the cut
    // up to the line where it lost its way and the plain lexer's after it.
    std::optional<LineSplit> run(bool degrade);

  private:
    char at(std::size_t i) const { return i < t_.size() ? t_[i] : '\0'; }
    void start_word() {
        if (!in_word_) {
            in_word_ = true;
            word_start_ = i_;
        }
    }
    bool end_word() {
        if (in_word_) {
            in_word_ = false;
            return push_word(word_start_, i_);
        }
        return true;
    }
    bool push_word(std::size_t start, std::size_t end);
    bool reserved_word(std::string_view word);
    bool close_block(Block expected);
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
    bool newline();
    bool case_syntax(char c, char next, bool &handled);
    bool redirection();
    bool heredoc_start(std::size_t after_operator, bool strip_tabs);
    bool read_bodies();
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
    // The compound commands open in the current part, innermost last.
    std::vector<Block> blocks_;
    // The next word is a command's first word, where reserved words count.
    bool reserved_ = true;
    // Right after a compound command's closer: only another closer, a
    // redirection or an operator may follow.
    bool closed_ = false;
    // The next word is a redirection's target.
    bool target_ = false;
    // No word of the current case pattern yet.
    bool pattern_start_ = false;
    // How many words the current `for`/`select` header has.
    std::size_t header_words_ = 0;
    bool after_time_ = false;
    Function function_ = Function::none;
    std::vector<PendingBody> pending_bodies_;
    SplitPart part_;
    LineSplit split_;
    Joint pending_ = Joint::none;
    Operator pending_op_ = Operator::sequence;
    // The start of the line being read: everything before it bash has read
    // and run, whatever follows.
    struct Checkpoint {
        std::size_t at = 0;
        std::size_t parts = 0;
        std::size_t bodies = 0;
    };
    Checkpoint line_;
};

bool Splitter::close_block(Block expected) {
    if (blocks_.empty() || blocks_.back() != expected) {
        return false; // a closer without its opener: bash's syntax error
    }
    blocks_.pop_back();
    closed_ = true;
    reserved_ = true; // for a closer right after this one
    return true;
}

// A word at a command's first position, where bash recognises reserved
// words. False where the word makes the reading uncertain.
bool Splitter::reserved_word(std::string_view w) {
    const bool top = blocks_.empty();
    const Block in = top ? Block::group : blocks_.back();
    const bool was_time = after_time_;
    after_time_ = false;
    if (w == "!" || w == "time" || (w == "-p" && was_time)) {
        after_time_ = w == "time";
        return true;
    }
    if (closed_ && !may_follow_closer(w)) {
        return false;
    }
    closed_ = false;
    if (w == "if" || w == "while" || w == "until" || w == "{") {
        blocks_.push_back(w == "if" ? Block::if_ : w == "{" ? Block::group : Block::loop_cond);
    } else if (w == "for" || w == "select") {
        blocks_.push_back(Block::loop_header);
        header_words_ = 0;
        reserved_ = false;
    } else if (w == "case") {
        blocks_.push_back(Block::case_subject);
        reserved_ = false;
    } else if (w == "then" || w == "elif" || w == "else") {
        return !top && in == Block::if_;
    } else if (w == "do") {
        if (top || (in != Block::loop_cond && in != Block::loop_header)) {
            return false;
        }
        blocks_.back() = Block::loop_body;
    } else if (w == "fi") {
        return close_block(Block::if_);
    } else if (w == "done") {
        return close_block(Block::loop_body);
    } else if (w == "esac") {
        return close_block(Block::case_body);
    } else if (w == "}") {
        return close_block(Block::group);
    } else if (w == "[[") {
        test_ = true;
        reserved_ = false;
        return true;
    } else if (w == "function") {
        function_ = Function::name;
        reserved_ = false;
    } else if (w == "coproc" || w == "]]") {
        return false;
    } else {
        // A command's first word; `()` after it would make it a function's
        // name. An assignment is no name, and after it no reserved word counts.
        reserved_ = false;
        if (w.front() == '(') {
            // A subshell or arithmetic command: like a closer, only a closer,
            // a redirection or an operator may follow (`do ( ls ) done`).
            function_ = Function::none;
            closed_ = true;
            reserved_ = true;
            return true;
        }
        if (is_assignment_word(w)) {
            function_ = Function::none;
            return true;
        }
        if (w.size() <= 2 || w.substr(w.size() - 2) != "()") {
            function_ = Function::maybe_name;
            return true;
        }
        function_ = Function::none;
        reserved_ = true; // `name()`: the body follows
    }
    if (top) {
        part_.compound = true;
    }
    return true;
}

bool Splitter::push_word(std::size_t start, std::size_t end) {
    const std::string_view text = t_.substr(start, end - start);
    part_.words.push_back(SplitWord{start, end, false});
    if (target_) {
        target_ = false;
        return true;
    }
    if (test_) {
        test_ = text != "]]";
        return true;
    }
    const Function fn = function_;
    function_ = Function::none;
    if (fn == Function::name) {
        function_ = Function::parens;
        reserved_ = true;
        if (blocks_.empty()) {
            part_.compound = true;
        }
        return true;
    }
    if ((fn == Function::parens || fn == Function::maybe_name) && text == "()") {
        reserved_ = true;
        if (blocks_.empty()) {
            part_.compound = true;
        }
        return true;
    }
    if (!blocks_.empty()) {
        switch (blocks_.back()) {
        case Block::loop_header:
            ++header_words_;
            if (text == "do" && (reserved_ || header_words_ == 2)) {
                blocks_.back() = Block::loop_body;
                reserved_ = true;
            }
            return true;
        case Block::case_subject:
            blocks_.back() = Block::case_in;
            return true;
        case Block::case_in:
            if (text != "in") {
                return false;
            }
            blocks_.back() = Block::case_pattern;
            pattern_start_ = true;
            return true;
        case Block::case_pattern:
            if (pattern_start_ && text == "esac") {
                blocks_.back() = Block::case_body;
                return close_block(Block::case_body);
            }
            pattern_start_ = false;
            return true;
        default:
            break;
        }
    }
    if (reserved_) {
        return reserved_word(text);
    }
    // A word after a closer, not at a command position: bash's syntax error.
    return !closed_;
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

// A part is pushed when it has words.
bool Splitter::finish_part() {
    if (part_.words.empty()) {
        return true;
    }
    part_.start = part_.words.front().start;
    part_.end = part_.words.back().end;
    if (!split_.parts.empty()) {
        split_.operators.push_back(pending_op_);
    }
    split_.parts.push_back(std::move(part_));
    part_ = SplitPart{};
    reserved_ = true;
    closed_ = false;
    after_time_ = false;
    function_ = Function::none;
    return true;
}

// A separator after the current word. Inside a compound command it belongs
// to the compound command and cuts nothing. Outside, an empty part is allowed
// only where bash allows it: newlines after any separator, and nothing else.
bool Splitter::separator(Joint joint, Operator op) {
    if (!end_word() || target_ || function_ == Function::name) {
        return false; // a redirection without its target, `function` without a name
    }
    after_time_ = false;
    function_ = Function::none;
    if (!blocks_.empty()) {
        const Block in = blocks_.back();
        if (in == Block::case_subject || in == Block::case_in ||
            (in == Block::case_pattern && !pattern_start_)) {
            return joint == Joint::terminator && t_[i_] == '\n';
        }
        if (in == Block::loop_header) {
            reserved_ = true; // for its `do`
            return joint == Joint::terminator && op == Operator::sequence;
        }
        if (in != Block::case_pattern) {
            reserved_ = true;
            closed_ = false;
        }
        return true;
    }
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

// After `<<` or `<<-`: the delimiter word, quotes and backslashes removed,
// is remembered for the body that starts after the next newline. The word
// itself is read on as the redirection's target.
bool Splitter::heredoc_start(std::size_t j, bool strip_tabs) {
    while (j < t_.size() && is_blank(t_[j])) {
        ++j;
    }
    std::string delimiter;
    bool quoted = false;
    while (j < t_.size() && !is_meta(t_[j])) {
        const char c = t_[j];
        if (c == '\\') {
            if (j + 1 < t_.size()) {
                delimiter += t_[j + 1];
            }
            quoted = true;
            j += 2;
        } else if (c == '\'' || c == '"') {
            const std::size_t close = t_.find(c, j + 1);
            if (close == std::string_view::npos) {
                return false;
            }
            delimiter.append(t_.substr(j + 1, close - j - 1));
            quoted = true;
            j = close + 1;
        } else if (c == '$' || c == '`') {
            return false; // bash takes such a delimiter as written; not read here
        } else {
            delimiter += c;
            ++j;
        }
    }
    if (delimiter.empty() && !quoted) {
        return false;
    }
    pending_bodies_.push_back(
        PendingBody{std::move(delimiter), strip_tabs, split_.parts.size(), open_.size()});
    return true;
}

// At i_, just past a newline: the bodies of the waiting here-documents, one
// after another, each up to its delimiter line or the end of the text. A
// body that belongs to a part already finished is listed with it.
bool Splitter::read_bodies() {
    for (const PendingBody &p : pending_bodies_) {
        if (p.open_depth != open_.size()) {
            return false; // the newline sits in another substitution than the `<<`
        }
        const std::size_t start = i_;
        std::size_t end = t_.size();
        while (i_ < t_.size()) {
            const std::size_t nl = t_.find('\n', i_);
            const std::size_t line_end = nl == std::string_view::npos ? t_.size() : nl;
            std::size_t from = i_;
            while (p.strip_tabs && from < line_end && t_[from] == '\t') {
                ++from;
            }
            const bool last = t_.substr(from, line_end - from) == p.delimiter;
            i_ = nl == std::string_view::npos ? t_.size() : nl + 1;
            if (last) {
                end = line_end;
                break;
            }
        }
        if (p.part < split_.parts.size()) {
            split_.parts[p.part].bodies.push_back(Span{start, end});
        }
        split_.bodies.push_back(Span{start, end});
    }
    pending_bodies_.clear();
    return true;
}

bool Splitter::newline() {
    if (!cut(Joint::terminator, Operator::sequence, 1)) {
        return false;
    }
    if (!pending_bodies_.empty() && !read_bodies()) {
        return false;
    }
    if (blocks_.empty() && pending_ != Joint::binary) {
        line_ = Checkpoint{i_, split_.parts.size(), split_.bodies.size()};
    }
    return true;
}

// A redirection operator at i_, with the file descriptor digits of the word
// before it.
bool Splitter::redirection() {
    std::size_t start = i_;
    if (in_word_ && all_digits(t_.substr(word_start_, i_ - word_start_))) {
        start = word_start_;
        in_word_ = false;
    } else if (!end_word()) {
        return false;
    }
    if (target_) {
        return false; // two operators in a row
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
        if (next == '<' && at(i_ + 2) != '<') {
            const bool strip = at(i_ + 2) == '-';
            if (!heredoc_start(i_ + (strip ? 3 : 2), strip)) {
                return false;
            }
            i_ += strip ? 3 : 2;
        } else if (next == '<') {
            i_ += 3; // a here-string
        } else {
            i_ += (next == '&' || next == '>') ? 2 : 1;
        }
    } else { // '>'
        i_ += (next == '>' || next == '&' || next == '|') ? 2 : 1;
    }
    part_.words.push_back(SplitWord{start, i_, true});
    target_ = true;
    reserved_ = false;
    after_time_ = false;
    function_ = Function::none;
    return true;
}

// The pieces of `case` syntax that look like operators: a pattern's `(`,
// `|` and `)`, and the `;;`, `;&` and `;;&` that end a pattern's commands.
bool Splitter::case_syntax(char c, char next, bool &handled) {
    handled = false;
    if (blocks_.empty()) {
        return true;
    }
    const Block in = blocks_.back();
    if (in == Block::case_pattern && (c == ')' || c == '|' || (c == '(' && !in_word_))) {
        handled = true;
        if (!end_word()) {
            return false;
        }
        if (c == '(' && !pattern_start_) {
            return false;
        }
        pattern_start_ = pattern_start_ && c != '('; // `(esac)` is a pattern
        if (c == ')') {
            blocks_.back() = Block::case_body;
            reserved_ = true;
            closed_ = false;
        }
        ++i_;
        return true;
    }
    if (in == Block::case_body && c == ';' && (next == ';' || next == '&')) {
        handled = true;
        if (!end_word()) {
            return false;
        }
        i_ += (next == ';' && at(i_ + 2) == '&') ? 3 : 2;
        blocks_.back() = Block::case_pattern;
        pattern_start_ = true;
        reserved_ = false;
        closed_ = false;
        return true;
    }
    return true;
}

bool Splitter::top_level() {
    const char c = t_[i_];
    const char next = at(i_ + 1);
    if (test_ && (c == '&' || c == '|' || c == ';' || c == '\n' || c == '<' || c == '>')) {
        if (!end_word()) { // `]]` may end right at the operator
            return false;
        }
    }
    if (test_) {
        // `&&` and `||` join the test's terms, `<` and `>` compare; any other
        // operator or a newline there is bash's syntax error or beyond this
        // reading.
        if ((c == '&' && next == '&') || (c == '|' && next == '|')) {
            part_.words.push_back(SplitWord{i_, i_ + 2, false});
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
    bool handled = false;
    if (!case_syntax(c, next, handled)) {
        return false;
    }
    if (handled) {
        return true;
    }
    switch (c) {
    case ' ':
    case '\t':
        if (!end_word()) {
            return false;
        }
        ++i_;
        return true;
    case '\n': // after `|`, `&&` or `||` a newline leaves the operator pending
        return newline();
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
        i_ = std::min(i_ + 2, t_.size()); // a backslash that ends the text is itself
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
            } else if (c == '\n' && !pending_bodies_.empty()) {
                return false;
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
        // A here-document inside a substitution: its body follows the
        // substitution's next newline.
        const bool strip = at(i_ + 2) == '-';
        if (!heredoc_start(i_ + (strip ? 3 : 2), strip)) {
            return false;
        }
        i_ += strip ? 3 : 2;
        return true;
    } else if (!top && c == '\n' && !pending_bodies_.empty()) {
        ++i_;
        return inside == Open::paren && read_bodies();
    }
    ++i_;
    return true;
}

std::optional<LineSplit> Splitter::run(bool degrade) {
    bool ok = true;
    while (ok && i_ < t_.size()) {
        ok = open_.empty() ? top_level() : nested();
    }
    // Unclosed, or a backslash as the last byte of a construct.
    ok = ok && open_.empty() && i_ <= t_.size();
    ok = ok && end_word() && !test_ && !target_ && blocks_.empty() && function_ != Function::name;
    if (ok && part_.words.empty()) {
        ok = pending_ != Joint::binary && !split_.parts.empty();
    } else if (ok) {
        ok = finish_part();
    }
    if (ok) {
        split_.certain_end = t_.size();
        return std::move(split_);
    }
    if (!degrade) {
        return std::nullopt;
    }
    split_.parts.resize(line_.parts);
    split_.operators.resize(line_.parts > 0 ? line_.parts - 1 : 0);
    split_.bodies.resize(line_.bodies);
    split_.certain_end = line_.at;
    split_.degraded = true;
    plain_parts(t_, line_.at, split_);
    return std::move(split_);
}

} // namespace

bool is_reserved(std::string_view word) {
    return std::find(reserved_words.begin(), reserved_words.end(), word) != reserved_words.end();
}

std::optional<LineSplit> split_at_operators(std::string_view text) {
    return Splitter(text).run(false);
}

LineSplit split_line(std::string_view text) { return *Splitter(text).run(true); }

bool inside_body(const std::vector<Span> &bodies, std::size_t at) {
    const auto after = std::upper_bound(bodies.begin(), bodies.end(), at,
                                        [](std::size_t a, const Span &b) { return a < b.start; });
    return after != bodies.begin() && at < std::prev(after)->end;
}

std::string part_text(std::string_view text, const SplitPart &part) {
    std::string out(text.substr(part.start, part.end - part.start));
    for (const Span &body : part.bodies) {
        out += '\n';
        out.append(text.substr(body.start, body.end - body.start));
    }
    return out;
}

std::optional<std::size_t> command_word(std::string_view text, const SplitPart &part,
                                        bool after_pipe) {
    if (part.compound) {
        return std::nullopt;
    }
    bool prefix = true; // `!` and `time` only lead
    for (std::size_t w = 0; w < part.words.size(); ++w) {
        const SplitWord &word = part.words[w];
        const std::string_view t = text.substr(word.start, word.end - word.start);
        if (word.redirection) {
            ++w; // and its target
            continue;
        }
        if (prefix && is_prefix_word(t) && !(after_pipe && t == "time")) {
            continue;
        }
        if (prefix && part.plain && is_reserved(t)) {
            if (t == "case" || t == "for" || t == "select" || t == "function") {
                return std::nullopt;
            }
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
