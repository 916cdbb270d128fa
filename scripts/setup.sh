#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running the launcher need, when any
# is missing. Safe to run again: it does nothing when everything is there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format git clang-14 libclang-rt-14-dev
  libcurl4-openssl-dev libssl-dev libbz2-dev libpugixml-dev libicu-dev
  libgtest-dev googletest
  php-cli bzip2 lbzip2 curl openssl socat time
  qt6-base-dev libgl-dev libxcb1-dev qt6-webengine-dev
  xvfb xauth x11-utils xcompmgr openbox xdotool imagemagick dbus
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
