#!/usr/bin/env bash
# Installs the Debian packages the project builds with, when any is missing.
# As root it runs apt-get; otherwise it prints the one command to run.
# With --windows, also the cross compiler and Wine for the Windows tests.
set -euo pipefail

packages=(cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev
          libbenchmark-dev nlohmann-json3-dev libcli11-dev libtinygltf-dev libxxhash-dev pkgconf locales
          python3-dev pybind11-dev python3-numpy python3-pandas python3-matplotlib python3-distributed
          python3-pytest python3-pytest-timeout)
if [ "${1:-}" = "--windows" ]; then
  packages+=(g++-mingw-w64-x86-64-posix wine wine64)
fi
# The browser tests' packages: Chromium, and Node.js with npm (any Node.js from 20 on will do).
# The demo runs without them.
test_packages=(chromium)
command -v npm >/dev/null || test_packages+=(nodejs npm)

# A locale with a decimal comma, so that `hostsim validate` can check that
# saving and loading do not depend on the locale.
comma_locale() {
  locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && return 0
  if [ "$(id -u)" -eq 0 ]; then
    localedef -i de_DE -f UTF-8 de_DE.UTF-8 >&2 || echo "install-deps: could not make the de_DE.UTF-8 locale" >&2
  else
    echo "For the decimal-comma checks, make a locale with: sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8" >&2
  fi
}

missing=()
build_missing=0
for p in "${packages[@]}" "${test_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
    [[ " ${test_packages[*]} " == *" $p "* ]] || build_missing=1
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present (${packages[*]})" >&2
  comma_locale
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing missing packages: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
  comma_locale
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  [ "$build_missing" -eq 0 ] || exit 1
  echo "(only the browser tests need these; the build goes on)" >&2
fi
