#!/usr/bin/env bash
# Validates the glTF export: runs every example scene, the demo, the glTF test
# scenes and a small generated crowd with --gltf, and runs the Khronos glTF
# validator (the npm package gltf-validator, installed into tests/gltf by
# `npm ci` from its lockfile) on each file written. Fails when any file has an
# error; warnings and infos are printed.
#   VORN_BUILD_DIR  the build to run (default build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VORN_BUILD_DIR:-build/dev}
hostsim="$build/bin/hostsim"
plugins="$build/plugins"

for tool in node npm; do
  if ! command -v "$tool" >/dev/null; then
    echo "test-gltf: $tool is missing; the glTF validator runs on Node.js with npm" >&2
    exit 1
  fi
done
if [ ! -f tests/gltf/node_modules/gltf-validator/package.json ] ||
   [ tests/gltf/package-lock.json -nt tests/gltf/node_modules/.package-lock.json ]; then
  (cd tests/gltf && npm ci --no-audit --no-fund --loglevel=error >&2)
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
run() {  # run NAME ARGS...: a run of hostsim into its own folder, quiet unless it fails
  local name=$1
  shift
  if ! "$hostsim" "$@" --out "$out/$name" --gltf --plugins "$plugins" >"$out/$name.log" 2>&1; then
    cat "$out/$name.log" >&2
    echo "test-gltf: hostsim $* failed" >&2
    exit 1
  fi
}
for scene in examples/*.json tests/gltf/scenes/*.json; do
  run "$(basename "$scene" .json)" run "$scene"
done
run demo-cmd demo
run demo-nodisp demo --no-display --frames 40:120
python3 scripts/crowd_scene.py formation 60 "$out/crowd-formation.json" --frames 80
run crowd-formation run "$out/crowd-formation.json"
python3 scripts/crowd_scene.py pursuit 60 "$out/crowd-pursuit.json" --frames 80
run crowd-pursuit run "$out/crowd-pursuit.json"

mapfile -t files < <(find "$out" -name '*.glb' | sort)
if [ ${#files[@]} -eq 0 ]; then
  echo "test-gltf: no .glb was written" >&2
  exit 1
fi
node tests/gltf/validate.mjs "${files[@]}"
