#!/usr/bin/env bash
# The whole test suite: installs missing packages, builds the sanitizer
# build (dev preset) and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev
