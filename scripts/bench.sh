#!/usr/bin/env bash
# `make bench`: the figures of the README's "Performance" section, in one run.
#
# 1. Small runs, side by side (bench/vesk_bench): each of the three programs on
#    a 5-byte text, an empty C program linked the same way, `openssl enc
#    -aes-256-cbc -a` on the same input, and one call of the client's bridge
#    (Window1Store::aesutil), encrypting and decrypting; medians and ratios.
#    RUNS=n sets the number of runs of each (300 by default).
# 2. Large files: tolvenaraes file mode against `openssl enc -aes-256-cbc -a`
#    on the same 5 MB and 50 MB text inputs, encrypting and decrypting, in
#    alternating runs; median wall times and the ratio ours / openssl.
#    LARGE_RUNS=n sets the number of runs (7 by default).
set -euo pipefail
build=${1:-build}
runs=${RUNS:-300}
large_runs=${LARGE_RUNS:-7}
aes="$build/tools/aes/tolvenaraes"
for f in "$aes" "$build/tools/sign/tolvenarsign" "$build/tools/aespub/tolvenaraescryptpub" \
  "$build/bench/vesk_empty" "$build/bench/vesk_bench"; do
  [ -x "$f" ] || { echo "missing $f (build first)"; exit 1; }
done
command -v openssl >/dev/null || { echo "missing openssl"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== Small runs =="
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
# The client's tools folder, and a key folder with a 2048-bit key protected
# with DES-EDE3 under today's key name and a certificate.
mkdir -p "$work/VeskComposants" "$work/keys"
cp "$aes" "$build/tools/sign/tolvenarsign" "$build/tools/aespub/tolvenaraescryptpub" "$work/VeskComposants/"
year=$(($(date +%Y) - 1900))
[ "$year" -lt 90 ] && year=$((year + 100))
openssl genrsa -traditional -out "$work/plain.key" 2048 2>/dev/null
openssl rsa -traditional -des3 -in "$work/plain.key" -out "$work/keys/bench.z.$year.key" \
  -passout pass:bench_password 2>/dev/null
openssl req -new -x509 -key "$work/plain.key" -subj /CN=bench -days 3650 \
  -out "$work/keys/serveur.pem" 2>/dev/null
"$build/bench/vesk_bench" "$runs" "$work/VeskComposants/" "$build/bench/vesk_empty" "$(command -v openssl)" \
  "$work/keys/" bench bench_password serveur.pem

echo
echo "== Large files =="
key=$(openssl rand -hex 32 | tr a-f A-F)
iv=$(openssl rand -hex 16 | tr a-f A-F)

now() { date +%s%N; }

# median of the numbers on stdin
median() { sort -n | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

printf '%-8s %-8s %12s %12s %8s\n' size step "tolvenaraes" "openssl" ratio
for mb in 5 50; do
  in="$work/in$mb"
  # Text input (no zero byte): Base64 lines of random bytes.
  head -c $((mb * 1000000 * 3 / 4)) /dev/urandom | base64 -w 76 >"$in"
  for step in encrypt decrypt; do
    ours=(); theirs=()
    for ((i = 0; i < large_runs; i++)); do
      if [ "$step" = encrypt ]; then
        t0=$(now); "$aes" -f "$in" -o "$work/ours.enc" -p "$key" >/dev/null; t1=$(now)
        openssl enc -aes-256-cbc -a -K "$key" -iv "$iv" -in "$in" -out "$work/theirs.enc"; t2=$(now)
      else
        t0=$(now); "$aes" -d -f "$work/ours.enc" -o "$work/ours.dec" -p "$key" >/dev/null; t1=$(now)
        openssl enc -d -aes-256-cbc -a -K "$key" -iv "$iv" -in "$work/theirs.enc" -out "$work/theirs.dec"; t2=$(now)
      fi
      ours+=($(((t1 - t0) / 1000))); theirs+=($(((t2 - t1) / 1000)))
    done
    if [ "$step" = decrypt ]; then
      cmp -s "$in" "$work/ours.dec" || { echo "tolvenaraes round trip differs"; exit 1; }
    fi
    mo=$(printf '%s\n' "${ours[@]}" | median); mt=$(printf '%s\n' "${theirs[@]}" | median)
    awk -v s="${mb}MB" -v st="$step" -v o="$mo" -v t="$mt" \
      'BEGIN {printf "%-8s %-8s %10.1fms %10.1fms %8.2f\n", s, st, o/1000, t/1000, o/t}'
  done
done

# ---- Request benchmark -------------------------------------------------------------------------
# 200 sequential POSTs of a 2 KB form field to the local stand-in service, through the client's
# VeskHttpsClient and through a plain libcurl easy request of the same request, one of each in
# turn; median of ROUNDS rounds (5 by default) and the ratio ours / libcurl.
request_bench() {
  local program="$build/bench/vesk_request_bench"
  [ -x "$program" ] || { echo "missing $program (build first)"; exit 1; }
  echo
  VESK_SERVICE_CACHE="${VESK_SERVICE_CACHE:-$build/service-cache}" "$program" "${ROUNDS:-5}"
}
request_bench

# ---- Connection attempt benchmark --------------------------------------------------------------
# Whole attempts (discovery, server time, login) against the local stand-in service, split into
# the requests, the program runs and the rest; medians of ROUNDS attempts (20 by default).
connexion_bench() {
  local program="$build/bench/vesk_connexion_bench"
  [ -x "$program" ] || { echo "missing $program (build first)"; exit 1; }
  echo
  VESK_SERVICE_CACHE="${VESK_SERVICE_CACHE:-$build/service-cache}" "$program" "${ROUNDS:-20}"
}
connexion_bench

# ---- Poll intake benchmark ---------------------------------------------------------------------
# One tick taking in a poll reply of 1,000 messages of 200 characters from the stand-in service
# (one AES program run per message, records, acknowledgement files, unread marks, preference
# writes), beside one run of the AES program and one synced file write; then a reply of 10,000
# messages taken in slices as the window takes it, with the longest time between two turns of
# the event loop (target 200 ms); median of POLL_ROUNDS rounds (3 by default).
poll_bench() {
  local program="$build/bench/vesk_poll_bench"
  [ -x "$program" ] || { echo "missing $program (build first)"; exit 1; }
  echo
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
  VESK_SERVICE_CACHE="${VESK_SERVICE_CACHE:-$build/service-cache}" "$program" "${POLL_ROUNDS:-3}"
}
poll_bench

# ---- Search benchmark --------------------------------------------------------------------------
# The address-book search: a local search over 10,000 conversations, then with a directory reply
# of 10,000 groups and 10,000 contacts from the stand-in service (decryption included); median
# of SEARCH_ROUNDS rounds (5 by default).
search_bench() {
  local program="$build/bench/vesk_search_bench"
  [ -x "$program" ] || { echo "missing $program (build first)"; exit 1; }
  echo
  VESK_SERVICE_CACHE="${VESK_SERVICE_CACHE:-$build/service-cache}" "$program" "${SEARCH_ROUNDS:-5}"
}
search_bench

# ---- The client: start-up, history page, memory ----------------------------------------------
# On a private Xvfb display: program start to the main window shown (100 conversations, the open
# one of 1,000 records), the history page of 10,000 records generated (limit 200 ms) and shown
# (limit 1 s), and the resident set after start (the client, then its web engine's helpers).
# CLIENT_RUNS runs (3 by default); the median of each figure.
bench_client() {
  local bench="$build/bench/ui/vesk_uibench"
  if [ ! -x "$bench" ]; then
    echo "client: $bench missing (Qt 6 not found at build time)"
    return 0
  fi
  local out
  out=$(mktemp)
  for ((i = 0; i < ${CLIENT_RUNS:-3}; i++)); do
    "$bench" 2>/dev/null >>"$out" || { echo "client: vesk_uibench failed"; rm -f "$out"; return 1; }
  done
  echo
  printf '%-30s %12s %10s\n' "client figure" median limit
  local name unit limit value values
  for name in start_to_window_shown process_start_to_window_shown history_10000_generated history_10000_shown \
    rss_after_start rss_web_engine_helpers rss_after_history_10000; do
    case $name in
      history_10000_generated) limit="200 ms" ;;
      history_10000_shown) limit="1000 ms" ;;
      *) limit="" ;;
    esac
    values=$(awk -v n="$name" '$1 == n && $2 ~ /^[0-9.]+$/ {print $2}' "$out")
    unit=$(awk -v n="$name" '$1 == n && $2 ~ /^[0-9.]+$/ {print $3; exit}' "$out")
    if [ -z "$values" ]; then
      printf '%-30s %12s %10s\n' "$name" "n/a" "$limit"
    else
      value=$(printf '%s\n' "$values" | median)
      printf '%-30s %9s %-2s %10s\n' "$name" "$value" "$unit" "$limit"
    fi
  done
  rm -f "$out"
}
bench_client
