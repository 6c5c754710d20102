#!/usr/bin/env bash
# Builds the benchmarks in Release and runs each of them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" bench "$@"
for b in "$root"/build-bench/bench/bench_*; do
  [ -x "$b" ] && "$b"
done
