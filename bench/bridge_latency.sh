#!/usr/bin/env bash
# The command bridge's latency on the development host, beside a static asset of
# the same host (the boot script that index.html loads) and a receiver's /health
# on its control listener, measured in the same run. Ends with one line of
# key=value pairs. A benchmark, not a test.
#   bench/bridge_latency.sh [count] [build-dir]
source "$(dirname "$0")/lib/bench_setup.sh"

count=${1:-5000}
build_dir=${2:-build/release}
if [ -z "${CORVANTA_BENCH_NETNS:-}" ]; then
  source bench/lib/build.sh
  targets=(bridge_latency corvanta-dev-host corvanta-receiver)
  [ "$(bench_cache_value "$build_dir" CORVANTA_DESKTOP)" = OFF ] || targets+=(window_bridge_bench)
  bench_build "$build_dir" "${targets[@]}"
  # Receivers bind ports: run in a private network namespace when we may.
  if [ "$(id -u)" = 0 ]; then
    exec env CORVANTA_BENCH_NETNS=1 unshare -n bash -c 'ip link set lo up && exec bash bench/bridge_latency.sh "$@"' bash "$count" "$build_dir"
  fi
fi

scratch_folder
mkdir -p "$work/home" "$work/data"
HOME="$work/home" XDG_DATA_HOME="$work/data" "$build_dir/tools/corvanta-dev-host" >"$work/host.out" 2>"$work/host.err" &
bench_pids+=($!)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
XDG_DATA_HOME="$work/data" "$build_dir/tools/corvanta-receiver" --root "$work/space" --port "$port" \
  --url "https://127.0.0.1:$port" >"$work/receiver.out" 2>"$work/receiver.err" &
bench_pids+=($!)
for _ in $(seq 100); do
  [ -s "$work/host.out" ] && [ -s "$work/receiver.out" ] && break
  sleep 0.1
done
read -r dev_url token < <(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d["url"], d["token"])' "$work/host.out")
control_url=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["control_url"])' "$work/receiver.out")
# The interface's boot script, as its page names it (its file name carries a content hash).
asset=$(grep -o 'src="[^"]*\.js"' "$build_dir/src/context/ui-dist/index.html" | head -1 | sed -e 's/^src="//' -e 's/"$//' -e 's|^\./||' -e 's|^/||')
[ -n "$asset" ] && [ -f "$build_dir/src/context/ui-dist/$asset" ] || { echo "no script in $build_dir/src/context/ui-dist/index.html" >&2; exit 1; }
"$build_dir/bench/bridge_latency" "$dev_url" "$token" "/$asset" "$control_url" "$count" >"$work/figures"
grep -v '^invoke_p50_us=' "$work/figures" || true
keys=$(grep '^invoke_p50_us=' "$work/figures")

# The same command through the window's script message handler, when the build has
# the desktop shell (CORVANTA_DESKTOP=ON): 1,000 calls timed in the page.
if grep -q '^CORVANTA_DESKTOP:BOOL=ON' "$build_dir/CMakeCache.txt" && [ -x "$build_dir/bench/window_bridge_bench" ]; then
  mkdir -p "$work/config" "$work/cache" "$work/runtime" && chmod 0700 "$work/runtime"
  HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
    XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1 GDK_BACKEND=x11 \
    xvfb-run -a dbus-run-session -- "$build_dir/bench/window_bridge_bench" 1000 2>/dev/null
fi
echo "$keys"
