#!/usr/bin/env bash
# Installs every Debian package the project needs, and those named as arguments; packages
# already present are skipped.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  clang libclang-rt-14-dev
  libmbedtls-dev
  libgtest-dev libgmock-dev
  libcurl4-openssl-dev libssl-dev libsecret-1-dev
  nlohmann-json3-dev python3 python3-cryptography
  openssl hyperfine
  qt6-base-dev qt6-webengine-dev qt6-multimedia-dev
  xvfb xauth xdotool dbus dbus-daemon fonts-dejavu-core
  dbus-bin gnome-keyring libsecret-tools python3-xlib
  dpkg-dev debhelper devscripts libdistro-info-perl file lintian desktop-file-utils appstream man-db
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
