#!/usr/bin/env bash
# The cost of the HAProxy front: new sessions per second and events per
# second through HAProxy (TLS, two nodes, deploy/haproxy/run.sh) against one
# node spoken to directly (plain HTTP), as a ratio. The machine has two cores
# shared by everything here, so this measures what the front costs, not how
# nodes scale.
#
#   bash bench/haproxy/run.sh [build folder]      (RUNS=3 SECONDS_PER_RUN=8 CONNECTIONS=16)
#
# wrk drives the load; its Lua hooks check every answer: a new-session answer
# must carry a session identifier, an event answer must be a 200 that is not
# the reload script of an unknown session. Socket errors, time-outs, non-2xx
# answers and failed checks fail the run. Prints the load average before each
# measurement, p50/p99 latency and the server side's CPU time per request
# (nodes and HAProxy, from /proc).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
runs="${RUNS:-3}" secs="${SECONDS_PER_RUN:-8}" conns="${CONNECTIONS:-16}"
for c in wrk haproxy curl openssl; do command -v $c >/dev/null || { echo "FAIL: $c is missing"; exit 1; }; done
[ -x "$build/bin/norvaprint" ] && [ -d "$build/norvagui" ] || { echo "FAIL: build the norvaprint and norvagui_files targets"; exit 1; }

