#!/usr/bin/env bash
# Builds tarnex with its tests under AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test, then builds the programs holding the concurrency tests
# under ThreadSanitizer and runs those (the tsan presets; its suppressions
# are tests/tsan.supp). Extra arguments go to CMake.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" test "$@"
cd "$root"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
# The tests' peers are the system's python3 (the one install-deps.sh gives
# its modules); a version manager's shim earlier on PATH would only add a
# shell start to each of the thousands of peer runs.
if [ -x /usr/bin/python3 ] && [ "$(command -v python3)" != /usr/bin/python3 ]; then
  mkdir -p "$root/build-test/peer-bin"
  ln -sf /usr/bin/python3 "$root/build-test/peer-bin/python3"
  export PATH="$root/build-test/peer-bin:$PATH"
fi
# Most peer tests wait on the programs they drive more than they compute:
# on a small machine one test more than there are processors keeps them busy.
jobs="$(nproc)"
if [ "$jobs" -le 4 ]; then jobs=$((jobs + 1)); fi
ctest --preset test --parallel "$jobs"
"$root/scripts/build.sh" tsan
ctest --preset tsan --parallel "$jobs"
