#!/usr/bin/env bash
# Runs one end-to-end test command in a network namespace of its own, with only loopback up, so
# that its agent on port 4517 meets no other agent on the machine. Where no namespace can be made
# (not root, no unshare), the command runs as it is.
set -euo pipefail

# Brings loopback up in the current namespace; Debian's python3 serves where iproute2 is absent.
loopback_up() {
  if command -v ip >/dev/null 2>&1; then
    ip link set lo up
  else
    python3 - <<'PY'
import fcntl, socket, struct
SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
    flags = struct.unpack("16sH", fcntl.ioctl(s, SIOCGIFFLAGS, struct.pack("16sH", b"lo", 0))[:18])[1]
    fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH", b"lo", flags | IFF_UP))
PY
  fi
}

if [ "${1:-}" = --inside ]; then
  shift
  loopback_up
  exec "$@"
fi

if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1 && unshare --net true 2>/dev/null; then
  exec unshare --net "$0" --inside "$@"
fi
exec "$@"
