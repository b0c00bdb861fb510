#!/usr/bin/env bash
# The viewer page in a real browser: runs the demonstration with the dev
# build's hostsim, opens its NAME.html in headless Chromium and works it
# through the page (tests/browser, node's test runner). The screenshot it
# takes is kept at build/browser-tests/viewer.png.
#   HOSTSIM   the tool to run (default build/dev/bin/hostsim)
#   CHROMIUM  the browser (default /usr/bin/chromium)
set -euo pipefail
cd "$(dirname "$0")/.."
browser="${CHROMIUM:-/usr/bin/chromium}"
if [ ! -x "$browser" ]; then
  echo "test-browser: no browser at $browser; install Debian's chromium (scripts/install-deps.sh)" >&2
  exit 1
fi
export CHROMIUM="$browser"
scripts/install-npm-deps.sh
export HOSTSIM="${HOSTSIM:-$PWD/build/dev/bin/hostsim}"
export SCREENSHOT="${SCREENSHOT:-$PWD/build/browser-tests/viewer.png}"
cd tests/browser
node --test
