#!/usr/bin/env bash
# Benchmarks of the loopback server, the state file and the idle headless agent, each against
# a baseline run side by side: a bare thread-per-connection C server sending the agent's reply
# bytes, and nginx (Debian nginx-light: one process, keepalive_timeout 0) serving the same body
# as a file. Both are started and stopped here, on free loopback ports.
# Usage: bench/http_bench.sh [idle seconds, default 60] [burst seconds, default 30]; 0 leaves
# that part out (an idle time of 0 the state-file part too). Uses port 4517 for the idle run.
set -euo pipefail
cd "$(dirname "$0")/.."
idle_seconds=${1:-60}
burst_seconds=${2:-30}
# Every server here may hold thousands of connections.
ulimit -n "$(ulimit -Hn)"
build=${TARNWICK_BENCH_BUILD:-build/bench-headless}
command -v nginx >/dev/null || { echo "needs nginx: apt-get install nginx-light" >&2; exit 1; }
# The headless agent: optimised, without the window.
cmake --preset release -B "$build" -DTARNWICK_WINDOW=OFF >/dev/null
cmake --build "$build" --target http_status_bench http_slow_peer_bench http_burst_bench http_session_bench \
  http_flood_bench http_reads_flood_bench save_state_bench \
  tarnwick >/dev/null
cc -O2 -pthread -o "$build/bench/http_bare_server" bench/http_bare_server.c

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for_port() {
  for _ in $(seq 1 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on $1" >&2
  exit 1
}

"$build"/bench/http_status_bench --write "$work"
bare_port=$(free_port)
"$build"/bench/http_bare_server "$bare_port" "$work/reply.http" &
bare=$!
pids+=("$bare")
nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  default_type application/json;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port backlog=128;
    root $work;
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
reference=$!
pids+=("$reference")
wait_for_port "$bare_port"
wait_for_port "$nginx_port"

echo "== GET /status: agent, bare thread-per-connection server, nginx =="
"$build"/bench/http_status_bench "$work" "$bare_port" "$bare" "$nginx_port" "$reference"
echo
echo "== slow peers: idle connections held while a legitimate GET /status is timed =="
"$build"/bench/http_slow_peer_bench "$work" "$bare_port" "$bare" "$nginx_port" "$reference"
echo
echo "== POST /session of 1 MiB: end to end against the in-process parse =="
echo "saves to disk:"
"$build"/bench/http_session_bench "$work/session-data"
if [ -d /dev/shm ]; then
  echo "saves to memory (/dev/shm), the disk's flush left out:"
  shm=$(mktemp -d /dev/shm/tarnwick-bench-XXXXXX)
  "$build"/bench/http_session_bench "$shm" || true
  rm -rf "$shm"
fi
echo
echo "== GET /status reader under a flood of POST /stop with resets =="
"$build"/bench/http_flood_bench "$work/flood-data"
echo
echo "== POST /session under a flood of GET /status from 64 clients =="
"$build"/bench/http_reads_flood_bench "$work/reads-flood-data"
echo
if [ "$burst_seconds" -gt 0 ]; then
  echo "== burst: 2,000 concurrent clients, mixed requests =="
  "$build"/bench/http_burst_bench "$work" "$bare_port" "$bare" "$burst_seconds"
  echo
fi
[ "$idle_seconds" -gt 0 ] || exit 0
echo "== save_state =="
(cd "$build" && bench/save_state_bench)
echo

echo "== idle headless agent over ${idle_seconds} s, beside the idle nginx =="
home=$(mktemp -d)
env -u APPDATA -u USERPROFILE HOME="$home" "$build"/src/tarnwick 2>"$home/stderr.txt" &
agent=$!
pids+=("$agent")
sleep 1
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
a0=$(cpu "$agent"); r0=$(cpu "$reference")
sleep "$idle_seconds"
if [ -s "$home/stderr.txt" ]; then
  echo "note: the agent said: $(cat "$home/stderr.txt")"
fi
a1=$(cpu "$agent"); r1=$(cpu "$reference")
a_rss=$(rss "$agent"); r_rss=$(rss "$reference")
rm -rf "$home"
awk -v a="$((a1 - a0))" -v r="$((r1 - r0))" -v t="$ticks" -v s="$idle_seconds" \
  -v ar="$a_rss" -v rr="$r_rss" 'BEGIN {
  printf "agent:     RSS %6d KiB, CPU %.2f s (%.3f%% of one core)\n", ar, a / t, 100 * a / t / s;
  printf "reference: RSS %6d KiB, CPU %.2f s (%.3f%% of one core)\n", rr, r / t, 100 * r / t / s;
  printf "ratio agent/reference: RSS %.2f\n", ar / rr;
}'
