#!/usr/bin/env bash
# Soak: wrk on all three routes mixed (bench/soak.lua) for 60 s with 256 connections, against
# the binary reading a stand-in NetBox with a modest inventory. It passes when
#   - wrk saw no socket error (connect, read, write, timeout),
#   - the only non-2xx replies are the 404s of the missing static file, one per request for it
#     (short by at most the requests still in flight when wrk stopped),
#   - the log holds no "Failed to " line and standard error stays empty,
#   - RSS (VmRSS) after the run is within 10% of RSS after a warm-up of the same mix,
#   - the open descriptors are back to their count after the warm-up.
# With gdb at hand it also prints malloc's own figures (malloc_stats) after the warm-up and after
# the run: "in use" is live heap, and a leak shows there first; "system" is what the allocator
# holds from the kernel, which the per-thread arenas of the workers (and of the ones that
# take the place of workers waiting on NetBox) keep growing slowly for a while, and which is what RSS follows. The warm-up is 30 s because
# after 10 s the arenas are still filling (RSS then rises some 20% over the next minute).
#
#   bench/soak.sh [build-dir] [seconds] [connections]     # default: build/release 60 256
#   WARMUP=10 bench/soak.sh ...                            # a shorter warm-up
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
seconds=${2:-60}
connections=${3:-256}
threads=${WRK_THREADS:-8}
binary=$(realpath "$build/wiremap")
[ -x "$binary" ] || { echo "no wiremap binary at $binary (cmake --build $build --target wiremap)" >&2; exit 1; }
if ss -Hltn "sport = :5000" | grep -q .; then
  echo "port 5000 is in use; stop whatever holds it first" >&2
  exit 1
fi

