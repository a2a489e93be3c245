#!/usr/bin/env bash
# Demonstration of tolvenaraes: a sample file encrypted into the AES text form
# and decrypted back. The password travels in TOLVENAR_P, never on the command line.
set -euo pipefail
build=${1:-build}
aes="$build/tools/aes/tolvenaraes"
[ -x "$aes" ] || { echo "missing $aes (build first)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 077

cat >"$work/message.txt" <<'TEXT'
Bonjour Docteur,
Les résultats de l'analyse sont arrivés ; merci de me rappeler.
TEXT

TOLVENAR_P=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n' | tr a-f A-F)
export TOLVENAR_P

echo "== sample file"
cat "$work/message.txt"
echo
echo "== tolvenaraes -f message.txt -o message.aes   (password from TOLVENAR_P)"
"$aes" -f "$work/message.txt" -o "$work/message.aes"
cat "$work/message.aes"
echo
echo
echo "== tolvenaraes -d -f message.aes -o message.back"
"$aes" -d -f "$work/message.aes" -o "$work/message.back"
cat "$work/message.back"
echo
if cmp -s "$work/message.txt" "$work/message.back"; then
  echo "== round trip: identical"
else
  echo "== round trip: DIFFERENT"
  exit 1
fi
