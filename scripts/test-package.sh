#!/usr/bin/env bash
# Builds the Debian package from the program build (cpack -G DEB in build/),
# installs it, runs the installed program (--help, then the example window on
# the installed example bundle through scripts/run-example.sh, headless under
# xvfb-run) and removes it again. As root on a machine that has no tarnex
# package of its own (CI), the package goes in with apt-get install, which
# proves the dependencies it declares (without its recommendations), and out
# with apt-get purge, together with whatever the install brought; otherwise
# it is unpacked into a scratch root (dpkg -x) and apt-get's simulation
# checks that its dependencies can be had.
#   TARNEX_PACKAGE_ROOT=scratch  unpack into a scratch root even as root
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
mkdir -p "$build"
"$root/scripts/build.sh" default >"$build/package-build.log" 2>&1 || {
  tail -n 50 "$build/package-build.log"
  exit 1
}
cd "$build"
rm -f tarnex_*.deb
if ! cpack -G DEB >cpack.log 2>&1; then
  cat cpack.log
  exit 1
fi
deb="$(ls tarnex_*.deb)"
echo "-- package: $deb, $(du -h "$deb" | cut -f1)"
echo "-- depends: $(dpkg-deb -f "$deb" Depends)"

status=0
fail() {
  echo "-- $*"
  status=1
}

# What the program needs beside it, and what a desktop shows of it.
contents="$(dpkg-deb -c "$deb")"
for path in "./usr/bin/tarnex -> ../lib/tarnex/tarnex" ./usr/lib/tarnex/tarnex "./usr/lib/tarnex/tarnex Helper" \
  "./usr/lib/tarnex/tarnex Helper (Renderer)" ./usr/lib/tarnex/libtarnex-ui.so \
  ./usr/share/applications/tarnex.desktop ./usr/share/icons/hicolor/48x48/apps/tarnex.png \
  ./usr/share/tarnex/example/app.json ./usr/share/tarnex/example/locale/de.json; do
  grep -qF " $path" <<<"$contents" || fail "the package lacks $path"
done
for library in libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4; do
  dpkg-deb -f "$deb" Depends | grep -qE "(^|, )$library( |,|$)" || fail "the package does not depend on $library"
done

# On a machine with nothing installed the dependencies resolve from the
# archive's package lists alone (when this machine has lists).
if compgen -G "/var/lib/apt/lists/*_Packages*" >/dev/null; then
  empty="$(mktemp)"
  if apt-get install -s --no-install-recommends -o Debug::NoLocking=1 -o Dir::State::status="$empty" "$build/$deb" \
    >apt-fresh.log 2>&1 && grep -q '^Inst tarnex ' apt-fresh.log; then
    echo "-- on a machine with nothing installed: $(grep -c '^Inst ' apt-fresh.log) packages to install"
  else
    fail "the package's dependencies do not resolve on a machine with nothing installed:" \
      "$(grep -E '^E:|Depends:' apt-fresh.log | head -n 5)"
  fi
  rm -f "$empty"
fi

mode=scratch
if [ "$(id -u)" -eq 0 ] && [ "${TARNEX_PACKAGE_ROOT:-}" != scratch ]; then
  if dpkg-query -W -f='${db:Status-Status}' tarnex 2>/dev/null | grep -q installed; then
    echo "-- a tarnex package is installed on this machine: it stays, this one goes into a scratch root"
  else
    mode=system
  fi
fi

# The build tree's windowing module is the program's last resort: it is set
# aside while the installed program runs, so that only the installed one can
# show its window.
module="$build/host/libtarnex-ui.so"
scratch=""
brought=()
installed_packages() {
  dpkg-query -W -f='${db:Status-Status} ${Package}\n' | sed -n 's/^installed //p' | sort
}
# Takes the package and what it brought off the machine; false when apt-get
# failed.
remove_package() {
  dpkg-query -W -f='${db:Status-Status}' tarnex 2>/dev/null | grep -q installed || return 0
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=120 tarnex "${brought[@]}" \
    >apt-purge.log 2>&1
}
cleanup() {
  [ ! -e "$module.aside" ] || mv -f "$module.aside" "$module"
  [ -z "$scratch" ] || rm -rf "$scratch"
  [ "$mode" != system ] || remove_package || true
}
trap cleanup EXIT

if [ "$mode" = system ]; then
  before="$(installed_packages)"
  if ! DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=120 \
    "$build/$deb" >apt-install.log 2>&1; then
    cat apt-install.log
    exit 1
  fi
  mapfile -t brought < <(comm -13 <(echo "$before") <(installed_packages) | grep -vx tarnex)
  echo "-- apt-get install ./$deb: $(dpkg-query -W -f='${Package} ${Version} ${db:Status-Status}' tarnex)," \
    "${#brought[@]} packages more"
  prefix=/usr
else
  if ! apt-get install -s --no-install-recommends -o Debug::NoLocking=1 "$build/$deb" >apt-install.log 2>&1; then
    cat apt-install.log
    exit 1
  fi
  echo "-- apt-get install -s ./$deb: $(grep -cE '^Inst ' apt-install.log) packages to install"
  scratch="$(mktemp -d)"
  dpkg -x "$deb" "$scratch"
  echo "-- dpkg -x $deb into $scratch"
  prefix="$scratch/usr"
fi
program="$prefix/bin/tarnex"
example="$prefix/share/tarnex/example"

missing="$(ldd "$prefix/lib/tarnex/tarnex" "$prefix/lib/tarnex/libtarnex-ui.so" | grep 'not found' || true)"
[ -z "$missing" ] || fail "libraries not found: $missing"
help="$("$program" --help 2>&1)" || fail "tarnex --help failed"
grep -q -- "--skin=DIR" <<<"$help" || fail "tarnex --help does not list its switches: $help"
echo "-- $program --help: $(wc -l <<<"$help") lines"
entry="$prefix/share/applications/tarnex.desktop"
desktop-file-validate "$entry" || fail "the desktop entry does not validate"
[ "$(sed -n 's/^Exec=//p' "$entry")" = "/usr/bin/tarnex --skin=/usr/share/tarnex/example" ] ||
  fail "the desktop entry starts $(sed -n 's/^Exec=//p' "$entry")"

[ ! -e "$module" ] || mv -f "$module" "$module.aside"
echo "-- the example on the installed program"
TARNEX_BINARY="$program" TARNEX_EXAMPLE="$example" "$root/scripts/run-example.sh" || status=1
[ ! -e "$module.aside" ] || mv -f "$module.aside" "$module"

if [ "$mode" = system ]; then
  remove_package || fail "apt-get purge tarnex failed: $(tail -n 5 apt-purge.log)"
  left="$(ls -d /usr/bin/tarnex /usr/lib/tarnex /usr/share/tarnex /usr/share/applications/tarnex.desktop \
    2>/dev/null || true)"
  [ -z "$left" ] || fail "left after apt-get purge: $left"
  dpkg-query -W tarnex >/dev/null 2>&1 && fail "dpkg still lists tarnex"
  echo "-- apt-get purge tarnex: removed"
fi
if [ "$status" -eq 0 ]; then
  echo "== package: built, installed, ran the example and removed"
else
  echo "== package: a check failed (see above)"
fi
exit "$status"
