#!/usr/bin/env bash
# Builds tarnex (default preset) and runs it on the example bundle three
# times: as the interactive application, which shows the example skin in a
# window (served on 127.0.0.1; meanwhile curl fetches a page, a byte range and
# a revalidation that answers 304) and runs until the window is closed - with
# no display it runs under xvfb-run with openbox, saves a screenshot of the
# window beside the build after the example's 5 s and closes it as a user
# would (wmctrl -c), which the close protocol turns into the end; as the self-update
# process (the workflow manager loads example.yaml from the skin through the
# workflow cache and runs it); and as a self-update process whose workflow
# (remote-runs.yaml) fetches examples/served/remote.yaml from a python3
# http.server on 127.0.0.1 with two nested "WorkflowRun" tasks: the server
# logs one GET, the second fetch comes from the response cache; that run
# then downloads examples/served/example.zip, checks its digest and unpacks it;
# and twice as a self-update process whose workflow (repository-example.yaml)
# installs a small tree from a piece server on 127.0.0.1, then updates it by
# delta pieces, and says upToDate each time.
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
# Without a display the whole run moves onto a virtual one.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export TARNEX_BINARY="$binary" TARNEX_EXAMPLE_VIRTUAL=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi
screenshot="$root/build/example-window.png"
if [ -n "${TARNEX_EXAMPLE_VIRTUAL:-}" ]; then
  openbox --sm-disable >/dev/null 2>&1 &
  window_manager=$!
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"; [ -z "${window_manager:-}" ] || kill "$window_manager" 2>/dev/null' EXIT
# Logs and state of the example stay in a temporary folder.
export XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"

status=0
summary() {
  local name="$1" code="$2"
  grep -E "DEBUG - Host: |INFO - (Applying|Exit Code|Quit|Headless window|Skin content address)|ERROR - |WorkflowManager - Add|Event [a-z]+ (started|completed)|Task\.[0-9a-f]{8}\.(load|state|start|apply|greet|finish|download|verify|unpack|unload) - " \
    "$work/$name.log" | sed -E 's/^[^ ]+ \[[0-9]+\] //'
  echo "-- task errors:"
  grep -E "Task type not implemented|Task_Error_[A-Za-z]+" "$work/$name.log" | sed -E 's/^[^ ]+ \[[0-9]+\] //' |
    sort | uniq -c
  echo "-- exit code of $name: $code"
  [ "$code" -eq 0 ] || status=1
}

run() {
  local name="$1"
  shift
  echo "== tarnex $* ($name)"
  "$binary" --skin="$root/examples/bundle" --debug --window "$@" >"$work/$name.log" 2>&1
  summary "$name" $?
}

# The interactive run in the background; its skin is fetched from the
# address it logs while its window is open.
run_serving() {
  echo "== tarnex (interactive)"
  "$binary" --skin="$root/examples/bundle" --debug --window >"$work/interactive.log" 2>&1 &
  local pid=$! url="" tries=0
  while [ -z "$url" ] && [ "$tries" -lt 200 ] && kill -0 "$pid" 2>/dev/null; do
    url="$(sed -nE 's/.*Skin content address \((http:[^)]*)\).*/\1/p' "$work/interactive.log" | head -n 1)"
    [ -n "$url" ] || sleep 0.05
    tries=$((tries + 1))
  done
  if [ -n "$url" ]; then
    echo "-- curl ${url}index.html: $(curl -s --http1.1 -o /dev/null -w '%{http_code}, %{size_download} bytes' "${url}index.html")"
    echo "-- curl -r 0-15 ${url}style.css: $(curl -s --http1.1 -o "$work/range" -w '%{http_code}' -r 0-15 "${url}style.css"): $(cat "$work/range")"
    local modified
    modified="$(curl -s --http1.1 -I "${url}style.css" | sed -n 's/^Last-Modified: //p' | tr -d '\r')"
    echo "-- curl -z '$modified' ${url}style.css: $(curl -s --http1.1 -o /dev/null -w '%{http_code}' -z "$modified" "${url}style.css")"
  else
    echo "-- no content address was logged"
    status=1
  fi
  if [ -n "${TARNEX_EXAMPLE_VIRTUAL:-}" ]; then
    close_virtual_window "$pid"
  else
    echo "-- the example window is open: close it to go on"
  fi
  wait "$pid"
  summary interactive $?
}


