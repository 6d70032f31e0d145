#!/usr/bin/env bash
# Configures and builds into build/<name>. Usage: build.sh [name] [extra cmake args...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
name="${1:-release}"; shift || true
launcher=()
if command -v ccache >/dev/null 2>&1; then
  # Kept outside the clone so a fresh checkout on the same machine reuses earlier compilations; the base
  # folder and CMakeLists.txt's -ffile-prefix-map keep the checkout's path out of what ccache hashes.
  export CCACHE_DIR="${CCACHE_DIR:-/var/cache/quorvel/ccache}" CCACHE_BASEDIR="$root"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
out="$(cmake -S "$root" -B "$root/build/$name" -G Ninja "${launcher[@]}" "$@" 2>&1)" || { echo "$out"; exit 1; }
# QUORVEL_BUILD_TARGETS (space-separated) builds only those targets.
targets=()
if [ -n "${QUORVEL_BUILD_TARGETS:-}" ]; then
  read -r -a targets <<<"$QUORVEL_BUILD_TARGETS"
  targets=(--target "${targets[@]}")
fi
cmake --build "$root/build/$name" -j "$(nproc)" "${targets[@]}"
