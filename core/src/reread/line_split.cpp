// The re-reading, its first step: the line cut into parts and operators for
// reread.cpp, in a single pass with explicit stacks of the open constructs
// (quotes, substitutions, parameter expansions, parentheses, compound
// commands): no recursion, and the work is linear in the length of the line.
//
// The reading is bash's lexer's (parse.y: shell_getc, read_token_word,
// parse_matched_pair, the here-document reading). A backslash-newline is
// invisible to it outside single quotes, comments and quoted here-document
// bodies: the scanner steps over such a pair wherever it reads a byte, looks
// past them when it looks ahead (`ahead`, `advance`), and compares a word's
// text with them removed (`read_text`). Offsets stay the line's own.
#include "reread/line_split.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "word_text.hpp"

namespace tarnwick {
namespace {

constexpr std::size_t no_join = std::string_view::npos;

// What an open construct is closed by.
enum class Open : std::uint8_t {
    paren,     // `(`: closed by `)`
    subst,     // `$(`, `<(`, `>(`: closed by `)`
    brace,     // `${`: closed by its first `}` outside quotes and substitutions
    backquote, // closed by the next unescaped backquote
    dquote,    // closed by `"`
    arith,     // `$((`, `((`, a regex's group and every `(` inside them:
               // closed by `)`, with no commands, comments or here-documents
    bracket,   // `$[`: closed by `]`
    dparen,    // the outer `(` of `((` at a command's start: its `)` must
               // follow the inner one's right away
    array,     // `NAME=(`: words only, closed by `)`
};

// An open compound command, and where in it the reading stands.
enum class Block : std::uint8_t {
    if_cond,      // `if` or `elif` before its `then`
    if_body,      // `then` ... `elif`, `else` or `fi`
    if_else,      // `else` ... `fi`
    loop_cond,    // `while`/`until` before its `do`
    loop_header,  // `for`/`select` NAME [in WORDS] before its `do` or `{`: no commands
    loop_body,    // `do` ... `done`
    case_subject, // `case`: the subject word comes next
    case_in,      // then `in`
    case_pattern, // a pattern up to its `)`, or `esac`
    case_body,    // the commands of a pattern, up to `;;`, `;&`, `;;&` or `esac`
    group,        // `{` ... `}`, also a `for`/`select` body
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

// The words that lead a pipeline: `time` may take `-p` and then `--`.
enum class Timing : std::uint8_t { none, time, time_p };

// After `coproc`: a compound command, or a NAME and then one, or a simple
// command.
enum class Coproc : std::uint8_t { none, first, name };

// Where a term of `[[ ]]` stands: `=~` makes its right side a regex, in
// which `|` and parentheses are bytes of the word.
enum class Term : std::uint8_t { start, left, right, done };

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

// Digits that bash reads as a file descriptor before `<` or `>`: they must
// fit an int, a longer number is a word.
bool is_fd_number(std::string_view t) {
    if (t.empty()) {
        return false;
    }
    std::uint64_t value = 0;
    for (const char c : t) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 2147483647) {
            return false;
        }
    }
    return true;
}

bool is_name(std::string_view t) {
    if (t.empty() || (t.front() >= '0' && t.front() <= '9')) {
        return false;
    }
    for (const char c : t) {
        const bool ok =
            c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!ok) {
            return false;
        }
    }
    return true;
}

// `{NAME}` or `{NAME[SUBSCRIPT]}` glued to `<` or `>`: bash's named file
// descriptor, the redirection's own.
bool is_fd_name(std::string_view t) {
    if (t.size() < 3 || t.front() != '{' || t.back() != '}') {
        return false;
    }
    std::string_view inner = t.substr(1, t.size() - 2);
    if (const std::size_t open = inner.find('['); open != std::string_view::npos) {
        if (inner.back() != ']' || open + 2 >= inner.size()) {
            return false;
        }
        inner = inner.substr(0, open);
    }
    return is_name(inner);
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

// Every word bash reserves at a command's start.
constexpr std::array<std::string_view, 22> reserved_words = {
    "if", "then", "else", "elif", "fi", "case", "esac",     "for",  "select", "while", "until",
    "do", "done", "in",   "{",    "}",  "!",    "function", "time", "[[",     "]]",    "coproc",
};

bool reserved_at_start(std::string_view word) {
    for (const std::string_view w : reserved_words) {
        if (word == w) {
            return true;
        }
    }
    return false;
}

// The reserved words that open a compound command.
bool opens_compound(std::string_view w) {
    return w == "if" || w == "while" || w == "until" || w == "for" || w == "select" ||
           w == "case" || w == "{" || w == "[[";
}

// Reserved words that bash ends at a `(` glued after them: `if(`, `for((`.
bool ends_before_paren(std::string_view w) {
    return w == "if" || w == "elif" || w == "then" || w == "else" || w == "while" || w == "until" ||
           w == "do" || w == "for" || w == "select" || w == "!" || w == "time" || w == "{" ||
           w == "coproc";
}

// A byte that only continues or starts a word at the top level: no blank,
// operator, quote, escape, expansion, comment or parenthesis.
bool plain_byte(char c) {
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case ';':
    case '&':
    case '|':
    case '<':
    case '>':
    case '(':
    case ')':
    case '#':
    case '\\':
    case '\'':
    case '"':
    case '`':
    case '$':
        return false;
    default:
        return true;
    }
}

// Bytes after which `((` in a substitution starts an arithmetic command.
bool starts_command_after(char c) {
    return is_blank(c) || c == '\n' || c == ';' || c == '&' || c == '|';
}

