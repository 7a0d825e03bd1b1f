#!/usr/bin/env bash
# Lays out the browser-side files where the server's default roots find them:
#   <build>/norvagui/ext-6.7.0   -> the installed Ext JS package
#   <build>/norvagui/norva-<ver> <- the built browser runtime (web/build.mjs)
# The server discovers <build>/norvagui as its framework installation folder
# because the program lives in <build>/bin.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
ver="$(sed -n 's/^VMajor=//p;s/^VMinor=//p;s/^VRelease=//p;s/^VBuild=//p' "$root/src/app/resources/BuildVersion.txt" | paste -sd.)"
mkdir -p "$build/norvagui"
if [ -d "$root/node_modules/extjs-gpl" ]; then
  ln -sfn "$root/node_modules/extjs-gpl" "$build/norvagui/ext-6.7.0"
fi
if [ -f "$root/web/build.mjs" ] && [ -d "$root/node_modules" ]; then
  node "$root/web/build.mjs" "$build/norvagui/norva-$ver"
fi
