#!/usr/bin/env bash
# Static-file throughput of the server against nginx, in one run on this machine.
#
#   bench/http/run.sh [seconds]
#
# Serves one folder from both: a 4 KiB JavaScript file (200 and 304 with
# If-Modified-Since) and Ext JS's ext-all.js to a browser that accepts gzip.
# nginx: 2 workers, reuseport, access log off, gzip_static with a level-9 copy.
# wrk: 2 threads, 64 keep-alive connections, then 500 and 5,000 keep-alive
# connections; every row reports p50/p99 latency and the CPU time per request
# of each server (its processes' user+system time over wrk's request count).
# The run fails when our server met a socket error, a time-out (2 s) or an
# answer other than 2xx/3xx in any row. Last, 10,000 idle kept-alive
# connections on each server: resident size, threads, and how fast a new
# client is served meanwhile (idle_connections.py).
# Needs: wrk, nginx (Debian), a release build in build/ (scripts/setup.sh).
set -euo pipefail
ulimit -n "$(ulimit -Hn)"
root="$(cd "$(dirname "$0")/../.." && pwd)"
secs="${1:-10}"
work="$(mktemp -d /tmp/norva-bench-http.XXXXXX)"
chmod 755 "$work"  # nginx workers run as another user
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

command -v wrk >/dev/null || apt-get install -y -qq wrk >/dev/null
command -v nginx >/dev/null || apt-get install -y -qq nginx-light >/dev/null

# The served folder: files/bench4k.js and ext-6.7.0/build/ext-all.js.
mkdir -p "$work/site/files" "$work/site/ext-6.7.0/build" "$work/bin"
head -c 4096 "$root/node_modules/extjs-gpl/build/ext-all.js" > "$work/site/files/bench4k.js"
cp "$root/node_modules/extjs-gpl/build/ext-all.js" "$work/site/ext-6.7.0/build/ext-all.js"
gzip -9 -k -n "$work/site/ext-6.7.0/build/ext-all.js"

# Our server: the program copied beside a settings file that points at the
# folder. Its pool rule would close every kept connection beyond 200 after
# each answer, and the connection limits would refuse the large rows; here
# they allow 20,000, so that those rows measure kept connections, not
# reconnecting or refused ones.
cp "$root/build/bin/norvaprint" "$work/bin/norvaprint"
cat > "$work/bin/norvaprint.settings" <<SETTINGS
object NorvaServerModule: TNorvaServerModule
  FilesFolder = '$work/site/files/'
  ExtRoot = '$work/site/ext-6.7.0/'
  HTTPServerOptions.MaxPoolSize = 20000
  ServerLimits.MaxConnections = 20000
  ServerLimits.MaxConnectionsPerIP = 20000
end
SETTINGS
ours=18077 theirs=18078
"$work/bin/norvaprint" /port=$ours < /dev/null > "$work/norva.out" 2>&1 &

cat > "$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 16384; }
worker_rlimit_nofile 40000;
http {
  access_log off;
  include /etc/nginx/mime.types;
  sendfile on; tcp_nopush on; tcp_nodelay on;
  keepalive_requests 1000000;
  gzip_static on;
  server {
    listen 127.0.0.1:$theirs reuseport;
    root $work/site;
    location = /tiny { return 200 "ok"; }
  }
}
CONF
nginx -c "$work/nginx.conf" -g 'daemon off;' &
sleep 1.5

lm_ours=$(curl -sI "http://127.0.0.1:$ours/files/bench4k.js" | tr -d '\r' | sed -n 's/^Last-Modified: //Ip')
lm_theirs=$(curl -sI "http://127.0.0.1:$theirs/files/bench4k.js" | tr -d '\r' | sed -n 's/^Last-Modified: //Ip')
# Both must answer what the table claims before anything is timed.
for p in $ours $theirs; do
  curl -sf -o /dev/null "http://127.0.0.1:$p/files/bench4k.js" || { echo "port $p does not serve the file"; exit 1; }
  enc=$(curl -s -o /dev/null -D - -H 'Accept-Encoding: gzip' "http://127.0.0.1:$p/ext-6.7.0/build/ext-all.js" | tr -d '\r' | sed -n 's/^Content-Encoding: //Ip')
  [ "$enc" = gzip ] || { echo "port $p does not send ext-all.js gzipped"; exit 1; }
