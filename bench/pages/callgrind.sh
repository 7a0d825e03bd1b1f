#!/usr/bin/env bash
# Instructions per event of the real program (build/bin/norvaprint) under
# callgrind: for each of the printer-list click, the memo change and the print
# click, a short and a long run of the load client (4 sessions each) are
# counted from zeroed counters, and the difference of the two, divided by the
# difference of the answered events, is the whole server's cost of one event
# (the sessions' pages and the client's start-up drop out).
#   bash bench/pages/callgrind.sh [build folder] [short s] [long s]
# Leaves the long runs' profiles in the output folder for callgrind_annotate.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
short="${2:-2}"
long="${3:-12}"
out="$(mktemp -d "${TMPDIR:-/tmp}/norva-callgrind.XXXXXX")"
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
port=$(python3 -c 'import socket;s=socket.socket();s.bind(("",0));print(s.getsockname()[1])')
(cd "$out/app" && exec valgrind --tool=callgrind --callgrind-out-file="$out/cg.%p" \
   ./bin/norvaprint "/port=$port" < /dev/null > "$out/server.txt" 2>&1) &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null || true' EXIT
for _ in $(seq 600); do
  python3 -c "import socket;socket.create_connection(('127.0.0.1',$port),1)" 2>/dev/null && break
  sleep 0.1
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# Runs the load client for $2 s from zeroed counters; prints "<events> <instructions>".
measure() {
  local name=$1 secs=$2; shift 2
  callgrind_control -z $pid >/dev/null 2>&1
  local ok
  ok=$("$out/load" "$@" 4 "$secs" "${args[@]}" 2>/dev/null | sed -n 's/.* ok=\([0-9]*\) .*/\1/p')
  callgrind_control -d "$name" $pid >/dev/null 2>&1
  local f
  f=$(ls -t "$out"/cg.$pid.* | head -1)
  local ir
  ir=$(sed -n 's/^summary: \([0-9]*\).*/\1/p;s/^totals: \([0-9]*\).*/\1/p' "$f" | head -1)
  [ "$name" = long ] && mv "$f" "$out/$label.callgrind"
  echo "$ok $ir"
}
run() {
  label=$1 mode=$2; shift 2
  args=("$@")
  read -r ok1 ir1 < <(measure short "$short" "$mode" "$port")
  read -r ok2 ir2 < <(measure long "$long" "$mode" "$port")
  echo "$label: events $ok1 / $ok2, instructions per event $(( (ir2 - ir1) / (ok2 - ok1) ))"
}
run click click NorvaButton4 '"method":"getprinterlist"'
run change change NorvaMemo1 'val:"HP LaserJet '
run print click NorvaButton8 '"method":"printreport"'
