#!/usr/bin/env bash
# Configures and builds one CMake preset (default, test, tsan, bench).
# Usage: scripts/build.sh [preset] [extra CMake arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
preset="${1:-default}"
shift || true
"$root/scripts/install-deps.sh"
cd "$root"
# Paths inside the checkout reach ccache relative to it, and the build folder
# stays out of the hash of objects with debug information, so a fresh clone
# in another folder compiles from the cache its predecessors filled.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
cmake --preset "$preset" "$@"
cmake --build --preset "$preset" --parallel "$(nproc)"
