#!/usr/bin/env bash
# `make test-debian13`: the build, the normal suites and the package test on a Debian 13 root made
# by mmdebstrap (scripts/vesk_debian13.py says how). Needs root: run as root or through sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  exec sudo -- "$0" "$@"
fi

# The root's maker, the sandbox, and what the package test needs besides (scripts/package-test.sh).
./scripts/install-deps.sh --package-test

python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" scripts/vesk_debian13.py "$@"
