#!/usr/bin/env bash
# Compares the HTTP server with nginx serving the same 4 KiB file on
# 127.0.0.1 (keep-alive, 64 connections, 2 wrk threads). Run by hand after
# building norva_http in ./build:  bench/transport/run.sh [seconds]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
secs="${1:-10}"
out="$root/bench/out/transport"
mkdir -p "$out/www"
head -c 4096 /dev/urandom | base64 -w 76 | head -c 4096 > "$out/www/file.js"

g++ -std=c++20 -O2 -I"$root/src" "$root/bench/transport/file_bench.cpp" -o "$out/file_bench" \
  "$root/build/libnorva_http.a" "$root/build/libnorva_platform.a" -lssl -lcrypto -lz -pthread

cat > "$out/nginx.conf" <<CONF
worker_processes 2;
pid $out/nginx.pid;
error_log $out/nginx_error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  server { listen 127.0.0.1:18081; root $out/www; }
}
CONF

"$out/file_bench" "$out/www/file.js" 18080 & bench_pid=$!
nginx -c "$out/nginx.conf" -p "$out"
trap 'kill $bench_pid 2>/dev/null; nginx -c "$out/nginx.conf" -p "$out" -s stop 2>/dev/null' EXIT
sleep 1
echo "== norva http server"; wrk -t2 -c64 -d"${secs}s" http://127.0.0.1:18080/file.js
echo "== nginx (2 workers)";  wrk -t2 -c64 -d"${secs}s" http://127.0.0.1:18081/file.js
