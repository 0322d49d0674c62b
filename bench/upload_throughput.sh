#!/usr/bin/env bash
# Upload throughput of a real receiver over TLS on 127.0.0.1, measured back to
# back against what the same disk and a general-purpose web server give. A
# benchmark, not a test (not part of CI). Per run, in this order:
#   receiver   one file in 16 MiB chunks, `curl --upload-file` per chunk, one
#              kept-alive TLS connection; the chunks only (each synced)
#   dd         `dd bs=16M oflag=dsync` of the same size
#   nginx      the same 16 MiB PUTs over TLS on one connection (WebDAV PUT; it
#              neither syncs nor hashes); installed with apt when missing
#   parallel   four identical resources on four connections at once, then their
#              four finishes at once while /health is polled
#   dd4        four `dd bs=16M oflag=dsync` at once
#   hash       `openssl dgst -sha256` of the file against the finish's
#              verification_elapsed_ms
# Each figure is printed per run with the median of the runs; the last line is
#   receiver_vs_dd=.. receiver_vs_nginx=.. parallel_vs_dd=.. finish_hash_vs_openssl=..
# of the medians. The chunk parts are cut before the timed windows.
#   bench/upload_throughput.sh [size-in-MiB] [build-dir] [runs]
source "$(dirname "$0")/lib/receiver_setup.sh"

size_mib=${1:-1024}
build_dir=${2:-build/release}
runs=${3:-3}
receiver_tool "$build_dir"
need_programs curl openssl python3 dd
install_nginx || { echo "nginx could not be installed" >&2; exit 1; }

# --- the receiver -----------------------------------------------------------
chunk=$((16 * 1024 * 1024))
start_receiver --archive-rule flat
pair_phone

# --- nginx over TLS ---------------------------------------------------------
nport=$(free_port)
mkdir -p "$work/nginx/root/up"
start_nginx "$work/nginx" "$nport" "client_max_body_size 32m; keepalive_requests 10000;" "location /up/ { dav_methods PUT; }"

# --- the file and its parts (outside every timed window) --------------------
echo "making a ${size_mib} MiB source file" >&2
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/source.bin"
sha=$(sha256sum "$work/source.bin" | cut -d' ' -f1)
size=$(stat -c %s "$work/source.bin")
offsets=()
offset=0; i=0
while [ "$offset" -lt "$size" ]; do
  dd if="$work/source.bin" of="$work/part-$offset" bs=$chunk skip=$i count=1 status=none
  offsets+=("$offset")
  offset=$((offset + chunk)); i=$((i + 1))
done

# One curl config: a PUT of every part, in order, over one connection.
# chunk_config URL-PREFIX AUTH-HEADER > FILE; the part's offset ends each URL.
chunk_config() {
  local first=1
  for offset in "${offsets[@]}"; do
    [ $first = 1 ] || echo "next"
    first=0
    echo "url = \"$1$offset\""
    echo "upload-file = \"$work/part-$offset\""
    [ -n "$2" ] && echo "header = \"$2\""
    echo 'header = "Content-Type: application/octet-stream"'
    echo 'output = "/dev/null"'
    echo 'write-out = "%{http_code}\n"'
    echo 'insecure'
    echo 'silent'
  done
}
# Every PUT of a config answered with one of the given codes.
all_codes() { ! grep -qvE "^($1)\$" "$2"; }

# A new upload of the given resource ids, each the whole source file.
upload_of() {
  local entries=() id
  for id in "$@"; do entries+=("$(manifest_entry "$id" "$size" "$sha")"); done
  new_upload "${entries[@]}"
}
resource_chunks() { echo "$url/api/v1/uploads/$1/resources/$2/chunk?offset="; }
finish() { curl -ks -X POST -H "Authorization: Bearer $token" "$url/api/v1/uploads/$1/resources/$2/finish"; }
receiver_log() { find "$work/space" -name 'receiver*.log' -type f | head -1; }
rate() { python3 -c "import sys; print(f'{$1 / 1048576 / ($3 - $2):.1f}')"; }

# The slowest /health answer (request sent to first byte, ms) while FILE exists.
poll_health() {
  local worst=0 t
  while [ -e "$1" ]; do
    t=$(curl -ks -o /dev/null -w '%{time_appconnect} %{time_starttransfer}' "$url/health" |
      python3 -c 'import sys; a, b = map(float, sys.stdin.read().split()); print(round((b - a) * 1000))')
    [ "$t" -gt "$worst" ] && worst=$t
    sleep 0.05
  done
  echo "$worst"
}

