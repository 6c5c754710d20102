#!/usr/bin/env bash
# Builds tarnex with its tests and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/build.sh" -DTARNEX_BUILD_TESTS=ON "$@"
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300
