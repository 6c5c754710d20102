#!/usr/bin/env bash
# Builds tarnex (default preset) and runs it on the example bundle: as the
# interactive application, whose window installs, updates, repairs and
# removes a small content tree from a piece server on 127.0.0.2 (python3
# http.server serving what the test producer made, slowed down so that the
# progress can be seen). The script presses the page's buttons as a
# user would (a click through XTest), waits for the state the page shows (the
# page writes each one to the log as "Example page - ..."), saves screenshots
# of the window mid-sync and after each step (build/example-window-*.png) and
# prints one line per step with the installed tree compared with its source:
# Install of version example-1, Update to example-2 (the catalog on the server
# names it; by delta pieces), Repair after one file was damaged (the whole
# pieces it fetches), Open (the readme, skipped without a desktop), Remove,
# and Install once more with the piece server stopped (the page shows the
# errors). It checks the page's text at each step: during the install it
# shows how much of how much, the speed and the time left
# (build/example-window-install-transfer.png), and it never says that the
# workflow offers nothing. Meanwhile curl fetches a page, a byte range and a
# revalidation that answers 304 from the skin's content address. A second
# window under a German desktop installs the content once more
# (build/example-window-de-*.png: "3,8 MB"). With no display it all runs
# under xvfb-run with openbox, and the window is closed as a user would
# (wmctrl -c) at the end; on a display of your own the window stays open
# until you close it.
# Then, as a self-update process, a workflow (remote-runs.yaml) fetches
# examples/served/remote.yaml from a python3 http.server on 127.0.0.1 with
# two nested "WorkflowRun" tasks: the server logs one GET, the second fetch
# comes from the response cache; that run then downloads
# examples/served/example.zip, checks its digest and unpacks it.
# Prints one line per step with its result, the errors each run logged and
# its exit code; the whole logs are kept in build/example-*.log, named at
# the end.
#   TARNEX_BINARY=<path>  run that program instead of building one
#   TARNEX_EXAMPLE=<dir>  the example bundle (default: examples/bundle)
#   JOBS=<n>              build with n jobs (default: all processors)
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary="${TARNEX_BINARY:-}"
bundle="${TARNEX_EXAMPLE:-$root/examples/bundle}"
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
shots="$root/build"
if [ -n "${TARNEX_EXAMPLE_VIRTUAL:-}" ]; then
  openbox --sm-disable >/dev/null 2>&1 &
  window_manager=$!
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"; [ -z "${window_manager:-}" ] || kill "$window_manager" 2>/dev/null' EXIT
# Logs and state of the example stay in a temporary folder.
export XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"

status=0
kept=()
mkdir -p "$shots"
# The end of a run: the errors it logged (each once, with its count), the
# task errors of its workflows, its exit code; the whole log is kept.
summary() {
  local name="$1" code="$2" log="$shots/example-$1.log" errors lines="$work/$1.log"
  cp "$work/$name.log" "$log"
  kept+=("$log")
  # Without the errors the run expected (the refusals of a stopped server).
  [ -f "$work/$name.errors" ] && lines="$work/$name.errors"
  errors="$(grep -E ' ERROR - ' "$lines" | sed -E 's/^.* ERROR - //' | sort | uniq -c)"
  if [ -n "$errors" ]; then
    echo "-- errors logged by $name:"
    echo "$errors"
  fi
  errors="$(grep -oE 'Task_Error_[A-Za-z]+' "$work/$name.log" | sort | uniq -c)"
  if [ -n "$errors" ]; then
    echo "-- task errors of $name:"
    echo "$errors"
  fi
  echo "-- exit code of $name: $code"
  [ "$code" -eq 0 ] || status=1
}

