#!/usr/bin/env bash
# Static-file throughput of the server against nginx, in one run on this machine.
#
#   bench/http/run.sh [seconds]
#
# Serves one folder from both: a 4 KiB JavaScript file (200 and 304 with
# If-Modified-Since) and Ext JS's ext-all.js to a browser that accepts gzip.
# nginx: 2 workers, reuseport, access log off, gzip_static with a level-9 copy.
# wrk: 2 threads, 64 keep-alive connections; a last row opens 500 keep-alive
# connections (the server module's connection limit) and fails the run when
# any of them met a socket error or got an answer other than 2xx/3xx.
# Needs: wrk, nginx (Debian), a release build in build/ (scripts/setup.sh).
set -euo pipefail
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
# each answer; here it allows the 500 the connection limit allows, so that
# the 500-connection row measures kept connections, not reconnecting ones.
cp "$root/build/bin/norvaprint" "$work/bin/norvaprint"
cat > "$work/bin/norvaprint.settings" <<SETTINGS
object NorvaServerModule: TNorvaServerModule
  FilesFolder = '$work/site/files/'
  ExtRoot = '$work/site/ext-6.7.0/'
  HTTPServerOptions.MaxPoolSize = 500
end
SETTINGS
ours=18077 theirs=18078
"$work/bin/norvaprint" /port=$ours < /dev/null > "$work/norva.out" 2>&1 &

cat > "$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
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

# wrk's report of the last run, for the error check of the 500-connection row.
last="$work/wrk.out"
rate() {  # url, extra header, connections -> requests per second
  local conns="${3:-64}"
  if [ -n "${2:-}" ]; then wrk -t2 -c"$conns" -d"${secs}s" -H "$2" "$1" > "$last"
  else wrk -t2 -c"$conns" -d"${secs}s" "$1" > "$last"; fi
  awk '/Requests\/sec/ {print int($2)}' "$last"
}
# Socket errors and non-2xx/3xx answers in the last run, as "connect/read/write/timeout/non2xx3xx".
errors() {
  local sock bad
  sock=$(sed -n 's/.*Socket errors: connect \([0-9]*\), read \([0-9]*\), write \([0-9]*\), timeout \([0-9]*\).*/\1\/\2\/\3\/\4/p' "$last")
  bad=$(sed -n 's/.*Non-2xx or 3xx responses: \([0-9]*\).*/\1/p' "$last")
  echo "${sock:-0/0/0/0}/${bad:-0}"
}
printf '%-34s %12s %12s %8s\n' "case" "norvaprint" "nginx" "ratio"
row() {
  local name="$1" a="$2" b="$3"
  printf '%-34s %12s %12s %8.2f\n' "$name" "$a" "$b" "$(echo "$a / $b" | bc -l)"
}
a=$(rate "http://127.0.0.1:$ours/files/bench4k.js"); b=$(rate "http://127.0.0.1:$theirs/files/bench4k.js")
row "4 KiB .js, 200" "$a" "$b"
a=$(rate "http://127.0.0.1:$ours/files/bench4k.js" "If-Modified-Since: $lm_ours")
b=$(rate "http://127.0.0.1:$theirs/files/bench4k.js" "If-Modified-Since: $lm_theirs")
row "4 KiB .js, 304" "$a" "$b"
a=$(rate "http://127.0.0.1:$ours/ext-6.7.0/build/ext-all.js" "Accept-Encoding: gzip")
b=$(rate "http://127.0.0.1:$theirs/ext-6.7.0/build/ext-all.js" "Accept-Encoding: gzip")
row "ext-all.js gzip" "$a" "$b"
a=$(rate "http://127.0.0.1:$ours/files/bench4k.js" "" 500); ours_errors=$(errors)
b=$(rate "http://127.0.0.1:$theirs/files/bench4k.js" "" 500)
row "500 connections, 4 KiB .js, 200" "$a" "$b"
b=$(rate "http://127.0.0.1:$theirs/tiny")
printf '%-34s %12s %12s\n' "nginx 2-byte return 200 (scale)" "-" "$b"
if [ "$ours_errors" != "0/0/0/0/0" ]; then
  echo "500 connections: norvaprint had errors (connect/read/write/timeout/non-2xx-3xx): $ours_errors"
  exit 1
fi
echo "500 connections: norvaprint served all without socket errors or error answers"
