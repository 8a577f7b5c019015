#!/usr/bin/env python3
"""Drives one running tarnwick-mcp the way an MCP client does.

    mcp_driver.py SERVER LINES_FILE [ROUNDS]

Starts SERVER once, sends `initialize` and `notifications/initialized`, then
per round: one `tarnwick_batch` call holding every line of LINES_FILE, and one
sequential `tarnwick_classify` call per line (each request written, then its
response read, before the next). Prints one JSON object with the timings.
"""

import json
import statistics
import subprocess
import sys
import time


def main() -> int:
    server, lines_file = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    with open(lines_file, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f if line.strip()]

    started = time.perf_counter()
    proc = subprocess.Popen([server], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    out = proc.stdout
    next_id = 0

    def call(method, params, expect_reply=True):
        nonlocal next_id
        next_id += 1
        message = {"jsonrpc": "2.0", "method": method, "params": params}
        if expect_reply:
            message["id"] = next_id
        proc.stdin.write((json.dumps(message) + "\n").encode())
        proc.stdin.flush()
        if not expect_reply:
            return None
        reply = out.readline()
        if not reply:
            raise SystemExit("server closed its output")
        return json.loads(reply)

    def tool_text(reply):
        if "error" in reply:
            raise SystemExit(f"error reply: {reply['error']}")
        return reply["result"]["content"][0]["text"]

    call("initialize", {"protocolVersion": "2024-11-05", "capabilities": {},
                        "clientInfo": {"name": "tarnwick-bench", "version": "0"}})
    ready = time.perf_counter() - started
    call("notifications/initialized", {}, expect_reply=False)

    batch_times, classify_times, batch_bytes, classify_bytes = [], [], 0, 0
    for _ in range(rounds):
        t0 = time.perf_counter()
        reply = call("tools/call", {"name": "tarnwick_batch", "arguments": {"commands": lines}})
        batch_times.append(time.perf_counter() - t0)
        results = json.loads(tool_text(reply))
        if len(results) != len(lines):
            raise SystemExit(f"batch returned {len(results)} results for {len(lines)} lines")
        batch_bytes = len(tool_text(reply))

        classify_bytes = 0
        t0 = time.perf_counter()
        for line in lines:
            reply = call("tools/call",
                         {"name": "tarnwick_classify", "arguments": {"command": line}})
            classify_bytes += len(tool_text(reply))
        classify_times.append(time.perf_counter() - t0)

    proc.stdin.close()
    proc.wait(timeout=30)
    print(json.dumps({
        "lines": len(lines),
        "rounds": rounds,
        "ready_s": ready,
        "batch_s": statistics.median(batch_times),
        "classify_s": statistics.median(classify_times),
        "batch_text_bytes": batch_bytes,
        "classify_text_bytes": classify_bytes,
        "exit_status": proc.returncode,
    }))
    return 0


if __name__ == "__main__":
    sys.exit(main())
