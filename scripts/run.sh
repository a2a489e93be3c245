#!/usr/bin/env bash
# `make run`: the client as a new user meets it, against the stand-in service on loopback
# (scripts/vesk_demo.py says how). Without a display it runs on Xvfb and saves screenshots.
set -euo pipefail
build=${1:-build}
python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" "$(dirname "$0")/vesk_demo.py" --build "$build" "${@:2}"
