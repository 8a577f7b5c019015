#!/usr/bin/env python3
"""Looks for inputs on which the parser's work grows faster than the length.

    superlinear_search.py TREE_DUMP [--sizes 1024 4096] [--cap 4000]

Candidate units are every shell token, keyword and unclosed opener below,
alone and paired with each other and with a few words. Each unit is repeated
to every size, with and without a leading ordinary line, and parsed by the
patched tree_dump (tools/), which reports the runtime's work count: a count,
not the clock, so the figures are the same on every machine. A shape is
super-linear when its work per byte grows by half or more from the smallest
to the largest size. The parse budget (--cap per byte) stops the worst ones
early, which still shows their growth. Prints the super-linear shapes, worst
first, as "unit  work/B at each size".
"""

import argparse
import json
import subprocess

WORDS = ["a", "a ", "-v ", "$x", "x=1 "]
TOKENS = [
    "|", "|&", "||", "&", "&&", ";", ";;", ";&", "(", ")", "{ ", "}", "<", ">", ">>", "<>",
    ">&", "<&", "&>", ">|", "<<", "<<-", "<<EOF ", "<<<", "$(", "${", "${x#", "${x%", "${x:",
    "${#", "$((", "((", "))", "$[", "[[ ", "]]", "[ ", "]", "<(", ">(", "a=(", "`", "\"",
    "'", "$'", "\\", "#", "!", "=", "\n", " ", "*", "?", "~", "{a,", "{1..",
    "if ", "then ", "else ", "elif ", "fi ", "for ", "in ", "while ", "until ", "do ",
    "done ", "case ", "esac ", "function f ", "select ", "coproc ", "declare ", "export ",
    "local ", "unset ", "time ", "!(", "@(",
]
LEADING = "ls -la\n"


def units():
    seen = []
    for t in TOKENS:
        seen.append(t)
    for t in TOKENS:
        for w in WORDS:
            seen.append(w + t)
            seen.append(t + w)
        for u in TOKENS:
            seen.append(t + u)
    out = []
    for u in seen:
        if u not in out:
            out.append(u)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tree_dump")
    ap.add_argument("--sizes", type=int, nargs="+", default=[1024, 4096])
    ap.add_argument("--cap", type=int, default=4000)
    args = ap.parse_args()

    cases = []
    for unit in units():
        for lead in ("", LEADING):
            for size in args.sizes:
                text = lead + unit * max(1, (size - len(lead)) // len(unit))
                cases.append((unit, lead, size, text))
    proc = subprocess.run(
        [args.tree_dump, "--budget", "100000", str(args.cap)],
        input="".join(json.dumps(c[3]) + "\n" for c in cases),
        capture_output=True, text=True, check=True)
    works = [int(line.split()[0]) for line in proc.stdout.splitlines()]
    per = {}
    for (unit, lead, size, text), work in zip(cases, works):
        per.setdefault((unit, lead), []).append(work / len(text.encode()))
    found = []
    for (unit, lead), rates in per.items():
        if rates[-1] >= 1.5 * rates[0] and rates[-1] > 20:
            found.append((rates[-1], unit, lead, rates))
    found.sort(reverse=True)
    print(f"{len(per)} shapes, {len(found)} super-linear")
    for _, unit, lead, rates in found:
        figures = "  ".join(f"{r:9.1f}" for r in rates)
        print(f"{json.dumps(lead + unit):24} {figures}")


if __name__ == "__main__":
    main()
