#!/usr/bin/env bash
# Peak resident memory of a real receiver while 24 phones' connections each send
# a 16 MiB chunk at once, then while 24 unauthenticated 16 MiB bodies arrive at
# once. A benchmark, not a test (not part of CI). The bodies are sent slowly
# enough that all 24 are in flight together, from two loopback addresses, since
# one peer address is admitted 16 connections.
#   bench/upload_memory.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/release}
tool="$build_dir/tools/corvanta-receiver"
if [ ! -x "$tool" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANTA_TESTS=OFF >/dev/null
  cmake --build "$build_dir" --parallel "${BUILD_JOBS:-4}" --target corvanta-receiver >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/corvanta-bench-XXXXXX")
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
json() { python3 -c "import json,sys; print(json.load(sys.stdin)$1)"; }

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
url="https://127.0.0.1:$port"
XDG_DATA_HOME="$work/data" "$tool" --root "$work/space" --port "$port" --url "$url" --archive-rule flat \
  --token-file "$work/desktop.token" >"$work/tool.out" 2>"$work/tool.err" &
pid=$!
for _ in $(seq 100); do [ -s "$work/tool.out" ] && break; sleep 0.1; done
[ -s "$work/tool.out" ] || { cat "$work/tool.err" >&2; exit 1; }
desktop=$(cat "$work/desktop.token")
code=$(curl -ks -H "Authorization: Bearer $desktop" "$url/api/v1/pairing" | json '["pairing_code"]')
token=$(curl -ks -X POST -H 'Content-Type: application/json' "$url/api/v1/pair" \
  --data-binary "{\"client_device_id\":\"bench-phone\",\"client_device_name\":\"Bench\",\"pairing_code\":\"$code\"}" |
  json '["auth_token"]')

chunk=$((16 * 1024 * 1024))
head -c "$chunk" /dev/urandom >"$work/part"
sha=$(sha256sum "$work/part" | cut -d' ' -f1)
entries=()
for i in $(seq 24); do
  entries+=("{\"resource_id\":\"m$i\",\"asset_id\":\"m$i\",\"resource_type\":\"video\",\"filename\":\"m$i.mov\",\
\"media_type\":\"video/quicktime\",\"size\":$chunk,\"sha256\":\"$sha\"}")
done
list=$(IFS=,; echo "${entries[*]}")
upload=$(curl -ks -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  "$url/api/v1/manifest" --data-binary "{\"device_id\":\"bench-phone\",\"resources\":[$list]}" | json '["upload_id"]')

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
# The highest VmRSS seen while the given senders run.
peak_while() {
  local peak=0 now
  while kill -0 "$@" 2>/dev/null; do
    now=$(rss_kib); [ "$now" -gt "$peak" ] && peak=$now
    sleep 0.05
  done
  echo "$peak"
}

idle=$(rss_kib)
senders=()
for i in $(seq 24); do
  curl -ks --interface "127.0.0.$((i % 2 + 1))" --limit-rate 4M -o "$work/ok-$i" -w '%{http_code}\n' -X PUT -H "Authorization: Bearer $token" \
    -H 'Content-Type: application/octet-stream' --upload-file "$work/part" \
    "$url/api/v1/uploads/$upload/resources/m$i/chunk?offset=0" >"$work/ok-$i.code" &
  senders+=($!)
done
accepted_peak=$(peak_while "${senders[@]}")
wait "${senders[@]}" || true
accepted=$(cat "$work"/ok-*.code | grep -c '^200$' || true)

senders=()
for i in $(seq 24); do
  curl -ks --interface "127.0.0.$((i % 2 + 1))" --limit-rate 4M -o /dev/null -w '%{http_code}\n' -X PUT -H "Authorization: Bearer not-a-token" \
    -H 'Content-Type: application/octet-stream' --upload-file "$work/part" \
    "$url/api/v1/uploads/$upload/resources/m$i/chunk?offset=0" >"$work/bad-$i.code" &
  senders+=($!)
done
refused_peak=$(peak_while "${senders[@]}")
wait "${senders[@]}" || true
refused=$(cat "$work"/bad-*.code | grep -c '^401$' || true)

echo "idle_rss_mib=$((idle / 1024)) accepted=$accepted/24 peak_rss_mib=$((accepted_peak / 1024)) refused=$refused/24 refused_peak_rss_mib=$((refused_peak / 1024))"
