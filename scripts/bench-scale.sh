#!/usr/bin/env bash
# The repository on trees of 10,000 and 100,000 small files beside curl +
# tar -x, rsync -a and sha1sum (bench/scale_bench.cpp), all pinned to the
# same two CPUs; the update by delta pieces beside rsync -a of the same
# change, the median of DELTA_PAIRS pairs (default 3), with the bytes each
# side wrote and our peak resident set.
# Usage: scripts/bench-scale.sh [files ...]   (default: 10000 100000)
# CPUS=a,b picks the two CPUs (default: the last two the process may use).
# SCALE_STEPS=delta runs only the install and the delta rows (about four
# copies of the tree on the disk at once instead of seven).
# BENCH_DEBUG=1 turns the log file on, as `--debug` does.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
cmake --preset bench >/dev/null
cmake --build build-bench --parallel "${JOBS:-3}" --target bench_scale_bench
for tool in curl tar rsync sha1sum nginx; do
  command -v "$tool" >/dev/null || PATH="$PATH:/usr/sbin" command -v "$tool" >/dev/null ||
    { echo "bench-scale: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
if [ -z "${CPUS:-}" ]; then
  allowed="$(taskset -cp $$ | sed 's/.*: //')"
  CPUS="$(python3 -c 'import os; c=sorted(os.sched_getaffinity(0)); print(",".join(map(str, c[-2:])))')"
  echo "bench-scale: CPUs $CPUS of $allowed"
fi
filter="BM_Scale/files:(${*:-10000|100000})/"
filter="${filter// /|}"
exec taskset -c "$CPUS" build-bench/bench/bench_scale_bench --benchmark_filter="$filter"
