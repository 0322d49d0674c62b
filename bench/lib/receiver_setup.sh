# Sourced first by the receiver benchmarks (bash): what bench_setup.sh gives with
# its scratch folder made, the receiver tool built, a receiver on
# 127.0.0.1, a paired phone, and a TLS nginx to compare with.
source "$(dirname "${BASH_SOURCE[0]}")/bench_setup.sh"
scratch_folder

# The receiver tool of BUILD_DIR in $tool, built there (bench_build).
receiver_tool() {
  tool="$1/tools/corvanta-receiver"
  bench_build "$1" corvanta-receiver
}

# Fails naming the first of the given programs that is missing.
need_programs() {
  local need
  for need in "$@"; do command -v "$need" >/dev/null || { echo "needs $need" >&2; exit 1; }; done
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# A field of the JSON on stdin, as a Python subscript: json '["upload_id"]'.
json() { python3 -c "import json,sys; print(json.load(sys.stdin)$1)"; }
now() { date +%s.%N; }

# The receiver on a free loopback port over $work/space, given ARGS besides; sets
# $port, $url, $pid and $desktop (the desktop's token) once it has said it listens.
start_receiver() {
  port=$(free_port)
  url="https://127.0.0.1:$port"
  mkdir -p "$work/space"
  XDG_DATA_HOME="$work/data" "$tool" --root "$work/space" --port "$port" --url "$url" \
    --token-file "$work/desktop.token" "$@" >"$work/tool.out" 2>"$work/tool.err" &
  pid=$!
  for _ in $(seq 100); do [ -s "$work/tool.out" ] && break; sleep 0.1; done
  [ -s "$work/tool.out" ] || { cat "$work/tool.err" >&2; exit 1; }
  desktop=$(cat "$work/desktop.token")
}

# The phone "bench-phone" paired with the receiver's code; sets $token.
pair_phone() {
  local code
  code=$(curl -ks -H "Authorization: Bearer $desktop" "$url/api/v1/pairing" | json '["pairing_code"]')
  token=$(curl -ks -X POST -H 'Content-Type: application/json' "$url/api/v1/pair" \
    --data-binary "{\"client_device_id\":\"bench-phone\",\"client_device_name\":\"Bench\",\"pairing_code\":\"$code\"}" |
    json '["auth_token"]')
}

# nginx installed with apt when it is missing; false when that fails.
install_nginx() {
  command -v nginx >/dev/null && return
  echo "installing nginx for the comparison" >&2
  # Another apt on the machine holds its lock for a while: wait for it.
  apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=300 nginx >"$work/apt.log" 2>&1 ||
    { tail -n 5 "$work/apt.log" >&2; return 1; }
  # The package may start its own server on port 80; the benchmarks run their own.
  [ -s /run/nginx.pid ] && nginx -s quit 2>/dev/null || true
}

# A self-signed P-256 certificate for 127.0.0.1 as DIR/cert.pem and DIR/key.pem.
loopback_certificate() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=127.0.0.1 \
    -keyout "$1/key.pem" -out "$1/cert.pem" 2>/dev/null
}

# Waits until the TLS server on loopback PORT answers (at most 5 s).
wait_for_tls() {
  for _ in $(seq 50); do curl -ks -o /dev/null "https://127.0.0.1:$1/" && break; sleep 0.1; done
}

# nginx over TLS on loopback PORT serving DIR/root with DIR's certificate, the
# text HTTP_LINES in its http block and SERVER_LINES in its server block; its
# process joins ${bench_pids[@]}.
start_nginx() {
  local dir=$1 listen_port=$2 http_lines=$3 server_lines=$4
  mkdir -p "$dir/root" "$dir/tmp"
  loopback_certificate "$dir"
  cat >"$dir/nginx.conf" <<EOF
user root;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $dir/tmp;
  proxy_temp_path $dir/tmp;
  fastcgi_temp_path $dir/tmp;
  uwsgi_temp_path $dir/tmp;
  scgi_temp_path $dir/tmp;
  $http_lines
  server {
    listen 127.0.0.1:$listen_port ssl;
    ssl_certificate $dir/cert.pem;
    ssl_certificate_key $dir/key.pem;
    root $dir/root;
    $server_lines
  }
}
EOF
  nginx -p "$dir" -c "$dir/nginx.conf" -g 'daemon off;' 2>"$dir/stderr" &
  bench_pids+=($!)
  wait_for_tls "$listen_port"
}

# A manifest entry of one video resource ID of SIZE bytes with SHA256.
manifest_entry() {
  echo "{\"resource_id\":\"$1\",\"asset_id\":\"$1\",\"resource_type\":\"video\",\"filename\":\"$1.mov\",\
\"media_type\":\"video/quicktime\",\"size\":$2,\"sha256\":\"$3\"}"
}

# A new upload of the given manifest entries for the paired phone; prints its id.
new_upload() {
  local list
  list=$(IFS=,; echo "$*")
  curl -ks -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    "$url/api/v1/manifest" --data-binary "{\"device_id\":\"bench-phone\",\"resources\":[$list]}" |
    json '["upload_id"]'
}