# The content the window installs: a small tree (a nested folder, an empty
# file, a link, four megabytes of data) cut into pieces by the test
# producer, served as version example-1 and example-2 (with delta pieces
# against example-1); the catalog on the server names the version offered.
# The server sends each piece at 40 kB a second, so the progress, the speed
# and the time left can be seen, and has the catalog revalidated at every
# use (the web client keeps documents without a lifetime for a minute). It
# listens on 127.0.0.2, as a server elsewhere would be: the web client
# leaves 127.0.0.1 and localhost out of the transfer figures the page shows.
content_server() {
  local producer="$root/tests/base/support/producer.py" v1="$work/content-v1" v2="$work/content-v2"
  served="$work/served"
  mkdir -p "$v1/docs/notes" "$served"
  echo "A small tree installed from a piece server" > "$v1/readme.txt"
  head -c 4000000 /dev/urandom > "$v1/docs/notes/data.bin"
  : > "$v1/docs/empty"
  ln -s readme.txt "$v1/link"
  cp -a "$v1" "$v2"
  echo "A small tree updated by delta pieces" > "$v2/readme.txt"
  printf 'changed' | dd of="$v2/docs/notes/data.bin" bs=1 seek=90000 conv=notrunc 2>/dev/null
  local version
  for version in 1 2; do
    python3 "$producer" metafile "$work/content-v$version/" "$served/example-$version.json" \
      --piece-size 65536 --id "example-$version" &&
      python3 "$producer" pieces "$served/example-$version.json" "$work/content-v$version/" \
        "$work/pieces-$version" --form gzip &&
      python3 "$producer" serve "$served/example-$version.json" "$work/pieces-$version" "$served" || return 1
  done
  python3 "$producer" deltas "$served/example-2.json" "$v2/" "$served/example-1.json" "$v1/" "$served" || return 1
  cat >"$work/server.py" <<'PY'
import http.server, sys, time
class Handler(http.server.SimpleHTTPRequestHandler):
    def copyfile(self, source, destination):
        if not self.path.startswith(("/pieces/", "/delta/")):
            return super().copyfile(source, destination)
        while True:
            chunk = source.read(4096)
            if not chunk:
                break
            time.sleep(0.1)
            destination.write(chunk)
    # The catalog names the version on offer: clients ask again each time.
    def end_headers(self):
        if self.path == "/catalog.json":
            self.send_header("Cache-Control", "no-cache")
        super().end_headers()
http.server.ThreadingHTTPServer.daemon_threads = True
server = http.server.ThreadingHTTPServer(("127.0.0.2", 0), lambda *a: Handler(*a, directory=sys.argv[1]))
print("Serving on port %d" % server.server_address[1], flush=True)
server.serve_forever()
PY
  start_content_server
}

# Starts the piece server (its log: content-server.log, its port: $port),
# its catalog naming example-1.
start_content_server() {
  python3 -u "$work/server.py" "$served" >"$work/content-server.log" 2>&1 &
  content_server_pid=$!
  port=""
  for _ in $(seq 100); do
    port="$(sed -nE 's/^Serving on port ([0-9]+)/\1/p' "$work/content-server.log" | head -1)"
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || return 1
  serve_version 1
}

# Points the server's catalog at version example-N.
serve_version() {
  printf '{"id": "example-%s", "metafile": "http://127.0.0.2:%s/example-%s.json", "config": {}}\n' \
    "$1" "$port" "$1" >"$served/catalog.json"
}

# Waits (at most 60 s) until the page shows a state whose log line matches
# the extended regular expression; true when it came. The window's log is
# $page_log, its process $pid.
wait_page() {
  local pattern="$1" tries=0
  while ! grep -qE "Example page - $pattern" "$page_log"; do
    kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 1200 ] || return 1
    sleep 0.05
    tries=$((tries + 1))
  done
}

# What the page shows now (its last state line).
page_state() {
  sed -nE 's/.*Example page - //p' "$page_log" | tail -n 1
}

# Presses one of the page's buttons: Install/Update/Check, Repair, Remove, Open.
press() {
  local x
  case "$1" in
    main) x=80 ;; repair) x=202 ;; remove) x=324 ;; open) x=446 ;;
  esac
  python3 "$root/scripts/x-click.py" "$window" "$x" 192
}

