#!/usr/bin/env bash
# Installs, builds and runs the camera engine (build/release/QuorvelEngine), passing on the arguments.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" release -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec "$root/build/release/QuorvelEngine" "$@"
