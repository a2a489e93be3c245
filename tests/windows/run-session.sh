#!/bin/sh
# Runs a window test program as the desktop would: a throwaway home folder, a private D-Bus
# session with an unlocked key chain (gnome-keyring) and a display of its own (xvfb-run).
# Listing the tests needs none of it.
set -eu

for arg in "$@"; do
  case "$arg" in
    --gtest_list_tests) exec "$@" ;;
  esac
done

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data"
export XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export QTWEBENGINE_DISABLE_SANDBOX=1 QT_QPA_PLATFORM=xcb
# The key chain's password is of no interest: the chain is made for this run and unlocked.
dbus-run-session -- sh -c '
  printf %s vesk-test-keychain | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec xvfb-run -a "$@"' sh "$@"