# Saves a screenshot of the window as it shows the page. The page logs a
# state after the frame that shows it, but the window system may put the
# frame on the screen later: an image of one colour (nothing painted yet) is
# taken again, for at most 10 s, and fails the step if it stays so.
shoot() {
  local file="$shots/example-window-$1.png" tries=0 colours
  while [ "$tries" -lt 100 ]; do
    colours="$(import -window "$window" "$file" 2>/dev/null && convert "$file" -format '%k' info: 2>/dev/null)"
    if [ "${colours:-0}" -gt 1 ]; then
      echo "   screenshot: $file"
      return 0
    fi
    sleep 0.1
    tries=$((tries + 1))
  done
  rm -f "$file"
  echo "-- the screenshot $1 failed: the window stayed one colour (nothing painted)"
  status=1
  return 1
}

# The installed tree against version N's source (diff -r).
compare() {
  if diff -r --no-dereference "$work/content-v$1" "$work/content/tree" >/dev/null 2>&1; then
    echo "the tree equals example-$1's source"
  else
    echo "the tree differs from example-$1's source"
    status=1
  fi
}

# One step: presses the button, waits for the page to say `done`, saves a
# screenshot named `name` on the way (once the page shows `during`) and at
# the end. With `shown` and `showing`, the page must also show `showing`
# before `done`, saved as `name`-`shown`.
step() {
  local name="$1" button="$2" during="$3" done="$4" shown="${5:-}" showing="${6:-}"
  local before
  before="$(grep -c 'Example page - ' "$page_log")"
  press "$button"
  if [ -n "$during" ] && wait_after "$before" "($during|$done)" && ! shown_after "$before" "$done"; then
    shoot "$name-running"
  fi
  if [ -n "$shown" ]; then
    if wait_after "$before" "($showing|$done)" && shown_after "$before" "$showing"; then
      shoot "$name-$shown"
    else
      echo "-- $name: the page did not show \"$showing\" on its way to \"$done\""
      status=1
    fi
  fi
  if wait_after "$before" "$done"; then
    shoot "$name"
    return
  fi
  echo "-- $name: the page did not show \"$done\" (it shows \"$(page_state)\")"
  status=1
  return 1
}

# Like wait_page, for the state lines after the first `before` ones.
wait_after() {
  local before="$1" pattern="$2" tries=0
  while ! shown_after "$before" "$pattern"; do
    kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 1200 ] || return 1
    sleep 0.05
    tries=$((tries + 1))
  done
}

# Whether one of the state lines after the first `before` ones matches.
shown_after() {
  grep 'Example page - ' "$page_log" | tail -n +"$(($1 + 1))" | grep -qE "Example page - $2"
}

# The page never says that the workflow offers nothing: the content always
# offers an action in these runs, and a running workflow offers none.
no_false_sentence() {
  local said
  said="$(grep -E 'Example page - .*(offers nothing to do|bietet nach seiner Prüfung nichts an)' "$page_log" |
    sed -E 's/.*Example page - //' | head -n 1)"
  [ -z "$said" ] && return
  echo "-- $1: the page said that the workflow offers nothing: \"$said\""
  status=1
}

# Starts the program on the bundle copy `app` with its log in `page_log`,
# under the locale `language`, and waits for its window; false when none
# showed.
open_window() {
  local app="$1" language="$2" tries=0
  LC_ALL="$language" LANG="$language" "$binary" --skin="$app" --debug --window >"$page_log" 2>&1 &
  pid=$!
  window=""
  while [ -z "$window" ] && [ "$tries" -lt 400 ] && kill -0 "$pid" 2>/dev/null; do
    window="$(wmctrl -l 2>/dev/null | awk '$4 == "Example" { print $1 }' | head -n 1)"
    [ -n "$window" ] || sleep 0.05
    tries=$((tries + 1))
  done
  if [ -z "$window" ]; then
    echo "-- the example window did not show" \
      "$(grep -oE 'Another instance of this application is open.*' "$page_log" | head -n 1)"
    status=1
    stop_program
    return 1
  fi
}

