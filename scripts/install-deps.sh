#!/usr/bin/env bash
# Installs what building and testing tarnex needs on a Debian machine.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  rapidjson-dev nlohmann-json3-dev
  zlib1g-dev libisal-dev libssl-dev openssl libcurl4-openssl-dev curl libnghttp2-dev
  libfmt-dev libminizip-dev libpcre2-dev pcre2-utils
  python3 xdelta3 tzdata
  libglib2.0-dev attr acl
  python3-yaml libyaml-cpp-dev libyaml-dev python3-cryptography
  iproute2 vde2 nftables
  dbus libsecret-1-dev gnome-keyring libsecret-tools
  xvfb x11-utils libx11-dev libxcb1-dev
  libxml2-dev libxml2-utils media-types
  zip unzip p7zip-full
  fio util-linux
  exfatprogs exfat-fuse dosfstools fusefat bindfs
  genisoimage squashfs-tools
  nginx-light wrk rsync
  libpsl-dev python3-jwt
  libgtk-3-0
  clang-14 lld-14 llvm-14 osslsigncode python3-pefile libarchive-tools
  libjavascriptcoregtk-4.1-dev glib-networking python3-gi python3-pacparser libpacparser-dev tinyproxy microsocks
  python3-packaging python3-cryptography desktop-file-utils libglib2.0-bin
  lldb
  libgtk-3-dev libwebkit2gtk-4.1-dev openbox wmctrl imagemagick
  locales
)

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# The tests read and write numbers under a German locale too (a decimal
# comma), as a desktop set to German has it.
make_locales() {
  locale -a 2>/dev/null | grep -ix 'de_DE.utf-\?8' >/dev/null && return 0
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
}

# One query for all of them (one per package takes seconds on every run).
declare -A installed=()
while read -r name state; do
  [ "$state" = "installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
make_locales
