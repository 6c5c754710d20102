#!/usr/bin/env bash
# Builds tarnex and runs it on the bundled example with logging to the console.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" default
exec "$root/build/host/tarnex" --skin="$root/examples/bundle" --debug --window "$@"
