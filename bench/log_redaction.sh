#!/usr/bin/env bash
# Redacts a receiver log of realistic lines (100 MB by default) with
# redact_log_lines and prints its rate beside `sed -E` running equivalent rules on
# the same file. Both figures time the same work, one whole process that reads the
# file, redacts every line and writes the result to a file; the tool's own
# in-memory figure for redact_log_lines alone is printed beside them. A
# benchmark, not a test.
#   bench/log_redaction.sh [size-in-MB] [build-dir]
source "$(dirname "$0")/lib/bench_setup.sh"

size_mb=${1:-100}
build_dir=${2:-build/release}
tool="$build_dir/tools/corvanta-redact-log"
bench_build "$build_dir" corvanta-redact-log
scratch_folder
log="$work/receiver.log"

python3 - "$log" "$size_mb" <<'PY'
import random, sys, time
path, size = sys.argv[1], int(sys.argv[2]) * 1000 * 1000
rnd = random.Random(7)
hexd = "0123456789abcdef"
b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
def ident(n): return "".join(rnd.choice(hexd) for _ in range(n))
templates = [
  lambda: f"http_request peer=192.168.{rnd.randint(0,255)}.{rnd.randint(1,254)}:{rnd.randint(1024,65535)} method=PUT target=/api/v1/uploads/{ident(32)}/chunks?offset={rnd.randint(0,1<<30)}",
  lambda: f"http_response peer=127.0.0.1:{rnd.randint(1024,65535)} status=200 bytes={rnd.randint(0,1<<20)}",
  lambda: f"upload_chunk_written upload_id={ident(32)} device_id={ident(16)} offset={rnd.randint(0,1<<30)} size=16777216",
  lambda: f"upload_finished upload_id={ident(32)} resource_id={ident(24)} sha256={ident(64)} final_path=/home/ann/Pictures/Backup/2024/05/IMG_{rnd.randint(1,9999):04d}.HEIC",
  lambda: f"pairing_completed device_name=Ann's iPhone client_device_id={ident(36)} from=fe80::{rnd.randint(1,9999):x}",
  lambda: f"auth_rejected Authorization: Bearer cvt_{''.join(rnd.choice(b64) for _ in range(43))} peer=10.0.0.{rnd.randint(1,254)}:{rnd.randint(1024,65535)}",
  lambda: f"tls_handshake_succeeded peer=[2001:db8::{rnd.randint(1,9999):x}]:{rnd.randint(1024,65535)} url=https://192.168.1.20:8765/health",
]
weights = [30, 30, 20, 10, 4, 2, 4]
with open(path, "w") as out:
  written, second = 0, 1_700_000_000
  while written < size:
    second += rnd.randint(0, 2)
    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(second))
    line = f"[{stamp}] " + rnd.choices(templates, weights)[0]() + "\n"
    out.write(line)
    written += len(line)
PY
bytes=$(stat -c %s "$log")

# Prints the rate of a whole run: rate LABEL BYTES START END.
rate() {
  python3 -c "import sys; l=sys.argv[1]; b,s,e=map(float,sys.argv[2:]); print(f'{l}: {b/1e6/(e-s):.1f} MB/s ({e-s:.2f} s for {b/1e6:.1f} MB)')" "$@"
}

# Warm the page cache so that neither run pays for the first read from disk.
cat "$log" >/dev/null

start=$(date +%s.%N)
"$tool" "$log" >"$work/ours.txt" 2>"$work/ours.err"
end=$(date +%s.%N)
rate "corvanta-redact-log (read, redact, write)" "$bytes" "$start" "$end"
sed 's/^/  in memory, /' "$work/ours.err"

# The same rules as far as sed can say them: key values, bearer tokens, device
# tokens, URLs, Linux paths, digests and IPv4/IPv6 addresses.
sed_rules=(
  -e 's/\b(token|secret|auth|authorization|fingerprint|pairing_code)=[^[:space:]]*/\1=[redacted]/g'
  -e 's/\b(device_name|display_name)=.*$/\1=[redacted]/'
  -e 's/\b(path|final_path|temp_path|tmp_root|source|backup_root)=.*$/\1=[local-path]/'
  -e 's/\b(url|base_url|receiver_url)=[^[:space:]]*/\1=[receiver-url]/g'
  -e 's/\b(hash|sha256)=[^[:space:]]*/\1=[sha256]/g'
  -e 's/\b((upload|device|resource|client_device)_id)=([^[:space:]]{4})[^[:space:]]*([^[:space:]]{4})/\1=\3...\4/g'
  -e 's/\btarget=([^?[:space:]]*)\?[^[:space:]]*/target=\1/g'
  -e 's/([Bb][Ee][Aa][Rr][Ee][Rr])[[:space:]]+[^[:space:]]+/Bearer [redacted]/g'
  -e 's/cvt_[A-Za-z0-9_-]{43}/[redacted]/g'
  -e 's#https?://[^[:space:]]*#[receiver-url]#g'
  -e 's#(^|[[:space:]])/(home|root|media|mnt|Users|Volumes)/[^[:space:]]*#\1[local-path]#g'
  -e 's/\b[0-9a-fA-F]{64}\b/[sha256]/g'
  -e 's/\b((1[0-26-9]|[2-9][0-9]?|1[0-9][0-9]|2[0-5][0-9])\.[0-9]{1,3}\.[0-9]{1,3})\.[0-9]{1,3}/\1.xx/g'
  -e 's/\[?[0-9a-fA-F]{1,4}(:[0-9a-fA-F]{0,4}){2,7}\]?/[ipv6-redacted]/g'
)
start=$(date +%s.%N)
sed -E "${sed_rules[@]}" "$log" >"$work/sed.txt"
end=$(date +%s.%N)
rate "sed -E (read, substitute, write)" "$bytes" "$start" "$end"
