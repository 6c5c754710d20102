#!/usr/bin/env bash
# The skin server beside nginx (one worker, sendfile) in one run, both on one
# processor, wrk and the small-request probe on another:
#
#   scripts/bench-skin-server.sh [benchmark filter]
#   scripts/bench-skin-server.sh --running
#
# --running measures the running program the same way instead of the server
# inside the benchmark program: tarnex --window (on a virtual display unless
# there is one) serving the example bundle's folder with a 2 KiB and a 1 MiB
# file added, tarnex and every process it starts on SERVER_CPU with nginx's
# worker, in alternation (scripts/bench-skin-server-running.py).
#
# SERVER_CPU (default 6) runs the benchmark's process: the skin server's main
# thread, its socket workers and nginx, which the process starts. CLIENT_CPUS
# (default 7) runs wrk and the probe. TARNEX_BENCH_SECONDS is wrk's duration
# per server and round (default 4), TARNEX_BENCH_ROUNDS the rounds, each
# running both servers with the order alternating (default 5). BUILD is the
# Release build folder (build-bench).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
BUILD=${BUILD:-$root/build-bench}
SERVER_CPU=${SERVER_CPU:-6}
CLIENT_CPUS=${CLIENT_CPUS:-7}
if [ "${1:-}" = "--running" ]; then
  tarnex=$BUILD/host/tarnex
  [ -x "$tarnex" ] || { echo "bench-skin-server: build $tarnex first (cmake --build $BUILD --target tarnex)" >&2; exit 1; }
  for program in nginx wrk taskset ss python3; do
    command -v "$program" >/dev/null || [ -x "/usr/sbin/$program" ] || { echo "bench-skin-server: $program is missing" >&2; exit 1; }
  done
  display=()
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then display=(xvfb-run -a -s "-screen 0 1280x1024x24"); fi
  export SERVER_CPU CLIENT_CPUS TARNEX_BENCH_SECONDS="${TARNEX_BENCH_SECONDS:-5}"
  exec "${display[@]}" python3 "$root/scripts/bench-skin-server-running.py" "$root" "$tarnex"
fi
filter=${1:-BM_SkinServerBesideNginx|BM_SmallBesideLargeFetches}
tool=$BUILD/bench/bench_skin_server_bench
[ -x "$tool" ] || { echo "bench-skin-server: build $tool first (cmake --build $BUILD --target bench_skin_server_bench)" >&2; exit 1; }
for program in nginx wrk taskset; do
  command -v "$program" >/dev/null || [ -x "/usr/sbin/$program" ] || { echo "bench-skin-server: $program is missing" >&2; exit 1; }
done
# The skin application's host needs a display; without one it gets a virtual one.
display=()
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then display=(xvfb-run -a); fi
export TARNEX_BENCH_CLIENT_CPUS=$CLIENT_CPUS
exec "${display[@]}" taskset -c "$SERVER_CPU" "$tool" --benchmark_filter="$filter"
