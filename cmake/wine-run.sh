#!/usr/bin/env bash
# Runs one Windows program under wine, quietly, in a wine prefix of its own (TARNWICK_WINEPREFIX,
# else wine/ beside the program's build tree), created on first use.
set -euo pipefail
prefix="${TARNWICK_WINEPREFIX:-}"
if [ -z "$prefix" ]; then
  dir="$(cd "$(dirname "$1")" && pwd)"
  # The build tree's root holds CMakeCache.txt; walk up to it.
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir="$(dirname "$dir")"; done
  [ "$dir" = / ] && dir="$(cd "$(dirname "$1")" && pwd)"
  prefix="$dir/wine"
fi
# wine wants a home folder; a bare CI environment may not name one.
[ -n "${HOME:-}" ] || export HOME="$(dirname "$prefix")"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$prefix"
  # Parallel first runs wait for one another while the prefix is made.
  exec 9>"$prefix.lock"
  flock 9
  [ -f "$prefix/system.reg" ] || { wine wineboot -i >/dev/null 2>&1 || true; wineserver -w || true; }
  flock -u 9
fi
exec wine "$@"
