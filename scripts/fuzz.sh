#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time on a scratch
# corpus under the build folder, seeded with examples/*.json and the
# plug-ins' resource scripts. Exits nonzero when a target crashes, leaks or
# hangs, and says where the input that did it was written.
#
#   scripts/fuzz.sh [SECONDS]    seconds per target, default 60 (or FUZZ_SECONDS)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${1:-${FUZZ_SECONDS:-60}}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS]   (seconds per target, a positive whole number)" >&2
  exit 2
fi
build=$root/build/fuzz

for tool in clang clang++ cmake ninja; do
  if ! command -v "$tool" >/dev/null; then
    echo "fuzz.sh: $tool is missing; run scripts/install-deps.sh" >&2
    exit 2
  fi
done

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORN_FUZZ=ON -DVORN_SANITIZE=ON -DVORN_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_resource fuzz_scene

# Seeds are copied afresh each time from where they live; what a run adds to
# the corpus stays for the next run.
seed() {
  local target=$1
  shift
  mkdir -p "$build/fuzz-corpus/$target"
  cp "$@" "$build/fuzz-corpus/$target/"
}
seed fuzz_resource "$root"/formation/formation.rc "$root"/pursuit/pursuit.rc
seed fuzz_scene "$root"/examples/*.json

# A leak, an error of a sanitizer, a slow input (10 s) or a crash all fail the run.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export VORN_FUZZ_PLUGIN_DIR=$build/plugins

failed=0
for target in fuzz_resource fuzz_scene; do
  artifacts=$build/fuzz-artifacts/$target
  log=$build/fuzz-logs/$target.log
  mkdir -p "$artifacts" "$(dirname "$log")"
  echo "== $target: $seconds s"
  status=0
  "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$build/fuzz-corpus/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "$target FAILED (exit $status) after ${runs:-?} runs; the end of its log ($log):"
    grep -v -E '^#[0-9]+ +(NEW|REDUCE|pulse)|NEW_FUNC' "$log" | tail -n 40
    input=$(sed -n 's/.*Test unit written to //p' "$log" | tail -n 1)
    if [ -n "$input" ]; then
      echo "$target: the input that failed is $input"
      echo "$target: reproduce with: VORN_FUZZ_PLUGIN_DIR=$build/plugins $build/bin/$target $input"
    fi
  else
    echo "$target: no failure in ${runs:-?} runs"
  fi
done
exit "$failed"
