#!/usr/bin/env bash
# The whole test suite:
#   1. installs missing packages;
#   2. builds the dev preset (AddressSanitizer and UndefinedBehaviorSanitizer)
#      and runs every GoogleTest suite through CTest;
#   3. validates both plug-ins with `hostsim validate --level standard`;
#   4. builds the fuzz targets with clang and runs each for a bounded time
#      (FUZZ_SECONDS, default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev
build/dev/bin/hostsim validate --level standard build/dev/plugins/Formation.dlo build/dev/plugins/Pursuit.dlo
scripts/test-gltf.sh
scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
