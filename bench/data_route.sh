#!/usr/bin/env bash
# /api/data against the stand-in NetBox with 10,000 devices, 20,000 cables and 5,000 VMs (NetBox's
# default 50 per page): the requests wiremap sends, its time beside the same requests made one
# after another by curl over one kept-alive connection (hyperfine), and its peak memory beside
# the JSON it received (/usr/bin/time -v).
#
#   bench/data_route.sh [build-dir] [runs]     # default: build/release, 10
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
runs=${2:-10}
cmake --build "$build" --target wiremap >/dev/null

work=$(mktemp -d)
standin="" wiremap=""
cleanup() {
  [ -n "$wiremap" ] && kill "$wiremap" 2>/dev/null || true
  [ -n "$standin" ] && kill "$standin" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 tests/support/netbox_standin.py --devices 10000 --cables 20000 --vms 5000 \
  >"$work/standin.env" &
standin=$!
for _ in $(seq 600); do grep -q SSL_CERT_FILE "$work/standin.env" 2>/dev/null && break; sleep 0.1; done
set -a; . "$work/standin.env"; set +a

# The URLs wiremap asks for, in its order: per list the fixed path, NetBox's trailing-slash
# redirect, the first page of 50, then 1000 a page from offset 50.
urls=()
for list in dcim/devices:10000 dcim/cables:20000 virtualization/virtual-machines:5000; do
  path=/api/${list%%:*} count=${list##*:}
  urls+=("$NETBOX_URL$path" "$NETBOX_URL$path/")
  for ((offset = 50; offset < count; offset += 1000)); do
    urls+=("$NETBOX_URL$path/?limit=1000&offset=$offset")
  done
done
curl_args=(-s --compressed --cacert "$SSL_CERT_FILE" -H "Authorization: Token $NETBOX_TOKEN")
for u in "${urls[@]}"; do curl_args+=(-o /dev/null "$u"); done
printf '%s\n' "${curl_args[@]}" >"$work/curl.args"

total_json=0
for u in "${urls[@]}"; do
  n=$(curl -s --compressed --cacert "$SSL_CERT_FILE" -H "Authorization: Token $NETBOX_TOKEN" "$u" | wc -c)
  total_json=$((total_json + n))
done
echo "curl baseline: ${#urls[@]} requests (3 trailing-slash redirects, then the pages)"
echo "JSON received per /api/data: $total_json bytes"

mkdir -p "$work/cwd"
(cd "$work/cwd" && exec /usr/bin/time -v -o "$work/time.txt" "$OLDPWD/$build/wiremap" >/dev/null) &
wiremap=$!
for _ in $(seq 100); do curl -s -o /dev/null http://127.0.0.1:5000/ && break; sleep 0.1; done

curl -s -X POST --cacert "$SSL_CERT_FILE" "$NETBOX_URL/_standin/reset" >/dev/null
curl -s -o "$work/data.json" -w 'first /api/data: %{http_code}, %{size_download} bytes, %{time_total} s\n' \
  http://127.0.0.1:5000/api/data
curl -s --cacert "$SSL_CERT_FILE" "$NETBOX_URL/_standin/log" | python3 -c '
import collections, json, sys
log = json.load(sys.stdin)
counts = collections.Counter(r["path"] for r in log)
for path, n in counts.items():
    print(f"  {n:3d} GET {path}")
print(f"  {len(log):3d} requests in all")'

hyperfine --warmup 2 --runs "$runs" -N \
  -n "curl, same requests, one connection" "xargs -a $work/curl.args -d '\n' curl" \
  -n "wiremap /api/data" "curl -s -o /dev/null http://127.0.0.1:5000/api/data" 2>/dev/null || \
hyperfine --warmup 2 --runs "$runs" \
  -n "curl, same requests, one connection" "xargs -a $work/curl.args -d '\n' curl" \
  -n "wiremap /api/data" "curl -s -o /dev/null http://127.0.0.1:5000/api/data"

kill -TERM "$(pgrep -P "$wiremap" -x wiremap)"
wait "$wiremap" 2>/dev/null || true
wiremap=""
peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
echo "peak RSS: ${peak_kb} KiB = $(python3 -c "print(f'{$peak_kb*1024/$total_json:.2f}')") x the JSON received per request"
