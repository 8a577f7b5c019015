#!/usr/bin/env python3
"""Turns the raw measurements of scripts/bench.sh into the printed tables.

    bench_tables.py startup RESULTS_DIR
    bench_tables.py throughput RESULTS_DIR
    bench_tables.py memory RESULTS_DIR
    bench_tables.py micro RESULTS_DIR
    bench_tables.py mcp RESULTS_DIR
    bench_tables.py scaling RESULTS_DIR
    bench_tables.py sample CORPUS_FILE COUNT OUT      (evenly spaced non-blank lines)
    bench_tables.py repeat CORPUS_FILE COUNT OUT      (corpus lines cycled to COUNT)
"""

import glob
import json
import math
import os
import statistics
import sys


def table(header, rows):
    widths = [max(len(str(c)) for c in col) for col in zip(header, *rows)]
    line = lambda cells: "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"
    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for row in rows:
        print(line(row))


def verdict(ok):
    return "MET" if ok else "MISSED"


def hyperfine_times(path):
    with open(path) as f:
        return {r["command"]: r["times"] for r in json.load(f)["results"]}


def label(command):
    if command.startswith("/bin/true"):
        return "true"
    if "parse_floor" in command:
        return "parse_floor"
    if "tarnwick" in command:
        return "tarnwick"
    return command


def startup(results):
    rows = []
    for home, target in (("none", 1.2), ("rules40", 1.5)):
        pooled, per_round = {}, {}
        for path in sorted(glob.glob(os.path.join(results, f"startup-{home}-*.json"))):
            for command, times in hyperfine_times(path).items():
                name = label(command)
                pooled.setdefault(name, []).extend(times)
                per_round.setdefault(name, []).append(statistics.median(times))
        if "tarnwick" not in pooled:
            continue
        med = {k: statistics.median(v) * 1e3 for k, v in pooled.items()}
        low = {k: min(v) * 1e3 for k, v in pooled.items()}
        ratios = [t / f for t, f in zip(per_round["tarnwick"], per_round["parse_floor"])]
        ratio = med["tarnwick"] / med["parse_floor"]
        rows.append([f"wall median, HOME rules: {home}", f"{med['true']:.2f}",
                     f"{med['parse_floor']:.2f}", f"{med['tarnwick']:.2f}", f"{ratio:.2f}x",
                     "/".join(f"{r:.2f}" for r in ratios), f"<= {target}x {verdict(ratio <= target)}",
                     len(pooled["tarnwick"])])
        rows.append([f"wall minimum, HOME rules: {home}", f"{low['true']:.2f}",
                     f"{low['parse_floor']:.2f}", f"{low['tarnwick']:.2f}",
                     f"{low['tarnwick'] / low['parse_floor']:.2f}x", "", "", ""])
    path = os.path.join(results, "startup-interleaved.json")
    if os.path.exists(path):
        with open(path) as f:
            runs = json.load(f)
        for home, name, target in (("none", "tarnwick", 1.2), ("rules40", "tarnwick_rules40", 1.5)):
            for kind in ("wall", "cpu"):
                med = {k: statistics.median(v[kind]) * 1e3 for k, v in runs.items()}
                r = med[name] / med["parse_floor"]
                rows.append([f"interleaved {kind} median, HOME rules: {home}", f"{med['true']:.2f}",
                             f"{med['parse_floor']:.2f}", f"{med[name]:.2f}", f"{r:.2f}x", "",
                             f"<= {target}x {verdict(r <= target)}", len(runs[name][kind])])
    table(["start-up (ms)", "/bin/true", "parse_floor", "tarnwick", "ratio tw/floor",
           "per-round ratios", "target", "runs"], rows)


