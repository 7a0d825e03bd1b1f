#!/usr/bin/env bash
# Starts N norvaprint node processes (/mode=node /node_id=K /port=...) and
# HAProxy in front of them, terminating TLS with a certificate generated for
# this run. Runs in the foreground until SIGINT or SIGTERM, then stops HAProxy
# and asks every node to shut down.
#
# Usage: deploy/haproxy/run.sh --program PATH [options]
#   --program PATH        the norvaprint binary (its folder holds log/, cache/, temp/, files/;
#                         every node gets its own n<K> sub-folders there)
#   --nodes N             number of nodes (default 3), numbered 1..N
#   --node-ports P1,P2..  the nodes' ports (default: 18101, 18102, ...)
#   --port PORT           HAProxy's TLS port (default 8443)
#   --bind ADDR           HAProxy's listening address (default 127.0.0.1)
#   --dir DIR             run folder for the generated configuration, certificate,
#                         runtime socket and nodes.txt (default: a new folder under /tmp)
#   --cert PEM            use this certificate+key file instead of generating one
#   --max-sessions N      handed to every node as /max_sessions=N
#   --metrics-ports M1,.. each node's metrics page (/metrics_port=M; see deploy/README.md)
# When everything answers it prints one line "ready https://ADDR:PORT/ DIR".
# DIR/nodes.txt has one line per node: "K port pid".
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

program="" nodes=3 node_ports="" port=8443 bind=127.0.0.1 dir="" cert="" max_sessions="" metrics_ports=""
while [ $# -gt 0 ]; do
  case "$1" in
    --program) program="$2"; shift 2 ;;
    --nodes) nodes="$2"; shift 2 ;;
    --node-ports) node_ports="$2"; shift 2 ;;
    --port) port="$2"; shift 2 ;;
    --bind) bind="$2"; shift 2 ;;
    --dir) dir="$2"; shift 2 ;;
    --cert) cert="$2"; shift 2 ;;
    --max-sessions) max_sessions="$2"; shift 2 ;;
    --metrics-ports) metrics_ports="$2"; shift 2 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -x "$program" ] || { echo "run.sh: --program must name the norvaprint binary" >&2; exit 2; }
[ -n "$dir" ] || dir="$(mktemp -d /tmp/norva-ha-XXXXXX)"
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"

IFS=, read -r -a ports <<< "${node_ports}"
if [ ${#ports[@]} -eq 0 ]; then
  for ((k = 1; k <= nodes; k++)); do ports+=($((18100 + k))); done
fi
[ ${#ports[@]} -eq "$nodes" ] || { echo "run.sh: --node-ports needs $nodes ports" >&2; exit 2; }
IFS=, read -r -a mports <<< "${metrics_ports}"
[ ${#mports[@]} -eq 0 ] || [ ${#mports[@]} -eq "$nodes" ] || { echo "run.sh: --metrics-ports needs $nodes ports" >&2; exit 2; }

# A certificate for this run only; the key never leaves the run folder.
if [ -z "$cert" ]; then
  cert="$dir/front.pem"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$dir/front.key" -out "$dir/front.crt" 2>/dev/null
  cat "$dir/front.crt" "$dir/front.key" > "$cert"
  chmod 600 "$dir/front.key" "$cert"
fi

node_pids=()
haproxy_pid=""
stop_all() {
  trap - INT TERM EXIT
  [ -n "$haproxy_pid" ] && kill "$haproxy_pid" 2>/dev/null || true
  for pid in "${node_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${node_pids[@]}" $haproxy_pid; do wait "$pid" 2>/dev/null || true; done
  node_pids=()
}
trap 'stop_all; exit 0' INT TERM
trap stop_all EXIT

: > "$dir/nodes.txt"
for ((k = 1; k <= nodes; k++)); do
  p="${ports[$((k - 1))]}"
  args=(/mode=node "/node_id=$k" "/port=$p")
  [ -n "$max_sessions" ] && args+=("/max_sessions=$max_sessions")
  [ ${#mports[@]} -gt 0 ] && args+=("/metrics_port=${mports[$((k - 1))]}")
  "$program" "${args[@]}" > "$dir/node$k.out" 2>&1 &
  node_pids+=($!)
  echo "$k $p $!" >> "$dir/nodes.txt"
done

# Every node must answer "ping" before the front opens.
for ((k = 1; k <= nodes; k++)); do
  p="${ports[$((k - 1))]}"
  for ((i = 0; ; i++)); do
    [ "$(curl -s --max-time 1 "http://127.0.0.1:$p/ping" || true)" = "OK" ] && break
    if [ $i -ge 200 ] || ! kill -0 "${node_pids[$((k - 1))]}" 2>/dev/null; then
      echo "run.sh: node $k did not start on port $p:" >&2; cat "$dir/node$k.out" >&2; exit 1
    fi
    sleep 0.05
  done
done

servers="" use_servers=""
for ((k = 1; k <= nodes; k++)); do
  servers+="    server node$k 127.0.0.1:${ports[$((k - 1))]}"$'\n'
  use_servers+="    use-server node$k if { var(txn.node) -m str $k }"$'\n'
done
awk -v run="$dir" -v bind="$bind" -v port="$port" -v cert="$cert" -v servers="$servers" -v uses="$use_servers" '
  { gsub(/@RUN_DIR@/, run); gsub(/@BIND_ADDR@/, bind); gsub(/@FRONT_PORT@/, port); gsub(/@CERT_PEM@/, cert) }
  /^@NODE_SERVERS@$/ { printf "%s", servers; next }
  /^@NODE_USE_SERVERS@$/ { printf "%s", uses; next }
  { print }' "$here/haproxy.cfg" > "$dir/haproxy.cfg"

haproxy -c -q -f "$dir/haproxy.cfg"
haproxy -db -f "$dir/haproxy.cfg" > "$dir/haproxy.out" 2>&1 &
haproxy_pid=$!

for ((i = 0; ; i++)); do
  curl -sk --max-time 1 -o /dev/null "https://$bind:$port/favicon.ico" && break
  if [ $i -ge 200 ] || ! kill -0 "$haproxy_pid" 2>/dev/null; then
    echo "run.sh: HAProxy did not start on $bind:$port:" >&2; cat "$dir/haproxy.out" >&2; exit 1
  fi
  sleep 0.05
done
echo "ready https://$bind:$port/ $dir"

# Stay until told to stop; a node that ends (terminate_node, a crash) is
# reported and left to the operator: HAProxy takes it out by its health check.
live=("${node_pids[@]}")
while kill -0 "$haproxy_pid" 2>/dev/null; do
  wait -n "${live[@]}" "$haproxy_pid" 2>/dev/null || true
  still=()
  for pid in "${live[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then still+=("$pid"); else echo "node process $pid ended"; fi
  done
  live=("${still[@]}")
done
