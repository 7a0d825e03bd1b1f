#!/usr/bin/env bash
# Soak run: ten minutes of a steady mix against one server (the real program,
# build/bin/norvaprint, in a temporary folder with the session, request and
# per-address limits lifted and a session timeout of 60 s), with the resident
# memory sampled every 30 seconds.
#   - page loads: 2 connections, one new session with the complete page every
#     50 ms each (40 sessions/s; they end as shadow sessions or after 60 s);
#   - events: 8 sessions clicking the printer-list button and 8 changing the
#     memo, one event every 20 ms each (800 events/s);
#   - files: 4 connections, one conditional GET (a true 304) of a runtime file
#     every 10 ms each (400/s).
# Verdict (after a warm-up of 2 minutes, in which sessions reach their steady
# number and the allocator its working set): flat when no later sample
# exceeds the sample at 2 minutes by more than 10 %. The growth from 2 minutes
# to the end is printed in KiB per minute beside it. Fails also on socket
# errors, time-outs, error answers and exceptions in the server log.
#   bash bench/soak/run.sh [build folder] [seconds, default 600]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
seconds="${2:-600}"
interval=30
warmup=120
tolerance=10  # percent
out="$(mktemp -d "${TMPDIR:-/tmp}/norva-soak.XXXXXX")"
echo "(output in $out)"

cmake --build "$build" -j2 --target norvaprint norvagui_files >/dev/null
g++ -std=c++20 -O2 -Wall -Wextra -Werror -o "$out/load" "$root/bench/sessions/load.cpp" -lpthread

mkdir -p "$out/app/bin"
cp "$build/bin/norvaprint" "$out/app/bin/norvaprint"
ln -s "$build/norvagui" "$out/app/norvagui"
cat > "$out/app/bin/norvaprint.settings" <<'SETTINGS'
object NorvaServerModule: TNorvaServerModule
  SessionTimeout = 60000
  ServerLimits.MaxSessions = 0
  ServerLimits.MaxRequests = 0
  ServerLimits.MaxConnectionsPerIP = 0
end
SETTINGS
ver="$(sed -n 's/^VMajor=//p;s/^VMinor=//p;s/^VRelease=//p;s/^VBuild=//p' "$root/src/app/resources/BuildVersion.txt" | paste -sd.)"
small="/norva-$ver/$(cd "$build/norvagui/norva-$ver" && find . -maxdepth 2 -type f -name '*.css' -size -8k | head -1 | sed 's|^\./||')"

port=$(python3 -c 'import socket;s=socket.socket();s.bind(("",0));print(s.getsockname()[1])')
pid=""
loads=()
cleanup() {
  for l in "${loads[@]}"; do kill "$l" 2>/dev/null || true; done
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
(cd "$out/app" && exec ./bin/norvaprint "/port=$port" </dev/null >"$out/server.txt" 2>&1) &
pid=$!
for _ in $(seq 200); do
  python3 -c "import socket;socket.create_connection(('127.0.0.1',$port),1)" 2>/dev/null && break
  sleep 0.1
done
# The four loads run at once, so the server's CPU is reported once for all of
# them (BENCH_SERVER_PID would charge all of it to each).
unset BENCH_SERVER_PID
rss() { awk '/VmRSS/ {print $2}' /proc/$pid/status; }
cpu_ticks() { awk '{print $14 + $15}' /proc/$pid/stat; }
ticks0=$(cpu_ticks)

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
LOAD_INTERVAL_MS=50 "$out/load" new "$port" 2 "$seconds" '_cdo_("NorvaButton4"' >"$out/pages.txt" 2>&1 &
loads+=($!)
LOAD_INTERVAL_MS=20 "$out/load" click "$port" 8 "$seconds" NorvaButton4 '"method":"getprinterlist"' >"$out/click.txt" 2>&1 &
loads+=($!)
LOAD_INTERVAL_MS=20 "$out/load" change "$port" 8 "$seconds" NorvaMemo1 'val:"HP LaserJet ' >"$out/change.txt" 2>&1 &
loads+=($!)
LOAD_INTERVAL_MS=10 "$out/load" static "$port" 4 "$seconds" "$small" >"$out/files.txt" 2>&1 &
loads+=($!)

# One sample at the start and one every 30 s to the end.
samples=()
start=$(date +%s)
for ((t = 0; t <= seconds; t += interval)); do
  now=$(($(date +%s) - start))
  [ "$t" -gt "$now" ] && sleep $((t - now))
  kb=$(rss)
  samples+=("$kb")
  printf 'rss %4ds %8s KiB   load average %s\n' "$t" "$kb" "$(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out/rss.txt"
done

fail=0
for l in "${loads[@]}"; do wait "$l" || fail=1; done
loads=()
ticks=$(($(cpu_ticks) - ticks0))
for f in pages click change files; do grep -h -E '^(new-sessions|click|change|static-304) ok=' "$out/$f.txt" || { cat "$out/$f.txt"; fail=1; }; done
requests=$(cat "$out"/{pages,click,change,files}.txt | sed -n 's/.* ok=\([0-9]*\) .*/\1/p' | awk '{s += $1} END {print s + 0}')
awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" -v n="$requests" \
  'BEGIN{printf "server CPU: %.1f s for %d requests = %.0f us per request (all kinds)\n", t/hz, n, t/hz*1e6/n}'
[ $fail = 0 ] || echo "FAIL: a load client reported socket errors, time-outs or error answers (see $out)"
if grep -rqi "exception" "$out/app/bin/log" 2>/dev/null; then
  echo "FAIL: the server logged exceptions:"; grep -rhi "exception" "$out/app/bin/log" | head; fail=1
fi

base_index=$((warmup / interval))
if [ ${#samples[@]} -le "$base_index" ]; then
  echo "run shorter than the warm-up: no verdict"; exit $((fail))
fi
base=${samples[$base_index]}
max=$base
for ((i = base_index; i < ${#samples[@]}; i++)); do [ "${samples[$i]}" -gt "$max" ] && max=${samples[$i]}; done
last=${samples[-1]}
minutes_after=$(awk -v s="$seconds" -v w="$warmup" 'BEGIN{print (s-w)/60}')
echo "after warm-up (${warmup}s): base ${base} KiB, highest ${max} KiB (+$(awk -v m="$max" -v b="$base" 'BEGIN{printf "%.1f", (m-b)*100/b}') %)," \
  "last ${last} KiB, growth $(awk -v l="$last" -v b="$base" -v m="$minutes_after" 'BEGIN{printf "%.0f", (l-b)/m}') KiB/min"
if [ $((max * 100)) -le $((base * (100 + tolerance))) ]; then
  echo "FLAT: no sample after ${warmup}s exceeds the sample at ${warmup}s by more than ${tolerance} %"
else
  echo "NOT FLAT: a sample after ${warmup}s exceeds the sample at ${warmup}s by more than ${tolerance} %"; fail=1
fi
exit $fail
