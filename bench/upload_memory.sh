#!/usr/bin/env bash
# Peak resident memory of a real receiver while 24 phones' connections each send
# a 16 MiB chunk at once, then while 24 unauthenticated 16 MiB bodies arrive at
# once. A benchmark, not a test (not part of CI). The bodies are sent slowly
# enough that all 24 are in flight together, from two loopback addresses, since
# one peer address is admitted 16 connections.
#   bench/upload_memory.sh [build-dir]
source "$(dirname "$0")/lib/receiver_setup.sh"

build_dir=${1:-build/release}
receiver_tool "$build_dir"
start_receiver --archive-rule flat
pair_phone

chunk=$((16 * 1024 * 1024))
head -c "$chunk" /dev/urandom >"$work/part"
sha=$(sha256sum "$work/part" | cut -d' ' -f1)
entries=()
for i in $(seq 24); do entries+=("$(manifest_entry "m$i" "$chunk" "$sha")"); done
upload=$(new_upload "${entries[@]}")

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

# 24 chunk PUTs at once with bearer TOKEN, bodies kept as PREFIX-N and codes as
# PREFIX-N.code; prints the peak resident memory while they run.
send_all() {
  local senders=() i
  for i in $(seq 24); do
    curl -ks --interface "127.0.0.$((i % 2 + 1))" --limit-rate 4M -o "$2-$i" -w '%{http_code}\n' -X PUT -H "Authorization: Bearer $1" \
      -H 'Content-Type: application/octet-stream' --upload-file "$work/part" \
      "$url/api/v1/uploads/$upload/resources/m$i/chunk?offset=0" >"$2-$i.code" &
    senders+=($!)
  done
  peak_while "${senders[@]}"
  wait "${senders[@]}" || true
}

idle=$(rss_kib)
accepted_peak=$(send_all "$token" "$work/ok")
accepted=$(cat "$work"/ok-*.code | grep -c '^200$' || true)
refused_peak=$(send_all not-a-token "$work/bad")
refused=$(cat "$work"/bad-*.code | grep -c '^401$' || true)

echo "idle_rss_mib=$((idle / 1024)) accepted=$accepted/24 peak_rss_mib=$((accepted_peak / 1024)) refused=$refused/24 refused_peak_rss_mib=$((refused_peak / 1024))"
