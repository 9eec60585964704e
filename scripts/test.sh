#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test in the given presets
# (default, clang, asan and windows when none is named).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(default clang asan windows)
jobs=$(nproc)
status=0
for preset in "${presets[@]}"; do
  echo "=== preset $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" --timeout 900 || status=1
done
exit $status
