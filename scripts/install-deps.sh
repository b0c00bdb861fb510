#!/usr/bin/env bash
# Installs the Debian packages the project needs, when any is missing.
# As root it runs apt-get; otherwise it prints the one command to run.
#
#   scripts/install-deps.sh            what the test suite needs: the build, clang for
#                                      the fuzz targets, clang-format, the decimal-comma
#                                      locale, the Python module's packages (python3-dev,
#                                      pybind11-dev, and python3's numpy, pandas,
#                                      matplotlib, distributed, pytest, pytest-timeout),
#                                      and Chromium with Node.js and npm for the browser tests
#   scripts/install-deps.sh --demo     only what scripts/demo.sh needs: the release build
#   scripts/install-deps.sh --windows  the test suite's packages, the cross compiler and Wine
#
# apt-get's own output goes to build/logs/install-deps.log; the terminal gets
# one line per step.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
case "$mode" in
  "" | --demo | --windows) ;;
  *)
    echo "usage: scripts/install-deps.sh [--demo | --windows]" >&2
    exit 2
    ;;
esac

# The release build: compiler, CMake and Ninja, the libraries, and GoogleTest
# and Google Benchmark, which the presets configure.
packages=(cmake ninja-build g++ pkgconf googletest libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev libcli11-dev libtinygltf-dev libxxhash-dev libdeflate-dev)
# The test suite: clang and its sanitizer runtime for the fuzz targets, clang-format
# for the format stage, and locales for the validator's decimal-comma checks.
if [ "$mode" != --demo ]; then
  packages+=(clang libclang-rt-14-dev clang-format locales)
  # The Python module and its tests, for Debian's own python3.
  packages+=(python3-dev pybind11-dev python3-numpy python3-pandas python3-matplotlib
             python3-distributed python3-pytest python3-pytest-timeout)
fi
if [ "$mode" = --windows ]; then
  packages+=(g++-mingw-w64-x86-64-posix wine wine64)
fi
# The browser tests' packages: Chromium, and Node.js with npm (Debian 12's Node 18 will do).
# Neither the build nor the demo needs them.
test_packages=()
if [ "$mode" != --demo ]; then
  test_packages=(chromium)
  command -v npm >/dev/null || test_packages+=(nodejs npm)
fi

log_dir=build/logs
log=$log_dir/install-deps.log

# A locale with a decimal comma, so that `hostsim validate` can check that
# saving and loading do not depend on the locale.
comma_locale() {
  [ "$mode" = --demo ] && return 0
  if locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    locale_note="; the de_DE.UTF-8 locale present"
    return 0
  fi
  if [ "$(id -u)" -eq 0 ]; then
    echo "install-deps: making the de_DE.UTF-8 locale" >&2
    mkdir -p "$log_dir"
    localedef -i de_DE -f UTF-8 de_DE.UTF-8 >>"$log" 2>&1 ||
      echo "install-deps: could not make the de_DE.UTF-8 locale (see $log)" >&2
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

locale_note=""
if [ ${#missing[@]} -eq 0 ]; then
  comma_locale
  npm_note=""
  [ "$mode" = --demo ] || npm_note="; npm present ($(command -v npm))"
  all=("${packages[@]}" "${test_packages[@]}")
  echo "install-deps: all ${#all[@]} packages present (${all[*]})$npm_note$locale_note" >&2
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  mkdir -p "$log_dir"
  echo "install-deps: installing ${#missing[@]} packages (${missing[*]}); apt-get's output in $log" >&2
  export DEBIAN_FRONTEND=noninteractive
  if ! { apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}"; } >>"$log" 2>&1; then
    echo "install-deps: apt-get failed; the end of $log:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
  echo "install-deps: installed ${missing[*]}" >&2
  comma_locale
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  [ "$build_missing" -eq 0 ] || exit 1
  echo "(only the browser tests need these; the build goes on)" >&2
fi
