#!/usr/bin/env bash
# tolvenaraes file mode against `openssl enc -aes-256-cbc -a` on the same
# 5 MB and 50 MB text inputs, encrypting and decrypting. The runs alternate
# (ours, openssl, ours, ...); the table shows the median wall time of each
# and the ratio ours / openssl.
set -euo pipefail
build=${1:-build}
runs=${RUNS:-7}
aes="$build/tools/aes/tolvenaraes"
[ -x "$aes" ] || { echo "missing $aes (build first)"; exit 1; }
command -v openssl >/dev/null || { echo "missing openssl"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
    for ((i = 0; i < runs; i++)); do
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

# ---- Search benchmark --------------------------------------------------------------------------
# The address-book search: a local search over 10,000 conversations, then with a directory reply
# of 10,000 groups and 10,000 contacts from the stand-in service (decryption included); median
# of ROUNDS rounds (5 by default).
search_bench() {
  local program="$build/bench/vesk_search_bench"
  [ -x "$program" ] || { echo "missing $program (build first)"; exit 1; }
  echo
  VESK_SERVICE_CACHE="${VESK_SERVICE_CACHE:-$build/service-cache}" "$program" "${ROUNDS:-5}"
}
search_bench
