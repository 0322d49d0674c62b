#!/usr/bin/env bash
# Large previews and restore downloads of a real receiver over TLS on 127.0.0.1,
# beside nginx serving the same file over TLS (openssl s_server -WWW where nginx
# is missing and cannot be installed). A benchmark, not a test (not part of CI).
# One resource of SIZE MiB is backed up by a paired phone and reported deleted;
# then, per run, one `bytes=0-` preview, one restore download and one nginx GET
# of the same file, each read whole by curl into /dev/null. Prints MB/s of each
# run, the medians, the ratios to nginx, and the receiver's peak resident memory
# (VmHWM) before and after the reads.
#   bench/preview_restore.sh [size-in-MiB] [build-dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-1024}
build_dir=${2:-build/release}
runs=${3:-3}
tool="$build_dir/tools/corvanta-receiver"
if [ ! -x "$tool" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANTA_TESTS=OFF -DCORVANTA_DESKTOP=OFF >/dev/null
  cmake --build "$build_dir" --parallel "${BUILD_JOBS:-4}" --target corvanta-receiver >/dev/null
fi
for need in curl openssl python3; do command -v "$need" >/dev/null || { echo "needs $need" >&2; exit 1; }; done
if ! command -v nginx >/dev/null; then
  echo "installing nginx for the comparison" >&2
  if apt-get install -y --no-install-recommends nginx >/dev/null 2>&1; then
    # The package may start its own server on port 80; this benchmark runs its own.
    [ -s /run/nginx.pid ] && nginx -s quit 2>/dev/null || true
  else
    echo "nginx is unavailable; comparing with openssl s_server -WWW" >&2
  fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/corvanta-bench-XXXXXX")
pid=
ref_pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  [ -n "$ref_pid" ] && kill "$ref_pid" 2>/dev/null && wait "$ref_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
json() { python3 -c "import json,sys; print(json.load(sys.stdin)$1)"; }
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status"; }
# MB/s (10^6 bytes) of one whole GET: read-url URL [curl arguments...]
read_url() {
  local url=$1; shift
  curl -ks -o /dev/null -w '%{size_download} %{speed_download}\n' "$@" "$url" |
    awk -v want="$size" '{ if ($1 != want) { print "short read: " $1 > "/dev/stderr"; exit 1 } printf "%.1f\n", $2 / 1e6 }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# --- the receiver, a phone and one backed-up resource -------------------------
port=$(free_port)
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
auth="Authorization: Bearer $token"

echo "making and backing up a ${size_mib} MiB file" >&2
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/source.bin"
sha=$(sha256sum "$work/source.bin" | cut -d' ' -f1)
size=$(stat -c %s "$work/source.bin")
upload=$(curl -ks -X POST -H "$auth" -H 'Content-Type: application/json' "$url/api/v1/manifest" \
  --data-binary "{\"device_id\":\"bench-phone\",\"resources\":[{\"resource_id\":\"clip\",\"asset_id\":\"asset\",\
\"resource_type\":\"video\",\"filename\":\"clip.mov\",\"media_type\":\"video/quicktime\",\"size\":$size,\
\"sha256\":\"$sha\"}]}" | json '["upload_id"]')
chunk=$((16 * 1024 * 1024))
offset=0; i=0
while [ "$offset" -lt "$size" ]; do
  dd if="$work/source.bin" bs=$chunk skip=$i count=1 status=none |
    curl -ks -o /dev/null -X PUT -H "$auth" -H 'Content-Type: application/octet-stream' --data-binary @- \
      "$url/api/v1/uploads/$upload/resources/clip/chunk?offset=$offset"
  offset=$((offset + chunk)); i=$((i + 1))
done
curl -ks -X POST -H "$auth" "$url/api/v1/uploads/$upload/resources/clip/finish" | grep -q '"verified"' ||
  { echo "the upload was not verified" >&2; exit 1; }
event=$(curl -ks -X POST -H "$auth" -H 'Content-Type: application/json' "$url/api/v1/cleanup-events" \
  --data-binary "{\"upload_id\":\"$upload\",\"asset_id\":\"asset\",\"resource_ids\":[\"clip\"]}" |
  json '["event"]["cleanup_event_id"]')
download=$(curl -ks -H "$auth" "$url/api/v1/restore-events/$event/manifest" | json '["resources"][0]["download_path"]')
filed=$(find "$work/space" -name 'clip*.mov' -type f | head -1)
[ -n "$filed" ] || { echo "the filed copy is missing" >&2; exit 1; }

# --- the reference server over TLS, serving the filed copy ---------------------
rport=$(free_port)
mkdir -p "$work/ref/root" "$work/ref/tmp"
ln "$filed" "$work/ref/root/clip.mov"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=127.0.0.1 \
  -keyout "$work/ref/key.pem" -out "$work/ref/cert.pem" 2>/dev/null
if command -v nginx >/dev/null; then
  reference=nginx
  cat >"$work/ref/nginx.conf" <<EOF
user root;
worker_processes 1;
pid $work/ref/nginx.pid;
error_log $work/ref/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/ref/tmp;
  proxy_temp_path $work/ref/tmp;
  fastcgi_temp_path $work/ref/tmp;
  uwsgi_temp_path $work/ref/tmp;
  scgi_temp_path $work/ref/tmp;
  server {
    listen 127.0.0.1:$rport ssl;
    ssl_certificate $work/ref/cert.pem;
    ssl_certificate_key $work/ref/key.pem;
    root $work/ref/root;
  }
}
EOF
  nginx -p "$work/ref" -c "$work/ref/nginx.conf" -g 'daemon off;' 2>"$work/ref/stderr" &
  ref_pid=$!
else
  reference="openssl s_server"
  (cd "$work/ref/root" && exec openssl s_server -quiet -WWW -accept "127.0.0.1:$rport" \
    -cert "$work/ref/cert.pem" -key "$work/ref/key.pem") >/dev/null 2>&1 &
  ref_pid=$!
fi
for _ in $(seq 50); do curl -ks -o /dev/null "https://127.0.0.1:$rport/" && break; sleep 0.1; done

# --- the reads ------------------------------------------------------------------
sync
peak_before=$(peak_kib)
previews=(); restores=(); refs=()
for run in $(seq "$runs"); do
  previews+=("$(read_url "$url/api/v1/library/resources/clip/preview" -H "$auth" -H 'Range: bytes=0-')")
  restores+=("$(read_url "$url$download" -H "$auth")")
  refs+=("$(read_url "https://127.0.0.1:$rport/clip.mov")")
  echo "run $run: preview ${previews[-1]} MB/s, restore ${restores[-1]} MB/s, $reference ${refs[-1]} MB/s"
done
peak_after=$(peak_kib)
p=$(median "${previews[@]}"); r=$(median "${restores[@]}"); n=$(median "${refs[@]}")
echo "median of $runs runs over ${size_mib} MiB: preview $p MB/s, restore $r MB/s, $reference $n MB/s"
awk -v p="$p" -v r="$r" -v n="$n" 'BEGIN { printf "preview_vs_reference=%.2f restore_vs_reference=%.2f\n", p / n, r / n }'
echo "receiver peak resident memory: ${peak_before} KiB before the reads, ${peak_after} KiB after"
