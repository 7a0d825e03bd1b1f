#!/usr/bin/env bash
# Session benchmarks: new sessions per second, event round trips against a
# 304 baseline (200 sessions, then with 5,000 more idle sessions), memory per
# idle session. The 304 is a true one: the client sends back the file's own
# Last-Modified. Builds against an existing build folder (default ../../build)
# into a temporary folder; prints the load average before and after each
# measurement and fails on socket errors, time-outs and error answers.
#   bash bench/sessions/run.sh [build folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out="$(mktemp -d "${TMPDIR:-/tmp}/norva-sessions.XXXXXX")"
echo "(output in $out)"
cmake --build "$build" -j2 --target norva_session >/dev/null
libs="$build/libnorva_session.a $build/libnorva_core.a $build/libnorva_server.a $build/libnorva_http.a $build/libnorva_admin.a $build/libnorva_platform.a"
g++ -std=c++20 -O2 -I"$root/src" -o "$out/bench_server" "$here/bench_server.cpp" $libs -lssl -lcrypto -lz -lpthread
g++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$out/load" "$here/load.cpp" -lpthread

port=$(python3 -c 'import socket;s=socket.socket();s.bind(("",0));print(s.getsockname()[1])')
work="$out/work"
mkdir -p "$work/files" && echo "small file" > "$work/files/small.txt"
pid=""
trap 'if [ -n "$pid" ]; then kill $pid 2>/dev/null; wait $pid 2>/dev/null || true; fi' EXIT
start_server() {  # <session timeout ms>
  if [ -n "$pid" ]; then kill $pid; wait $pid 2>/dev/null || true; fi
  : > "$out/server.txt"
  BENCH_NO_PER_IP_LIMIT=1 "$out/bench_server" "$port" "$work" "$1" > "$out/server.txt" 2>&1 &
  pid=$!
  for _ in $(seq 100); do grep -q ready "$out/server.txt" 2>/dev/null && break; sleep 0.1; done
  grep -q ready "$out/server.txt" || { echo "FAIL: server did not start"; cat "$out/server.txt"; exit 1; }
  export BENCH_SERVER_PID=$pid
}
load_avg() { echo "load average $1: $(cut -d' ' -f1-3 /proc/loadavg)"; }
fail=0
rss() { awk '/VmRSS/ {print $2}' /proc/$pid/status; }

echo "== new sessions (64 connections, 10 s)"
start_server 600000
load_avg before
"$out/load" new "$port" 64 10 || fail=1
load_avg after

echo "== event round trips: 200 sessions vs the 304 baseline (200 connections), 10 s each"
start_server 600000
load_avg before
"$out/load" static "$port" 200 10 || fail=1
"$out/load" events "$port" 200 10 || fail=1
load_avg after
echo "== the same with 5,000 further idle sessions"
"$out/load" idle "$port" 5000 || fail=1
load_avg before
"$out/load" static "$port" 200 10 || fail=1
"$out/load" events "$port" 200 10 || fail=1
load_avg after

echo "== memory: 10,000 idle sessions (timeout 20 s)"
start_server 20000
"$out/load" idle "$port" 200 >/dev/null || fail=1  # warm-up: threads, allocator arenas
sleep 1
before=$(rss)
"$out/load" idle "$port" 10000 || fail=1
sleep 1
after=$(rss)
echo "rss before=${before} KiB after=${after} KiB per session=$(( (after - before) * 1024 / 10000 )) bytes"
echo "waiting for the sessions to expire (20 s timeout + 5 s housekeeping pass)"
sleep 30
echo "rss after expiry=$(rss) KiB (before ${before} KiB)"
[ $fail = 0 ] && echo "PASS: no socket errors, time-outs or error answers" || { echo "FAIL: see above"; exit 1; }
