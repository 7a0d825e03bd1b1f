#!/usr/bin/env bash
# Installs what is missing, builds, and runs the print-service application's
# server in the foreground on port 8077. Extra arguments go to the server
# (for example /port=9000 or /d), except --with-print-stand-in: that one also
# runs the print-service stand-in (tools/print-stand-in) on 127.0.0.1:12345
# for as long as the server runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
server_args=()
with_stand_in=0
for a in "$@"; do
  if [ "$a" = --with-print-stand-in ]; then with_stand_in=1; else server_args+=("$a"); fi
done
"$root/scripts/setup.sh" "$root/build"
if [ "$with_stand_in" = 1 ]; then
  # The stand-in's standard input is a pipe whose only writer is this process,
  # which becomes the server below: however the server ends, the pipe closes
  # and the stand-in stops. Signals still go straight to the server.
  exec {to_stand_in}> >(exec node "$root/tools/print-stand-in/print-stand-in.mjs" --stop-on-stdin-close)
fi
exec "$root/build/bin/norvaprint" "${server_args[@]}"
