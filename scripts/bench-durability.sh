#!/usr/bin/env bash
# The cost of a durable install: the repository's small-file rows
# (bench/repository_bench.cpp, BM_RepositorySyncSmallFiles) as built, beside
# the same rows with fsync, fdatasync and syncfs made no-ops by a preloaded
# library (bench/peers/nosync.c), alternating, `rounds` times (default 2),
# pinned to `cpus` (default 2,3). Arguments go to build.sh; TMPDIR chooses
# the file system the trees are written on (it must be a disk, not tmpfs).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${ROUNDS:-2}"
cpus="${CPUS:-2,3}"
if [ -z "${SKIP_BUILD:-}" ]; then "$root/scripts/build.sh" bench "$@"; fi
bench="$root/build-bench/bench/bench_repository_bench"
floor="$root/build-bench/bench/libbench_nosync.so"
filter="${FILTER:-BM_RepositorySyncSmallFiles}"
echo "file system of the trees: $(df -T "${TMPDIR:-/tmp}" | awk 'NR == 2 {print $2}')"
for round in $(seq 1 "$rounds"); do
  echo "== round $round: with the syncs"
  taskset -c "$cpus" "$bench" --benchmark_filter="$filter"
  echo "== round $round: without the syncs (preloaded no-ops)"
  LD_PRELOAD="$floor" taskset -c "$cpus" "$bench" --benchmark_filter="$filter"
done
