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
source "$(dirname "$0")/lib/receiver_setup.sh"

size_mib=${1:-1024}
build_dir=${2:-build/release}
runs=${3:-3}
receiver_tool "$build_dir"
need_programs curl openssl python3
install_nginx || echo "nginx is unavailable; comparing with openssl s_server -WWW" >&2

peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status"; }
# MB/s (10^6 bytes) of one whole GET: read-url URL [curl arguments...]
read_url() {
  local url=$1; shift
  curl -ks -o /dev/null -w '%{size_download} %{speed_download}\n' "$@" "$url" |
    awk -v want="$size" '{ if ($1 != want) { print "short read: " $1 > "/dev/stderr"; exit 1 } printf "%.1f\n", $2 / 1e6 }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# --- the receiver, a phone and one backed-up resource -------------------------
start_receiver --archive-rule flat
pair_phone
auth="Authorization: Bearer $token"

echo "making and backing up a ${size_mib} MiB file" >&2
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/source.bin"
sha=$(sha256sum "$work/source.bin" | cut -d' ' -f1)
size=$(stat -c %s "$work/source.bin")
upload=$(new_upload "$(manifest_entry clip "$size" "$sha")")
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
  --data-binary "{\"upload_id\":\"$upload\",\"asset_id\":\"clip\",\"resource_ids\":[\"clip\"]}" |
  json '["event"]["cleanup_event_id"]')
download=$(curl -ks -H "$auth" "$url/api/v1/restore-events/$event/manifest" | json '["resources"][0]["download_path"]')
filed=$(find "$work/space" -name 'clip*.mov' -type f | head -1)
[ -n "$filed" ] || { echo "the filed copy is missing" >&2; exit 1; }

# --- the reference server over TLS, serving the filed copy ---------------------
rport=$(free_port)
if command -v nginx >/dev/null; then
  reference=nginx
  start_nginx "$work/ref" "$rport" "" ""
  ln "$filed" "$work/ref/root/clip.mov"
else
  reference="openssl s_server"
  mkdir -p "$work/ref/root"
  ln "$filed" "$work/ref/root/clip.mov"
  loopback_certificate "$work/ref"
  (cd "$work/ref/root" && exec openssl s_server -quiet -WWW -accept "127.0.0.1:$rport" \
    -cert "$work/ref/cert.pem" -key "$work/ref/key.pem") >/dev/null 2>&1 &
  bench_pids+=($!)
  wait_for_tls "$rport"
fi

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
