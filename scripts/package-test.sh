#!/usr/bin/env bash
# `make package-test`: the Debian package installed on a throwaway Debian 12 root and played
# there as the demonstration plays the program (scripts/vesk_package_test.py says how).
# Needs root: run as root or through sudo, as scripts/install-deps.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  exec sudo -- "$0" "$@"
fi

# Besides the project's packages, what the test needs on the host: the root's maker, the sandbox
# that starts the client in it, the user's name for the host's desktop programs, and the seccomp
# filter of the refresh service's address families (scripts/install-deps.sh --package-test).
./scripts/install-deps.sh --package-test

python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" scripts/vesk_package_test.py "$@"
