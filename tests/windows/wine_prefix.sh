#!/bin/sh
# wine_prefix.sh make|remove PREFIX WINE64 WINESERVER
# Makes a fresh Wine prefix for one run of the Windows tests, or stops its
# server and removes it. Wine needs no display for either.
set -eu
action=$1 prefix=$2 wine=$3 server=$4
export WINEPREFIX="$prefix"
case "$action" in
  make)
    if [ -d "$prefix" ]; then "$server" -k 2>/dev/null || true; rm -rf "$prefix"; fi
    mkdir -p "$prefix"
    "$wine" wineboot --init
    ;;
  remove)
    if [ -d "$prefix" ]; then
      "$server" -k 2>/dev/null || true
      "$server" -w 2>/dev/null || true
      rm -rf "$prefix"
    fi
    ;;
  *) echo "usage: wine_prefix.sh make|remove PREFIX WINE64 WINESERVER" >&2; exit 2 ;;
esac
