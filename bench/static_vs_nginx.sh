#!/usr/bin/env bash
# Static files: wiremap against nginx on equal terms.
#
# Both servers run pinned to the same two cores (SERVER_CPUS) and serve the same files: 1 KiB,
# 64 KiB and 8 MiB. wrk runs on other cores (LOAD_CPUS) with 4 threads and 64 connections,
# against one server at a time, alternating, ROUNDS times over (default 3); each figure is the
# median round. nginx is Debian's nginx-light with 2 workers, sendfile on, the open file
# cache off and its access log on, which matches what wiremap does per request: open the file
# and write a log line.
#
#   cmake --preset release && cmake --build build/release --target wiremap
#   bench/static_vs_nginx.sh            # WIREMAP_BINARY=... DURATION=30s ROUNDS=5 to override
. "$(dirname "$0")/side_by_side.sh"

mkdir -p "$work/static"
head -c 1024 /dev/urandom >"$work/static/1k.js"
head -c $((64 * 1024)) /dev/urandom >"$work/static/64k.js"
head -c $((8 * 1024 * 1024)) /dev/urandom >"$work/static/8m.js"
chmod -R a+rX "$work/static"

write_nginx_conf 'root '"$work"'; location /static/ { }'

start_wiremap "http://127.0.0.1:$wiremap_port/static/1k.js"
cmp <(curl -s "http://127.0.0.1:$wiremap_port/static/64k.js") "$work/static/64k.js"
start_nginx "http://127.0.0.1:$nginx_port/static/1k.js"

# Both stay up, idle while the other is measured; rounds alternate between them.
files=(1k.js 64k.js 8m.js)
urls=()
for file in "${files[@]}"; do
  urls+=("http://127.0.0.1:$wiremap_port/static/$file" "http://127.0.0.1:$nginx_port/static/$file")
done
mapfile -t medians < <(measure_rounds "${urls[@]}")
stop_server
declare -A results
for i in "${!files[@]}"; do
  results[wiremap,${files[$i]}]=${medians[$((2 * i))]}
  results[nginx,${files[$i]}]=${medians[$((2 * i + 1))]}
done

printf '%-7s %12s %12s %10s %10s %10s %10s  %s\n' file "wiremap r/s" "nginx r/s" ratio \
  "wm p99" "nx p99" "wm xfer" "nx xfer"
for file in 1k.js 64k.js 8m.js; do
  read -r w_rps w_tps w_p99 <<<"${results[wiremap,$file]}"
  read -r n_rps n_tps n_p99 <<<"${results[nginx,$file]}"
  ratio=$(ratio "$w_rps" "$n_rps")
  printf '%-7s %12s %12s %10s %10s %10s %10s  %s\n' "$file" "$w_rps" "$n_rps" "$ratio" \
    "$w_p99" "$n_p99" "$w_tps" "$n_tps"
done
echo "servers on cpus $server_cpus, wrk -t4 -c64 -d$duration --latency on cpus $load_cpus;" \
  "median of ${ROUNDS:-3} alternating rounds"
