#!/usr/bin/env bash
# The main job: builds what the demonstration needs (the hostsim tool, the
# stand-in host's library and the two plug-ins, release preset) and runs the
# built-in demonstration scene, writing its picture, data and report to
# demo-output/ (or the folder given with --out).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target hostsim-tool
build/release/bin/hostsim demo "$@"
cat <<'TEXT'

To run a scene of your own: copy one of examples/*.json (the README's "Scene files" says what
each field means), then
  build/release/bin/hostsim run my_scene.json --out my-output
and open my-output/NAME.html in a browser to play the run (NAME.svg is the still picture);
`build/release/bin/hostsim run --help` lists the options.
TEXT