# Ends a program that shows no window (a message box of its own holds it):
# SIGTERM, then SIGKILL after 5 s.
stop_program() {
  local tries=0
  kill "$pid" 2>/dev/null
  while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 50 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

# Closes the window as a user would (on a display of one's own, the user
# does) and waits for the program; its exit code is in `code`.
close_window() {
  if [ -n "${TARNEX_EXAMPLE_VIRTUAL:-}" ]; then
    wmctrl -c Example
  else
    echo "-- the example window is open: close it to go on"
  fi
  wait "$pid"
  code=$?
}

# The bundle copy in `app` with the content server and content folder of
# this run.
copy_bundle() {
  local app="$1" content="$2"
  cp -r "$bundle" "$app"
  python3 - "$app/app.json" "http://127.0.0.2:$port" "$content" <<'PY'
import json, sys
path, server, content = sys.argv[1:4]
with open(path) as f:
    app = json.load(f)
app["macros"]["exampleServer"] = server
app["macros"]["exampleContent"] = content
with open(path, "w") as f:
    json.dump(app, f, indent=2)
PY
}

# Whole pieces and delta pieces the server sent since line `from` of its log.
fetched() {
  local requests
  requests="$(tail -n +"$(($1 + 1))" "$work/content-server.log")"
  echo "whole pieces fetched: $(grep -c 'GET /pieces/' <<<"$requests")," \
    "delta pieces: $(grep -c 'GET /delta/' <<<"$requests")"
}

# What the page shows while the install's data moves: the pieces, how much
# of the 3.8 MB, the speed and the time left.
kTransfer="installing [0-9]+ % .*\| pieces written: [0-9]+ · [0-9.]+ (bytes|kB|MB) of 3\.8 MB"
kTransfer+=" · [0-9.]+ (bytes|kB|MB)/s · about [0-9]+ (s|min) left"
kTransferGerman="wird installiert: [0-9]+ % .*\| geschriebene Teile: [0-9]+ · [0-9,]+ (Bytes|kB|MB) von 3,8 MB"
kTransferGerman+=" · [0-9,]+ (Bytes|kB|MB)/s · noch etwa [0-9]+ (s|min)"

window_run() {
  echo "== tarnex (interactive: the example window)"
  if ! content_server; then
    echo "-- the content server did not start"
    status=1
    return
  fi
  copy_bundle "$work/app" "$work/content/"
  # The steps wait for the page's English texts.
  page_log="$work/interactive.log"
  if open_window "$work/app" C.UTF-8; then
    skin_requests
    mkdir -p "$shots"
    if wait_page "not installed"; then
      shoot start
      local from
      from="$(wc -l <"$work/content-server.log")"
      step install main "installing [1-9][0-9]? %" "up to date" transfer "$kTransfer" &&
        echo "-- Install: the page says \"$(page_state)\"; $(compare 1); $(fetched "$from")"
      serve_version 2
      step check main "" "update available" && echo "-- Check: the page says \"$(page_state)\""
      from="$(wc -l <"$work/content-server.log")"
      step update main "" "up to date" &&
        echo "-- Update: the page says \"$(page_state)\"; $(compare 2); $(fetched "$from")"
      printf 'damaged' | dd of="$work/content/tree/docs/notes/data.bin" bs=1 seek=200000 conv=notrunc 2>/dev/null
      diff -q "$work/content-v2/docs/notes/data.bin" "$work/content/tree/docs/notes/data.bin" >/dev/null ||
        echo "-- damaged docs/notes/data.bin in the installed tree"
      from="$(wc -l <"$work/content-server.log")"
      step repair repair "repairing [1-9][0-9]? %" "up to date" &&
        echo "-- Repair: the page says \"$(page_state)\"; $(compare 2); $(fetched "$from")"
      press open
      if wait_page "up to date" && sleep 1; then
        echo "-- Open: $(grep -oE 'No desktop opener[^"]*|Opening - [^ ]*' "$page_log" | tail -n 1)"
      fi
      step remove remove "" "not installed" &&
        echo "-- Remove: the page says \"$(page_state)\"; left in the content folder:" \
          "$(cd "$work/content" && find . -mindepth 1 | sort | tr '\n' ' ')"
      # A failure the page shows: the piece server is gone. The sync stalls,
      # shows the repository's errors, and gives up after its stall time-out.
      kill "$content_server_pid" 2>/dev/null
      wait "$content_server_pid" 2>/dev/null
      refused_from="$(wc -l <"$page_log")"
      step failure main "[^-]+ - [0-9]+ % - The content server did not answer" \
        "not installed - 0 % - The content server did not answer" &&
        echo "-- Install with the piece server stopped: the page says \"$(page_state)\""
    else
      echo "-- the page did not show \"not installed\" (it shows \"$(page_state)\")"
      status=1
    fi
    no_false_sentence "the example window"
  fi
  local code=1
  [ -z "$window" ] || close_window
  kill "$content_server_pid" 2>/dev/null
  wait "$content_server_pid" 2>/dev/null
  # The refused connections of the last step are expected; any other error
  # line is not.
  if [ -n "${refused_from:-}" ]; then
    echo "-- the log names the stopped server's refusal" \
      "$(tail -n +"$refused_from" "$work/interactive.log" | grep -c "Couldn't connect to server") times"
    head -n "$refused_from" "$work/interactive.log" >"$work/interactive.errors"
    tail -n +"$((refused_from + 1))" "$work/interactive.log" | grep -v "Couldn't connect to server" \
      >>"$work/interactive.errors"
  fi
  summary interactive "$code"
}

