#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#   1. unit and socket-level tests (CTest, GoogleTest)
#   2. the session and server tests again under ThreadSanitizer
#   3. the script, server, controls, application and monitor tests again, built with clang under ASan and UBSan
#   4. each libFuzzer target of tests/fuzz for 25 s (clang, ASan and UBSan); a finding fails the run
#   5. browser tests in headless Chromium (node's test runner + playwright-core)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs=2

"$root/scripts/setup.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j "$jobs" --timeout 600)

# ThreadSanitizer build of the threaded units (a separate build folder).
tsan_targets=$(cd "$root/build" && ninja -t targets all 2>/dev/null | sed -n 's/^\(unit_\(server\|core\|session\|http\)\): .*/\1/p' | sort -u)
if [ -n "$tsan_targets" ]; then
  cmake -S "$root" -B "$root/build-tsan" -G Ninja -DNORVA_SANITIZE=thread -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build "$root/build-tsan" -j "$jobs" --target $tsan_targets
  for t in $tsan_targets; do
    echo "== $t under ThreadSanitizer"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$root/build-tsan/bin/$t"
  done
fi

# Second compiler: a clang build of the units that parse stored resources and
# build forms and controls, with AddressSanitizer and UndefinedBehaviorSanitizer
# (a separate build folder; a few minutes on two cores).
if command -v clang++ >/dev/null; then
  cmake -S "$root" -B "$root/build-clang-asan" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DNORVA_SANITIZE=address \
    -DCMAKE_BUILD_TYPE=Debug >/dev/null
  asan_targets="unit_script unit_server unit_controls unit_app unit_monitor"
  cmake --build "$root/build-clang-asan" -j "$jobs" --target $asan_targets
  for t in $asan_targets; do
    echo "== $t built with clang, under AddressSanitizer and UndefinedBehaviorSanitizer"
    "$root/build-clang-asan/bin/$t"
  done
fi

# Fuzzing: every target for a short time from its seed corpus (the build
# folder build-fuzz; scripts/fuzz.sh without -t runs them for an hour each).
if command -v clang++ >/dev/null; then
  fuzz_corpus="$(mktemp -d "${TMPDIR:-/tmp}/norva-fuzz-ci.XXXXXX")"
  "$root/scripts/fuzz.sh" -t 25 -c "$fuzz_corpus"
  rm -rf "$fuzz_corpus"
fi

# Browser tests.
if compgen -G "$root/tests/e2e/*.test.mjs" >/dev/null; then
  # One browser test file at a time (the option exists from Node.js 20 on;
  # older runners use one process per core less, which is one here).
  conc=""
  [ "$(node -p 'process.versions.node.split(".")[0]')" -ge 20 ] && conc="--test-concurrency=1"
  (cd "$root" && NORVA_BUILD="$root/build" node --test $conc tests/e2e/)
fi
