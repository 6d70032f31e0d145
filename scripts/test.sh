#!/usr/bin/env bash
# Installs, builds and runs every test: once in a normal build, once under AddressSanitizer and
# UndefinedBehaviorSanitizer; then the tests of the library's worker thread under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
jobs="$(nproc)"

bash "$root/scripts/build.sh" release -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$root/build/release" && ctest --output-on-failure -j "$jobs")

# A test that needs what a container or a locked-down machine may refuse (tracing, namespaces, mounts,
# seccomp filters, other users) skips there with its reason: the suite again with all of them refused.
refuse=("$root/build/release/tests/refuse_calls" tracing,namespaces,mounts,seccomp,users --)
if "${refuse[@]}" true; then
  (cd "$root/build/release" && "${refuse[@]}" ctest --output-on-failure -j "$jobs")
else
  echo "test.sh: the run with facilities refused is left out: refuse_calls could not refuse them (above)"
fi

# The installed runtime serves every user: the C interface's frame tests as an unprivileged user with no
# runtime variable set. The build tree may lie where that user cannot enter, so the test program, the
# library and the test models run from a world-readable copy (the test's fixed-folder case is root's).
nobody="$(mktemp -d)"
trap 'rm -rf "$nobody"' EXIT
chmod 0755 "$nobody"
cp "$root/build/release/tests/CApiModels_ptest" "$root/build/release/libQuorvel.CApi.so" "$nobody/"
cp -r "$root/build/release/test_models" "$nobody/models"
# Where the system does not let this run act as nobody (not root, or a container without that user), the
# run is left out with the reason.
if why="$(install -d -o 65534 -g 65534 -m 0700 "$nobody/tmp" 2>&1 &&
  setpriv --reuid=65534 --regid=65534 --clear-groups true 2>&1)"; then
  env -i PATH=/usr/bin:/bin HOME="$nobody/tmp" TMPDIR="$nobody/tmp" QUORVEL_TEST_CAPI_COPY="$nobody/libQuorvel.CApi.so" \
    QUORVEL_TEST_MODELS_COPY="$nobody/models" setpriv --reuid=65534 --regid=65534 --clear-groups \
    "$nobody/CApiModels_ptest" --gtest_filter=-CApiModels.ResidualErrorsGoToTheFixedFolderOnlyWhenItExists
else
  echo "test.sh: the frame tests as nobody are left out: $why"
fi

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
