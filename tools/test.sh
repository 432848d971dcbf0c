#!/usr/bin/env bash
# Builds and runs every test: the release build (unit, end-to-end, deep perft,
# the bench signature, long sessions, the generic build under an emulated
# processor), then the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, then a two-thread search under ThreadSanitizer,
# then a short run of every fuzz target.  Exits non-zero on the first failure.
# The tests run as many at a time as there are cores; those that measure the
# engine's clock (label timing) run alone.  Each stage prints its wall time,
# so a slow CI run shows where its time went.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
stage() { echo "== test.sh: ${1} ($((SECONDS - started)) s so far)"; }
stage "setup"
bash tools/setup.sh
jobs=$(nproc)

stage "release build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVEXAR_WERROR=ON
cmake --build build -j"$jobs"
stage "release tests"
ctest --test-dir build --output-on-failure -j"$jobs"

stage "sanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXAR_SANITIZE=ON
cmake --build build-asan -j"$jobs"
stage "sanitizer tests"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE 'deep|slow|timing|emulated'

stage "thread sanitizer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXAR_TSAN=ON -DVEXAR_TESTS=OFF
cmake --build build-tsan -j"$jobs" --target vexar-0.9-avx
TSAN_OPTIONS=halt_on_error=1 python3 tests/tsan_threads.py build-tsan/vexar-0.9-avx

# A short run of every fuzz target (a long campaign: tests/fuzz/README.md).
stage "fuzz"
bash tools/fuzz.sh 15
stage "done"
