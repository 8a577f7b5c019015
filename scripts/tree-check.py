#!/usr/bin/env python3
"""Compares the trees of the patched parsing sources with the grammar's own.

    tree-check.py BUILD_TOOLS_DIR CORPUS_DIR [--fuzz DIR]... [--report FILE]

Parses every input with three builds of tools/tree_dump: `tree_dump` (every
patch), `tree_dump_reference` (only the patches that change trees on
purpose) and `tree_dump_upstream` (the sources as fetched). The patched and
the reference trees must be identical (node kinds, byte ranges, error
flags); where the reference and the upstream trees differ, one of the
deliberate mends must explain the line. A parser that takes longer than the
time limit on a line is stopped and the line counted as not compared: the
sources as fetched are exponential or quadratic on some lines, which is why
the patches exist.

Inputs: every line of the corpus files, the stress shapes at 1, 8 and 32 KB,
generated malformed variants of corpus lines (fixed seed), and the files of
any --fuzz directory. Also prints the largest work count per byte seen by the
patched parser, per source, for the parse budget. Exit status 1 on any
unexplained difference.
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
        self.proc = subprocess.Popen([self.path], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, bufsize=0)

    def dump(self, text):
        if self.proc is None:
            self.start()
        self.proc.stdin.write((json.dumps(text) + "\n").encode())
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
        work, rest = out.decode().split(" ", 1)
        return int(work), rest.strip()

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


def explain(text):
    for name, pattern in MENDS:
        if pattern.search(text):
            return name
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tools")
    ap.add_argument("corpus")
    ap.add_argument("--fuzz", action="append", default=[])
    ap.add_argument("--report")
    ap.add_argument("--variants", type=int, default=20000)
    args = ap.parse_args()

    sources = []
    if os.path.isdir(args.corpus):
        sources = list(corpus_inputs(args.corpus))
    everyday = [l for name, lines in sources if name != "stress.txt" and name != "stress.jsonl"
                for l in lines]
    sources.append(("stress shapes", shape_inputs()))
    if everyday:
        sources.append(("malformed variants", malformed_inputs(everyday, args.variants)))
    fuzz_dirs = [d for d in args.fuzz if os.path.isdir(d)]
    if fuzz_dirs:
        sources.append(("fuzz corpora", fuzz_inputs(fuzz_dirs)))

    patched = Dumper(os.path.join(args.tools, "tree_dump"))
    reference = Dumper(os.path.join(args.tools, "tree_dump_reference"))
    upstream = Dumper(os.path.join(args.tools, "tree_dump_upstream"))
    failures = []
    report = []
    for name, texts in sources:
        stats = {"lines": len(texts), "identical": 0, "differ": 0, "not compared": 0,
                 "mended": {}, "max work per byte": 0.0, "max work (under 256 B)": 0}
        for text in texts:
            mine = patched.dump(text)
            if mine is None:
                failures.append(f"{name}: the patched parser did not finish: {text[:120]!r}")
                continue
            work = mine[0]
            size = len(text.encode("utf-8", errors="surrogateescape"))
            if size < 256:
                stats["max work (under 256 B)"] = max(stats["max work (under 256 B)"], work)
            else:
                stats["max work per byte"] = max(stats["max work per byte"], work / size)
            ref = reference.dump(text)
            if ref is None:
                stats["not compared"] += 1
                continue
            if ref[1] != mine[1]:
                stats["differ"] += 1
                failures.append(f"{name}: patched tree differs from the grammar's: {text[:120]!r}")
                continue
            stats["identical"] += 1
            up = upstream.dump(text)
            if up is not None and up[1] != ref[1]:
                cause = explain(text)
                if cause is None:
                    failures.append(f"{name}: a mend changed an unrelated tree: {text[:120]!r}")
                else:
                    stats["mended"][cause] = stats["mended"].get(cause, 0) + 1
        stats["max work per byte"] = round(stats["max work per byte"], 2)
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
