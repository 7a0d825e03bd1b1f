#!/usr/bin/env bash
# Our epoll HTTP core against a minimal standalone-Asio server, same answer
# (the 4 KiB file with the same headers, core/answer.h), same wrk, same run.
#
#   bench/http/core_compare.sh [seconds] [rounds]
#
# Three servers, all answering on their I/O threads: our whole HTTP core
# (epoll loop, request parser, request and response records), the same kind
# of epoll loop alone (core/epoll_loop_server.cpp: find the end of the head,
# one writev), and standalone Asio doing exactly what that loop does. Asio
# against the bare loop compares the event layers; the core's row shows what
# parsing and the records add on top. The servers take turns, rounds times; every row reports requests/s,
# p50/p99 latency and CPU time per request (the server process's user+system
# time over wrk's request count), and fails on socket errors, time-outs or
# error answers. Needs: wrk, a build in build/ (libnorva_http.a), and the
# Debian package libasio-dev (standalone Asio headers); the Asio side is not
# built in CI, so it is built here.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
secs="${1:-8}" rounds="${2:-3}"
if [ ! -f /usr/include/asio.hpp ]; then
  echo "standalone Asio is missing: install the Debian package libasio-dev (apt-get install libasio-dev)" >&2
  exit 2
fi
command -v wrk >/dev/null || { echo "wrk is missing (apt-get install wrk)" >&2; exit 2; }
[ -f "$root/build/libnorva_http.a" ] || { echo "build the project first (build/libnorva_http.a)" >&2; exit 2; }
work="$(mktemp -d /tmp/norva-bench-core.XXXXXX)"
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

head -c 4096 "$root/node_modules/extjs-gpl/build/ext-all.js" > "$work/bench4k.js"
c++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$work/asio_server" "$root/bench/http/core/asio_server.cpp" -pthread
c++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$work/epoll_loop_server" "$root/bench/http/core/epoll_loop_server.cpp" -pthread
c++ -std=c++20 -O2 -Wall -Wextra -Werror -I"$root/src" -o "$work/epoll_core_server" \
  "$root/bench/http/core/epoll_core_server.cpp" "$root/build/libnorva_http.a" "$root/build/libnorva_platform.a" \
  -lssl -lcrypto -lz -pthread

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("",0)); print(s.getsockname()[1])'; }
hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
failed=0
row() {  # name, binary
  local port pid t0 t1 out
  port=$(free_port)
  "$work/$2" "$port" "$work/bench4k.js" > "$work/$2.log" 2>&1 &
  pid=$!
  for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$port/x" && break; sleep 0.1; done
  t0=$(ticks $pid)
  wrk -t2 -c64 -d"${secs}s" --latency --timeout 2s "http://127.0.0.1:$port/files/bench4k.js" > "$work/wrk.out"
  t1=$(ticks $pid)
  kill $pid; wait $pid 2>/dev/null || true
  awk -v name="$1" -v dt=$((t1 - t0)) -v hz="$hz" '
    /Requests\/sec/ {rps = int($2)}
    /requests in/ {n = $1}
    $1 == "50%" {p50 = $2}
    $1 == "99%" {p99 = $2}
    END {printf "%-22s %9d %9s %9s %8.1f\n", name, rps, p50, p99, (n > 0 ? dt / hz / n * 1e6 : 0)}' "$work/wrk.out"
  if grep -q "Socket errors\|Non-2xx" "$work/wrk.out"; then
    echo "  errors: $(grep -h "Socket errors\|Non-2xx" "$work/wrk.out" | tr '\n' ' ')"
    failed=1
  fi
}
printf '%-22s %9s %9s %9s %8s\n' "server" "r/s" "p50" "p99" "us/req"
for r in $(seq "$rounds"); do
  echo "round $r, load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  row "epoll core (ours)" epoll_core_server
  row "epoll loop alone" epoll_loop_server
  row "standalone Asio" asio_server
done
[ "$failed" = 0 ] || { echo "a server had errors"; exit 1; }
