#!/usr/bin/env bash
# Installs what building and testing tarnex needs on a Debian machine.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  rapidjson-dev nlohmann-json3-dev
  zlib1g-dev libssl-dev openssl libcurl4-openssl-dev curl libnghttp2-dev
  libfmt-dev libminizip-dev libpcre2-dev
  python3 xdelta3 nlohmann-json3-dev tzdata
  libglib2.0-dev attr acl
  python3-yaml libyaml-cpp-dev libyaml-dev
  iproute2
  dbus libsecret-1-dev gnome-keyring libsecret-tools
  xvfb x11-utils libx11-dev
  libxml2-dev libxml2-utils media-types
  zip unzip p7zip-full
  fio util-linux
  nginx-light
  python3-packaging python3-cryptography desktop-file-utils libglib2.0-bin
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
