#!/usr/bin/env bash
# Uploads one file (1 GiB by default) to a real receiver over TLS on 127.0.0.1 in
# 16 MiB chunks, the way a phone does, and prints the rate beside what the same
# disk gives for `dd bs=16M conv=fsync`. A benchmark, not a test.
#   bench/upload_throughput.sh [size-in-MiB] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-1024}
build_dir=${2:-build/release}
tool="$build_dir/tools/corvanta-receiver"
if [ ! -x "$tool" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANTA_TESTS=OFF >/dev/null
  cmake --build "$build_dir" --target corvanta-receiver >/dev/null
fi
for need in curl openssl python3 dd; do command -v "$need" >/dev/null || { echo "needs $need" >&2; exit 1; }; done

work=$(mktemp -d "${TMPDIR:-/tmp}/corvanta-bench-XXXXXX")
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
url="https://127.0.0.1:$port"
chunk=$((16 * 1024 * 1024))
XDG_DATA_HOME="$work/data" "$tool" --root "$work/space" --port "$port" --url "$url" \
  --token-file "$work/desktop.token" >"$work/tool.out" 2>"$work/tool.err" &
pid=$!
for _ in $(seq 100); do [ -s "$work/tool.out" ] && break; sleep 0.1; done
[ -s "$work/tool.out" ] || { cat "$work/tool.err" >&2; exit 1; }

json() { python3 -c "import json,sys; print(json.load(sys.stdin)$1)"; }
desktop=$(cat "$work/desktop.token")
code=$(curl -ks -H "Authorization: Bearer $desktop" "$url/api/v1/pairing" | json '["pairing_code"]')
token=$(curl -ks -X POST -H 'Content-Type: application/json' "$url/api/v1/pair" \
  --data-binary "{\"client_device_id\":\"bench-phone\",\"client_device_name\":\"Bench\",\"pairing_code\":\"$code\"}" |
  json '["auth_token"]')

echo "making a ${size_mib} MiB source file" >&2
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/source.bin"
sha=$(sha256sum "$work/source.bin" | cut -d' ' -f1)
size=$(stat -c %s "$work/source.bin")
manifest="{\"device_id\":\"bench-phone\",\"resources\":[{\"resource_id\":\"bench-1\",\"asset_id\":\"a1\",\
\"resource_type\":\"video\",\"filename\":\"bench.mov\",\"media_type\":\"video/quicktime\",\"size\":$size,\"sha256\":\"$sha\"}]}"
upload=$(curl -ks -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
  "$url/api/v1/manifest" --data-binary "$manifest" | json '["upload_id"]')

# The chunks go out over one kept-alive connection, as a phone's session would.
python3 - "$work" "$chunk" "$size" "$upload" "$url" "$token" >"$work/chunks.cfg" <<'PY'
import sys
work, chunk, size, upload, url, token = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), *sys.argv[4:]
offset = 0
while offset < size:
    if offset:
        print("next")
    print(f'url = "{url}/api/v1/uploads/{upload}/resources/bench-1/chunk?offset={offset}"')
    print('request = "PUT"')
    print(f'header = "Authorization: Bearer {token}"')
    print('header = "Content-Type: application/octet-stream"')
    print(f'data-binary = "@{work}/part-{offset}"')
    print('output = "/dev/null"')
    print('insecure')
    print('silent')
    print('fail')
    offset += chunk
PY
offset=0; i=0
while [ "$offset" -lt "$size" ]; do
  dd if="$work/source.bin" of="$work/part-$offset" bs=$chunk skip=$i count=1 status=none
  offset=$((offset + chunk)); i=$((i + 1))
done

start=$(date +%s.%N)
curl -K "$work/chunks.cfg"
finish=$(curl -ks -X POST -H "Authorization: Bearer $token" \
  "$url/api/v1/uploads/$upload/resources/bench-1/finish")
end=$(date +%s.%N)
echo "$finish" | grep -q '"verified"' || { echo "finish failed: $finish" >&2; exit 1; }

dd_start=$(date +%s.%N)
dd if="$work/source.bin" of="$work/dd.bin" bs=16M conv=fsync status=none
dd_end=$(date +%s.%N)
python3 - "$size" "$start" "$end" "$dd_start" "$dd_end" <<'PY'
import sys
size, s, e, ds, de = int(sys.argv[1]), *map(float, sys.argv[2:])
mb = size / 1e6
print(f"receiver upload over TLS (chunks, sync, finish with SHA-256): {mb / (e - s):.1f} MB/s")
print(f"dd bs=16M conv=fsync on the same disk:                        {mb / (de - ds):.1f} MB/s")
PY
