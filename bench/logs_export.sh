#!/usr/bin/env bash
# The complete logs export through the development host: a backup space whose
# receiver.log stands at its 8 MiB retention cap, beside two more .log files, is
# exported 10 times with a scripted save dialog. Prints the seconds per export and
# the host's peak resident memory, and beside them `sort` over the same files (the
# merge alone, without redaction). A benchmark, not a test; run it inside a
# private network namespace, since the host's monitor starts the space's receiver
# on the fixed port 8765.
#   bench/logs_export.sh [count] [build-dir]
source "$(dirname "$0")/lib/bench_setup.sh"

count=${1:-10}
build_dir=${2:-build/release}
bench_build "$build_dir" corvanta-dev-host
scratch_folder
space="$work/space"
logs="$space/.corvanta/logs"
mkdir -p "$work/home" "$work/config" "$work/data" "$logs" "$work/out"

# Lines stamped within the last 20 hours, so that the export's maintenance keeps
# them; receiver.log just under the cap, the other two about 1 MiB each.
python3 - "$logs" <<'PY'
import random, sys, time
logs = sys.argv[1]
rnd = random.Random(11)
hexd = "0123456789abcdef"
def ident(n): return "".join(rnd.choice(hexd) for _ in range(n))
templates = [
  lambda: f"http_request peer=192.168.1.{rnd.randint(1,254)}:{rnd.randint(1024,65535)} method=PUT target=/api/v1/uploads/{ident(32)}/chunks?offset={rnd.randint(0,1<<30)}",
  lambda: f"upload_chunk_written upload_id={ident(32)} device_id={ident(16)} offset={rnd.randint(0,1<<30)} size=16777216",
  lambda: f"upload_finished upload_id={ident(32)} sha256={ident(64)} final_path=/home/ann/Pictures/Backup/2024/05/IMG_{rnd.randint(1,9999):04d}.HEIC",
  lambda: f"network_performance connection_type=wifi signal_dbm=-{rnd.randint(30,80)} link_rate_mbps={rnd.randint(100,1200)}",
]
def write(name, size):
  now = int(time.time())
  second = now - 20 * 3600
  step = max(1, (20 * 3600) // (size // 120))
  with open(f"{logs}/{name}", "w") as out:
    written = 0
    while written < size:
      second = min(now, second + rnd.randint(0, step))
      stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(second))
      line = f"[{stamp}] " + rnd.choice(templates)() + "\n"
      if written + len(line) > size: break
      out.write(line)
      written += len(line)
write("receiver.log", 8 * 1024 * 1024 - 4096)
write("receiver-migrated-1.log", 1024 * 1024)
write("network-performance.log", 1024 * 1024)
PY
HOME="$work/home" XDG_CONFIG_HOME="$work/config" python3 - "$space" <<'PY'
import json, os, sys
from pathlib import Path
root = Path(os.environ["HOME"]) / "Pictures" / "Corvanta Library" / "settings"
root.mkdir(parents=True)
(root / "desktop-settings.json").write_text(json.dumps({"backup_spaces": [
    {"id": "bench-space-0001", "name": "Bench", "path": sys.argv[1], "created_at": "1", "updated_at": "1"}]}))
PY

HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  "$build_dir/tools/corvanta-dev-host" --host 127.0.0.1 >"$work/host.out" 2>"$work/host.err" &
pid=$!
for _ in $(seq 100); do
  [ -s "$work/host.out" ] && break
  sleep 0.1
done
read -r url token < <(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d["url"], d["token"])' "$work/host.out")
auth=(-H "Authorization: Bearer $token" -H "Content-Type: application/json")

total=0
for i in $(seq "$count"); do
  curl -s -m 60 "${auth[@]}" --data-binary "{\"answers\":[\"$work/out/export-$i.txt\"]}" \
    "$url/__dev/dialogs/answers" >/dev/null
  start=$(date +%s.%N)
  reply=$(curl -s -m 300 "${auth[@]}" --data-binary '{"spaceId":"bench-space-0001"}' \
    "$url/invoke/export_backup_space_logs")
  end=$(date +%s.%N)
  case "$reply" in *line_count*) ;; *) echo "export failed: $reply" >&2; exit 1 ;; esac
  total=$(python3 -c "print($total + $end - $start)")
done
lines=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["line_count"])' "$reply")
bytes=$(stat -c %s "$work/out/export-$count.txt")
peak_kib=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
sources=$(du -cb "$logs"/*.log | tail -1 | cut -f1)
python3 -c "import sys; t,n=float(sys.argv[1]),int(sys.argv[2]); print(f'export_backup_space_logs: {t/n:.3f} s per export ({n} exports, {int(sys.argv[3])} lines, {int(sys.argv[4])/1e6:.1f} MB written from {int(sys.argv[5])/1e6:.1f} MB of logs)')" \
  "$total" "$count" "$lines" "$bytes" "$sources"
echo "dev host peak resident memory: $((peak_kib / 1024)) MiB"

cat "$logs"/*.log >/dev/null
start=$(date +%s.%N)
for _ in $(seq "$count"); do LC_ALL=C sort -u "$logs"/*.log >"$work/sorted.txt"; done
end=$(date +%s.%N)
python3 -c "import sys; s,e,n=float(sys.argv[1]),float(sys.argv[2]),int(sys.argv[3]); print(f'sort -u over the same files: {(e-s)/n:.3f} s per run')" "$start" "$end" "$count"
