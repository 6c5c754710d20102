#!/usr/bin/env bash
# Builds tarnex and runs it on the bundled example with logging to the console.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"
exec "$build/host/tarnex" --skin="$root/examples/bundle" --debug --window "$@"
