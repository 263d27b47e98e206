#!/usr/bin/env bash
# Requests/s and latency of the HTTP front for a tiny reply: wrk -t4 -c64 -d10s --latency on
# loopback against bench_server_tiny (router + a 13-byte handler), then its peak memory.
#
#   bench/server_tiny.sh [build-dir]     # default: build/release
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
cmake --build "$build" --target bench_server_tiny >/dev/null

out=$(mktemp)
"$build/bench/bench_server_tiny" >"$out" &
server=$!
trap 'kill "$server" 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.05; done
port=$(head -1 "$out")

wrk -t4 -c64 -d2s "http://127.0.0.1:$port/" >/dev/null   # warm-up
wrk -t4 -c64 -d10s --latency "http://127.0.0.1:$port/"
grep -E "VmHWM|Threads" "/proc/$server/status"
