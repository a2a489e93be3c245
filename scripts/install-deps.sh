#!/usr/bin/env bash
# Installs every Debian package the project needs, and those named as arguments; packages
# already present are skipped.
#   scripts/install-deps.sh --build-depends
# installs only what building the Debian package needs: build-essential (which
# dpkg-checkbuilddeps does not check), git (only a commit is built) and debian/control's
# Build-Depends (without those marked <!nocheck> when the build profile nocheck is in
# DEB_BUILD_PROFILES: the tools of the suites run while building).
#   scripts/install-deps.sh --publish
# installs only what the site's repository needs (scripts/site-repository.sh): reprepro and
# gnupg, so that it can live on a machine without compilers.
#   scripts/install-deps.sh --package-test [PACKAGE...]
# installs every package and what the package tests add (make package-test, make test-debian13).
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

# The packages named that are not installed yet, installed.
install_missing() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What the package tests need besides the project's packages: the roots' maker, the sandbox
# that starts the client in a root, the user's name for the host's desktop programs, the seccomp
# filter of the refresh service's address families.
if [ "${1:-}" = "--package-test" ]; then
  shift
  set -- mmdebstrap bubblewrap libnss-wrapper python3-seccomp "$@"
fi

if [ "${1:-}" = "--publish" ]; then
  install_missing reprepro gnupg
  exit 0
fi

if [ "${1:-}" = "--build-depends" ]; then
  source=$(cd "$(dirname "$0")/.." && pwd)
  profiles=()
  if [[ " ${DEB_BUILD_PROFILES:-} " == *" nocheck "* ]]; then
    profiles=(-Pnocheck)
  fi
  if ! command -v dpkg-checkbuilddeps > /dev/null; then
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends dpkg-dev
  fi
  tools=(build-essential git)
  if dpkg-query -W -f='${Status}\n' "${tools[@]}" 2> /dev/null | grep -c 'install ok installed' |
       grep -qx "${#tools[@]}" &&
     (cd "$source" && dpkg-checkbuilddeps "${profiles[@]}" 2> /dev/null); then
    exit 0
  fi
  echo "Installing the package's Build-Depends"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    "${tools[@]}"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get build-dep -y -qq --no-install-recommends \
    "${profiles[@]}" "$source"
  exit 0
fi

packages=(
  build-essential cmake ninja-build pkgconf git reprepro gnupg gpgv
  clang libclang-rt-dev
  libmbedtls-dev
  libgtest-dev libgmock-dev
  libcurl4-openssl-dev libssl-dev libsecret-1-dev libproxy-dev libseccomp-dev
  nlohmann-json3-dev python3 python3-cryptography
  openssl hyperfine strace util-linux
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qt6-multimedia-dev
  xvfb xauth xdotool dbus dbus-daemon fonts-dejavu-core
  dbus-bin gnome-keyring libsecret-tools python3-xlib
  dpkg-dev debhelper devscripts file lintian desktop-file-utils appstream man-db
  squid dconf-gsettings-backend dconf-service libglib2.0-bin gsettings-desktop-schemas
  "$@"
)
# libproxy runs PAC files and reads GNOME's proxy settings through plug-ins on Debian 12; on
# Debian 13 both are built in.
if [ "$(. /etc/os-release && echo "${VERSION_ID:-}")" = 12 ]; then
  packages+=(libproxy1-plugin-webkit libproxy1-plugin-gsettings)
fi

install_missing "${packages[@]}"
