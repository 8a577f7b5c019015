#!/usr/bin/env bash
# Writes the compact JSON of every corpus line, in four runs (bash and zsh,
# without and with a rules file), to OUT. Diff two such files to see what a
# change does to the results.
#
#   scripts/corpus-json.sh TARNWICK_BIN OUT [CORPUS_DIR]
#
# One-line corpora go through --stdin; stress.jsonl lines (which hold
# newlines) and the stress shapes at 1 KB and 8 KB run one process each.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="$(realpath "$1")"
out="$2"
corpus="${3:-$here/../shared/corpus}"
[ -d "$corpus" ] || { echo "no corpus under $corpus" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/home"

# Every corpus line, one per line; tsv files give their last column.
{
    grep -v '^#' "$corpus/benign.txt" || true
    grep -v '^#' "$corpus/attacks.txt" || true
    grep -v '^#' "$corpus/stress.txt" || true
    grep -v '^#' "$corpus/attacks.tsv" | awk -F'\t' '{print $NF}'
    grep -v '^#' "$corpus/gtfobins.tsv" | awk -F'\t' '{print $NF}'
} >"$work/lines.txt"
mkdir "$work/one"
python3 - "$corpus/stress.jsonl" "$work/one" <<'PY'
import json, sys
n = 0
for line in open(sys.argv[1], encoding="utf-8"):
    if line.startswith("#") or not line.strip():
        continue
    with open(f"{sys.argv[2]}/jsonl-{n:04d}", "w", encoding="utf-8", newline="") as f:
        f.write(json.loads(line))
    n += 1
PY
python3 "$here/bench/stress_shapes.py" "$work/one" 1000 8000 >/dev/null

: >"$out"
for shell in bash zsh; do
    for rules in none "$here/bench/rules40.toml"; do
        args=(--json --shell "$shell")
        [ "$rules" = none ] || args+=(--rules "$rules")
        echo "## shell=$shell rules=$(basename "$rules")" >>"$out"
        HOME="$work/home" "$bin" "${args[@]}" --stdin <"$work/lines.txt" >>"$out" || true
        for f in $(cd "$work/one" && ls | sort); do
            printf '%s\t' "$f" >>"$out"
            HOME="$work/home" "$bin" "${args[@]}" -- "$(tr -d '\000' <"$work/one/$f")" >>"$out" || true
        done
    done
done
echo "$(wc -l <"$out") lines in $out"
