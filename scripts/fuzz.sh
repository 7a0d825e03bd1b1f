#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (ASan + UBSan, build
# folder build-fuzz) and runs each for a while, one after the other.
#   scripts/fuzz.sh [-t seconds-per-target] [-c corpus-folder] [target...]
# Defaults: 3600 s per target, corpus in /tmp/norva-fuzz. The corpus folder
# keeps what each run found (one sub-folder per target) and is read again by
# the next run; the seed corpus in tests/fuzz/corpus/<target>/ is read, never
# written. A finding leaves its input in <corpus>/artifacts/ and makes the
# script fail after the remaining targets have run. CI runs it with -t 25.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=3600
corpus=/tmp/norva-fuzz
while getopts "t:c:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    c) corpus=$OPTARG ;;
    *) echo "usage: $0 [-t seconds] [-c corpus-folder] [target...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

build="$root/build-fuzz"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DNORVA_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
targets=("$@")
[ ${#targets[@]} -eq 0 ] && mapfile -t targets <"$build/fuzz_targets.txt"
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" || exit 1

mkdir -p "$corpus/artifacts"
failed=()
for t in "${targets[@]}"; do
  # Seeds of a target named x_fuzz are in tests/fuzz/corpus/x/ (read only).
  seeds=("$root/tests/fuzz/corpus/${t%_fuzz}")
  [ -d "${seeds[0]}" ] || seeds=()
  mkdir -p "$corpus/$t"
  echo "== $t for ${seconds}s (corpus $corpus/$t)"
  # -timeout: one input may take at most 10 s; -rss_limit_mb: a runaway
  # allocation is a finding too.
  "$build/bin/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$corpus/artifacts/$t-" "$corpus/$t" "${seeds[@]}" >"$corpus/$t.log" 2>&1
  rc=$?
  grep -E '^stat::number_of_executed_units|^stat::new_units_added|^stat::peak_rss_mb' "$corpus/$t.log" | tr '\n' ' '
  echo
  if [ $rc -ne 0 ]; then
    failed+=("$t")
    echo "!! $t found a fault (exit $rc); log $corpus/$t.log, input in $corpus/artifacts/:"
    grep -E 'ERROR|SUMMARY|invariant failed|Test unit written' "$corpus/$t.log" | head -20
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}"
  exit 1
fi
