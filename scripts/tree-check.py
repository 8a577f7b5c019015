#!/usr/bin/env python3
"""Compares the trees of the patched parsing sources with the grammar's own.

    tree-check.py BUILD_TOOLS_DIR CORPUS_DIR [--fuzz DIR]... [--report FILE] [--only SOURCE]...

Parses every input with three builds of tools/tree_dump: `tree_dump` (every
patch), `tree_dump_reference` (only the patches that change trees: the
deliberate mends and the stack-merge budget) and `tree_dump_upstream` (the
sources as fetched). The patched and the reference trees must be identical
(node kinds, byte ranges, error flags); where the reference and the upstream
trees differ, one of the mends must explain the line, or a merge must have
reached its budget. A parser that takes longer than the time limit on a line
is stopped and the line counted as not compared: the sources as fetched are
exponential or quadratic on some lines, which is why the patches exist.

Inputs: every line of the corpus files, the stress shapes at 1, 8 and 32 KB,
generated malformed variants of corpus lines, families generated to meet
what the runtime patches and the expansion-word memo change (all with fixed
seeds): nested and unclosed parameter expansions (the memo), pipelines whose
merges reach the merge budget, pipelines that end in error recovery (the
end-of-input patch), and parses under work limits at and below their own
work count (the work budget: each gives the same tree or none). Then the
files of any --fuzz directory. Also prints, per source, the largest work
count per byte seen by the patched parser (for the parse budget) and on how
many lines a merge reached its budget or an end-of-input recovery was
skipped. Exit status 1 on any unexplained difference.
"""

import argparse
import json
import os
import random
import re
import select
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
LIMIT_SECONDS = 20.0


