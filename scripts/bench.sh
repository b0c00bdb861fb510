#!/usr/bin/env bash
# Builds the release preset and runs every benchmark: the raw results go to
# build/release/bench.json, and a table of medians per agent with the goals'
# ratios, all from this one run, goes to standard output. Then `hostsim run`
# steps a scene of 10,000 pursuers and prints the agent steps per second it
# measured. It also builds bench_instructions, which bench/instructions.py runs
# under callgrind (not run here: it needs valgrind).
#   BENCH_ROUNDS    rounds (default 7): each runs every benchmark of a scene once, so that
#                   a figure and its references are measured side by side; the table shows
#                   the median over the rounds
#   BENCH_MIN_TIME  seconds each benchmark runs at least in a round (default 0.3)
#   VORN_BUILD_DIR  build folder (default build/release)
# Further arguments go to the benchmark program (e.g. --benchmark_filter=Pursuit).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build="${VORN_BUILD_DIR:-build/release}"
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" --target bench_behaviors bench_run bench_instructions hostsim-tool
out="$build/bench.json"
"$build/bin/bench_behaviors" \
  --rounds="${BENCH_ROUNDS:-7}" \
  --benchmark_min_time="${BENCH_MIN_TIME:-0.3}" \
  --benchmark_out="$out" --benchmark_out_format=json "$@"
echo
python3 scripts/bench_table.py "$out"

echo
echo "hostsim run, 10,000 pursuers, 200 frames, no helpers drawn:"
scene="$build/crowd-pursuit-10000.json"
python3 scripts/crowd_scene.py pursuit 10000 "$scene" --frames 200
"$build/bin/hostsim" run "$scene" --no-display --out "$build/crowd" | grep 'agent steps'

echo
echo "The whole run with its outputs: 1,000 and 10,000 pursuers over 1,000 frames, 100,000 over 200,"
echo "2,000 followers over 1,000 frames, and 10,000 pursuers with --gltf:"
"$build/bin/bench_run" --benchmark_repetitions=3
