#!/usr/bin/env bash
# Configures and builds into build/<name>. Usage: build.sh [name] [extra cmake args...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
name="${1:-release}"; shift || true
out="$(cmake -S "$root" -B "$root/build/$name" -G Ninja "$@" 2>&1)" || { echo "$out"; exit 1; }
cmake --build "$root/build/$name" -j "$(nproc)"
