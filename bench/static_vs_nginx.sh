#!/usr/bin/env bash
# Static files: wiremap against nginx on equal terms.
#
# Both servers run pinned to the same two cores (SERVER_CPUS), one after the other, and serve
# the same files: 1 KiB, 64 KiB and 8 MiB. wrk runs on other cores (LOAD_CPUS) with 4 threads
# and 64 connections. nginx is Debian's nginx-light with 2 workers, sendfile on, the open file
# cache off and its access log on, which matches what wiremap does per request: open the file
# and write a log line.
#
#   cmake --preset release && cmake --build build/release --target wiremap
#   bench/static_vs_nginx.sh            # WIREMAP_BINARY=... DURATION=30s to override
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
binary=${WIREMAP_BINARY:-$here/build/release/wiremap}
server_cpus=${SERVER_CPUS:-2,3}
load_cpus=${LOAD_CPUS:-4-7}
duration=${DURATION:-10s}
nginx_port=${NGINX_PORT:-5080}
wiremap_port=5000  # fixed in the program

for tool in wrk nginx taskset curl ss; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps)" >&2; exit 1; }
done
[ -x "$binary" ] || { echo "no wiremap binary at $binary" >&2; exit 1; }
binary=$(realpath "$binary")  # the server starts in its own working directory

for port in $wiremap_port $nginx_port; do
  if ss -Hltn "sport = :$port" | grep -q .; then
    echo "port $port is in use; stop whatever holds it first" >&2
    exit 1
  fi
done

work=$(mktemp -d)
chmod 755 "$work"  # nginx workers run as an unprivileged user
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/static" "$work/nginx"
head -c 1024 /dev/urandom >"$work/static/1k.js"
head -c $((64 * 1024)) /dev/urandom >"$work/static/64k.js"
head -c $((8 * 1024 * 1024)) /dev/urandom >"$work/static/8m.js"
chmod -R a+rX "$work/static"

cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  access_log $work/nginx/access.log;
  sendfile on;
  open_file_cache off;
  keepalive_requests 1000000;  # like wiremap, never close a busy kept-alive connection
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work;
    location /static/ { }
  }
}
CONF

wait_for() {  # url
  for _ in $(seq 100); do
    curl -sf -o /dev/null "$1" && return 0
    sleep 0.05
  done
  echo "server did not answer $1" >&2
  exit 1
}

stop_server() {
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# Prints "requests/s transfer/s p99" for one wrk run.
measure() {  # url
  taskset -c "$load_cpus" wrk -t4 -c64 -d2s "$1" >/dev/null  # warm-up
  taskset -c "$load_cpus" wrk -t4 -c64 -d"$duration" --latency "$1" |
    awk '/Requests\/sec/ {rps=$2} /Transfer\/sec/ {tps=$2} $1=="99%" {p99=$2}
         /Non-2xx/ {print "non-2xx replies: " $0 > "/dev/stderr"; bad=1}
         END {print rps, tps, p99; exit bad}'
}

declare -A results
run_all() {  # name port
  for file in 1k.js 64k.js 8m.js; do
    results[$1,$file]=$(measure "http://127.0.0.1:$2/static/$file")
  done
}

# The static route never reaches NetBox, but the program wants its settings to start.
(cd "$work" && NETBOX_URL=${NETBOX_URL:-https://netbox.invalid} \
  NETBOX_TOKEN=${NETBOX_TOKEN:-placeholder-never-sent} \
  exec taskset -c "$server_cpus" "$binary" >"$work/wiremap.log" 2>&1) &
server_pid=$!
wait_for "http://127.0.0.1:$wiremap_port/static/1k.js"
cmp <(curl -s "http://127.0.0.1:$wiremap_port/static/64k.js") "$work/static/64k.js"
run_all wiremap $wiremap_port
stop_server

taskset -c "$server_cpus" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
server_pid=$!
wait_for "http://127.0.0.1:$nginx_port/static/1k.js"
run_all nginx $nginx_port
stop_server

printf '%-7s %12s %12s %10s %10s %10s %10s  %s\n' file "wiremap r/s" "nginx r/s" ratio \
  "wm p99" "nx p99" "wm xfer" "nx xfer"
for file in 1k.js 64k.js 8m.js; do
  read -r w_rps w_tps w_p99 <<<"${results[wiremap,$file]}"
  read -r n_rps n_tps n_p99 <<<"${results[nginx,$file]}"
  ratio=$(awk -v a="$w_rps" -v b="$n_rps" 'BEGIN {printf "%.2f", a / b}')
  printf '%-7s %12s %12s %10s %10s %10s %10s  %s\n' "$file" "$w_rps" "$n_rps" "$ratio" \
    "$w_p99" "$n_p99" "$w_tps" "$n_tps"
done
echo "servers on cpus $server_cpus, wrk -t4 -c64 -d$duration --latency on cpus $load_cpus"
