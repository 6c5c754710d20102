#!/usr/bin/env bash
# An idle window beside the least WebKitGTK program showing the same page
# (bench/peers/webkit_minimal.c, built here): tarnex --window on the example
# bundle at rest ("not installed"), and the peer on the bundle's index.html,
# each pinned to the same processors, alternating, RUNS times each. For
# every run, after SETTLE seconds, the whole process tree (the program and
# every process it started, every thread) is read from /proc for IDLE
# seconds:
#   wake-ups/s  voluntary + involuntary context switches of all threads
#   CPU %       time on a processor of all threads over the wall time
#   RSS / PSS   of the tree at the end (smaps_rollup), MB
# and tarnex's threads that still wake are named with their rates. The
# summary gives medians (and ranges), the ratios to the peer, and the
# targets: at most 5 wake-ups/s for the tree (goal 1.5x the peer) and at
# most 1.5x the peer's CPU.
#
#   scripts/bench-idle.sh
#   RUNS=5 IDLE=300 CPUS=2,3 scripts/bench-idle.sh
#
# BUILD is the Release build folder (build-bench; configured and built here
# when the programs are missing). Without a display the runs get a virtual
# one (xvfb-run, 1280x1024).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
BUILD=${BUILD:-$root/build-bench}
RUNS=${RUNS:-3}
IDLE=${IDLE:-60}
SETTLE=${SETTLE:-10}
CPUS=${CPUS:-2,3}
tarnex=$BUILD/host/tarnex
peer=$BUILD/bench/bench_webkit_minimal
if [ ! -x "$tarnex" ] || [ ! -x "$peer" ]; then
  cmake --preset bench >/dev/null
  cmake --build "$BUILD" --target tarnex bench_webkit_minimal --parallel "${JOBS:-$(nproc)}"
fi
for program in taskset python3; do
  command -v "$program" >/dev/null || { echo "bench-idle: $program is missing" >&2; exit 1; }
done
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "bench-idle: no display and no xvfb-run" >&2; exit 1; }
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

work="$(mktemp -d)"
pid=""
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
results="$work/results"
: >"$results"

# Reads the tree of `pid` twice, IDLE seconds apart, and appends one line
# for the run to the results: name, wake-ups/s, CPU %, RSS MB, PSS MB, then
# the threads that woke more than 0.05 times a second (name=rate).
measure() {
  python3 - "$1" "$2" "$IDLE" >>"$results" <<'PY'
import os, sys, time
name, root, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])

def tree():
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found

def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None

# Per thread: its name, its context switches and its time on a processor
# (schedstat, in nanoseconds: the clock ticks of stat are too coarse for an
# idle process).
def snapshot():
    threads = {}
    for pid in tree():
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            status = read(f"/proc/{pid}/task/{tid}/status")
            comm = read(f"/proc/{pid}/task/{tid}/comm")
            schedstat = read(f"/proc/{pid}/task/{tid}/schedstat")
            if status is None or comm is None or schedstat is None:
                continue
            switches = sum(int(line.split()[1]) for line in status.splitlines()
                           if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
            threads[(pid, int(tid))] = (comm.strip(), switches, int(schedstat.split()[0]))
    return threads

before = snapshot()
start = time.monotonic()
time.sleep(seconds)
after = snapshot()
elapsed = time.monotonic() - start
# A thread born meanwhile counts from 0; one that ended is lost with its counts.
woke = {key: (comm, switches - before.get(key, (comm, 0, 0))[1]) for key, (comm, switches, _) in after.items()}
wakeups = sum(count for _, count in woke.values()) / elapsed
cpu = sum(ns - before.get(key, (comm, 0, 0))[2] for key, (comm, _, ns) in after.items()) / 1e9 / elapsed * 100
rss = pss = 0
for pid in {key[0] for key in after}:
    rollup = read(f"/proc/{pid}/smaps_rollup") or ""
    for line in rollup.splitlines():
        if line.startswith("Rss:"):
            rss += int(line.split()[1])
        elif line.startswith("Pss:"):
            pss += int(line.split()[1])
busy = sorted(((count / elapsed, comm, key[0] == root) for key, (comm, count) in woke.items()), reverse=True)
named = " ".join(f"{'' if own else 'child:'}{comm.replace(' ', '_')}={rate:.2f}" for rate, comm, own in busy if rate > 0.05)
print(f"{name} {wakeups:.2f} {cpu:.3f} {rss / 1024:.0f} {pss / 1024:.0f} {named}")
PY
}

