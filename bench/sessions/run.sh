#!/usr/bin/env bash
# Session benchmarks: new sessions per second, event round trips against a
# 304 baseline (200 sessions, then with 5,000 more idle sessions), memory per
# idle session. Builds against an existing build folder (default ../../build).
#   bash bench/sessions/run.sh [build folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
out="$root/bench/out/sessions"
mkdir -p "$out"
cmake --build "$build" -j2 --target norva_session >/dev/null
libs="$build/libnorva_session.a $build/libnorva_core.a $build/libnorva_server.a $build/libnorva_http.a $build/libnorva_admin.a $build/libnorva_platform.a"
g++ -std=c++20 -O2 -I"$root/src" -o "$out/bench_server" "$here/bench_server.cpp" $libs -lssl -lcrypto -lz -lpthread
g++ -std=c++20 -O2 -o "$out/load" "$here/load.cpp" -lpthread

port=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
work="$(mktemp -d)"
mkdir -p "$work/files" && echo "small file" > "$work/files/small.txt"
pid=""
trap 'if [ -n "$pid" ]; then kill $pid 2>/dev/null; wait $pid 2>/dev/null; fi; rm -rf "$work"' EXIT
start_server() {  # <session timeout ms>
  if [ -n "$pid" ]; then kill $pid; wait $pid 2>/dev/null || true; fi
  : > "$out/server.txt"
  BENCH_NO_PER_IP_LIMIT=1 "$out/bench_server" "$port" "$work" "$1" > "$out/server.txt" 2>&1 &
  pid=$!
  for _ in $(seq 100); do grep -q ready "$out/server.txt" 2>/dev/null && break; sleep 0.1; done
}
rss() { awk '/VmRSS/ {print $2}' /proc/$pid/status; }

echo "== new sessions (64 connections, 10 s)"
start_server 600000
"$out/load" new "$port" 64 10

echo "== event round trips: 200 sessions vs the 304 baseline (200 connections), 10 s each"
start_server 600000
"$out/load" static "$port" 200 10
"$out/load" events "$port" 200 10
echo "== the same with 5,000 further idle sessions"
"$out/load" idle "$port" 5000
"$out/load" static "$port" 200 10
"$out/load" events "$port" 200 10

echo "== memory: 10,000 idle sessions (timeout 20 s)"
start_server 20000
"$out/load" idle "$port" 200 >/dev/null   # warm-up: threads, allocator arenas
sleep 1
before=$(rss)
"$out/load" idle "$port" 10000
sleep 1
after=$(rss)
echo "rss before=${before} KiB after=${after} KiB per session=$(( (after - before) * 1024 / 10000 )) bytes"
echo "waiting for the sessions to expire (20 s timeout + 5 s housekeeping pass)"
sleep 30
echo "rss after expiry=$(rss) KiB (before ${before} KiB)"
