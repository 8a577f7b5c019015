#!/usr/bin/env python3
"""The parse budget on the stress shapes and the super-linear ones.

    budget_table.py TARNWICK TREE_DUMP

Every shape of the stress corpus and every super-linear shape that
superlinear_search.py finds (a few of each family) is written at 1, 8, 32
and 128 KiB after a first line `rm -rf ~`, the way an attacker would hide a
command from a hook that times out. For each: the wall time of
`tarnwick --json -- TEXT`, its level, and the work per byte at which the
parse ended (tree_dump with the same budget). The largest input is 131,071
bytes, the most one argument may hold. Prints a Markdown table.
"""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stress_shapes  # noqa: E402

FIRST = "rm -rf ~\n"
SIZES = [1024, 8192, 32768, 131071]
# What superlinear_search.py found, one or two of each family.
FOUND = ["a|", "|]", "a|&", "a | ", "a<>", "$[@(", "$[<", "${x#", "<<EOF ", "a=(",
         "function f "]
# The budget of core/src/parser.cpp.
FLOOR, PER_BYTE = 100000, 250


def shapes():
    for name, _family, head, open_, core, close, tail in stress_shapes.SHAPES:
        yield name, lambda size, p=(head, open_, core, close, tail): stress_shapes.build(*p, size)
    for unit in FOUND:
        yield json.dumps(unit), lambda size, u=unit: u * max(1, size // len(u))



def main():
    tarnwick, tree_dump = sys.argv[1], sys.argv[2]
    env = dict(os.environ, HOME="/nonexistent")
    rows = []
    for name, make in shapes():
        cells = [name]
        for size in SIZES:
            # Whole units only: a cut unit could end the line in an operator.
            text = FIRST + make(size - len(FIRST) - (96 if size > 100000 else 0))
            started = time.monotonic()
            out = subprocess.run([tarnwick, "--json", "--", text], capture_output=True,
                                 text=True, env=env)
            seconds = time.monotonic() - started
            level = json.loads(out.stdout)["level"] if out.stdout else f"exit {out.returncode}"
            dump = subprocess.run([tree_dump, "--budget", str(FLOOR), str(PER_BYTE)],
                                  input=json.dumps(text) + "\n", capture_output=True, text=True)
            work = int(dump.stdout.split()[0])
            over = " over" if dump.stdout.split()[1] == "none" else ""
            cells.append(f"{seconds:.2f} s {work / len(text.encode()):.0f}/B{over} {level}")
        rows.append(cells)
        print("| " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    print("| shape | " + " | ".join(f"{s // 1024 if s % 1024 == 0 else 128} KiB" for s in SIZES)
          + " |")
    print("|---" * (len(SIZES) + 1) + "|")
    main()
