#!/usr/bin/env bash
# The main job: builds what the demonstration needs (the hostsim tool, the
# stand-in host's library and the two plug-ins, release preset) and runs the
# built-in demonstration scene, writing its picture, data and report to
# demo-output/ (or the folder given with --out). Options pass through to
# `hostsim demo`.
#
# One line per step on the terminal; the package manager's and the build's own
# output go to build/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --demo

# step LOG TEXT COMMAND...: runs COMMAND with its output in build/logs/LOG,
# says TEXT, and shows the end of the log when it fails.
step() {
  local log=build/logs/$1 text=$2
  shift 2
  mkdir -p build/logs
  echo "demo: $text (log in $log)" >&2
  if ! "$@" >"$log" 2>&1; then
    echo "demo: failed; the end of $log:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
}
step configure.log "configuring the release build" cmake --preset release
step build.log "building the hostsim tool and the plug-ins" cmake --build --preset release --target hostsim-tool

build/release/bin/hostsim demo "$@"
cat <<'TEXT'

To run a scene of your own: copy one of examples/*.json (docs/scenes.md says what each field
means), then
  build/release/bin/hostsim run my_scene.json --out my-output
and open my-output/NAME.html in a browser to play the run (NAME.svg is the still picture);
`build/release/bin/hostsim run --help` lists the options.
TEXT
