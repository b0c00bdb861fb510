#!/usr/bin/env bash
# The main job: builds what is missing (release preset) and lists the built
# behavior plug-ins through the stand-in host.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/bin/hostsim plugins build/release/plugins "$@"
