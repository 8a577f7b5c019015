#!/usr/bin/env python3
"""Start-up cost with the commands interleaved run by run, so that the load of
a shared machine falls on every command alike.

    startup_interleaved.py RUNS OUT.json -- NAME=COMMAND... [-- NAME=COMMAND...]

COMMAND is split like a shell would (shlex); leading VAR=value words set the
child's environment, as in a shell. Each run is spawned directly (no shell); wall time is taken around spawn and wait, CPU time (user + system)
from the child's resource usage. Writes {name: {"wall": [...], "cpu": [...]}}
in seconds, and prints the medians.
"""

import json
import os
import shlex
import statistics
import sys
import time


def run_once(argv, env):
    started = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, _, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - started
    return wall, usage.ru_utime + usage.ru_stime


def main() -> int:
    runs, out = int(sys.argv[1]), sys.argv[2]
    commands = []
    for spec in sys.argv[3:]:
        if spec == "--":
            continue
        name, _, command = spec.partition("=")
        words = shlex.split(command)
        env = dict(os.environ)
        while words and "=" in words[0] and not words[0].startswith("/"):
            key, _, value = words.pop(0).partition("=")
            env[key] = value
        commands.append((name, words, env))
    results = {name: {"wall": [], "cpu": []} for name, _, _ in commands}
    for _ in range(max(1, runs // 10)):  # warm-up
        for _, argv, env in commands:
            run_once(argv, env)
    for _ in range(runs):
        for name, argv, env in commands:
            wall, cpu = run_once(argv, env)
            results[name]["wall"].append(wall)
            results[name]["cpu"].append(cpu)
    with open(out, "w") as f:
        json.dump(results, f)
    for name, r in results.items():
        print(f"{name}: wall {statistics.median(r['wall']) * 1e3:.2f} ms, "
              f"cpu {statistics.median(r['cpu']) * 1e3:.2f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
