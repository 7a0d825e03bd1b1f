#!/usr/bin/env bash
# The print application's pages and events under load: the real program
# (build/bin/norvaprint) copied into a temporary folder beside a settings file
# that lifts the session, request and per-address limits, on a free port.
#   1. new sessions, each answered with the complete page (main form
#      rendered into the bootstrap page): 64 keep-alive connections, 10 s;
#   2. memory per idle session with the main form rendered;
#   3. the printer-list button's click, the memo's change event and the print
#      button's click (a handler answering a few statements), each against the
#      same server's 304 rate.
# Every part is set beside a true 304 (If-Modified-Since = the file's own
# Last-Modified) of a small runtime file in the same run. Fails on socket
# errors, time-outs and error answers. Builds into and writes to a temporary
# folder; the load average is printed before and after each measurement.
#   bash bench/pages/run.sh [build folder] [idle sessions] [parts]
# parts: any of "pages memory events" (default: all three).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
idle="${2:-5000}"
parts=" ${3:-pages memory events} "
out="$(mktemp -d "${TMPDIR:-/tmp}/norva-pages.XXXXXX")"
echo "(output in $out)"

cmake --build "$build" -j2 --target norvaprint norvagui_files >/dev/null
g++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$out/load" "$root/bench/sessions/load.cpp" -lpthread

mkdir -p "$out/app/bin"
cp "$build/bin/norvaprint" "$out/app/bin/norvaprint"
ln -s "$build/norvagui" "$out/app/norvagui"
cat > "$out/app/bin/norvaprint.settings" <<'SETTINGS'
object NorvaServerModule: TNorvaServerModule
  ServerLimits.MaxSessions = 0
  ServerLimits.MaxRequests = 0
  ServerLimits.MaxConnectionsPerIP = 0
end
SETTINGS
# A small file of the runtime, served from the server's own file roots.
ver="$(sed -n 's/^VMajor=//p;s/^VMinor=//p;s/^VRelease=//p;s/^VBuild=//p' "$root/src/app/resources/BuildVersion.txt" | paste -sd.)"
small="/norva-$ver/$(cd "$build/norvagui/norva-$ver" && find . -maxdepth 2 -type f -name '*.css' -size -8k | head -1 | sed 's|^\./||')"

port=$(python3 -c 'import socket;s=socket.socket();s.bind(("",0));print(s.getsockname()[1])')
pid=""
trap 'if [ -n "$pid" ]; then kill $pid 2>/dev/null; wait $pid 2>/dev/null || true; fi' EXIT
start_server() {
  if [ -n "$pid" ]; then kill $pid; wait $pid 2>/dev/null || true; fi
  (cd "$out/app" && exec ./bin/norvaprint "/port=$port" < /dev/null > "$out/server.txt" 2>&1) &
  pid=$!
  for _ in $(seq 200); do
    python3 -c "import socket;socket.create_connection(('127.0.0.1',$port),1)" 2>/dev/null && break
    sleep 0.1
  done
  export BENCH_SERVER_PID=$pid
}
load_avg() { echo "load average $1: $(cut -d' ' -f1-3 /proc/loadavg)"; }
rss() { awk '/VmRSS/ {print $2}' /proc/$pid/status; }
marker='_cdo_("NorvaButton4"'
fail=0

if [[ $parts == *" pages "* ]]; then
echo "== new sessions with the complete page (64 connections, 10 s) beside the 304 of $small"
start_server
load_avg before
"$out/load" static "$port" 64 10 "$small" || fail=1
"$out/load" new "$port" 64 10 "$marker" || fail=1
"$out/load" static "$port" 64 10 "$small" || fail=1
load_avg after
fi

if [[ $parts == *" memory "* ]]; then
echo "== memory: $idle idle sessions with the main form rendered"
start_server
load_avg before
"$out/load" idle "$port" 200 "$marker" >/dev/null || fail=1  # warm-up: threads, allocator arenas
sleep 1
before=$(rss)
"$out/load" idle "$port" "$idle" "$marker" || fail=1
sleep 1
after=$(rss)
echo "rss before=${before} KiB after=${after} KiB per session=$(( (after - before) * 1024 / idle )) bytes"
load_avg after
fi

if [[ $parts == *" events "* ]]; then
echo "== events: printer-list click, memo change and print click, 64 sessions, 10 s each, beside the 304"
start_server
load_avg before
"$out/load" static "$port" 64 10 "$small" || fail=1
"$out/load" click "$port" 64 10 NorvaButton4 '"method":"getprinterlist"' || fail=1
"$out/load" static "$port" 64 10 "$small" || fail=1
"$out/load" change "$port" 64 10 NorvaMemo1 'val:"HP LaserJet ' || fail=1
"$out/load" static "$port" 64 10 "$small" || fail=1
"$out/load" click "$port" 64 10 NorvaButton8 '"method":"printreport"' || fail=1
"$out/load" static "$port" 64 10 "$small" || fail=1
load_avg after
fi
# The server logs every exception it handled (bin/log/<folder>/<day>.log).
if grep -rqi "exception" "$out/app/bin/log" 2>/dev/null; then
  echo "FAIL: the server logged exceptions:"; grep -rhi "exception" "$out/app/bin/log" | head; fail=1
fi
[ $fail = 0 ] && echo "PASS: no socket errors, time-outs or error answers" || { echo "FAIL: see above"; exit 1; }
