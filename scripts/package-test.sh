#!/usr/bin/env bash
# `make package-test`: the Debian package installed on a throwaway Debian 12 root and played
# there as the demonstration plays the program (scripts/vesk_package_test.py says how).
# Needs root: run as root or through sudo, as scripts/install-deps.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  exec sudo -- "$0" "$@"
fi

./scripts/install-deps.sh
# What the test itself needs on the host: the root's maker, the sandbox that starts the client
# in it, and the user's name for the host's desktop programs.
packages=(mmdebstrap bubblewrap libnss-wrapper)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" scripts/vesk_package_test.py "$@"
