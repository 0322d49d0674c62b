#!/usr/bin/env bash
# Media discovery of a real receiver against bare hashing of the same tree. A
# benchmark, not a test (not part of CI). The receiver starts on an empty folder
# and finishes its start scan; then the tree is written (photo files of 64 KiB
# to 1 MiB in year/month folders, fixed seed), one refresh goes over the control
# listener and the time runs until the progress shows `running` false. Then
#   find ROOT -type f -print0 | xargs -0 openssl dgst -sha256
# runs over the same tree. The page cache is warm for both (the tree was just
# written, synced and read once before either pass). The last line is
#   discovery_s=.. openssl_s=.. discovery_vs_openssl=..
#   bench/media_discovery.sh [files] [build-dir]
source "$(dirname "$0")/lib/receiver_setup.sh"

files=${1:-10000}
build_dir=${2:-build/release}
receiver_tool "$build_dir"
need_programs curl openssl python3 find xargs
field() { python3 -c "import json,sys; print(json.load(sys.stdin)['media_discovery']['$1'])"; }

start_receiver
control=$(python3 -c "import json,sys; print(json.load(sys.stdin)['control_url'])" <"$work/tool.out")
summary() { curl -s -H "Authorization: Bearer $desktop" "$control/api/v1/library/summary"; }
wait_idle() {
  until [ "$(summary | field running)" = "False" ] && [ "$(summary | field completed_at)" != "None" ]; do
    sleep 0.01
  done
}
wait_idle

python3 - "$work/space" "$files" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(17)
block = rng.randbytes(1 << 20)
for i in range(count):
    folder = os.path.join(root, str(2015 + i % 10), f"{1 + i % 12:02}")
    os.makedirs(folder, exist_ok=True)
    size = rng.randint(64 << 10, 1 << 20)
    with open(os.path.join(folder, f"IMG_{i:05}.JPG"), "wb") as f:
        head = i.to_bytes(8, "little")
        f.write(head + block[: size - len(head)])
PY
bytes=$(du -sb --exclude=.corvanta "$work/space" | cut -f1)
# Written back and read once, so that neither timed pass pays for the writes.
sync
find "$work/space" -path "$work/space/.corvanta" -prune -o -type f -print0 | xargs -0 cat >/dev/null

before=$(summary | field completed_at)
start=$(now)
curl -s -X POST -H "Authorization: Bearer $desktop" "$control/api/v1/library/discovery/refresh" >/dev/null
# One plain request per poll, so that the polling takes little from the scan.
until summary | tr -d ' \n' | grep -q "\"imported_files\":$files,.*\"running\":false"; do
  sleep 0.02
done
discovery=$(python3 -c "print(f'{$(now) - $start:.3f}')")
[ "$(summary | field error)" = "None" ] || { summary >&2; exit 1; }

start=$(now)
find "$work/space" -path "$work/space/.corvanta" -prune -o -type f -print0 | xargs -0 openssl dgst -sha256 >/dev/null
openssl_s=$(python3 -c "print(f'{$(now) - $start:.3f}')")

echo "files=$files bytes=$bytes load=\"$(cut -d" " -f1-3 /proc/loadavg)\" (previous scan completed $before)"
echo "discovery_s=$discovery openssl_s=$openssl_s discovery_vs_openssl=$(python3 -c "print(f'{$discovery / $openssl_s:.2f}')")"
