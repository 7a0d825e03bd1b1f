#!/usr/bin/env bash
# Installs what is missing, builds, and runs the print-service application's
# server in the foreground on port 8077. Extra arguments go to the server
# (for example /port=9000 or /d).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh" "$root/build"
exec "$root/build/bin/norvaprint" "$@"