done

# wrk's report of the last run, for the error checks.
last="$work/wrk.out"
hz=$(getconf CLK_TCK)
ours_pid=$(pgrep -f "^$work/bin/norvaprint" | head -1)
nginx_pids() { pgrep -f "nginx: worker process" -P "$(cat "$work/nginx.pid")" | tr '\n' ' '; }
cpu_ticks() {  # pids -> user+system ticks of all of them
  local t=0 p
  for p in "$@"; do t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done
  echo "$t"
}
# url, extra header, connections, pids -> "requests/s p50 p99 cpu-us-per-request"
rate() {
  local conns="${3:-64}" pids="$4" t0 t1 args
  args=(-t2 -c"$conns" -d"${secs}s" --latency --timeout 2s)
  [ -n "${2:-}" ] && args+=(-H "$2")
  t0=$(cpu_ticks $pids)
  wrk "${args[@]}" "$1" > "$last"
  t1=$(cpu_ticks $pids)
  awk -v dt=$((t1 - t0)) -v hz="$hz" '
    /Requests\/sec/ {rps = int($2)}
    /requests in/ {n = $1}
    $1 == "50%" {p50 = $2}
    $1 == "99%" {p99 = $2}
    END {printf "%d %s %s %.1f\n", rps, p50, p99, (n > 0 ? dt / hz / n * 1e6 : 0)}' "$last"
}
# Socket errors and non-2xx/3xx answers in the last run, as "connect/read/write/timeout/non2xx3xx".
errors() {
  local sock bad
  sock=$(sed -n 's/.*Socket errors: connect \([0-9]*\), read \([0-9]*\), write \([0-9]*\), timeout \([0-9]*\).*/\1\/\2\/\3\/\4/p' "$last")
  bad=$(sed -n 's/.*Non-2xx or 3xx responses: \([0-9]*\).*/\1/p' "$last")
  echo "${sock:-0/0/0/0}/${bad:-0}"
}
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-30s %9s %9s %6s | %8s %8s %8s %8s | %6s %6s\n' "case" "ours r/s" "nginx" "ratio" \
  "ours p50" "p99" "nginx50" "p99" "us/req" "nginx"
failed=0
row() {  # name, url, header, connections
  local a b ea eb
  a=($(rate "$2" "$3" "$4" "$ours_pid")); ea=$(errors)
  b=($(rate "${2/:$ours\//:$theirs/}" "${5:-$3}" "$4" "$(nginx_pids)")); eb=$(errors)
  printf '%-30s %9s %9s %6.2f | %8s %8s %8s %8s | %6s %6s\n' "$1" "${a[0]}" "${b[0]}" \
    "$(echo "${a[0]} / ${b[0]}" | bc -l)" "${a[1]}" "${a[2]}" "${b[1]}" "${b[2]}" "${a[3]}" "${b[3]}"
  [ "$ea" = "0/0/0/0/0" ] || { echo "  norvaprint errors (connect/read/write/timeout/non-2xx-3xx): $ea"; failed=1; }
  [ "$eb" = "0/0/0/0/0" ] || echo "  nginx errors (connect/read/write/timeout/non-2xx-3xx): $eb"
}
u="http://127.0.0.1:$ours"
row "4 KiB .js, 200" "$u/files/bench4k.js" "" 64
row "4 KiB .js, 304" "$u/files/bench4k.js" "If-Modified-Since: $lm_ours" 64 "If-Modified-Since: $lm_theirs"
row "ext-all.js gzip" "$u/ext-6.7.0/build/ext-all.js" "Accept-Encoding: gzip" 64
row "500 conns, 4 KiB .js, 200" "$u/files/bench4k.js" "" 500
row "5000 conns, 4 KiB .js, 200" "$u/files/bench4k.js" "" 5000
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "norvaprint: $(python3 "$root/bench/http/idle_connections.py" $ours "$ours_pid" 10000 /files/bench4k.js)"
echo "nginx (master+workers, first worker's resident size): $(python3 "$root/bench/http/idle_connections.py" $theirs "$(nginx_pids | cut -d' ' -f1)" 10000 /files/bench4k.js)"
[ "$failed" = 0 ] || { echo "norvaprint had errors"; exit 1; }
echo "norvaprint served every row without socket errors, time-outs or error answers"