# The window under a German desktop: its texts, and sizes with a decimal
# comma, while it installs the content into a folder of its own.
german_run() {
  echo "== tarnex (interactive: the example window in German)"
  [ -n "${served:-}" ] || return
  if ! start_content_server; then
    echo "-- the content server did not start"
    status=1
    return
  fi
  copy_bundle "$work/app-de" "$work/content-de/"
  page_log="$work/interactive-de.log"
  if open_window "$work/app-de" de_DE.UTF-8; then
    if wait_page "nicht installiert"; then
      shoot de-start
      step de-install main "" "aktuell" transfer "$kTransferGerman" &&
        echo "-- Install: the page says \"$(page_state)\""
    else
      echo "-- the page did not show \"nicht installiert\" (it shows \"$(page_state)\")"
      status=1
    fi
    no_false_sentence "the German example window"
  fi
  local code=1
  [ -z "$window" ] || close_window
  kill "$content_server_pid" 2>/dev/null
  wait "$content_server_pid" 2>/dev/null
  summary interactive-de "$code"
}

# The skin's content address, as a client outside the process tree sees it.
skin_requests() {
  local url
  url="$(sed -nE 's/.*Skin content address \((http:[^)]*)\).*/\1/p' "$page_log" | head -n 1)"
  if [ -z "$url" ]; then
    echo "-- no content address was logged"
    status=1
    return
  fi
  echo "-- curl ${url}index.html: $(curl -s --http1.1 -o /dev/null -w '%{http_code}, %{size_download} bytes' "${url}index.html")"
  echo "-- curl -r 0-15 ${url}style.css: $(curl -s --http1.1 -o "$work/range" -w '%{http_code}' -r 0-15 "${url}style.css"): $(cat "$work/range")"
  local modified
  modified="$(curl -s --http1.1 -I "${url}style.css" | sed -n 's/^Last-Modified: //p' | tr -d '\r')"
  echo "-- curl -z '$modified' ${url}style.css: $(curl -s --http1.1 -o /dev/null -w '%{http_code}' -z "$modified" "${url}style.css")"
}

# The remote run: a copy of the bundle that names the server in its macros.
remote() {
  echo "== tarnex --wfselfupdate (remote)"
  cp -r "$bundle" "$work/bundle"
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

window_run
german_run
remote
echo "== make run: $([ "$status" -eq 0 ] && echo "every step passed" || echo "a step failed (see above)")"
echo "Whole logs: ${kept[*]}"
exit "$status"
