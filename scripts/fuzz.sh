#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build/fuzz and runs
# each for SECONDS (default 60) with WORKERS parallel processes (default 1).
#   bash scripts/fuzz.sh [SECONDS] [WORKERS]
# FUZZ_TARGETS="fuzz_mcp fuzz_rules" picks targets, FUZZ_MAX_LEN the longest
# input (default 4096; the stress corpus test covers longer lines) and
# FUZZ_BUILD_JOBS the build's parallelism. The corpus found so far is kept in
# build/fuzz/corpus; findings land in build/fuzz/artifacts and fail the script.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

seconds=${1:-60}
workers=${2:-1}
targets=(${FUZZ_TARGETS:-fuzz_analyze fuzz_rules fuzz_mcp fuzz_setup})
build=build/fuzz
corpus_src=../shared/corpus

# clang 14, Debian 12's default, cannot compile libstdc++ 12's <expected>.
if ! command -v clang++-19 >/dev/null 2>&1; then
    bash scripts/setup-deps.sh
fi

san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# The only C code is tree-sitter's: its parse tables, traced for coverage,
# made each run several times slower while our own walk over its trees
# carries the coverage that matters. -fsanitize=function trips on its
# scanner callbacks, which C declares without a prototype.
c_san="$san -fno-sanitize=function"
san="$san -fsanitize=fuzzer-no-link"
# clang 19 flags libstdc++ 12's own use of get_temporary_buffer (deprecated in
# C++17) inside std::stable_sort at each of our call sites; GCC, which builds
# everything else, still reports deprecations.
cxx_extra="-Wno-deprecated-declarations"
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S . -B "$build" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
        -DCMAKE_C_FLAGS="$c_san" \
        -DCMAKE_CXX_FLAGS="$san $cxx_extra -D_GLIBCXX_ASSERTIONS" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
        -DTARNWICK_FUZZ=ON
fi
cmake --build "$build" --target fuzz_all -j "${FUZZ_BUILD_JOBS:-$(nproc)}"

rm -rf "$build/seeds"
python3 fuzz/make_seeds.py "$corpus_src" "$build/seeds"

symbolizer=$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer || true)
export ASAN_SYMBOLIZER_PATH=$symbolizer
# A small quarantine and short allocation stacks keep ASan from dominating
# the run time; use-after-free is still caught within the quarantine.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:malloc_context_size=4:quarantine_size_mb=32}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

mkdir -p "$build/artifacts" "$build/logs"
failed=0
summary=()
for target in "${targets[@]}"; do
    corpus=$build/corpus/$target
    mkdir -p "$corpus"
    dirs=("$corpus")
    # The seeds are merged into the kept corpus once; later runs start from it.
    if [[ -z $(ls -A "$corpus") ]]; then
        dirs+=("$build/seeds/$target")
    fi
    # Each worker writes its own fuzz-N.log into the target's log directory.
    logs=$build/logs/$target
    rm -rf "$logs"
    mkdir -p "$logs"
    log=$logs/main.log
    artifacts_before=$(ls "$build/artifacts" | grep -c "^$target-" || true)
    start=$(date +%s)
    status=0
    # Independent workers sharing one corpus directory: with inputs that cost
    # milliseconds each, fork mode spent most of its time re-running every
    # job's seeds.
    (cd "$logs" && "$root/$build/fuzz/$target" -jobs="$workers" -workers="$workers" \
        -max_total_time="$seconds" -max_len="${FUZZ_MAX_LEN:-4096}" \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$root/$build/artifacts/$target-" "${dirs[@]/#/$root/}") >"$log" 2>&1 ||
        status=$?
    wall=$(($(date +%s) - start))
    execs=0
    for worker_log in "$logs"/fuzz-*.log; do
        [[ -f $worker_log ]] || continue
        n=$(grep -oE '^#[0-9]+' "$worker_log" | tail -1 | tr -d '#')
        execs=$((execs + ${n:-0}))
    done
    # A worker that stops on a finding leaves the others running.
    artifacts_after=$(ls "$build/artifacts" | grep -c "^$target-" || true)
    if ((status == 0 && artifacts_after > artifacts_before)); then
        status=1
    fi
    if ((status == 0)); then
        line="$target: ${execs:-0} executions in ${seconds} s (${wall} s wall), no finding"
    else
        failed=1
        line="$target: FINDING after ${execs:-0} executions (exit $status), see $logs"
        grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$logs"/*.log | head -5 || true
    fi
    echo "$line"
    summary+=("$line")
done

echo
echo "fuzz summary (${seconds} s per target, ${workers} worker(s)):"
printf '  %s\n' "${summary[@]}"
exit "$failed"
