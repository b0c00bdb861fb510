#!/usr/bin/env bash
# Builds the release preset and runs every benchmark: the raw results go to
# build/release/bench.json, and a table of medians per agent with the goals'
# ratios, all from this one run, goes to standard output.
#   BENCH_REPETITIONS  repetitions of each benchmark (default 5); the table shows their median
#   BENCH_MIN_TIME     seconds each repetition runs at least (default 0.3)
#   VORN_BUILD_DIR     build folder (default build/release)
# Further arguments go to the benchmark program (e.g. --benchmark_filter=Pursuit).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build="${VORN_BUILD_DIR:-build/release}"
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" --target bench_behaviors
out="$build/bench.json"
"$build/bin/bench_behaviors" \
  --benchmark_repetitions="${BENCH_REPETITIONS:-5}" \
  --benchmark_min_time="${BENCH_MIN_TIME:-0.3}" \
  --benchmark_display_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json "$@"
echo
python3 scripts/bench_table.py "$out"
