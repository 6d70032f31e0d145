#!/usr/bin/env bash
# Installs, builds and runs the camera engine (QuorvelEngine). While the engine is not built yet, this
# builds the library and stops.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" release -DCMAKE_BUILD_TYPE=RelWithDebInfo
engine="$root/build/release/QuorvelEngine"
if [ -x "$engine" ]; then
  exec "$engine" "$@"
fi
echo "QuorvelEngine is not built yet; the library was built in build/release."
