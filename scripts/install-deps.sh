#!/usr/bin/env bash
# Installs the Debian packages (and npm packages) a step needs, only those that are missing.
# Usage: scripts/install-deps.sh run|test
set -euo pipefail
cd "$(dirname "$0")/.."

build_pkgs=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libicu-dev libbrotli-dev
  libpng-dev libgtk-3-dev libwebkit2gtk-4.1-dev)
test_pkgs=(xvfb xauth x11-utils xdotool python3 python3-xlib chromium nodejs npm imagemagick
  procps curl)
# The second compiler (preset clang) builds on the same libstdc++.
test_pkgs+=(clang)
# The Windows build and its tests under wine.
test_pkgs+=(g++-mingw-w64-x86-64-posix wine wine64)

want=("${build_pkgs[@]}")
if [ "${1:-run}" = test ]; then
  want+=("${test_pkgs[@]}")
fi

missing=()
for pkg in "${want[@]}"; do
  if [ "$pkg" = nodejs ] || [ "$pkg" = npm ]; then
    # A Node.js from elsewhere on the PATH serves as well.
    command -v "${pkg/nodejs/node}" >/dev/null 2>&1 && continue
  fi
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

if [ "${1:-run}" = test ] && [ -f package.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
    npm ci --no-audit --no-fund
  fi
fi
