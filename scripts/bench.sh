#!/usr/bin/env bash
# Builds the benchmarks in Release and runs each of them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" bench "$@"
# The host's start-up rows need a display; without one they get a virtual one.
display=()
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then display=(xvfb-run -a); fi
for b in "$root"/build-bench/bench/bench_*; do
  [ -x "$b" ] && "${display[@]}" "$b"
done
