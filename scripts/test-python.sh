#!/usr/bin/env bash
# The Python module's tests (tests/python, pytest). The dev preset's sanitizers
# do not load into a plain python3, so this builds the release preset's module
# and tool (no sanitizers) and runs the tests against them, under the
# interpreter the module is built for: Debian's /usr/bin/python3 unless
# HOSTSIM_PYTHON names another. Never a python3 that merely comes first on the PATH.
#   VORN_BUILD_DIR   build folder (default build/release)
#   PYTEST_ARGS      more arguments for pytest (e.g. "-k sweep")
set -euo pipefail
cd "$(dirname "$0")/.."
python="${HOSTSIM_PYTHON:-/usr/bin/python3}"
build="${VORN_BUILD_DIR:-build/release}"
if ! "$python" -c "import numpy, pytest" 2>/dev/null; then
  echo "test-python: $python lacks numpy or pytest; install them with scripts/install-deps.sh" >&2
  exit 1
fi
cmake --preset release -B "$build" -DHOSTSIM_PYTHON="$python" >/dev/null
# A module the configuration could not make has no target to build: said before the build.
if [ -f "$build/python/NOT-BUILT.txt" ]; then
  echo "test-python: the module was not built: $(cat "$build/python/NOT-BUILT.txt")" >&2
  exit 1
fi
cmake --build "$build" --target hostsim_python hostsim-tool
package="$PWD/$build/python"
echo "test-python: $python ($("$python" -c 'import sys; print(sys.version.split()[0])')), PYTHONPATH=$package" >&2
# The whole stage is bounded too, beside each test's own limit.
HOSTSIM_BUILD_DIR="$PWD/$build" PYTHONPATH="$package${PYTHONPATH:+:$PYTHONPATH}" \
  timeout 1800 "$python" -m pytest tests/python -q ${PYTEST_ARGS:-}
