#!/usr/bin/env bash
# The page route: wiremap rendering a 4 KiB templates/index.html on every request, against
# nginx sending the same file as it is.
#
# Both servers run pinned to the same two cores (SERVER_CPUS), one after the other; wrk runs on
# other cores (LOAD_CPUS) with 4 threads and 64 connections. nginx is Debian's nginx-light with
# 2 workers, sendfile on, the open file cache off and its access log on, which matches what
# wiremap does per request: open and read the file and write a log line. The page has no
# comments, so both send the same bytes (checked before measuring).
#
#   cmake --preset release && cmake --build build/release --target wiremap
#   bench/page_vs_nginx.sh            # WIREMAP_BINARY=... DURATION=30s to override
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

# A 4 KiB page like the real one: a head with assets and an inline configuration script, a
# body of elements with attributes, padded with list items and line breaks to 4096 bytes.
mkdir -p "$work/templates" "$work/nginx"
page=$(cat <<'HTML'
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>wiremap</title>
<link rel="icon" type="image/svg+xml" href="/static/favicon.svg">
<link rel="stylesheet" href="/static/app.css">
<script defer src="/static/vendor/cytoscape/cytoscape.min.js"></script>
<script type="module" src="/static/js/app.js"></script>
<script>
  window.WIREMAP = { api: "/api/data", refreshSeconds: 300, layout: { name: "fcose" },
    label: (n) => `${n.name} on ${n.host}`, slash: /\//g, half: 10 / 2 };
</script>
</head>
<body data-state="loading">
<header class="bar"><h1 class="brand">wiremap</h1>
<input id="search" type="search" placeholder="Find by name" list="names" spellcheck="false">
<button id="fit" type="button" title="Show the whole graph">Fit</button></header>
<main class="stage"><div id="graph" class="graph" role="img" aria-label="Graph"></div>
<ul class="legend">
HTML
)
tail='</ul></main></body></html>'
i=0
while :; do
  item=$(printf '<li class="swatch" data-kind="k%d" title="Kind %d">Kind %d</li>' $i $i $i)
  [ $((${#page} + ${#item} + ${#tail} + 2)) -le 4096 ] || break
  page+=$'\n'$item
  i=$((i + 1))
done
page+=$'\n'$tail
while [ ${#page} -lt 4095 ]; do page+=$'\n'; done
printf '%s\n' "$page" >"$work/templates/index.html"
[ "$(wc -c <"$work/templates/index.html")" -eq 4096 ] || { echo "page is not 4096 bytes" >&2; exit 1; }
chmod -R a+rX "$work/templates"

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
    root $work/templates;
    location = / { try_files /index.html =404; }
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

# The page route never reaches NetBox, but the program wants its settings to start.
(cd "$work" && NETBOX_URL=${NETBOX_URL:-https://netbox.invalid} \
  NETBOX_TOKEN=${NETBOX_TOKEN:-placeholder-never-sent} \
  exec taskset -c "$server_cpus" "$binary" >/dev/null 2>"$work/wiremap.err") &
server_pid=$!
wait_for "http://127.0.0.1:$wiremap_port/"
cmp <(curl -s "http://127.0.0.1:$wiremap_port/") "$work/templates/index.html"
wiremap=$(measure "http://127.0.0.1:$wiremap_port/")
stop_server

taskset -c "$server_cpus" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
server_pid=$!
wait_for "http://127.0.0.1:$nginx_port/"
cmp <(curl -s "http://127.0.0.1:$nginx_port/") "$work/templates/index.html"
nginx=$(measure "http://127.0.0.1:$nginx_port/")
stop_server

read -r w_rps w_tps w_p99 <<<"$wiremap"
read -r n_rps n_tps n_p99 <<<"$nginx"
ratio=$(awk -v a="$w_rps" -v b="$n_rps" 'BEGIN {printf "%.2f", a / b}')
printf '%-8s %12s %12s %7s %10s %10s\n' page "wiremap r/s" "nginx r/s" ratio "wm p99" "nx p99"
printf '%-8s %12s %12s %7s %10s %10s\n' 4k.html "$w_rps" "$n_rps" "$ratio" "$w_p99" "$n_p99"
echo "servers on cpus $server_cpus, wrk -t4 -c64 -d$duration --latency on cpus $load_cpus"
