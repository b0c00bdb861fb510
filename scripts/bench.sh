#!/usr/bin/env bash
# Builds the release preset and runs every benchmark: the raw results go to
# build/release/bench.json, and a table of medians per agent with the goals'
# ratios, all from this one run, goes to standard output. Then `hostsim run`
# steps a scene of 10,000 pursuers and prints the agent steps per second it
# measured.
#   BENCH_REPETITIONS  repetitions of each benchmark (default 7); the table shows their median
#   BENCH_MIN_TIME     seconds each repetition runs at least (default 0.3)
#   VORN_BUILD_DIR     build folder (default build/release)
# Further arguments go to the benchmark program (e.g. --benchmark_filter=Pursuit).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build="${VORN_BUILD_DIR:-build/release}"
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" --target bench_behaviors hostsim-tool
out="$build/bench.json"
# Repetitions in random order, so that a change in the machine's load over
# the run falls on a figure and its reference alike.
"$build/bin/bench_behaviors" \
  --benchmark_repetitions="${BENCH_REPETITIONS:-7}" \
  --benchmark_min_time="${BENCH_MIN_TIME:-0.3}" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_display_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json "$@"
echo
python3 scripts/bench_table.py "$out"

echo
echo "hostsim run, 10,000 pursuers, 200 frames, no helpers drawn:"
scene="$build/crowd-pursuit-10000.json"
python3 scripts/crowd_scene.py pursuit 10000 "$scene" --frames 200
"$build/bin/hostsim" run "$scene" --no-display --out "$build/crowd" | grep 'agent steps'