# On the virtual display: waits for the example's window, shows it for the
# example's time-out, saves a screenshot and closes it as a user would.
close_virtual_window() {
  local pid="$1" id="" tries=0
  while [ -z "$id" ] && [ "$tries" -lt 200 ] && kill -0 "$pid" 2>/dev/null; do
    id="$(wmctrl -l 2>/dev/null | awk '$4 == "Example" { print $1 }' | head -n 1)"
    [ -n "$id" ] || sleep 0.05
    tries=$((tries + 1))
  done
  if [ -z "$id" ]; then
    echo "-- the example window did not show"
    status=1
    return
  fi
  sleep "$(sed -nE 's/.*"loadTimeout": *([0-9]+).*/\1/p' "$root/examples/bundle/main.json")"
  mkdir -p "$(dirname "$screenshot")"
  if import -window "$id" "$screenshot"; then
    echo "-- screenshot of the example window: $screenshot"
  else
    echo "-- the screenshot failed"
    status=1
  fi
  wmctrl -c Example
}

# The remote run: a copy of the bundle that names the server in its macros.
remote() {
  echo "== tarnex --wfselfupdate (remote)"
  cp -r "$root/examples/bundle" "$work/bundle"
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$root/examples/served" >"$work/server.log" 2>&1 &
  local server=$!
  local port=""
  for _ in $(seq 50); do
    port="$(sed -nE 's/.* port ([0-9]+) .*/\1/p' "$work/server.log" | head -1)"
    [ -n "$port" ] && break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "the example server did not start"
    kill "$server" 2>/dev/null
    status=1
    return
  fi
  python3 - "$work/bundle/app.json" "http://127.0.0.1:$port" "$work/downloads/" <<'PY'
import json, sys
path, server, downloads = sys.argv[1], sys.argv[2], sys.argv[3]
with open(path) as f:
    app = json.load(f)
app["selfUpdateWorkflow"] = "remote-runs.yaml"
app.setdefault("macros", {})["exampleServer"] = server
app["macros"]["exampleDownloads"] = downloads
with open(path, "w") as f:
    json.dump(app, f, indent=2)
PY
  "$binary" --skin="$work/bundle" --debug --window --wfselfupdate >"$work/remote.log" 2>&1 &
  local pid=$!
  # A run that does not end within 30 s is stopped and counts as failed.
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  local hung=0
  if kill -0 "$pid" 2>/dev/null; then
    hung=1
    kill -INT "$pid"
  fi
  wait "$pid"
  local code=$?
  [ "$hung" -eq 0 ] || code=124
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  local gets
  gets="$(grep -c '"GET /remote.yaml' "$work/server.log")"
  echo "-- workflows made by WorkflowRun tasks: $(grep -c 'Created workflow' "$work/remote.log")"
  echo "-- GET requests the example server logged: $gets"
  echo "-- downloaded zip: $(sha256sum "$work/downloads/example.zip" 2>/dev/null | cut -d' ' -f1)"
  echo "-- unpacked: $(cd "$work/downloads/unpacked" 2>/dev/null && find . -type f | sort | tr '\n' ' ')"
  [ "$gets" -eq 1 ] || status=1
  summary remote "$code"
}

