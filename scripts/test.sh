#!/usr/bin/env bash
# Installs, builds and runs every test: once in a normal build, once under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
jobs="$(nproc)"

bash "$root/scripts/build.sh" release -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$root/build/release" && ctest --output-on-failure -j "$jobs")

bash "$root/scripts/build.sh" asan -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON
(cd "$root/build/asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs")
