#!/usr/bin/env bash
# Configures and builds one CMake preset (default, test, tsan, bench).
# Usage: scripts/build.sh [preset] [extra CMake arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
preset="${1:-default}"
shift || true
"$root/scripts/install-deps.sh"
cd "$root"
cmake --preset "$preset" "$@"
cmake --build --preset "$preset" --parallel "$(nproc)"
