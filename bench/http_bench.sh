#!/usr/bin/env bash
# Benchmarks of the loopback server, the state file and the idle headless agent.
# Usage: bench/http_bench.sh [idle seconds, default 60]. Uses port 4517 for the idle run.
set -euo pipefail
cd "$(dirname "$0")/.."
idle_seconds=${1:-60}
build=${TARNWICK_BENCH_BUILD:-build/bench-headless}
# The headless agent: optimised, without the window.
cmake --preset release -B "$build" -DTARNWICK_WINDOW=OFF >/dev/null
cmake --build "$build" --target http_status_bench save_state_bench tarnwick >/dev/null

echo "== GET /status against python3 -m http.server =="
"$build"/bench/http_status_bench
echo
echo "== save_state =="
(cd "$build" && bench/save_state_bench)
echo

echo "== idle headless agent over ${idle_seconds} s, beside an idle python3 -m http.server =="
home=$(mktemp -d)
ref_dir=$(mktemp -d)
env -u APPDATA -u USERPROFILE HOME="$home" "$build"/src/tarnwick 2>"$home/stderr.txt" &
agent=$!
python3 -m http.server 0 --bind 127.0.0.1 --directory "$ref_dir" >/dev/null 2>&1 &
reference=$!
cleanup() {
  kill "$agent" "$reference" 2>/dev/null || true
  wait "$agent" "$reference" 2>/dev/null || true
  rm -rf "$home" "$ref_dir"
}
trap cleanup EXIT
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
awk -v a="$((a1 - a0))" -v r="$((r1 - r0))" -v t="$ticks" -v s="$idle_seconds" \
  -v ar="$a_rss" -v rr="$r_rss" 'BEGIN {
  printf "agent:     RSS %6d KiB, CPU %.2f s (%.3f%% of one core)\n", ar, a / t, 100 * a / t / s;
  printf "reference: RSS %6d KiB, CPU %.2f s (%.3f%% of one core)\n", rr, r / t, 100 * r / t / s;
  printf "ratio agent/reference: RSS %.2f\n", ar / rr;
}'
