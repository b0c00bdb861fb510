#!/usr/bin/env bash
# The Windows stage of the test suite: builds the `windows` preset (the
# plug-ins, their resource libraries and the stand-in's core as Windows x64
# DLLs, with mingw-w64) and runs its tests under Wine, in a Wine prefix made
# for the run and removed after it. Wine needs no display for them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --windows
cmake --preset windows >/dev/null
cmake --build --preset windows
ctest --preset windows
