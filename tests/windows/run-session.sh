#!/bin/sh
# Runs a window test program as the desktop would: a throwaway home folder, a private D-Bus
# session with an unlocked key chain (gnome-keyring) and a display of its own (xvfb-run).
# Listing the tests needs none of it. Usage: run-session.sh [--web] program [arguments]
# --web: the program runs the web engine (see below).
set -eu

web=no
if [ "${1:-}" = --web ]; then
  web=yes
  shift
fi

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
# Sanitizer build: fontconfig and udev keep memory until the end. The web engine's library
# deletes some of its own objects through a base of another size, and modules it unloads at
# the end leave allocations that the leak checker can no longer attribute: with the web
# engine, memory errors are still caught but leaks are not looked for.
here=$(cd "$(dirname "$0")" && pwd)
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/lsan.supp:print_suppressions=0"
if [ "$web" = yes ]; then
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}new_delete_type_mismatch=0:detect_leaks=0"
fi
# The key chain's password is of no interest: the chain is made for this run and unlocked.
dbus-run-session -- sh -c '
  printf %s vesk-test-keychain | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  exec xvfb-run -a "$@"' sh "$@"