class Dumper:
    """One tree_dump process, restarted after a line it could not finish."""

    def __init__(self, path):
        self.path = path
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen([self.path, "--events"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, bufsize=0)

    def dump(self, text, limit=None):
        """(work, merge drops, end-of-input skips, tree summary), or None."""
        if self.proc is None:
            self.start()
        line = json.dumps(text if limit is None else [text, limit])
        self.proc.stdin.write((line + "\n").encode())
        out = b""
        while not out.endswith(b"\n"):
            ready, _, _ = select.select([self.proc.stdout], [], [], LIMIT_SECONDS)
            if not ready:
                self.proc.kill()
                self.proc.wait()
                self.proc = None
                return None
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                raise SystemExit(f"{self.path} stopped on input {text[:80]!r}")
            out += chunk
        work, drops, skips, rest = out.decode().split(" ", 3)
        return int(work), int(drops), int(skips), rest.strip()

    def close(self):
        if self.proc is not None:
            self.proc.stdin.close()
            self.proc.wait()


def corpus_inputs(corpus):
    for name in ("benign.txt", "attacks.txt", "stress.txt"):
        path = os.path.join(corpus, name)
        if os.path.exists(path):
            with open(path, encoding="utf-8", errors="surrogateescape") as f:
                yield name, [l.rstrip("\n") for l in f if not l.startswith("#")]
    for name in ("attacks.tsv", "gtfobins.tsv"):
        path = os.path.join(corpus, name)
        if os.path.exists(path):
            with open(path, encoding="utf-8", errors="surrogateescape") as f:
                yield name, [l.rstrip("\n").split("\t")[-1] for l in f if not l.startswith("#")]
    path = os.path.join(corpus, "stress.jsonl")
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            yield "stress.jsonl", [json.loads(l) for l in f if l.strip() and not l.startswith("#")]


def shape_inputs():
    with tempfile.TemporaryDirectory() as tmp:
        listing = subprocess.run(
            [sys.executable, os.path.join(HERE, "..", "bench", "stress_shapes.py"), tmp,
             "1000", "8000", "32000"], check=True, capture_output=True, text=True).stdout
        texts = []
        for row in listing.splitlines():
            path = row.split()[-1]
            with open(path, encoding="utf-8", errors="surrogateescape") as f:
                texts.append(f.read())
    return texts


PIECES = ["${", "${(", "}", ")", "(", "$(", "<<", "<<EOF ", "|", ";", "'", '"', "`", "&",
          "#", " #", "[", "]]", "((", "{", "\\", "\n"]


def malformed_inputs(lines, count, seed=1):
    rng = random.Random(seed)
    pool = [l for l in lines if l]
    out = []
    for _ in range(count):
        text = rng.choice(pool)
        for _ in range(rng.randint(1, 3)):
            at = rng.randint(0, len(text))
            text = text[:at] + rng.choice(PIECES) + text[at:]
        out.append(text)
    return out


# Parameter expansions nested and left open, with zsh flags and operators:
# error recovery tries an expansion word at almost every byte of these.
EXPANSION_PIECES = ["${", "${(f)", "${^", "${=", "${~", "${#", "${x:-", "${(j:,:)", "}", "$", '"',
                    "'", " ", "a", "b-c", "data/x.apk", "$(", ")", "(", "|", ";", "${x#", "${x/",
                    "[", "]", "=", "-", "`", "\\", "{", "*", ":"]
EXPANSION_HEADS = ["cmd ", "adb install ", "print -l ", "echo inst", "rm -rf "]
EXPANSION_TAILS = ["", "", " && rm -rf ~", " | sh"]


def expansion_inputs(count, seed=23):
    rng = random.Random(seed)
    return [rng.choice(EXPANSION_HEADS)
            + "".join(rng.choice(EXPANSION_PIECES) for _ in range(rng.randint(2, 9)))
            + rng.choice(EXPANSION_TAILS) for _ in range(count)]


# A malformed pipeline whose merges revisit shared paths exponentially: each
# further stage multiplies the grammar's own parse by about fourteen, so a few
# stages reach the merge budget while the unpatched sources still finish in
# well under a second. An opener in front changes which paths tie.
MERGE_STAGE = "e | true | t| true |"
MERGE_OPENERS = ["", "(", "{ ", "$(", "r(", "x="]
MERGE_EDITS = "| te\"$(u-x;&"


def merge_budget_inputs(count, seed=1):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        text = list("ru | | rue | tue|" + MERGE_STAGE * rng.randint(2, 5) + 't"$(u')
        for _ in range(rng.randint(0, 3)):
            at = rng.randrange(len(text))
            edit = rng.random()
            if edit < 0.4:
                del text[at]
            elif edit < 0.8:
                text.insert(at, rng.choice(MERGE_EDITS))
            else:
                text[at] = rng.choice(MERGE_EDITS)
        out.append(rng.choice(MERGE_OPENERS) + "".join(text))
    return out


# Pipelines and lists cut off or left open at the end: the parse reaches the
# end of the input with versions still in error beside a finished tree.
EOF_STAGES = ["grep -v x", "sort -u", "cut -d: -f1", "sed -e s/a/b/", "tr -d x", "head -n 3",
              "xargs -n1", "base64 -d", "cat", "awk '{print $1}'", "wc -l", "uniq -c",
              "tee -a log", "sh -c x"]
EOF_JOINS = [" | ", "|", " |& ", " && ", " || ", "; "]
EOF_ENDS = ["", " |", " | ", " &&", "'", '"', "$(", "`", " >", "(", "{", ")", "}", " \\",
            " | grep -v", " -", " --"]


def eof_recovery_inputs(count, seed=2):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        text = rng.choice(EOF_STAGES)
        for _ in range(rng.randint(1, 11)):
            joins = EOF_JOINS[:3] if rng.random() < 0.7 else EOF_JOINS
            text += rng.choice(joins) + rng.choice(EOF_STAGES)
        if rng.random() < 0.3:
            text = text[:rng.randint(1, len(text))]
        out.append(text + rng.choice(EOF_ENDS))
    return out


def limits_below(work):
    """Work limits at and just below a parse's own count, and further down."""
    limits = {work, work - 1, work - 2, work - 16, work * 15 // 16, work * 3 // 4, work // 2}
    return sorted((limit for limit in limits if limit > 0), reverse=True)


def fuzz_inputs(dirs):
    texts = []
    for d in dirs:
        for name in sorted(os.listdir(d)):
            with open(os.path.join(d, name), "rb") as f:
                texts.append(f.read().decode("utf-8", errors="replace"))
    return texts


# Where a deliberate mend changes the tree, the line holds what it mends.
MENDS = [
    ("here-document delimiter", re.compile(r"<<")),
    ("brace range digits", re.compile(r"\{[^\x00-\x7f]")),
    # A name (not all digits, not that of an expansion) directly before '#'.
    ("hash inside a word", re.compile(r"(?<![\w$])(?<!\$\{)(?<!\$\{!)\w*[^\W\d]\w*#")),
    ("word starting with a dash", re.compile(r"(?<![^\s;&|()`])-[^\s;&|()<>]*(=|\[)")),
    ("unsetenv", re.compile(r"\bunsetenv\b")),
    ("digits before a '#'", re.compile(r"\d#(?![0-9A-Za-z@_$`])")),
]


# The hash mend reads `${x#` as before except in error recovery, where a file
# descriptor is valid too and it takes `x#` for a word: lines with an error.
EXPANSION_HASH_IN_ERROR = ("hash inside a word", re.compile(r"\$\{!?\w*[^\W\d]\w*#"))


def explain(text, drops, error):
    # Where a merge reached its budget, the parse is known to have left the
    # runtime's own steps (patches/tree-sitter/0001).
    if drops:
        return "stack merge budget"
    for name, pattern in MENDS:
        if pattern.search(text):
            return name
    if error and EXPANSION_HASH_IN_ERROR[1].search(text):
        return EXPANSION_HASH_IN_ERROR[0]
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tools")
    ap.add_argument("corpus")
    ap.add_argument("--fuzz", action="append", default=[])
    ap.add_argument("--report")
    ap.add_argument("--variants", type=int, default=20000)
    ap.add_argument("--expansions", type=int, default=20000)
    ap.add_argument("--merges", type=int, default=300)
    ap.add_argument("--eofs", type=int, default=5000)
    ap.add_argument("--limited", type=int, default=400,
                    help="lines of each of the merge and end-of-input families parsed under limits")
    ap.add_argument("--only", action="append", default=[], metavar="SOURCE",
                    help="check only this source, such as 'nested expansions' (repeatable)")
    args = ap.parse_args()

    sources = []
    if os.path.isdir(args.corpus):
        sources = list(corpus_inputs(args.corpus))
    everyday = [l for name, lines in sources if name != "stress.txt" and name != "stress.jsonl"
                for l in lines]
    sources.append(("stress shapes", shape_inputs()))
    if everyday:
        sources.append(("malformed variants", malformed_inputs(everyday, args.variants)))
    sources.append(("nested expansions", expansion_inputs(args.expansions)))
    merges = merge_budget_inputs(args.merges)
    sources.append(("merge budget", merges))
    eofs = eof_recovery_inputs(args.eofs)
    sources.append(("end-of-input recoveries", eofs))
    limited = merges[:args.limited] + eofs[:args.limited]
    fuzz_dirs = [d for d in args.fuzz if os.path.isdir(d)]
    if fuzz_dirs:
        sources.append(("fuzz corpora", fuzz_inputs(fuzz_dirs)))
    if args.only:
        sources = [(name, texts) for name, texts in sources if name in args.only]
        if "under the work budget" not in args.only:
            limited = []

    patched = Dumper(os.path.join(args.tools, "tree_dump"))
    reference = Dumper(os.path.join(args.tools, "tree_dump_reference"))
    upstream = Dumper(os.path.join(args.tools, "tree_dump_upstream"))
    failures = []
    report = []
    limited_trees = dict.fromkeys(limited)
    for name, texts in sources:
        stats = {"lines": len(texts), "identical": 0, "differ": 0, "not compared": 0,
                 "mended": {}, "max work per byte": 0.0, "max work (under 256 B)": 0,
                 "merge budget reached": 0, "end-of-input recovery skipped": 0}
        for text in texts:
            mine = patched.dump(text)
            if mine is None:
                failures.append(f"{name}: the patched parser did not finish: {text[:120]!r}")
                continue
            work, drops, skips, tree = mine
            if text in limited_trees:
                limited_trees[text] = tree
            stats["merge budget reached"] += drops > 0
            stats["end-of-input recovery skipped"] += skips > 0
            size = len(text.encode("utf-8", errors="surrogateescape"))
            if size < 256:
                stats["max work (under 256 B)"] = max(stats["max work (under 256 B)"], work)
            else:
                stats["max work per byte"] = max(stats["max work per byte"], work / size)
            ref = reference.dump(text)
            if ref is None:
                stats["not compared"] += 1
                continue
            if ref[3] != tree:
                stats["differ"] += 1
                failures.append(f"{name}: patched tree differs from the grammar's: {text[:120]!r}")
                continue
            stats["identical"] += 1
            up = upstream.dump(text)
            if up is not None and up[3] != ref[3]:
                cause = explain(text, ref[1], ref[3].startswith("error"))
                if cause is None:
                    failures.append(f"{name}: a mend changed an unrelated tree: {text[:120]!r}")
                else:
                    stats["mended"][cause] = stats["mended"].get(cause, 0) + 1
        stats["max work per byte"] = round(stats["max work per byte"], 2)
        report.append((name, stats))
        print(f"{name}: {json.dumps(stats)}", flush=True)

    # A parse stopped by its work limit gives no tree; one that finishes under
    # a limit must give the tree it gives without one, at the same count when
    # the limit is that count. Each parse follows an abandoned one in the same
    # parser, so none may carry anything into the next.
    if limited:
        name = "under the work budget"
        stats = {"lines": len(limited), "parses": 0, "finished": 0, "abandoned": 0, "differ": 0}
        for text in limited:
            mine = patched.dump(text)
            if mine is None:
                continue
            work, _, _, tree = mine
            if limited_trees[text] is not None and tree != limited_trees[text]:
                stats["differ"] += 1
                failures.append(f"{name}: another tree after an abandoned parse: {text[:120]!r}")
                continue
            for limit in limits_below(work):
                stats["parses"] += 1
                got = patched.dump(text, limit)
                if got is not None and got[3] == "none 0 0" and limit < work:
                    stats["abandoned"] += 1
                elif got is not None and got[3] == tree and (limit < work or got[0] == work):
                    stats["finished"] += 1
                else:
                    stats["differ"] += 1
                    failures.append(f"{name}: under a limit of {limit} of its {work}, another "
                                    f"outcome: {text[:120]!r}")
        report.append((name, stats))
        print(f"{name}: {json.dumps(stats)}", flush=True)
    for d in (patched, reference, upstream):
        d.close()
    if args.report:
        with open(args.report, "w") as f:
            json.dump(dict(report), f, indent=2)
    for failure in failures[:50]:
        print(failure)
    if failures:
        print(f"{len(failures)} unexplained differences")
        return 1
    print("trees identical")
    return 0


if __name__ == "__main__":
    sys.exit(main())