# The repository runs: a small tree (a nested folder, an empty file, a link)
# cut into pieces by the test producer and served by python3 http.server on
# 127.0.0.1 as version example-1; the copied bundle's "load" installs it and
# "apply" says upToDate. Then a second version, example-2, is served with
# delta pieces against the first; a second run updates the tree by deltas
# (the server logs delta requests and no whole piece) and says upToDate.
repository() {
  local producer="$root/tests/base/support/producer.py"
  local v1="$work/repository-v1" v2="$work/repository-v2" served="$work/repository-served"
  mkdir -p "$v1/docs/notes" "$served"
  echo "A small tree installed from a piece server" > "$v1/readme.txt"
  head -c 20000 /dev/urandom > "$v1/docs/notes/data.bin"
  : > "$v1/docs/empty"
  ln -s readme.txt "$v1/link"
  cp -a "$v1" "$v2"
  echo "A small tree updated by delta pieces" > "$v2/readme.txt"
  printf 'changed' | dd of="$v2/docs/notes/data.bin" bs=1 seek=9000 conv=notrunc 2>/dev/null
  local version
  for version in 1 2; do
    python3 "$producer" metafile "$work/repository-v$version/" "$served/example-$version.json" \
      --piece-size 4096 --id "example-$version" &&
      python3 "$producer" pieces "$served/example-$version.json" "$work/repository-v$version/" \
        "$work/repository-pieces-$version" --form gzip &&
      python3 "$producer" serve "$served/example-$version.json" "$work/repository-pieces-$version" "$served" ||
      { echo "the producer failed"; status=1; return; }
  done
  python3 "$producer" deltas "$served/example-2.json" "$v2/" "$served/example-1.json" "$v1/" "$served" ||
    { echo "the producer failed"; status=1; return; }
  cp -r "$root/examples/bundle" "$work/repository-app"
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$served" >"$work/repository-server.log" 2>&1 &
  local server=$! port=""
  for _ in $(seq 50); do
    port="$(sed -nE 's/.* port ([0-9]+) .*/\1/p' "$work/repository-server.log" | head -1)"
    [ -n "$port" ] && break
    sleep 0.1
  done
  repository_run install 1 "$port" "$v1"
  local before
  before="$(wc -l <"$work/repository-server.log")"
  repository_run update 2 "$port" "$v2"
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  local requests
  requests="$(tail -n +"$((before + 1))" "$work/repository-server.log")"
  echo "-- the update fetched $(grep -c 'GET /delta/' <<<"$requests") delta pieces and" \
    "$(grep -c 'GET /pieces/' <<<"$requests") whole pieces"
  grep -q 'GET /delta/' <<<"$requests" || status=1
  ! grep -q 'GET /pieces/' <<<"$requests" || status=1
}

# One repository run of the copied bundle for version example-N, then the
# installed tree compared with that version's source.
repository_run() {
  local name="$1" version="$2" port="$3" source="$4"
  echo "== tarnex --wfselfupdate (repository $name)"
  python3 - "$work/repository-app/app.json" "http://127.0.0.1:$port" "$work/repository-content/" \
    "example-$version" <<'PY'
import json, sys
path, server, content, version = sys.argv[1:5]
with open(path) as f:
    app = json.load(f)
app["selfUpdateWorkflow"] = "repository-example.yaml"
app.setdefault("macros", {})["exampleServer"] = server
app["macros"]["exampleContent"] = content
app["macros"]["exampleVersion"] = version
with open(path, "w") as f:
    json.dump(app, f, indent=2)
PY
  timeout -s INT 60 "$binary" --skin="$work/repository-app" --debug --window --wfselfupdate \
    >"$work/repository-$name.log" 2>&1
  local code=$?
  if diff -r --no-dereference "$source" "$work/repository-content/tree" >/dev/null 2>&1; then
    echo "-- the tree equals example-$version's source (diff -r)"
  else
    echo "-- the tree differs from example-$version's source"
    status=1
  fi
  if grep -q "Repository upToDate" "$work/repository-$name.log"; then
    echo "-- upToDate"
  else
    echo "-- not upToDate"
    status=1
  fi
  summary "repository-$name" "$code"
}

run_serving
run self-update --wfselfupdate
remote
repository
exit "$status"
