#!/usr/bin/env python3
"""Writes the shapes of the stress corpus at growing sizes, one line per file.

    stress_shapes.py OUTDIR SIZE...     (sizes in bytes, e.g. 1000 10000000)

Each shape is head + open*n + core + close*n + tail, with n chosen so that the
line reaches the size: nesting shapes repeat an opening and a closing unit,
flat shapes (lists, pipelines, long words) repeat one unit. Prints one line
"shape family size path" per file written.
"""

import os
import sys

# name, family, head, open, core, close, tail
SHAPES = [
    # deep nesting
    ("cmdsub_echo", "nesting", "echo ", "$(echo ", "x", ")", ""),
    ("cmdsub_bare", "nesting", "", "$( ", "true", " )", ""),
    ("cmdsub_quoted", "nesting", "echo ", '"$(echo ', '"x"', ')"', ""),
    ("subshell", "nesting", "", "( ", "true", " )", ""),
    ("parens_tight", "nesting", "", "(", "true", ")", ""),
    ("brace_group", "nesting", "", "{ ", "true", "; }", ""),
    ("arith_parens", "nesting", "echo $(( ", "(", "1+2", ")", " ))"),
    ("param_default", "nesting", "echo ", "${a:-", "x", "}", ""),
    ("procsub", "nesting", "cat ", "<(cat ", "/etc/hostname", ")", ""),
    ("if_then", "nesting", "", "if true; then ", "echo deep", "; fi", ""),
    ("unclosed_cmdsub", "nesting", "", "$(", "", "", ""),
    ("stray_close", "nesting", "echo ", ")", "", "", ""),
    # long pipelines and lists
    ("pipe_true", "list", "true", " | true", "", "", ""),
    ("pipe_tight", "list", "a", "|a", "", "", ""),
    ("pipe_mixed", "list", "cat /etc/passwd",
     " | grep -v nologin | sort | uniq | tr a-z A-Z | sed s/x/y/", "", "", ""),
    ("pipe_stderr", "list", "cat", " |& cat", "", "", ""),
    ("pipe_negated", "list", "! cat", " | cat", "", "", ""),
    ("pipe_decode", "list", "base64 -d", " | base64 -d", "", "", " | bash"),
    ("pipe_source_sink", "list", "sh $x", " | sh $x", "", "", ""),
    ("and_list", "list", "true", " && true", "", "", ""),
    ("or_list", "list", "false", " || false", "", "", ""),
    ("sequence", "list", "echo 0", "; echo 1", "", "", ""),
    ("background", "list", "sleep 0", " & sleep 0", "", "", ""),
    # long words
    ("word_bare", "word", "echo ", "A", "", "", ""),
    ("word_single", "word", "echo '", "B", "", "", "'"),
    ("word_double", "word", 'echo "', "C", "", "", '"'),
    ("word_ansi_c", "word", "echo $'", "\\x41", "", "", "'"),
    ("many_args", "word", "echo", " a", "", "", ""),
    ("assignment", "word", "X=", "D", "", "", " env"),
    ("long_path", "word", "ls ", "/a", "", "", ""),
    ("heredoc_delim", "word", "cat <<", "E", "", "", ""),
    ("params", "word", "echo ", "$a", "", "", ""),
    ("brace_list", "word", "echo {a", ",a", "", "", "}"),
    ("comment", "word", "true # ", "F", "", "", ""),
    ("rm_target", "word", "rm -rf ", "x", "", "", " /"),
]


def build(head, open_, core, close, tail, size):
    fixed = len(head) + len(core) + len(tail)
    unit = len(open_) + len(close)
    n = max(1, (size - fixed + unit - 1) // unit)
    return head + open_ * n + core + close * n + tail


def main() -> int:
    outdir = sys.argv[1]
    sizes = [int(s) for s in sys.argv[2:]]
    os.makedirs(outdir, exist_ok=True)
    for name, family, head, open_, core, close, tail in SHAPES:
        for size in sizes:
            path = os.path.join(outdir, f"{name}-{size}.txt")
            if not os.path.exists(path):
                with open(path, "w", encoding="ascii") as f:
                    f.write(build(head, open_, core, close, tail, size) + "\n")
            print(name, family, size, path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
