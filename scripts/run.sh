#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs the agent. Without a display
# (a server, a container, an SSH session) it builds and runs the agent alone, headless: the
# loopback interface on 127.0.0.1:4517 and the scanner, without the window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${TARNWICK_HEADLESS:-0}" != 1 ]; then
  build=build/release
  cmake --preset release >/dev/null
else
  build=${TARNWICK_RUN_BUILD:-build/release-headless}
  cmake --preset release -B "$build" -DTARNWICK_WINDOW=OFF -DTARNWICK_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target tarnwick
exec "$build"/src/tarnwick
