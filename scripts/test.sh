#!/usr/bin/env bash
# Installs, builds and runs every test: once in a normal build, once under AddressSanitizer and
# UndefinedBehaviorSanitizer; then the tests of the library's worker thread under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
jobs="$(nproc)"

bash "$root/scripts/build.sh" release -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$root/build/release" && ctest --output-on-failure -j "$jobs")

bash "$root/scripts/build.sh" asan -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON
(cd "$root/build/asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs")

# ThreadSanitizer: only the tests of the worker thread, the worker pool and the process-wide call counters and
# timing line, and what they link, on fake backends (ONNX Runtime is not instrumented).
tsan_tests="AsyncDeageEngine_ptest AsyncDeageExit_ptest WorkerPool_ptest CApiTiming_ptest CApiCounters_ptest"
QUORVEL_BUILD_TARGETS="$tsan_tests" bash "$root/scripts/build.sh" tsan -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_TSAN=ON \
  -DQUORVEL_BUILD_BENCH=OFF
(cd "$root/build/tsan" && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --output-on-failure -j "$jobs" -R "^(${tsan_tests// /|})\$")
