#!/usr/bin/env bash
# Runs one Windows program under wine, quietly. wine's server opens the programs' sockets in the
# network namespace it was started in, so unless TARNWICK_WINEPREFIX names a prefix, every
# namespace (a test run inside `unshare --net`, say) gets a prefix, and so a server, of its own.
# Prefixes are hard-linked from a template that the build tree makes once with wineboot.
set -euo pipefail
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
dir="$(cd "$(dirname "$1")" && pwd)"
# The build tree's root holds CMakeCache.txt; walk up to it.
while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir="$(dirname "$dir")"; done
[ "$dir" = / ] && dir="$(cd "$(dirname "$1")" && pwd)"
base="$dir/wineprefix"
prefix="${TARNWICK_WINEPREFIX:-}"
if [ -z "$prefix" ]; then
  net="$(readlink /proc/self/ns/net 2>/dev/null | tr -cd 0-9)"
  prefix="$base/run-${net:-0}"
fi
# wine wants a home folder; a bare CI environment may not name one.
[ -n "${HOME:-}" ] || export HOME="$base"
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$base" "$(dirname "$prefix")"
  # Parallel first runs wait for one another while the prefix is made.
  exec 9>"$base/.lock"
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    template="$base/template"
    if [ ! -f "$template/system.reg" ]; then
      WINEPREFIX="$template" wine wineboot -i >/dev/null 2>&1 || true
      WINEPREFIX="$template" wineserver -w || true
    fi
    # Prefixes of namespaces that ended long ago.
    find "$base" -mindepth 1 -maxdepth 1 -name 'run-*' -mmin +720 -exec rm -rf {} + || true
    rm -rf "$prefix.part"
    cp -al "$template" "$prefix.part"
    # The registry is rewritten while programs run: copies of its own, not links.
    for reg in "$template"/*.reg; do cp --remove-destination "$reg" "$prefix.part/"; done
    rmdir "$prefix" 2>/dev/null || true
    mv "$prefix.part" "$prefix"
  fi
  flock -u 9
  exec 9>&-
fi
export WINEPREFIX="$prefix"
exec wine "$@"
