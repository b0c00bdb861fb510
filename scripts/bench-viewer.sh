#!/usr/bin/env bash
# The viewer page of a crowd, measured: builds the release preset's hostsim, writes the scene of
# 10,000 pursuers over 1,000 frames (scripts/crowd_scene.py), runs it with its page and without,
# and opens the page in headless Chromium a few times (tests/browser/measure-open.js): its size,
# the first frame on the screen, every frame read, a frame while playing and the browser's peak
# memory. Not a test: the figures of bench/results/viewer.md.
#   BENCH_ROUNDS    times the page is opened (default 3)
#   VORN_BUILD_DIR  build folder (default build/release)
#   CHROMIUM        the browser (default /usr/bin/chromium)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/install-npm-deps.sh
build="${VORN_BUILD_DIR:-build/release}"
cmake --preset release -B "$build" >/dev/null
cmake --build "$build" --target hostsim-tool
work="$build/bench-viewer"
mkdir -p "$work"
scene="$work/crowd-pursuit-10000.json"
/usr/bin/python3 scripts/crowd_scene.py pursuit 10000 "$scene" --frames 1000
# The run with the page goes last: its folder is the one the page is opened from.
for viewer in --no-viewer ""; do
  rm -rf "$work/out"
  start=$(date +%s%N)
  "$build/bin/hostsim" run "$scene" --out "$work/out" $viewer | grep 'agent steps'
  echo "hostsim run ${viewer:-with the page}: $(( ($(date +%s%N) - start) / 1000000 )) ms"
done
for _ in $(seq "${BENCH_ROUNDS:-3}"); do
  node tests/browser/measure-open.js "$work/out/crowd-pursuit-10000.html"
done