work=$(mktemp -d)
standin="" wiremap=""
cleanup() {
  [ -n "$wiremap" ] && kill "$wiremap" 2>/dev/null || true
  [ -n "$standin" ] && kill "$standin" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 tests/support/netbox_standin.py --devices 60 --cables 80 --vms 20 >"$work/standin.env" &
standin=$!
for _ in $(seq 600); do grep -q SSL_CERT_FILE "$work/standin.env" 2>/dev/null && break; sleep 0.1; done
set -a; . "$work/standin.env"; set +a

# The page and assets the service reads from its working directory.
mkdir -p "$work/cwd/templates" "$work/cwd/static/js" "$work/cwd/static/img"
python3 - "$work/cwd" <<'EOF'
import os, sys
root = sys.argv[1]
rows = "".join(f"<li class=\"node\">device {i}</li>\n" for i in range(120))
with open(os.path.join(root, "templates/index.html"), "w") as f:
    f.write(f"<!DOCTYPE html>\n<html><head><title>wiremap</title></head><body><ul>\n{rows}</ul>"
            "</body></html>\n")
with open(os.path.join(root, "static/app.css"), "w") as f:
    f.write("".join(f".n{i} {{ color: #{i:06x}; }}\n" for i in range(60)))
with open(os.path.join(root, "static/js/app.js"), "w") as f:
    f.write("".join(f"const v{i} = {i};\n" for i in range(3000)))
with open(os.path.join(root, "static/img/graph.bin"), "wb") as f:
    f.write(os.urandom(1 << 20))
EOF

(cd "$work/cwd" && exec "$binary" >"$work/stdout" 2>"$work/stderr") &
wiremap=$!
for _ in $(seq 100); do curl -s -o /dev/null http://127.0.0.1:5000/ && break; sleep 0.1; done
kill -0 "$wiremap" || { cat "$work/stderr" >&2; exit 1; }

rss() { awk '/^VmRSS/ {print $2}' "/proc/$wiremap/status"; }
heap() {  # malloc_stats() writes to the process's standard error
  command -v gdb >/dev/null || return 0
  local from; from=$(wc -c <"$work/stderr")
  gdb -p "$wiremap" -batch -ex "call (void)malloc_stats()" >/dev/null 2>&1 || return 0
  tail -c +"$((from + 1))" "$work/stderr" >"$work/mstats"
  truncate -s "$from" "$work/stderr"  # keep the server's own standard error checkable
  awk '/^Total/ {t=1} t && /system bytes/ {s=$4} t && /in use bytes/ {u=$5}
       END {if (s) printf "malloc: in use %d kB, system %d kB\n", u / 1024, s / 1024}' "$work/mstats"
}
fds() { ls "/proc/$wiremap/fd" | wc -l; }
# Once wrk has gone, each connection's thread finishes its request (a data request may still be
# waiting on NetBox) and ends; wait for that, up to a minute.
threads_now() { awk '/^Threads/ {print $2}' "/proc/$wiremap/status"; }
settle() {
  for _ in $(seq 300); do
    [ "$(threads_now)" -le "$threads_idle" ] && break
    sleep 0.2
  done
  sleep 0.5
}

curl -s -o /dev/null http://127.0.0.1:5000/api/data  # starts the NetBox client's own thread
threads_idle=$(threads_now)
echo "start: RSS $(rss) kB, $(fds) descriptors"
wrk -t"$threads" -c"$connections" -d"${WARMUP:-30}s" --timeout 30s -s bench/soak.lua \
  http://127.0.0.1:5000 >"$work/warmup.txt"
settle
rss_warm=$(rss) fds_warm=$(fds)
echo "after ${WARMUP:-30} s warm-up: RSS $rss_warm kB, $fds_warm descriptors"
heap

wrk -t"$threads" -c"$connections" -d"${seconds}s" --timeout 30s --latency -s bench/soak.lua \
  http://127.0.0.1:5000 | tee "$work/run.txt"
settle
rss_after=$(rss) fds_after=$(fds)
echo "after ${seconds} s run: RSS $rss_after kB, $fds_after descriptors"
heap

failed=0
check() {  # check <what> <condition as a shell test>
  if eval "$2"; then echo "ok:   $1"; else echo "FAIL: $1"; failed=1; fi
}
figure() { awk -v key="$1" '$1 == "soak:" && $2 " " $3 == key {print $4; f=1} END {if (!f) print 0}' "$work/run.txt"; }
read -r connect_errors read_errors write_errors timeouts < <(
  awk '$1 == "soak:" && $2 == "errors" {print $4, $6, $8, $10}' "$work/run.txt")
status_200=$(figure "status 200")
status_404=$(figure "status 404")
all_statuses=$(awk '$1 == "soak:" && $2 == "status" {n += $4} END {print n + 0}' "$work/run.txt")
missing_sent=$(figure "sent /static/missing.css")
data_sent=$(figure "sent /api/data")
failures=$(grep -c '^Failed to ' "$work/stdout" || true)

check "process alive" "kill -0 $wiremap"
check "no socket errors ($connect_errors connect, $read_errors read, $write_errors write, $timeouts timeout)" \
  "[ $((connect_errors + read_errors + write_errors + timeouts)) -eq 0 ]"
check "only 200 and 404 ($status_200 + $status_404 of $all_statuses)" \
  "[ $((status_200 + status_404)) -eq $all_statuses ]"
check "a 404 for each missing-file request ($status_404 of $missing_sent sent)" \
  "[ $status_404 -le $missing_sent ] && [ $status_404 -ge $((missing_sent - connections)) ]"
check "/api/data exercised ($data_sent requests)" "[ $data_sent -gt 0 ]"
check "no failure in the log ($failures lines)" "[ $failures -eq 0 ]"
check "standard error empty" "[ ! -s $work/stderr ]"
check "RSS within 10% of warm-up ($rss_warm -> $rss_after kB)" \
  "[ $((rss_after * 10)) -le $((rss_warm * 11)) ] && [ $((rss_after * 10)) -ge $((rss_warm * 9)) ]"
check "descriptors back to baseline ($fds_warm -> $fds_after)" "[ $fds_after -le $fds_warm ]"
exit $failed
