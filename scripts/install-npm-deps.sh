#!/usr/bin/env bash
# Installs the npm packages of the browser tests (tests/browser), exactly as
# its package-lock.json lists them, when they are missing or out of date.
# playwright-core downloads no browser; the tests drive Debian's chromium.
set -euo pipefail
cd "$(dirname "$0")/../tests/browser"
if ! command -v npm >/dev/null; then
  echo "install-npm-deps: npm is missing; scripts/install-deps.sh installs it" >&2
  exit 1
fi
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error >&2
fi