def throughput(results):
    with open(os.path.join(results, "throughput.tsv")) as f:
        entries = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    rows = []
    by_file = {}
    for corpus, mode, lines, path in entries:
        times = list(hyperfine_times(path).values())[0]
        by_file.setdefault(corpus, {})[mode] = (int(lines), statistics.median(times))
    for corpus, modes in by_file.items():
        floor_lines, floor_s = modes["parse_lines"]
        floor_rate = floor_lines / floor_s
        for mode, (lines, seconds) in modes.items():
            rate = lines / seconds
            ratio = rate / floor_rate
            target = ""
            if mode == "tarnwick":
                target = f">= 0.5x {verdict(ratio >= 0.5)}"
            elif mode == "tarnwick_rules_file" and "tarnwick" in modes:
                cost = seconds / modes["tarnwick"][1]
                target = f"{cost:.2f}x the cost of tarnwick, <= 1.3x {verdict(cost <= 1.3)}"
            rows.append([corpus, mode, lines, f"{seconds:.3f}", f"{rate:,.0f}",
                         f"{1e6 / rate:.1f}", f"{ratio:.2f}x", target])
    table(["corpus", "program", "lines", "median s", "lines/s", "us/line",
           "vs parse-only", "target"], rows)


def memory(results):
    rows = []
    with open(os.path.join(results, "memory.tsv")) as f:
        entries = [line.split() for line in f if line.strip()]
    rss = []
    for lines, kb, seconds, status in entries:
        rss.append(int(kb))
        rate = int(lines) / float(seconds) if float(seconds) > 0 else float("nan")
        rows.append([f"{int(lines):,}", f"{int(kb) / 1024:.1f}", seconds, f"{rate:,.0f}", status])
    table(["lines (benign cycled)", "peak RSS MB", "wall s", "lines/s", "exit"], rows)
    if rss:
        growth = max(rss) / min(rss)
        print(f"peak RSS largest/smallest input: {growth:.2f}x "
              f"(flat means ~1x: {verdict(growth <= 1.5)})")


def micro(results):
    with open(os.path.join(results, "analyze_bench.json")) as f:
        data = json.load(f)
    rows = []
    for b in data["benchmarks"]:
        if b.get("error_occurred"):
            rows.append([b["name"], "skipped: " + b.get("error_message", ""), "", "", ""])
            continue
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b.get("time_unit", "ns")]
        us = b["cpu_time"] * scale
        lines = int(b.get("lines", 0)) or ""
        rows.append([b["name"], f"{us:,.2f}", f"{1e6 / us:,.0f}", lines, b["iterations"]])
    table(["Google Benchmark case", "CPU us/op", "ops/s", "lines in class", "iterations"], rows)


def mcp(results):
    with open(os.path.join(results, "mcp.json")) as f:
        m = json.load(f)
    cli = statistics.median(list(hyperfine_times(os.path.join(results, "mcp-cli.json")).values())[0])
    n = m["lines"]
    rows = [
        ["tarnwick --json --stdin (process)", f"{cli * 1e3:.1f}", f"{cli / n * 1e6:.1f}", "1.00x"],
        ["tarnwick_batch, one call", f"{m['batch_s'] * 1e3:.1f}", f"{m['batch_s'] / n * 1e6:.1f}",
         f"{m['batch_s'] / cli:.2f}x"],
        [f"tarnwick_classify, {n} sequential calls", f"{m['classify_s'] * 1e3:.1f}",
         f"{m['classify_s'] / n * 1e6:.1f}", f"{m['classify_s'] / cli:.2f}x"],
        ["server start to initialize reply", f"{m['ready_s'] * 1e3:.1f}", "", ""],
    ]
    table([f"{n} corpus lines", "total ms", "us/line", "vs --stdin"], rows)
    print(f"pretty text returned: batch {m['batch_text_bytes']:,} B, classify "
          f"{m['classify_text_bytes']:,} B; server exit status {m['exit_status']}")


def slope(points, least=0.05):
    """d log(t) / d log(size) between the two largest sizes, start-up removed;
    None when the smaller of the two is too quick to say anything."""
    if len(points) < 3:
        return None
    base = points[0][1]
    (s1, t1), (s2, t2) = points[-2], points[-1]
    t1, t2 = t1 - base, t2 - base
    if t1 < least or t2 < 0.5:
        return None
    return math.log(t2 / t1) / math.log(s2 / s1)