out="$(mktemp -d "${TMPDIR:-/tmp}/norva-haproxy-bench.XXXXXX")"
echo "(output in $out)"
mkdir -p "$out/app/bin"
cp "$build/bin/norvaprint" "$out/app/bin/"
ln -s "$build/norvagui" "$out/app/norvagui"
freeport() { python3 -c 'import socket;s=socket.socket();s.bind(("",0));print(s.getsockname()[1])'; }
load_avg() { echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"; }
cpu_ticks() {  # utime+stime of the given processes, in clock ticks
  local t=0
  for p in "$@"; do t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done
  echo $t
}
hz=$(getconf CLK_TCK)

# --- wrk scripts ---------------------------------------------------------
cat > "$out/common.lua" <<'LUA'
bad = 0
threads = {}
function setup(thread) table.insert(threads, thread) end
function count_bad(status, body)
  if bad < 3 then io.stderr:write(string.format("bad answer: %d %s\n", status, string.sub(body, 1, 200))) end
  bad = bad + 1
  wrk.thread:set("bad", bad)
end
function done(summary, latency, requests)
  local b = 0
  for _, t in ipairs(threads) do b = b + (t:get("bad") or 0) end
  io.write(string.format("RESULT requests=%d rps=%.1f p50_ms=%.2f p99_ms=%.2f connect_err=%d read_err=%d write_err=%d timeouts=%d non2xx=%d bad=%d\n",
    summary.requests, summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000, latency:percentile(99) / 1000,
    summary.errors.connect, summary.errors.read, summary.errors.write, summary.errors.timeout, summary.errors.status, b))
end
LUA
cat > "$out/sessions.lua" <<'LUA'
dofile(os.getenv("BENCH_DIR") .. "/common.lua")
function response(status, headers, body)
  if status ~= 200 or not string.find(body, '_S_ID="_S_ID=', 1, true) then count_bad(status, body) end
end
LUA
cat > "$out/events.lua" <<'LUA'
dofile(os.getenv("BENCH_DIR") .. "/common.lua")
local ids = {}
local next_id = 1
local counter = 0
function setup(thread)
  table.insert(threads, thread)
  thread:set("index", #threads)
end
function init(args)
  local all = {}
  for line in io.lines(os.getenv("BENCH_DIR") .. "/sids.txt") do table.insert(all, line) end
  -- each thread (one connection) takes every n-th identifier
  local n, i = tonumber(os.getenv("BENCH_THREADS")), wrk.thread:get("index")
  for k = i, #all, n do table.insert(ids, all[k]) end
end
function request()
  local sid = ids[next_id]
  next_id = next_id % #ids + 1
  return wrk.format("POST", "/HandleEvent", {["Content-Type"] = "application/x-www-form-urlencoded",
    ["X-Requested-With"] = "XMLHttpRequest"}, "_S_ID=" .. sid .. "&IsEvent=1&Obj=O0&Evt=cinfo&ci=bench")
end
function response(status, headers, body)
  if status ~= 200 or string.find(body, "window.location=", 1, true) then count_bad(status, body) end
end
LUA

# One connection per wrk thread: a session's requests then never overlap
# (with several connections sharing a thread's sessions, one stalled request
# lets the others pile up behind it on the same session until its pending
# limit answers 429).
threads=$conns
fail=0
# run_wrk <label> <url> <script> <pids...>: one measurement, checked.
run_wrk() {
  local label="$1" url="$2" script="$3"; shift 3
  load_avg
  local before after line
  before=$(cpu_ticks "$@")
  line=$(BENCH_DIR="$out" BENCH_THREADS=$threads wrk -t$threads -c"$conns" -d"${secs}s" --timeout 10s -s "$out/$script" "$url" | grep '^RESULT' || true)
  after=$(cpu_ticks "$@")
  if [ -z "$line" ]; then echo "FAIL: $label: wrk gave no result"; fail=1; return; fi
  local req; req=$(sed 's/.* requests=\([0-9]*\).*/\1/' <<< "$line")
  local cpu_us=0; [ "$req" -gt 0 ] && cpu_us=$(( (after - before) * 1000000 / hz / req ))
  echo "$label $line server_cpu_us_per_req=$cpu_us" | tee -a "$out/results.txt"
  if ! grep -q 'connect_err=0 read_err=0 write_err=0 timeouts=0 non2xx=0 bad=0' <<< "$line" || [ "$req" -eq 0 ]; then
    echo "FAIL: $label had errors"; fail=1
  fi
}
# make_sessions <base url> <curl options...>: identifiers of fresh sessions,
# one a line, one per connection.
make_sessions() {
  local url="$1"; shift
  : > "$out/sids.txt"
  for _ in $(seq "$conns"); do
    curl -s "$@" "$url" | grep -o '_S_ID="_S_ID=[^"]*"' | sed 's/.*_S_ID=\([^"]*\)"/\1/' >> "$out/sids.txt"
  done
  [ "$(wc -l < "$out/sids.txt")" -eq "$conns" ] || { echo "FAIL: could not open the sessions"; exit 1; }
}

# --- one node, direct --------------------------------------------------------
port=$(freeport)
"$out/app/bin/norvaprint" /mode=node /node_id=1 "/port=$port" /max_sessions=1000000 > "$out/direct.out" 2>&1 &
direct=$!
trap 'kill $direct 2>/dev/null || true; [ -n "${front:-}" ] && kill $front 2>/dev/null; wait 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ "$(curl -s "http://127.0.0.1:$port/ping" || true)" = OK ] && break; sleep 0.1; done
echo "== one node direct (http://127.0.0.1:$port/), $conns connections, ${secs}s per run"
for r in $(seq "$runs"); do
  run_wrk "direct sessions run$r" "http://127.0.0.1:$port/" sessions.lua $direct
  make_sessions "http://127.0.0.1:$port/"
  run_wrk "direct events run$r" "http://127.0.0.1:$port/" events.lua $direct
done
kill $direct; wait $direct 2>/dev/null || true

# --- HAProxy with two nodes --------------------------------------------------
fport=$(freeport) p1=$(freeport) p2=$(freeport)
"$root/deploy/haproxy/run.sh" --program "$out/app/bin/norvaprint" --nodes 2 --node-ports "$p1,$p2" --port "$fport" \
  --dir "$out/front" --max-sessions 1000000 > "$out/front.out" 2>&1 &
front=$!
for _ in $(seq 200); do grep -q '^ready' "$out/front.out" && break; sleep 0.1; done
grep -q '^ready' "$out/front.out" || { echo "FAIL: the front did not start"; cat "$out/front.out"; exit 1; }
pids="$(awk '{print $3}' "$out/front/nodes.txt") $(pgrep -P $front -x haproxy)"
echo "== HAProxy (https://127.0.0.1:$fport/, TLS) with two nodes"
for r in $(seq "$runs"); do
  # shellcheck disable=SC2086
  run_wrk "front sessions run$r" "https://127.0.0.1:$fport/" sessions.lua $pids
  make_sessions "https://127.0.0.1:$fport/" -k
  # shellcheck disable=SC2086
  run_wrk "front events run$r" "https://127.0.0.1:$fport/" events.lua $pids
done

echo "== front / direct (requests per second), per run"
awk '{ split($0, a, " rps="); split(a[2], b, " "); key = $1 " " $2; v[key] = v[key] " " b[1] }
     END { for (k in v) print k ":" v[k] }' "$out/results.txt" | sort
for kind in sessions events; do
  awk -v kind="$kind" '$2 == kind { split($0, a, " rps="); split(a[2], b, " "); if ($1 == "direct") d[++nd] = b[1]; else f[++nf] = b[1] }
    END { lo = 1e9; hi = 0; for (i = 1; i <= nd && i <= nf; i++) { r = f[i] / d[i]; if (r < lo) lo = r; if (r > hi) hi = r }
          printf "%s: front/direct ratio %.2f .. %.2f\n", kind, lo, hi }' "$out/results.txt"
done
exit $fail
