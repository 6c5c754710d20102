#!/usr/bin/env bash
# Builds tarnex (default preset) and runs it on the example bundle twice:
# as the interactive application (15 ms ticks until its headless window
# times out after 3 s) and as the self-update process (the workflow manager
# loads example.yaml from the skin through the workflow cache and runs it).
# Prints each run's start-up and tear-down, the workflow's task lines, its
# exit code and the task errors (a task type not built yet fails naming its
# type, "Task_Error_NotImplemented").
#   TARNEX_BINARY=<path>  run that program instead of building one
#   JOBS=<n>              build with n jobs (default: all processors)
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary="${TARNEX_BINARY:-}"
if [ -z "$binary" ]; then
  cd "$root"
  "$root/scripts/install-deps.sh" || exit 1
  cmake --preset default >/dev/null || exit 1
  cmake --build --preset default --target tarnex --parallel "${JOBS:-$(nproc)}" || exit 1
  binary="$root/build/host/tarnex"
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Logs and state of the example stay in a temporary folder.
export XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"

status=0
run() {
  local name="$1"
  shift
  echo "== tarnex $* ($name)"
  "$binary" --skin="$root/examples/bundle" --debug --window "$@" >"$work/$name.log" 2>&1
  local code=$?
  grep -E "DEBUG - Host: |INFO - (Applying|Exit Code|Quit|Headless window)|ERROR - |WorkflowManager - Add|Event [a-z]+ (started|completed)|Task\.[0-9a-f]{8}\.(load|state|start|apply|greet|finish|unload) - " \
    "$work/$name.log" | sed -E 's/^[^ ]+ \[[0-9]+\] //'
  echo "-- task errors:"
  grep -E "Task type not implemented|Task_Error_[A-Za-z]+" "$work/$name.log" | sed -E 's/^[^ ]+ \[[0-9]+\] //' |
    sort | uniq -c
  echo "-- exit code of $name: $code"
  [ "$code" -eq 0 ] || status=1
}

run interactive
run self-update --wfselfupdate
exit "$status"
