# Shared by the scripts that measure wiremap against nginx on equal terms; sourced, not run.
#
# Both servers run pinned to the same two cores (SERVER_CPUS); wrk runs on other cores
# (LOAD_CPUS) with 4 threads and 64 connections, against one server at a time. nginx is Debian's nginx-light with
# 2 workers, sendfile on, the open file cache off and its access log on, which matches what
# wiremap does per request: open the file and write a log line.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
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
mkdir -p "$work/nginx"
server_pids=()
cleanup() {
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# Writes nginx's configuration around one server block's root and locations.
write_nginx_conf() {  # server-block-body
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
    $1
  }
}
CONF
}

wait_for() {  # url
  for _ in $(seq 100); do
    curl -sf -o /dev/null "$1" && return 0
    sleep 0.05
  done
  echo "server did not answer $1" >&2
  exit 1
}

# Starts wiremap in $work, pinned, and waits until it answers the url.
start_wiremap() {  # url
  # These routes never reach NetBox, but the program wants its settings to start.
  (cd "$work" && NETBOX_URL=${NETBOX_URL:-https://netbox.invalid} \
    NETBOX_TOKEN=${NETBOX_TOKEN:-placeholder-never-sent} \
    exec taskset -c "$server_cpus" "$binary" >"$work/wiremap.log" 2>&1) &
  server_pids+=($!)
  wait_for "$1"
}

start_nginx() {  # url
  taskset -c "$server_cpus" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
  server_pids+=($!)
  wait_for "$1"
}

# Stops every server started so far.
stop_server() {
  for pid in "${server_pids[@]}"; do
    kill "$pid"
    wait "$pid" 2>/dev/null || true
  done
  server_pids=()
}

# Prints "requests/s transfer/s p99" for one wrk run.
measure() {  # url
  taskset -c "$load_cpus" wrk -t4 -c64 -d2s "$1" >/dev/null  # warm-up
  taskset -c "$load_cpus" wrk -t4 -c64 -d"$duration" --latency "$1" |
    awk '/Requests\/sec/ {rps=$2} /Transfer\/sec/ {tps=$2} $1=="99%" {p99=$2}
         /Non-2xx/ {print "non-2xx replies: " $0 > "/dev/stderr"; bad=1}
         END {print rps, tps, p99; exit bad}'
}

# Measures each url in turn, ROUNDS times over (default 3), so that both servers meet the same
# noise from the rest of the machine; prints per url the median round's "requests/s transfer/s
# p99" (by requests/s) on one line each.
measure_rounds() {  # url...
  local rounds=${ROUNDS:-3} round url
  local -A runs=()
  for ((round = 0; round < rounds; round++)); do
    for url in "$@"; do runs[$url]+="$(measure "$url")"$'\n'; done
  done
  for url in "$@"; do
    printf '%s' "${runs[$url]}" | sort -g -k1,1 | awk -v n="$rounds" 'NR == int((n + 1) / 2)'
  done
}

ratio() {  # a b
  awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'
}
