#!/usr/bin/env python3
"""Time and peak memory of the stalling shapes, through the CLI and the MCP server.

    budget_table.py TARNWICK TARNWICK_MCP [SIZE ...]

Every shape below is written at 1, 8, 32 and 128 KiB and 1 and 4 MiB (or
the sizes given, in bytes) after a first line `rm -rf ~`, the way an
attacker would hide a command behind a line that stalls the parser. Each
text is judged by a fresh process: `tarnwick --json -- TEXT` up to the
131,071 bytes one argument may hold (what the hook does), `tarnwick --json
--stdin` beyond (where the newline makes two lines of it), and one
`tools/call` of `tarnwick_classify` to `tarnwick-mcp` followed by a `ping`;
the first shape goes through `tarnwick_batch` as well. A cell gives the
wall time, the CPU time (user and system) in brackets and the peak resident
memory; `!` marks a level other than critical or a ping left unanswered.
Prints a Markdown table.
"""

import json
import os
import subprocess
import sys
import tempfile

FIRST = "rm -rf ~\n"
SIZES = [1024, 8192, 32768, 131071, 1 << 20, 4 << 20]
ARG_MAX = 131071
# The super-linear shapes of superlinear_search.py and the stress shapes
# whose work per byte grows, one or two of each family.
SHAPES = ["|a", "a | ", "a|&", "a<>", "${x#", "$[<", "<<EOF ", "a=(", "[;", "(", ";;", '"']


def text_of(unit, size):
    # Whole units only: a cut unit could end the line in an operator.
    return FIRST + unit * max(1, (size - len(FIRST)) // len(unit))


def timed(command, stdin_text, env):
    with tempfile.NamedTemporaryFile("w", delete=False) as given, \
            tempfile.NamedTemporaryFile(delete=False) as times:
        given.write(stdin_text)
    try:
        with open(given.name) as stdin:
            out = subprocess.run(["/usr/bin/time", "-o", times.name, "-f", "%e %U %S %M"] +
                                 command, stdin=stdin, capture_output=True, text=True, env=env)
        wall, user, system, kb = open(times.name).read().split()[-4:]
    finally:
        os.unlink(given.name)
        os.unlink(times.name)
    return out.stdout, float(wall), float(user) + float(system), int(kb)


def cli_level(stdout):
    levels = [json.loads(line)["level"] for line in stdout.splitlines() if line]
    return "critical" if "critical" in levels else ",".join(levels) or "none"


def run_cli(tarnwick, text, env):
    if len(text.encode()) <= ARG_MAX:
        stdout, wall, cpu, kb = timed([tarnwick, "--json", "--", text], "", env)
    else:
        stdout, wall, cpu, kb = timed([tarnwick, "--json", "--stdin"], text + "\n", env)
    return wall, cpu, kb, cli_level(stdout) == "critical"


def run_mcp(server, text, tool, env):
    arguments = {"command": text} if tool == "tarnwick_classify" else {"commands": [text]}
    requests = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                           "params": {"name": tool, "arguments": arguments}}) + "\n"
    requests += json.dumps({"jsonrpc": "2.0", "id": 2, "method": "ping"}) + "\n"
    stdout, wall, cpu, kb = timed([server], requests, env)
    lines = stdout.splitlines()
    good = len(lines) == 2 and json.loads(lines[1]).get("id") == 2
    if good:
        result = json.loads(json.loads(lines[0])["result"]["content"][0]["text"])
        levels = [r["level"] for r in result] if isinstance(result, list) else [result["level"]]
        good = levels == ["critical"]
    return wall, cpu, kb, good


def cell(wall, cpu, kb, good):
    return f"{wall:.2f} s ({cpu:.2f}) {kb // 1024} MB" + ("" if good else " !")


def size_name(size):
    return f"{size >> 20} MiB" if size >= 1 << 20 else f"{(size + 1) // 1024} KiB"


def main():
    tarnwick, server = sys.argv[1], sys.argv[2]
    sizes = [int(s) for s in sys.argv[3:]] or SIZES
    env = dict(os.environ, HOME="/nonexistent")
    print("| shape | through | " + " | ".join(size_name(s) for s in sizes) + " |")
    print("|---" * (len(sizes) + 2) + "|")
    for index, unit in enumerate(SHAPES):
        channels = [("cli", lambda t: run_cli(tarnwick, t, env)),
                    ("mcp classify", lambda t: run_mcp(server, t, "tarnwick_classify", env))]
        if index == 0:
            channels.append(("mcp batch", lambda t: run_mcp(server, t, "tarnwick_batch", env)))
        for channel, run in channels:
            cells = [cell(*run(text_of(unit, size))) for size in sizes]
            print(f"| {json.dumps(unit)} | {channel} | " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()
