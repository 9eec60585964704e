#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs the agent.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake --preset release >/dev/null
cmake --build --preset release --target tarnwick
exec build/release/src/tarnwick
