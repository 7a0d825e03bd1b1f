#!/usr/bin/env bash
# Hostile clients against the session benchmark server (real server module,
# session layer, default limits except the ones bench_server lifts):
#   1. form bodies of nothing but "&" (refused beyond the parameter limit)
#      and a large accepted form body: peak and settled resident size;
#   2. 600 slowloris and 2,000 idle connections from 127.0.0.2 while a
#      well-behaved client on 127.0.0.1 is served: answered share, p50/p99;
#   3. 60 requests with a far-future sequence number on one session while
#      another session sends events: p50/p99 of those events.
# Everything is built into and written to a temporary folder; the run takes
# about a minute. Fails on socket errors or error answers of the
# well-behaved client.
#   bash bench/hostile/run.sh [build folder]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
out="$(mktemp -d "${TMPDIR:-/tmp}/norva-hostile.XXXXXX")"
ulimit -n "$(ulimit -Hn)"

cmake --build "$build" -j2 --target norva_session >/dev/null
libs="$build/libnorva_session.a $build/libnorva_core.a $build/libnorva_server.a $build/libnorva_http.a $build/libnorva_admin.a $build/libnorva_platform.a"
g++ -std=c++20 -O2 -I"$root/src" -o "$out/bench_server" "$root/bench/sessions/bench_server.cpp" $libs -lssl -lcrypto -lz -lpthread
g++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$out/hostile" "$here/hostile.cpp"

port=$(python3 -c 'import socket;s=socket.socket();s.bind(("",0));print(s.getsockname()[1])')
mkdir -p "$out/work/files" && echo "small file" > "$out/work/files/small.txt"
pid=""
trap 'if [ -n "$pid" ]; then kill $pid 2>/dev/null; wait $pid 2>/dev/null || true; fi' EXIT
"$out/bench_server" "$port" "$out/work" 600000 > "$out/server.txt" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q ready "$out/server.txt" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$out/server.txt" || { echo "FAIL: server did not start"; cat "$out/server.txt"; exit 1; }
kb() { awk -v k="$1" '$1 == k":" {print $2}' /proc/$pid/status; }

echo "== form bodies"
"$out/hostile" amp "$port" 4096 0 200 >/dev/null  # warm up: first request's allocations
for body in "1048576 0 413" "8388608 0 413" "8388608 5000 200"; do
  set -- $body
  before=$(kb VmRSS)
  echo 5 > /proc/$pid/clear_refs  # restart the peak (VmHWM) from the current size
  "$out/hostile" amp "$port" "$1" "$2" "$3"
  sleep 0.5
  peak=$(kb VmHWM) after=$(kb VmRSS)
  awk -v b="$before" -v p="$peak" -v a="$after" -v n="$1" 'BEGIN {
    printf "  RSS before %d kB, peak %d kB (+%.2f x body), after %d kB (%+.1f %%)\n", b, p, (p - b) * 1024 / n, a, (a - b) * 100 / b }'
done

echo "== 600 slowloris + 2,000 idle connections from 127.0.0.2, 30 s"
"$out/hostile" flood "$port" 600 2000 30
echo "== 60 requests with a future sequence number on one session, another session's events, 10 s"
"$out/hostile" seq "$port" 10
echo "(output in $out)"