run_tarnex() {
  local state="$work/tarnex-$1"
  mkdir -p "$state"
  cp -r "$root/examples/bundle" "$state/app"
  # A name of its own: an example window open meanwhile is another
  # application, not the single instance this one would hand over to.
  sed -i 's/"name": "Example"/"name": "Example idle benchmark"/' "$state/app/app.json"
  XDG_STATE_HOME="$state/state" XDG_DATA_HOME="$state/data" XDG_CACHE_HOME="$state/cache" LC_ALL=C.UTF-8 \
    taskset -c "$CPUS" "$tarnex" --skin="$state/app" --window >"$state/log" 2>&1 &
  pid=$!
}

run_peer() {
  taskset -c "$CPUS" "$peer" "file://$root/examples/bundle/index.html" >"$work/peer-$1.log" 2>&1 &
  pid=$!
}

one() {
  local name="$1" run="$2"
  "run_$name" "$run"
  sleep "$SETTLE"
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "bench-idle: $name ended early" >&2
    exit 1
  fi
  measure "$name" "$pid"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
  pid=""
  tail -n 1 "$results" | awk '{ printf "  run %d %-7s wake-ups %7.2f/s  CPU %6.3f %%  RSS %s MB  PSS %s MB\n", '"$run"', $1, $2, $3, $4, $5 }'
}

echo "bench-idle: $RUNS runs of ${IDLE} s each (after ${SETTLE} s), processors $CPUS"
for run in $(seq "$RUNS"); do
  if [ $((run % 2)) -eq 1 ]; then
    one tarnex "$run"
    one peer "$run"
  else
    one peer "$run"
    one tarnex "$run"
  fi
done

python3 - "$results" <<'PY'
import statistics, sys
rows = {}
threads = {}
for line in open(sys.argv[1]):
    fields = line.split()
    rows.setdefault(fields[0], []).append([float(value) for value in fields[1:5]])
    if fields[0] == "tarnex":
        for item in fields[5:]:
            name, rate = item.rsplit("=", 1)
            threads.setdefault(name, []).append(float(rate))

def figure(name, column):
    values = [row[column] for row in rows[name]]
    return statistics.median(values), min(values), max(values)

print()
print(f"{'idle, page at rest':<28} {'tarnex (tree)':>24} {'minimal WebKitGTK':>24} {'ratio':>7}")
for label, column, unit in (("wake-ups/s", 0, ""), ("CPU %", 1, ""), ("RSS MB", 2, ""), ("PSS MB", 3, "")):
    ours, low, high = figure("tarnex", column)
    peer, peer_low, peer_high = figure("peer", column)
    ratio = ours / peer if peer > 0 else float("inf")
    print(f"{label:<28} {ours:>9.2f} ({low:.2f}-{high:.2f}) {peer:>9.2f} ({peer_low:.2f}-{peer_high:.2f}) {ratio:>6.2f}x")
wake, cpu = figure("tarnex", 0)[0], figure("tarnex", 1)[0]
peer_wake, peer_cpu = figure("peer", 0)[0], figure("peer", 1)[0]
print()
print("tarnex's threads that still wake (median over the runs, per second):",
      " ".join(f"{name}={statistics.median(rates + [0] * (len(rows['tarnex']) - len(rates))):.2f}"
               for name, rates in sorted(threads.items(), key=lambda item: -statistics.median(item[1]))))
print(f"target wake-ups <= 5/s: {'met' if wake <= 5 else 'missed'} ({wake:.2f}); "
      f"goal <= 1.5x the peer: {'met' if wake <= 1.5 * peer_wake else 'missed'} ({wake / peer_wake if peer_wake else float('inf'):.2f}x)")
print(f"target CPU <= 1.5x the peer: {'met' if cpu <= 1.5 * peer_cpu else 'missed'} "
      f"({cpu / peer_cpu if peer_cpu else float('inf'):.2f}x)")
PY