// The text of a `$'...'` (between its quotes) as bash decodes it. False for
// the escapes whose value depends on the locale or ends the text (`\u`,
// `\U`, `\c`, a NUL byte).
bool decode_ansi_c(std::string_view s, std::string &out) {
    auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    for (std::size_t k = 0; k < s.size(); ++k) {
        if (s[k] != '\\' || k + 1 >= s.size()) {
            out += s[k];
            continue;
        }
        const char e = s[++k];
        int value = -1;
        switch (e) {
        case 'a':
            value = '\a';
            break;
        case 'b':
            value = '\b';
            break;
        case 'e':
        case 'E':
            value = 033;
            break;
        case 'f':
            value = '\f';
            break;
        case 'n':
            value = '\n';
            break;
        case 'r':
            value = '\r';
            break;
        case 't':
            value = '\t';
            break;
        case 'v':
            value = '\v';
            break;
        case '\\':
        case '\'':
        case '"':
        case '?':
            value = e;
            break;
        case 'x': {
            int digits = 0;
            value = 0;
            for (; digits < 2 && k + 1 < s.size() && hex(s[k + 1]) >= 0; ++digits) {
                value = value * 16 + hex(s[++k]);
            }
            if (digits == 0) { // no digit: the escape stays
                out += "\\x";
                continue;
            }
            break;
        }
        case 'u':
        case 'U':
        case 'c':
            return false;
        default:
            if (e >= '0' && e <= '7') {
                value = e - '0';
                for (int n = 0; n < 2 && k + 1 < s.size() && s[k + 1] >= '0' && s[k + 1] <= '7';
                     ++n) {
                    value = value * 8 + (s[++k] - '0');
                }
                value &= 0xff;
            } else {
                out += '\\';
                out += e;
                continue;
            }
        }
        if (value == 0) {
            return false;
        }
        out += static_cast<char>(value);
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
            // A quote ends at a newline too: after a syntax error bash drops
            // the rest of the line, and the next one is read afresh.
            std::size_t j = i + (c == '$' ? 2 : 1);
            while (j < t.size() && t[j] != quote && t[j] != '\n') {
                j += escapes && t[j] == '\\' && j + 1 < t.size() && t[j + 1] != '\n' ? 2 : 1;
            }
            i = j < t.size() && t[j] == '\n' ? j : std::min(j + 1, t.size());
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
                // `2&>` is no descriptor's: bash runs `2` (`&>` takes none).
                if (c != '&' && (is_fd_number(before) || is_fd_name(before))) {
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
    bool strip_tabs = false; // `<<-`
    bool quoted = false;     // a quoted delimiter: the body's lines are not joined
    std::size_t part = 0;    // the index the holding part has or will have
    std::size_t level = 0;   // how many substitutions were open at its `<<`
};

class Splitter {
  public:
    explicit Splitter(std::string_view text) : t_(text) {}

    // The cut, or no value where it is not certain; with `degrade`, the cut
    // up to the line where it lost its way and the plain lexer's after it.
    std::optional<LineSplit> run(bool degrade);

  private:
    char at(std::size_t i) const { return i < t_.size() ? t_[i] : '\0'; }
    bool joins_at(std::size_t j) const { return at(j) == '\\' && at(j + 1) == '\n'; }
    // The first byte at or after `j` that is not a line continuation.
    std::size_t skip_joins(std::size_t j) const {
        while (joins_at(j)) {
            j += 2;
        }
        return j;
    }
    // Past the line continuations at i_, remembered for `before`.
    void pass_joins() {
        const std::size_t from = i_;
        i_ = skip_joins(i_);
        if (i_ != from) {
            if (from != join_end_) {
                join_from_ = from;
            }
            join_end_ = i_;
        }
    }
    // The byte `k` bytes after the one at i_ as bash reads them.
    char ahead(std::size_t k) const {
        std::size_t j = i_;
        while (k-- > 0) {
            j = skip_joins(j + 1);
        }
        return at(j);
    }
    // Past `k` bytes as bash reads them, starting at i_.
    void advance(std::size_t k) {
        while (k-- > 0) {
            pass_joins();
            ++i_;
        }
    }
    // The byte bash read before the one at `j`.
    char before(std::size_t j) const {
        if (j == join_end_) {
            j = join_from_;
        }
        return j > 0 ? t_[j - 1] : '\0';
    }
    void start_word() {
        if (!in_word_) {
            in_word_ = true;
            word_start_ = i_;
            word_paren_ = false;
        }
    }
    // The current word's end: before the line continuations it ends on.
    std::size_t word_end() const {
        std::size_t end = i_;
        while (end >= word_start_ + 2 && t_[end - 1] == '\n' && t_[end - 2] == '\\') {
            end -= 2;
        }
        return end;
    }
    bool end_word() {
        if (in_word_) {
            in_word_ = false;
            return push_word(word_start_, word_end());
        }
        return true;
    }
    bool push_word(std::size_t start, std::size_t end);
    bool test_word(std::string_view word);
    bool reserved_word(std::string_view word, bool compound_word);
    bool coproc_word(std::string_view word, bool compound_word, Coproc after);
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
        advance(width);
        return true;
    }
    bool newline();
    bool case_syntax(char c, char next, bool &handled);
    bool redirection();
    bool heredoc_start(std::size_t after_operator, bool strip_tabs);
    bool read_delimiter_quoted(std::size_t &j, std::string &out) const;
    bool read_bodies();
    bool finish_part();
    bool open_paren(char next);
    bool top_level();
    bool nested();
    bool dollar(Open inside);
    bool close_arith();

    std::string_view t_;
    std::size_t i_ = 0;
    // The last run of line continuations stepped over: [join_from_, join_end_).
    std::size_t join_from_ = no_join;
    std::size_t join_end_ = no_join;
    std::vector<Open> open_;
    // How many of open_ are command or process substitutions.
    std::size_t substs_ = 0;
    bool in_word_ = false;
    std::size_t word_start_ = 0;
    // A `(` was read in the current word: it is no reserved word any more.
    bool word_paren_ = false;
    // The current word is a subshell, which ends at its `)`.
    bool subshell_word_ = false;
    // The word being read is an arithmetic command `(( ))`.
    bool arith_word_ = false;
    // Inside `[[ ... ]]`, where `&&`, `||`, `<` and `>` belong to the test.
    bool test_ = false;
    Term term_ = Term::start;
    // The next word of the test is the regex after `=~`.
    bool regex_ = false;
    // The compound commands open in the current part, innermost last.
    std::vector<Block> blocks_;
    // In a compound command: a command was read since the last separator
    // (`;`, `&` or an operator after none is bash's syntax error), and the
    // list before the next middle or closer word has one.
    bool command_ = false;
    bool list_ = false;
    bool prior_list_ = false; // list_ before the word being read
    // The next word is a command's first word, where reserved words count.
    bool reserved_ = true;
    // Right after a compound command's closer: only another closer, a
    // redirection or an operator may follow.
    bool closed_ = false;
    // The next word is a redirection's target.
    bool target_ = false;
    // A function's body comes next, after newlines if any.
    bool body_ = false;
    // No word of the current case pattern yet.
    bool pattern_start_ = false;
    // How many words the current `for`/`select` header has, and whether the
    // first was `((...))`, after which `do` or `{` may follow directly.
    std::size_t header_words_ = 0;
    bool arith_header_ = false;
    Timing timing_ = Timing::none;
    // The next word is a command's first right after `|` or `|&`, where
    // `time` is a program and `!` bash's syntax error.
    bool after_pipe_ = false;
    Coproc coproc_ = Coproc::none;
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
    const bool fi =
        expected == Block::if_body && !blocks_.empty() && blocks_.back() == Block::if_else;
    if (blocks_.empty() || (blocks_.back() != expected && !fi) ||
        (!prior_list_ && expected != Block::case_body)) {
        return false; // a closer without its opener or after no command: bash's syntax error
    }
    blocks_.pop_back();
    closed_ = true;
    reserved_ = true; // for a closer right after this one
    return true;
}

// The word after `coproc` (`after` is first) or after its NAME (`after` is
// name): a compound command starts there, the first becomes the NAME when a
// compound command may still follow, anything else makes a simple command.
bool Splitter::coproc_word(std::string_view w, bool compound_word, Coproc after) {
    if (compound_word || opens_compound(w)) {
        return true; // read on as a compound command
    }
    if (reserved_at_start(w) && w != "time") {
        return false; // `coproc !`, `coproc ls fi`: bash's syntax error
    }
    if (after == Coproc::first && !is_assignment_word(w) &&
        (w.size() < 2 || w.substr(w.size() - 2) != "()")) {
        coproc_ = Coproc::name; // a reserved word may still come
        return true;
    }
    reserved_ = false;
    function_ = Function::none;
    return true;
}

// A word at a command's first position, where bash recognises reserved
// words; `compound_word` for an arithmetic command or, after `coproc`, a
// subshell. False where the word makes the reading uncertain.
bool Splitter::reserved_word(std::string_view w, bool compound_word) {
    const bool top = blocks_.empty();
    const Block in = top ? Block::group : blocks_.back();
    const Timing was = timing_;
    timing_ = Timing::none;
    const Coproc co = coproc_;
    coproc_ = Coproc::none;
    const bool after_pipe = after_pipe_;
    after_pipe_ = false;
    const bool body = body_;
    body_ = false;
    if ((after_pipe && w == "!") || (closed_ && !may_follow_closer(w)) ||
        (body && !compound_word && (w.empty() || w.front() != '(') && !opens_compound(w))) {
        return false; // a function's body is a compound command
    }
    closed_ = false;
    if (co == Coproc::none &&
        (w == "!" || (w == "time" && !after_pipe) || (w == "-p" && was == Timing::time) ||
         (w == "--" && was != Timing::none))) {
        timing_ = w == "time" ? Timing::time : w == "-p" ? Timing::time_p : Timing::none;
        return true;
    }
    if (after_pipe && w == "time") { // a program's name
        reserved_ = false;
        function_ = Function::maybe_name;
        return true;
    }
    if (co != Coproc::none) {
        if (!coproc_word(w, compound_word, co)) {
            return false;
        }
        if (!compound_word && !opens_compound(w)) {
            return true;
        }
    }
    if (compound_word || (!w.empty() && w.front() == '(')) {
        // Read whole: only a closer, a redirection or an operator may follow.
        // A subshell is no compound command of the part: its inside is read
        // again by parts.
        closed_ = true;
        if (!compound_word) {
            return true;
        }
    } else if (w == "if" || w == "while" || w == "until" || w == "{") {
        blocks_.push_back(w == "if" ? Block::if_cond : w == "{" ? Block::group : Block::loop_cond);
        list_ = command_ = false;
    } else if (w == "for" || w == "select") {
        blocks_.push_back(Block::loop_header);
        header_words_ = 0;
        arith_header_ = false;
        reserved_ = false;
    } else if (w == "case") {
        blocks_.push_back(Block::case_subject);
        reserved_ = false;
    } else if (w == "then" || w == "elif" || w == "else") {
        if (top || !prior_list_ || in != (w == "then" ? Block::if_cond : Block::if_body)) {
            return false;
        }
        blocks_.back() = w == "then"   ? Block::if_body
                         : w == "elif" ? Block::if_cond
                                       : Block::if_else;
        list_ = command_ = false;
        return true;
    } else if (w == "do") {
        if (top || (in != Block::loop_cond && in != Block::loop_header) ||
            (in == Block::loop_cond && !prior_list_)) {
            return false;
        }
        blocks_.back() = Block::loop_body;
        list_ = command_ = false;
    } else if (w == "fi") {
        return close_block(Block::if_body);
    } else if (w == "done") {
        return close_block(Block::loop_body);
    } else if (w == "esac") {
        return close_block(Block::case_body);
    } else if (w == "}") {
        return close_block(Block::group);
    } else if (w == "[[") {
        test_ = true;
        term_ = Term::start;
        reserved_ = false;
        if (co == Coproc::none) {
            return true;
        }
    } else if (w == "function") {
        function_ = Function::name;
        reserved_ = false;
    } else if (w == "coproc") {
        coproc_ = Coproc::first; // its command's first word comes next
        return true;
    } else if (w == "]]") {
        return false;
    } else {
        // A command's first word; `()` after it would make it a function's
        // name. An assignment is no name, and after it no reserved word counts.
        reserved_ = false;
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
        body_ = true;
    }
    if (top) {
        part_.compound = true;
    }
    return true;
}

// A word inside `[[ ]]`: its terms are followed so that the word after a
// binary `=~` is read as bash reads a regex.
bool Splitter::test_word(std::string_view w) {
    if (w == "]]" && !regex_) {
        test_ = false;
        return true;
    }
    regex_ = false;
    switch (term_) {
    case Term::start:
        if (w != "!") {
            const bool unary =
                w.size() == 2 && w[0] == '-' &&
                std::string_view("abcdefghknoprstuvwxzGLNORS").find(w[1]) != std::string_view::npos;
            term_ = unary ? Term::right : !w.empty() && w.front() == '(' ? Term::done : Term::left;
        }
        break;
    case Term::left:
        regex_ = w == "=~";
        term_ = Term::right;
        break;
    case Term::right:
    case Term::done:
        term_ = Term::done;
        break;
    }
    return true;
}

bool Splitter::push_word(std::size_t start, std::size_t end) {
    std::string buf;
    const std::string_view text = read_text(t_.substr(start, end - start), buf);
    part_.words.push_back(SplitWord{start, end, false});
    prior_list_ = list_;
    command_ = true;
    list_ = true;
    const bool arith = arith_word_;
    arith_word_ = false;
    if (target_) {
        target_ = false;
        return true;
    }
    if (test_) {
        return test_word(text);
    }
    const Function fn = function_;
    function_ = Function::none;
    if (fn == Function::name) {
        function_ = Function::parens;
        reserved_ = true;
        body_ = true;
        if (blocks_.empty()) {
            part_.compound = true;
        }
        return true;
    }
    if ((fn == Function::parens || fn == Function::maybe_name) && text == "()") {
        reserved_ = true;
        body_ = true;
        if (blocks_.empty()) {
            part_.compound = true;
        }
        return true;
    }
    if (!blocks_.empty()) {
        switch (blocks_.back()) {
        case Block::loop_header:
            ++header_words_;
            arith_header_ = arith_header_ || (arith && header_words_ == 1);
            // After a separator only `in` (after the name), `do` or `{`; right
            // after the name `in` or `do`, after the arithmetic `do` or `{`:
            // any other word there is bash's syntax error.
            if ((reserved_ || header_words_ == 2) && text != "do" &&
                !(text == "{" && (reserved_ || arith_header_)) &&
                !(text == "in" && header_words_ == 2 && !arith_header_)) {
                return false;
            }
            if (text == "do" && (reserved_ || header_words_ == 2)) {
                blocks_.back() = Block::loop_body;
                reserved_ = true;
            } else if (text == "{" && (reserved_ || header_words_ == 2)) {
                blocks_.back() = Block::group;
                reserved_ = true;
            } else {
                reserved_ = false;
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
    if (!reserved_) {
        after_pipe_ = false;
    } else {
        const bool subshell = coproc_ != Coproc::none && !text.empty() && text.front() == '(';
        return reserved_word(text, arith || subshell);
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
    if (coproc_ == Coproc::first) {
        return false; // `coproc` without its command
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
    timing_ = Timing::none;
    coproc_ = Coproc::none;
    function_ = Function::none;
    return true;
}

// A separator after the current word. Inside a compound command it belongs
// to the compound command and cuts nothing. Outside, an empty part is allowed
// only where bash allows it: newlines after any separator, and nothing else.
bool Splitter::separator(Joint joint, Operator op) {
    if (!end_word() || target_ || function_ == Function::name || coproc_ == Coproc::first) {
        return false; // a redirection without its target, `function` or `coproc` alone
    }
    if (body_) {
        // Only newlines between a function's name and its body.
        return joint == Joint::terminator && t_[i_] == '\n';
    }
    timing_ = Timing::none;
    coproc_ = Coproc::none;
    function_ = Function::none;
    if (joint == Joint::binary) {
        after_pipe_ = op == Operator::pipe;
    } else if (t_[i_] != '\n') { // newlines after `|` leave it pending
        after_pipe_ = false;
    }
    if (!blocks_.empty()) {
        const Block in = blocks_.back();
        const bool newline = joint == Joint::terminator && t_[i_] == '\n';
        if (in == Block::case_subject || in == Block::case_in || in == Block::case_pattern) {
            return newline;
        }
        if (in == Block::loop_header) {
            reserved_ = true; // for its `do` or `{`
            return newline || t_[i_] == ';';
        }
        if (!command_ && !newline) {
            return false; // `{ ;`, `then &&`: an empty command
        }
        command_ = false;
        reserved_ = true;
        closed_ = false;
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

// A double-quoted piece of a delimiter word, its `"` at `j`: the text with
// quotes removed as bash removes them (a backslash escapes only `$`, a
// backquote, `"`, `\` and a newline, which goes). False for a substitution
// inside, whose text bash rewrites, and for an unclosed quote.
bool Splitter::read_delimiter_quoted(std::size_t &j, std::string &out) const {
    for (std::size_t k = j + 1; k < t_.size(); ++k) {
        const char c = t_[k];
        if (c == '"') {
            j = k + 1;
            return true;
        }
        if (c == '\\' && k + 1 < t_.size()) {
            const char e = t_[++k];
            if (e != '\n') {
                if (e != '$' && e != '`' && e != '"' && e != '\\') {
                    out += '\\';
                }
                out += e;
            }
        } else if (c == '`' ||
                   (c == '$' && (at(skip_joins(k + 1)) == '(' || at(skip_joins(k + 1)) == '{' ||
                                 at(skip_joins(k + 1)) == '['))) {
            return false;
        } else {
            out += c;
        }
    }
    return false;
}

// After `<<` or `<<-`: the delimiter word, read as bash reads it, is
// remembered for the body that starts after the next newline; the word itself
// is read on as the redirection's target. A quoted word (any quote or
// backslash in it) loses its quotes and makes the body's lines unjoined; an
// unquoted one is taken as written, `$` and all. No value for a delimiter
// holding a command or arithmetic substitution or a backquote (bash keeps
// them rewritten), or a `${...}` with more than a name and bytes.
bool Splitter::heredoc_start(std::size_t j, bool strip_tabs) {
    while (j < t_.size() && (is_blank(t_[j]) || joins_at(j))) {
        j += is_blank(t_[j]) ? 1 : 2;
    }
    PendingBody body{{}, strip_tabs, false, split_.parts.size(), substs_};
    std::string &d = body.delimiter;
    bool any = false;
    for (j = skip_joins(j); j < t_.size() && !is_meta(t_[j]); j = skip_joins(j)) {
        const char c = t_[j];
        any = true;
        if (c == '\\') {
            if (j + 1 >= t_.size()) {
                return false;
            }
            d += t_[j + 1];
            body.quoted = true;
            j += 2;
        } else if (c == '\'') {
            const std::size_t close = t_.find('\'', j + 1);
            if (close == std::string_view::npos) {
                return false;
            }
            d.append(t_.substr(j + 1, close - j - 1));
            body.quoted = true;
            j = close + 1;
        } else if (c == '"') {
            if (!read_delimiter_quoted(j, d)) {
                return false;
            }
            body.quoted = true;
        } else if (c == '`') {
            return false;
        } else if (c == '$') {
            const std::size_t n = skip_joins(j + 1);
            const char next = at(n);
            if (next == '\'') {
                std::size_t close = n + 1;
                while (close < t_.size() && t_[close] != '\'') {
                    close += t_[close] == '\\' ? 2 : 1;
                }
                if (close >= t_.size() || !decode_ansi_c(t_.substr(n + 1, close - n - 1), d)) {
                    return false;
                }
                body.quoted = true;
                j = close + 1;
            } else if (next == '"') { // `$"..."`, untranslated, is "..."
                j = n;
                if (!read_delimiter_quoted(j, d)) {
                    return false;
                }
                body.quoted = true;
            } else if (next == '(' || next == '[') {
                return false;
            } else if (next == '{') {
                d += "${";
                std::size_t k = skip_joins(n + 1);
                for (; k < t_.size() && t_[k] != '}'; k = skip_joins(k + 1)) {
                    const char e = t_[k];
                    if (e == '\'' || e == '"' || e == '\\' || e == '`' || e == '$' || e == '{' ||
                        e == '\n') {
                        return false;
                    }
                    d += e;
                }
                if (k >= t_.size()) {
                    return false;
                }
                d += '}';
                j = k + 1;
            } else {
                d += '$';
                ++j;
            }
        } else {
            d += c;
            ++j;
        }
    }
    if (!any) {
        return false;
    }
    pending_bodies_.push_back(std::move(body));
    return true;
}

// At i_, just past a newline: the bodies of the waiting here-documents, one
// after another, each up to its delimiter line or the end of the text. A
// body that belongs to a part already finished is listed with it. In a body
// whose delimiter is unquoted a backslash escapes the next byte and a
// backslash-newline joins two lines into one, which is then held against the
// delimiter; with `<<-` the line is held against it with and without its
// leading tabs.
bool Splitter::read_bodies() {
    std::string joined;
    std::size_t kept = 0;
    for (std::size_t b = 0; b < pending_bodies_.size(); ++b) {
        PendingBody &p = pending_bodies_[b];
        // A command or process substitution is read by a parser of its own:
        // a newline in it reads the here-documents opened in it, one outside
        // waits for a newline of its own level (a subshell's newline is one).
        if (p.level > substs_) {
            return false; // a here-document of a substitution closed before its newline
        }
        if (p.level < substs_) {
            if (kept != b) {
                pending_bodies_[kept] = std::move(p);
            }
            ++kept;
            continue;
        }
        const std::size_t start = i_;
        std::size_t end = t_.size();
        while (i_ < t_.size()) {
            const std::size_t line_start = i_;
            std::size_t line_end = i_;
            bool has_join = false;
            if (p.quoted) {
                line_end = std::min(t_.find('\n', i_), t_.size());
            } else {
                while (line_end < t_.size() && t_[line_end] != '\n') {
                    if (t_[line_end] == '\\' && line_end + 1 < t_.size()) {
                        has_join = has_join || t_[line_end + 1] == '\n';
                        line_end += 2;
                    } else {
                        ++line_end;
                    }
                }
            }
            std::string_view line = t_.substr(i_, line_end - i_);
            if (has_join) {
                joined.clear();
                for (std::size_t k = 0; k < line.size(); ++k) {
                    if (line[k] == '\\' && k + 1 < line.size()) {
                        if (line[k + 1] != '\n') {
                            joined += line.substr(k, 2);
                        }
                        ++k;
                    } else {
                        joined += line[k];
                    }
                }
                line = joined;
            }
            const std::size_t tabs =
                p.strip_tabs ? std::min(line.find_first_not_of('\t'), line.size()) : 0;
            const bool last = line == p.delimiter || line.substr(tabs) == p.delimiter;
            i_ = line_end < t_.size() ? line_end + 1 : t_.size();
            if (last) {
                end = line_end;
                break;
            }
            // In a substitution a line that starts with the delimiter and has
            // a `)` after it ends the body there too, and bash reads the rest
            // of the line again (`$(cat <<E` ... `E)`).
            const std::string_view rest = line.substr(tabs);
            if (substs_ > 0 && rest.starts_with(p.delimiter) &&
                rest.find(')', p.delimiter.size()) != std::string_view::npos) {
                for (std::size_t later = b + 1; later < pending_bodies_.size(); ++later) {
                    if (has_join || pending_bodies_[later].level == substs_) {
                        return false; // the rest would be the next body's first line
                    }
                }
                if (has_join) {
                    return false;
                }
                end = line_start + tabs + p.delimiter.size();
                i_ = end;
                break;
            }
        }
        if (p.part < split_.parts.size()) {
            split_.parts[p.part].bodies.push_back(Span{start, end});
        }
        split_.bodies.push_back(Span{start, end});
    }
    pending_bodies_.resize(kept);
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

// A redirection operator at i_, with the file descriptor digits or `{NAME}`
// of the word before it. `<(` and `>(` are a process substitution, which
// bash reads as part of the word it is glued to.
bool Splitter::redirection() {
    std::size_t start = i_;
    const char c = t_[i_];
    const char next = ahead(1);
    if (c != '&' && next == '(') { // process substitution: a word, or part of one
        start_word();
        open_.push_back(Open::subst);
        ++substs_;
        advance(2);
        return true;
    }
    if (in_word_) {
        std::string buf;
        const std::string_view w = read_text(t_.substr(word_start_, word_end() - word_start_), buf);
        if (c != '&' && (is_fd_number(w) || is_fd_name(w))) {
            start = word_start_;
            in_word_ = false;
        } else if (!end_word()) {
            return false;
        }
    }
    if (target_) {
        return false; // two operators in a row
    }
    if (c == '&') { // `&>` or `&>>`
        advance(ahead(2) == '>' ? 3 : 2);
    } else if (c == '<') {
        if (next == '<' && ahead(2) != '<') {
            const bool strip = ahead(2) == '-';
            advance(strip ? 3 : 2);
            if (!heredoc_start(i_, strip)) {
                return false;
            }
        } else if (next == '<') {
            advance(3); // a here-string
        } else {
            advance((next == '&' || next == '>') ? 2 : 1);
        }
    } else { // '>'
        advance((next == '>' || next == '&' || next == '|') ? 2 : 1);
    }
    part_.words.push_back(SplitWord{start, i_, true});
    target_ = true;
    reserved_ = false;
    command_ = list_ = true;
    after_pipe_ = false;
    timing_ = Timing::none;
    coproc_ = Coproc::none;
    function_ = Function::none;
    return true;
}

// The pieces of `case` syntax that look like operators: a pattern's `(`,
// `|` and `)`, and the `;;`, `;&` and `;;&` that end a pattern's commands.
// The word before ends first: a closer glued to `;;` closes its compound
// command before the pattern's commands end.
bool Splitter::case_syntax(char c, char next, bool &handled) {
    handled = false;
    const bool pattern_char = c == ')' || c == '|' || (c == '(' && !in_word_);
    const bool terminator = c == ';' && (next == ';' || next == '&');
    if (blocks_.empty() || !(pattern_char || terminator)) {
        return true;
    }
    if (!end_word()) {
        return false;
    }
    if (blocks_.empty()) {
        return true;
    }
    const Block in = blocks_.back();
    if (in == Block::case_pattern && pattern_char) {
        handled = true;
        if (c == '(' && !pattern_start_) {
            return false;
        }
        pattern_start_ = pattern_start_ && c != '('; // `(esac)` is a pattern
        if (c == ')') {
            blocks_.back() = Block::case_body;
            reserved_ = true;
            closed_ = false;
            command_ = list_ = false;
        }
        ++i_;
        return true;
    }
    if (in == Block::case_body && terminator) {
        handled = true;
        advance((next == ';' && ahead(2) == '&') ? 3 : 2);
        blocks_.back() = Block::case_pattern;
        pattern_start_ = true;
        reserved_ = false;
        closed_ = false;
        timing_ = Timing::none;
        coproc_ = Coproc::none;
        return true;
    }
    return true;
}

// A `(` at the top level: `((` where a command starts is an arithmetic
// command (in a `for` header, its arithmetic), read whole like a compound
// command; any other opens a subshell, or nests in the word it is part of.
// A reserved word glued before it ends there (`if(`, `for((`).
bool Splitter::open_paren(char next) {
    if (in_word_ && !word_paren_ && reserved_ && !test_) {
        std::string buf;
        if (ends_before_paren(read_text(t_.substr(word_start_, word_end() - word_start_), buf)) &&
            !end_word()) {
            return false;
        }
    }
    const bool header = !blocks_.empty() && blocks_.back() == Block::loop_header;
    if (!in_word_ && !test_ && next == '(' &&
        ((reserved_ && !header) || (header && header_words_ == 0))) {
        start_word();
        arith_word_ = true;
        open_.push_back(Open::dparen);
        open_.push_back(Open::arith);
        advance(2);
        return true;
    }
    if (!in_word_ && !test_) {
        // A word that starts with `(`: a subshell where a command starts,
        // read whole and ended at its `)`, or a function's `()`; elsewhere
        // bash's syntax error.
        const bool parens = function_ == Function::parens || function_ == Function::maybe_name;
        if (!reserved_ && !(parens && next == ')')) {
            return false;
        }
        subshell_word_ = reserved_;
    } else if (in_word_ && !word_paren_ && reserved_ && !test_ && next == ')') {
        subshell_word_ = true; // `name()`: a function's name, ended at its `)` (`f(){`)
    }
    start_word();
    word_paren_ = true;
    return nested();
}

bool Splitter::top_level() {
    if (t_[i_] == '\\' && joins_at(i_)) {
        pass_joins();
        return true;
    }
    const char c = t_[i_];
    if (plain_byte(c)) { // the common case, a byte of a word that opens nothing
        start_word();
        ++i_;
        return true;
    }
    // Only an operator looks at the byte after it.
    const char next = c == ';' || c == '&' || c == '|' || c == '(' ? ahead(1) : '\0';
    if (regex_) {
        // The regex after `=~`: `|` and a parenthesised group are its bytes.
        if (c == '|') {
            start_word();
            ++i_;
            return true;
        }
        if (c == '(') {
            start_word();
            open_.push_back(Open::arith);
            ++i_;
            return true;
        }
        if (!in_word_ && (c == ';' || c == '&' || c == '<' || c == '>' || c == ')')) {
            return false; // beyond this reading
        }
    }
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
            const std::size_t start = i_;
            advance(2);
            part_.words.push_back(SplitWord{start, i_, false});
            term_ = Term::start;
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
    case '(':
        return open_paren(next);
    case '#':
        if (!in_word_) {
            while (i_ < t_.size() && t_[i_] != '\n') {
                ++i_;
            }
            return true;
        }
        ++i_;
        return true;
    case '\\': // an escaped byte; a line continuation was stepped over above
        start_word();
        i_ = std::min(i_ + 2, t_.size()); // a backslash that ends the text is itself
        return true;
    default:
        start_word();
        return nested();
    }
}

// At a `)` that closes an arithmetic level: when it closes the inner `(` of
// `((`, the outer one must follow at once (else bash reads two subshells,
// beyond this reading); an arithmetic command at the top level ends its
// word there.
bool Splitter::close_arith() {
    open_.pop_back();
    if (open_.empty() || open_.back() != Open::dparen) {
        ++i_;
        return true;
    }
    if (at(i_ + 1) != ')') {
        return false; // bash reads the outer `)` raw: no line continuation before it
    }
    open_.pop_back();
    i_ += 2;
    return !open_.empty() || end_word();
}

// A `$` at i_: the constructs it opens, as the construct it sits in allows.
bool Splitter::dollar(Open inside) {
    const char next = ahead(1);
    const bool arith = inside == Open::arith || inside == Open::bracket;
    if (next == '(' && inside != Open::bracket) {
        if (arith || ahead(2) == '(') { // `$((`, and any `$(` inside arithmetic
            open_.push_back(Open::arith);
            if (!arith) {
                open_.push_back(Open::arith);
            }
            advance(arith ? 2 : 3);
        } else {
            open_.push_back(Open::subst);
            ++substs_;
            advance(2);
        }
        return true;
    }
    if ((next == '{' || next == '[') && !arith) {
        open_.push_back(next == '{' ? Open::brace : Open::bracket);
        advance(2);
        return true;
    }
    if (next == '\'' && inside != Open::dquote) {
        pass_joins();
        ++i_;
        pass_joins();
        return skip_single_quoted(true);
    }
    ++i_;
    return true;
}

// The bytes that open or close constructs, at the top level inside a word or
// anywhere inside an open construct.
bool Splitter::nested() {
    if (t_[i_] == '\\' && joins_at(i_)) {
        pass_joins();
        return true;
    }
    const char c = t_[i_];
    const Open inside = open_.empty() ? Open::paren : open_.back();
    const bool top = open_.empty();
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
        return dollar(inside);
    }
    switch (inside) {
    case Open::dquote:
        break;
    case Open::arith:
        if (c == '(') {
            open_.push_back(Open::arith);
        } else if (c == ')') {
            return close_arith();
        }
        break;
    case Open::bracket:
        if (c == '[') {
            open_.push_back(Open::bracket);
        } else if (c == ']') {
            open_.pop_back();
        }
        break;
    case Open::array:
        // An operator here is bash's syntax error, which drops the line.
        if (c == ')') {
            open_.pop_back();
        } else if (c == ';' || c == '|' || c == '&' || c == '<' || c == '>' || c == '(') {
            return false;
        }
        break;
    case Open::brace:
        // Only a process substitution opens here; `(` and `{` are bytes.
        if (c == '}') {
            open_.pop_back();
        } else if (c == '(' && (before(i_) == '<' || before(i_) == '>')) {
            open_.push_back(Open::subst);
            ++substs_;
        }
        break;
    default: // a paren, or a word at the top level
        if (c == '(') {
            if (!top && ahead(1) == '(' && starts_command_after(before(i_))) {
                open_.push_back(Open::dparen);
                open_.push_back(Open::arith);
                advance(2);
                return true;
            }
            const std::string_view before_paren = t_.substr(word_start_, i_ - word_start_);
            const bool array = top && in_word_ && before_paren.size() >= 2 &&
                               before_paren.back() == '=' && is_assignment_word(before_paren);
            open_.push_back(array ? Open::array : Open::paren);
        } else if (top) {
            break;
        } else if (c == ')') {
            substs_ -= open_.back() == Open::subst ? 1 : 0;
            open_.pop_back();
            if (open_.empty() && subshell_word_) {
                subshell_word_ = false;
                ++i_;
                return end_word();
            }
        } else if (test_ && inside == Open::paren &&
                   (c == '\n' || c == ';' || c == '<' ||
                    ((c == '&' || c == '|') && ahead(1) != c))) {
            // A test's group holds its terms, `&&` and `||`: a newline or any
            // other operator in it is bash's syntax error or beyond this
            // reading.
            if (c != '<' || ahead(1) == '<') {
                return false;
            }
        } else if (test_ && inside == Open::paren && (c == '&' || c == '|')) {
            advance(2);
            return true;
        } else if (c == '#' && opens_comment_after(before(i_))) {
            while (i_ < t_.size() && t_[i_] != '\n') {
                ++i_;
            }
            return true;
        } else if (c == '<' && ahead(1) == '<' && ahead(2) != '<') {
            // A here-document inside a substitution: its body follows the
            // substitution's next newline.
            const bool strip = ahead(2) == '-';
            advance(strip ? 3 : 2);
            return heredoc_start(i_, strip);
        } else if (c == '<' && ahead(1) == '<') {
            advance(3); // a here-string, whose last two `<` open no here-document
            return true;
        } else if (c == '\n' && !pending_bodies_.empty()) {
            ++i_;
            return read_bodies();
        }
        break;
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

bool is_reserved(std::string_view word) { return reserved_at_start(word); }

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

std::string_view read_text(std::string_view raw, std::string &buf) {
    if (raw.find('\n') == std::string_view::npos) {
        return raw; // no line continuation without a newline
    }
    buf.clear();
    char quote = 0; // '\'', '"', or 'a' inside `$'...'`
    for (std::size_t k = 0; k < raw.size(); ++k) {
        const char c = raw[k];
        if (quote == '\'' || (quote == 'a' && c != '\\')) {
            buf += c;
            quote = c == '\'' ? 0 : quote;
        } else if (c == '\\' && k + 1 < raw.size()) {
            if (raw[k + 1] != '\n') {
                buf += raw.substr(k, 2);
            }
            ++k;
        } else {
            if (c == '"') {
                quote = quote == '"' ? 0 : '"';
            } else if (c == '\'' && quote != '"') {
                quote = k > 0 && raw[k - 1] == '$' ? 'a' : '\'';
            }
            buf += c;
        }
    }
    return buf;
}

std::optional<std::size_t> command_word(std::string_view text, const SplitPart &part,
                                        bool after_pipe) {
    if (part.compound) {
        return std::nullopt;
    }
    // What may still lead: `!`, `time` (not right after a `|`), `-p` and
    // `--` after it, `coproc`; nothing after a redirection or an assignment.
    enum class Lead : std::uint8_t { start, bang, time, time_p, done };
    Lead lead = Lead::start;
    std::string buf;
    for (std::size_t w = 0; w < part.words.size(); ++w) {
        const SplitWord &word = part.words[w];
        const std::string_view t = read_text(text.substr(word.start, word.end - word.start), buf);
        if (word.redirection) {
            ++w; // and its target
            lead = Lead::done;
            continue;
        }
        if (lead != Lead::done) {
            const bool timed = lead == Lead::time || lead == Lead::time_p;
            if (t == "!" || (t == "--" && timed)) {
                lead = Lead::bang;
                continue;
            }
            if (t == "time" && !(after_pipe && lead == Lead::start)) {
                lead = Lead::time;
                continue;
            }
            if (t == "-p" && lead == Lead::time) {
                lead = Lead::time_p;
                continue;
            }
            if (t == "coproc") {
                lead = Lead::done;
                continue;
            }
        }
        if (lead != Lead::done && part.plain && is_reserved(t)) {
            if (t == "case" || t == "for" || t == "select" || t == "function") {
                return std::nullopt;
            }
            continue;
        }
        lead = Lead::done;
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
