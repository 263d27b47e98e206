#!/usr/bin/env bash
# The page route: wiremap rendering a 4 KiB templates/index.html on every request, against
# nginx sending the same file as it is.
#
# Both servers run pinned to the same two cores (SERVER_CPUS); wrk runs on other cores
# (LOAD_CPUS) with 4 threads and 64 connections, against one server at a time, alternating,
# ROUNDS times over (default 3); each figure is the median round. nginx is Debian's nginx-light
# with 2 workers, sendfile on, the open file cache off and its access log on, which matches
# what wiremap does per request: open and read the file and write a log line. The page has no
# comments, so both send the same bytes (checked before measuring).
#
#   cmake --preset release && cmake --build build/release --target wiremap
#   bench/page_vs_nginx.sh            # WIREMAP_BINARY=... DURATION=30s ROUNDS=5 to override
#   bench/page_vs_nginx.sh build/x    # the wiremap binary of another build tree
if [ $# -gt 0 ]; then export WIREMAP_BINARY="$1/wiremap"; fi
. "$(dirname "$0")/side_by_side.sh"

# A 4 KiB page like the real one (bench/data/page-4k.html, also rendered by bench_template): a
# head with assets and an inline configuration script, a body of elements with attributes,
# padded with list items and line breaks to 4096 bytes.
mkdir -p "$work/templates"
cp "$here/bench/data/page-4k.html" "$work/templates/index.html"
[ "$(wc -c <"$work/templates/index.html")" -eq 4096 ] || { echo "page is not 4096 bytes" >&2; exit 1; }
chmod -R a+rX "$work/templates"

write_nginx_conf 'root '"$work"'/templates; location = / { try_files /index.html =404; }'

start_wiremap "http://127.0.0.1:$wiremap_port/"
cmp <(curl -s "http://127.0.0.1:$wiremap_port/") "$work/templates/index.html"
start_nginx "http://127.0.0.1:$nginx_port/"
cmp <(curl -s "http://127.0.0.1:$nginx_port/") "$work/templates/index.html"

# Both stay up, idle while the other is measured; rounds alternate between them.
{ read -r w_rps w_tps w_p99; read -r n_rps n_tps n_p99; } < <(
  measure_rounds "http://127.0.0.1:$wiremap_port/" "http://127.0.0.1:$nginx_port/")
stop_server

ratio=$(ratio "$w_rps" "$n_rps")
printf '%-8s %12s %12s %7s %10s %10s\n' page "wiremap r/s" "nginx r/s" ratio "wm p99" "nx p99"
printf '%-8s %12s %12s %7s %10s %10s\n' 4k.html "$w_rps" "$n_rps" "$ratio" "$w_p99" "$n_p99"
echo "servers on cpus $server_cpus, wrk -t4 -c64 -d$duration --latency on cpus $load_cpus;" \
  "median of ${ROUNDS:-3} alternating rounds"
