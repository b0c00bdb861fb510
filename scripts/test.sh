#!/usr/bin/env bash
# The whole test suite, in stages:
#   format      every C++ file as clang-format writes it (scripts/check-format.sh);
#   tests       builds the dev preset (AddressSanitizer and UndefinedBehaviorSanitizer)
#               and runs every GoogleTest suite through CTest;
#   validation  validates both plug-ins with `hostsim validate --level standard`;
#   python      the Python module's tests under Debian's python3 (scripts/test-python.sh);
#   windows     builds the plug-ins as Windows x64 DLLs and runs the Windows tests
#               under Wine (scripts/test-windows.sh);
#   gltf        validates the glTF export (scripts/test-gltf.sh);
#   fuzzing     builds the fuzz targets with clang and runs each for a bounded time
#               (FUZZ_SECONDS, default 60).
# Missing packages are installed first. Every stage runs, even after one has
# failed, unless it needs an earlier one (`stage --needs NAME ...`); the last
# lines are one line per stage (PASS, FAIL or SKIP, with its time) and the
# overall verdict. The exit code is 0 only when every stage passed.
#
# A new stage is one line:  stage NAME COMMAND [ARG...]
set -uo pipefail
cd "$(dirname "$0")/.."

stage_names=()
stage_results=()
stage_times=()

# stage [--needs EARLIER] NAME COMMAND...: runs COMMAND as stage NAME and records how it went.
stage() {
  local needs=""
  if [ "$1" = "--needs" ]; then
    needs=$2
    shift 2
  fi
  local name=$1
  shift
  if [ -n "$needs" ]; then
    local i
    for i in "${!stage_names[@]}"; do
      if [ "${stage_names[$i]}" = "$needs" ] && [ "${stage_results[$i]}" != PASS ]; then
        stage_names+=("$name")
        stage_results+=(SKIP)
        stage_times+=("(needs $needs)")
        echo "== $name: skipped, $needs did not pass" >&2
        return
      fi
    done
  fi
  echo "== $name: $*" >&2
  local begin=$SECONDS
  if "$@"; then
    stage_results+=(PASS)
  else
    stage_results+=(FAIL)
  fi
  stage_names+=("$name")
  stage_times+=("$((SECONDS - begin)) s")
}

# Prints one line per stage and, last, the overall verdict; exits 1 when any stage did not pass.
summary() {
  local i failed=0
  echo
  echo "Summary:"
  for i in "${!stage_names[@]}"; do
    printf '  %-12s %-4s  %s\n' "${stage_names[$i]}" "${stage_results[$i]}" "${stage_times[$i]}"
    [ "${stage_results[$i]}" = PASS ] || failed=$((failed + 1))
  done
  if [ "$failed" -eq 0 ]; then
    echo "OVERALL: PASS (${#stage_names[@]} stages)"
    exit 0
  fi
  echo "OVERALL: FAIL ($failed of ${#stage_names[@]} stages did not pass)"
  exit 1
}

build_and_ctest() {
  cmake --preset dev >/dev/null && cmake --build --preset dev && ctest --preset dev
}

stage install scripts/install-deps.sh --windows
stage --needs install format scripts/check-format.sh
stage --needs install tests build_and_ctest
stage --needs tests browser scripts/test-browser.sh
stage --needs install validation build/dev/bin/hostsim validate --level standard \
  build/dev/plugins/Formation.dlo build/dev/plugins/Pursuit.dlo
stage --needs install python scripts/test-python.sh
stage --needs install windows scripts/test-windows.sh
stage --needs install gltf scripts/test-gltf.sh
stage --needs install fuzzing scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
summary
