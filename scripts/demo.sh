#!/usr/bin/env bash
# The main job: builds what is missing (release preset) and runs the built-in
# demonstration scene, writing its picture, data and report to demo-output/
# (or the folder given with --out).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/bin/hostsim demo "$@"