def scaling(results):
    runs = {}
    with open(os.path.join(results, "scaling.tsv")) as f:
        for line in f:
            if not line.strip():
                continue
            shape, family, size, tw_s, rss_kb, out_bytes, status, parse_s = \
                line.rstrip("\n").split("\t")
            runs.setdefault((family, shape), []).append(
                (int(size), tw_s, int(rss_kb or 0), int(out_bytes or 0), status, parse_s))
    sizes = sorted({r[0] for v in runs.values() for r in v})
    names = {1000: "1K", 10000: "10K", 100000: "100K", 1000000: "1M", 10000000: "10M"}
    header = ["shape"] + [f"{names.get(s, s)} s" for s in sizes] + [
        "parse-only s", "out/in", "RSS MB", "slope all/parse/ours", "verdict"]
    rows, flagged = [], []
    for (family, shape), entries in sorted(runs.items()):
        cells, tw_pts, parse_pts, ours_pts = [], [], [], []
        for s in sizes:
            e = next((e for e in entries if e[0] == s), None)
            if e is None:
                cells.append("-")
                continue
            cells.append(e[1] if e[4] == "ok" else e[4])
            if e[4] == "ok":
                tw_pts.append((s, float(e[1])))
                if e[5] not in ("timeout", "") and not e[5].startswith("exit"):
                    parse_pts.append((s, float(e[5])))
                    ours_pts.append((s, max(float(e[1]) - float(e[5]), 0.0)))
        done = [e for e in entries if e[4] == "ok"]
        big = done[-1] if done else None
        last = entries[-1]
        failed = last[4] != "ok"
        parse_failed = last[5] in ("timeout",) or last[5].startswith("exit")
        # The difference of two timings is noisier: fit it only on larger times.
        slopes = [slope(tw_pts), slope(parse_pts), slope(ours_pts, 0.2)]
        ours_big = ours_pts[-1][1] if ours_pts else 0.0
        if failed and parse_failed:
            v = f"{last[4]} at {names.get(last[0], last[0])}, parse-only too: tree-sitter"
        elif failed:
            v = f"{last[4]} at {names.get(last[0], last[0])} in tarnwick's own code"
        elif slopes[1] is not None and slopes[1] > 1.3:
            v = "SUPER-LINEAR in tree-sitter"
        elif slopes[2] is not None and slopes[2] > 1.3 and ours_big >= 0.3:
            v = "SUPER-LINEAR in tarnwick's own code"
        elif slopes[0] is None:
            v = "linear (too quick to fit)"
        else:
            v = "linear"
        if failed or v.startswith("SUPER"):
            flagged.append(shape)
        rows.append([f"{family}/{shape}"] + cells + [
            last[5], f"{big[3] / big[0]:.1f}" if big else "", f"{big[2] / 1024:.0f}" if big else "",
            "/".join(f"{x:.2f}" if x is not None else "-" for x in slopes), v])
    table(header, rows)
    print("slope = d log(time - start-up) / d log(size) between the two largest finished sizes "
          "(1 = linear, 2 = quadratic) for tarnwick, parse-only and their difference; parse-only, "
          "out/in and RSS at the largest size run or finished")
    if flagged:
        print("not linear or not finished: " + ", ".join(flagged))


def sample(corpus, count, out):
    with open(corpus, encoding="utf-8", errors="replace") as f:
        lines = [l.strip() for l in f if l.strip()]
    step = max(1, len(lines) // count)
    picked = lines[::step][:count]
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(picked) + "\n")


def repeat(corpus, count, out):
    with open(corpus, "rb") as f:
        lines = [l.rstrip(b"\n") for l in f if l.strip()]
    with open(out, "wb") as f:
        for k in range(count):
            f.write(lines[k % len(lines)] + b"\n")


def main() -> int:
    what = sys.argv[1]
    if what in ("sample", "repeat"):
        globals()[what](sys.argv[2], int(sys.argv[3]), sys.argv[4])
    else:
        globals()[what](sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())