declare -A fig
names=(receiver dd nginx parallel dd4 openssl finish_hash health_worst_ms)
for run in $(seq "$runs"); do
  echo "run $run of $runs" >&2
  # Each run's file differs in its first bytes: an identical file would be
  # filed as a copy of the first run's, which times a different path.
  printf 'run %012d' "$run" | dd of="$work/source.bin" conv=notrunc status=none
  dd if="$work/source.bin" of="$work/part-0" bs=$chunk count=1 status=none
  sha=$(sha256sum "$work/source.bin" | cut -d' ' -f1)
  sync

  upload=$(upload_of "single-$run")
  chunk_config "$(resource_chunks "$upload" "single-$run")" "Authorization: Bearer $token" >"$work/r.cfg"
  s=$(now); curl -K "$work/r.cfg" >"$work/r.codes"; e=$(now)
  all_codes 200 "$work/r.codes" || { echo "a chunk was refused" >&2; exit 1; }
  fig[receiver,$run]=$(rate "$size" "$s" "$e")
  result=$(finish "$upload" "single-$run")
  echo "$result" | grep -q '"verified"' || { echo "finish failed: $result" >&2; exit 1; }
  verify_ms=$(grep -o "resource_id=single-$run .*verification_elapsed_ms=[0-9]*" "$(receiver_log)" |
    tail -1 | sed 's/.*verification_elapsed_ms=//')
  filed="$work/space/single-$run.mov"

  s=$(now); dd if="$work/source.bin" of="$work/dd.bin" bs=16M oflag=dsync status=none; e=$(now)
  fig[dd,$run]=$(rate "$size" "$s" "$e"); rm -f "$work/dd.bin"

  chunk_config "https://127.0.0.1:$nport/up/part-" "" >"$work/n.cfg"
  s=$(now); curl -K "$work/n.cfg" >"$work/n.codes"; e=$(now)
  all_codes '201|204' "$work/n.codes" || { echo "nginx refused a PUT" >&2; cat "$work/n.codes" >&2; exit 1; }
  fig[nginx,$run]=$(rate "$size" "$s" "$e"); rm -f "$work"/nginx/root/up/*

  # Four identical resources; this run's filed copy makes every finish a
  # duplicate check of a whole existing copy.
  ids=("p$run-1" "p$run-2" "p$run-3" "p$run-4")
  upload=$(upload_of "${ids[@]}")
  for id in "${ids[@]}"; do
    chunk_config "$(resource_chunks "$upload" "$id")" "Authorization: Bearer $token" >"$work/$id.cfg"
  done
  s=$(now)
  senders=()
  for id in "${ids[@]}"; do curl -K "$work/$id.cfg" >"$work/$id.codes" & senders+=($!); done
  wait "${senders[@]}"
  e=$(now)
  for id in "${ids[@]}"; do all_codes 200 "$work/$id.codes" || { echo "a chunk of $id was refused" >&2; exit 1; }; done
  fig[parallel,$run]=$(rate "$((4 * size))" "$s" "$e")
  touch "$work/finishing"
  poll_health "$work/finishing" >"$work/health" &
  poller=$!
  finishers=()
  for id in "${ids[@]}"; do finish "$upload" "$id" >"$work/$id.finish" & finishers+=($!); done
  wait "${finishers[@]}"
  rm -f "$work/finishing"; wait "$poller"
  fig[health_worst_ms,$run]=$(cat "$work/health")
  for id in "${ids[@]}"; do grep -q '"verified"' "$work/$id.finish" || { cat "$work/$id.finish" >&2; exit 1; }; done

  s=$(now)
  writers=()
  for k in 1 2 3 4; do dd if="$work/source.bin" of="$work/dd-$k.bin" bs=16M oflag=dsync status=none & writers+=($!); done
  wait "${writers[@]}"
  e=$(now)
  fig[dd4,$run]=$(rate "$((4 * size))" "$s" "$e"); rm -f "$work"/dd-*.bin

  s=$(now); openssl dgst -sha256 "$filed" >/dev/null; e=$(now)
  fig[openssl,$run]=$(rate "$size" "$s" "$e")
  fig[finish_hash,$run]=$(python3 -c "print(f'{$size / 1048576 / max($verify_ms, 1) * 1000:.1f}')")
  [ "$run" = 1 ] || rm -f "$filed"
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
declare -A med
echo "figures in MiB/s (health in ms), runs 1..$runs, then the median:"
for name in "${names[@]}"; do
  values=()
  for run in $(seq "$runs"); do values+=("${fig[$name,$run]}"); done
  med[$name]=$(median "${values[@]}")
  printf '%-16s %s  median %s\n' "$name" "${values[*]}" "${med[$name]}"
done
python3 - "${med[receiver]}" "${med[dd]}" "${med[nginx]}" "${med[parallel]}" "${med[dd4]}" \
  "${med[finish_hash]}" "${med[openssl]}" <<'PY'
import sys
r, dd, ng, par, dd4, fh, ossl = map(float, sys.argv[1:])
print(f"receiver_vs_dd={r / dd:.2f} receiver_vs_nginx={r / ng:.2f} parallel_vs_dd={par / dd4:.2f} "
      f"finish_hash_vs_openssl={fh / ossl:.2f}")
PY
