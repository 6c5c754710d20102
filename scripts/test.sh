#!/usr/bin/env bash
# Builds tarnex with its tests under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test. Extra arguments go to CMake.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" test "$@"
cd "$root"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
ctest --preset test --parallel "$(nproc)"
