#!/usr/bin/env bash
# `make bench`: the figures of docs/performance.md, in one run. It prints its
# parts, in this order, each under its heading (the variables, shown with their defaults, set
# the number of runs or rounds):
#
# 1. Small runs (vesk_bench, from bench/vesk_bench.cpp; RUNS=300): each of the three programs on
#    a 5-byte text, the same programs linked static-pie as they were before they took Debian's
#    shared libraries (bench/static/), an empty C program with the default link (vesk_empty,
#    bench/empty.c) and the same linked as the programs, loading their shared libraries
#    (vesk_empty_libs: the limits of the programs' start are ratios to it),
#    `openssl enc -aes-256-cbc -a` on the same input, and one call of the client's bridge
#    (Window1Store::aesutil), encrypting and decrypting; medians of wall and processor time,
#    ratios and limits.
# 2. Large files (LARGE_RUNS=7): the processor, the library's CBC paths (vesk_cbc_bench, from
#    bench/cbc_bench.cpp) and Base64 (vesk_base64_bench, from bench/base64_bench.cpp) on 64 MB;
#    then tolvenaraes file mode against `openssl enc -aes-256-cbc -a -A` (and -d) on the same
#    5 MB and 50 MB text inputs on disk (target 1.00) and 200 MB in memory (target 0.90), with
#    the AES-NI path (vesk_aes_aesni) against the program as it was (vesk_aes_reference), both
#    built from tools/aes/mainTolvenarAES.cpp with bench/aes_variant.cpp (target 1.00);
#    encryption and decryption each on its own line, the programs taking turns at going first;
#    median wall times and ratios. Then the peak resident set (vesk_peak_rss, bench/peak_rss.c)
#    of encryption, decryption and re-encryption (-r) of a 200 MB text (limit 16 MB), beside
#    openssl's.
# 3. Requests (vesk_request_bench, from bench/request_bench.cpp; ROUNDS=5): 200 POSTs through
#    VeskHttpsClient and through a plain libcurl easy request to the stand-in service; medians
#    and the ratio.
# 4. Connection attempts (vesk_connexion_bench, from bench/connexion_bench.cpp; ROUNDS=20):
#    whole attempts split into the requests, the three program runs, the bridge's work and the
#    rest; medians.
# 5. Poll intake (vesk_poll_bench, from bench/poll_bench.cpp; POLL_ROUNDS=3): one tick taking in
#    1,000 messages, beside one AES program run and one synced file write; medians, and the time
#    per message against one run plus one synced write (limit 2.00); the same with the static-pie
#    programs of the small runs.
#    Then a reply of 10,000 messages taken in by slices as the window does: the longest time
#    between two turns of the event loop (target 200 ms) and the whole intake.
# 6. Search (vesk_search_bench, from bench/search_bench.cpp; SEARCH_ROUNDS=5): the address-book
#    search, local over 10,000 conversations, then with a directory reply of 10,000 groups and
#    10,000 contacts.
# 7. The client (vesk_uibench, from bench/ui/uibench.cpp, on Xvfb; CLIENT_RUNS=3): start-up, the
#    history page of 10,000 records generated and shown, resident sets; medians and limits, then
#    "every client limit met" or "SOME CLIENT LIMIT MISSED:" and the figures missed.
# A missed limit is marked and the run goes on: "SOME WALL-TIME RATIO ABOVE ITS LIMIT:" and the
# ratios missed (small runs), "SOME PEAK MEMORY ABOVE ITS LIMIT" (large files), "NOT met" (poll
# intake), "SOME CLIENT LIMIT MISSED:" and the figures missed (the client). The closing lines,
# under "== Limits ==", say "every limit met" or "SOME LIMIT MISSED:" followed by each part's
# marked lines. The large files' targets are printed, not checked. The status is 0 for a run that
# went to its end, misses or not; a part that fails (a program that does not run, a round trip
# that differs) ends the run with another.
# 8. The management page (vesk_pagebench, from bench/ui/pagebench.cpp, on Xvfb; PAGE_RUNS=7): its
#    load with V8's JIT and in its jitless mode, and the ratio.
# 9. The picture checker (vesk_picture_bench, from bench/picture_bench.cpp; PICTURE_RUNS=3):
#    veskimage on hostile pictures (a PNG of a hundred 7 MiB zTXt chunks, a progressive JPEG of
#    8192 x 8192 and 5,000 scans, an interlaced PNG of 8192 x 8192) and pictures at its limits,
#    beside two photographs: each one's outcome, peak resident set and processor time (medians),
#    and their ratios to the first photograph's; no limit.
# BENCH_PARTS="small large ..." runs only the named parts (small, large, request, connexion,
# poll, search, client, jit, pictures); all by default.
set -euo pipefail
build=${1:-build}
# The stand-in service's certificates, kept between the parts that start it.
export VESK_SERVICE_CACHE="${VESK_SERVICE_CACHE:-$build/service-cache}"
runs=${RUNS:-300}
large_runs=${LARGE_RUNS:-7}
parts=" ${BENCH_PARTS:-small large request connexion poll search client jit pictures} "
part() { [[ "$parts" == *" $1 "* ]]; }
aes="$build/tools/aes/tolvenaraes"
for f in "$aes" "$build/bench/vesk_peak_rss"; do
  [ -x "$f" ] || { echo "missing $f (build first)"; exit 1; }
done
if part small; then
  for f in "$build/tools/sign/tolvenarsign" "$build/tools/aespub/tolvenaraescryptpub" "$build/bench/vesk_empty" \
    "$build/bench/vesk_empty_libs" \
    "$build/bench/vesk_bench" "$build/bench/static/tolvenaraes" "$build/bench/static/tolvenarsign" \
    "$build/bench/static/tolvenaraescryptpub"; do
    [ -x "$f" ] || { echo "missing $f (build first)"; exit 1; }
  done
fi
if part large; then
  for f in "$build/bench/vesk_cbc_bench" "$build/bench/vesk_base64_bench" "$build/bench/vesk_aes_aesni" \
    "$build/bench/vesk_aes_reference"; do
    [ -x "$f" ] || { echo "missing $f (build first)"; exit 1; }
  done
fi
command -v openssl >/dev/null || { echo "missing openssl"; exit 1; }

work=$(mktemp -d)
# A folder in memory, made by the large files' part.
memory=""
trap 'rm -rf "$work" ${memory:+"$memory"}' EXIT
# The marked lines of every part, for the closing lines.
missed="$work/missed"
: > "$missed"

# Helpers of every part.
now() { date +%s%N; }

# median of the numbers on stdin
median() { sort -n | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

small_runs() {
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
"$build/bench/vesk_bench" "$runs" "$work/VeskComposants/" "$build/bench/static/" "$build/bench/vesk_empty" \
  "$build/bench/vesk_empty_libs" "$(command -v openssl)" \
  "$work/keys/" bench bench_password serveur.pem

}
# Runs a part, its output shown as it comes and its marked lines kept: "name" then the function.
# A part that fails ends the run with its status (set -e).
run_part() {
  local name=$1
  shift
  "$@" > >(tee "$work/part")
  wait $!
  grep -E '^(SOME .*(LIMIT|MISSED)|.*NOT met)' "$work/part" | sed "s/^ */  $name: /" >> "$missed" || true
}
if part small; then run_part "small runs" small_runs; fi

large_files() {
echo
echo "== Large files =="
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
cpu() { sed -n "s/^$1[[:space:]]*: //p" /proc/cpuinfo | head -1; }
echo "processor: $(cpu 'model name') (family $(cpu 'cpu family'), model $(cpu model))"
"$build/bench/vesk_cbc_bench" 64 "$large_runs"
"$build/bench/vesk_base64_bench" 64 "$large_runs"
echo
key=$(openssl rand -hex 32 | tr a-f A-F)
key2=$(openssl rand -hex 32 | tr a-f A-F)
iv=$(openssl rand -hex 16 | tr a-f A-F)

# Text input (no zero byte): Base64 lines of random bytes, mb million bytes.
text() { head -c $(($1 * 1000000 * 3 / 4)) /dev/urandom | base64 -w 76 >"$2"; }

# One step of each program on the input, the programs taking turns at going
# first; prints the median wall time of each, in microseconds, in order.
# Each program is a shell function of three arguments: step (encrypt or
# decrypt), the folder of its files and its number k there.
compare() {
  local step=$1 dir=$2; shift 2
  local programs=("$@") n=$# i j k t0 t1
  local -a times
  for ((i = 0; i < large_runs; i++)); do
    for ((j = 0; j < n; j++)); do
      k=$(((i + j) % n))
      t0=$(now); "${programs[$k]}" "$step" "$dir" "$k"; t1=$(now)
      times[$k]+="$(((t1 - t0) / 1000)) "
    done
  done
  for ((k = 0; k < n; k++)); do printf '%s\n' ${times[$k]} | median; done
}
# The programs: tolvenaraes as built (the widest path), openssl, and
# tolvenaraes on chosen paths. Program k writes out$k.enc and out$k.dec.
program() {
  local file=$1; shift
  if [ "$1" = encrypt ]; then "$file" -f "$2/in" -o "$2/out$3.enc" -p "$key" >/dev/null
  else "$file" -d -f "$2/out$3.enc" -o "$2/out$3.dec" -p "$key" >/dev/null; fi
}
ours() { program "$aes" "$@"; }
aesni() { program "$build/bench/vesk_aes_aesni" "$@"; }
reference() { program "$build/bench/vesk_aes_reference" "$@"; }
theirs() {
  if [ "$1" = encrypt ]; then openssl enc -aes-256-cbc -a -A -K "$key" -iv "$iv" -in "$2/in" -out "$2/out$3.enc"
  else openssl enc -d -aes-256-cbc -a -A -K "$key" -iv "$iv" -in "$2/out$3.enc" -out "$2/out$3.dec"; fi
}
# Every round trip gives the input back.
check_round_trips() {
  local dir=$1 n=$2 k
  for ((k = 0; k < n; k++)); do
    cmp -s "$dir/in" "$dir/out$k.dec" || { echo "round trip $k differs in $dir"; exit 1; }
  done
}
row() {
  awk -v s="$1" -v st="$2" -v a="$3" -v o="$4" -v b="$5" -v t="$6" -v l="$7" \
    'BEGIN {printf "%-8s %-8s %-26s %10.1fms  %-26s %10.1fms %7.2f %7s\n", s, st, a, o/1000, b, t/1000, o/t, l}'
}

# 5 MB and 50 MB in the work folder (the temporary folder), against openssl.
printf '%-8s %-8s %-26s %12s  %-26s %12s %7s %7s\n' size step program time against time ratio target
for mb in 5 50; do
  dir="$work/large$mb"
  mkdir -p "$dir"
  text "$mb" "$dir/in"
  for step in encrypt decrypt; do
    read -r -d '' o t < <(compare "$step" "$dir" ours theirs) || true
    row "${mb}MB" "$step" tolvenaraes "$o" "openssl enc -a -A" "$t" 1.00
  done
  check_round_trips "$dir" 2
  rm -rf "$dir"
done

# 200 MB in memory (/dev/shm where there is one), against openssl and, for
# the AES-NI path without the VAES forms, against the program as it was
# (mbed TLS's CBC call and the Base64 of one group at a time).
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  memory=$(mktemp -d /dev/shm/vesk-bench.XXXXXX)
  dir="$memory/large200"
  where="memory (/dev/shm)"
else
  dir="$work/large200"
  where="the work folder (no /dev/shm)"
fi
mkdir -p "$dir"
text 200 "$dir/in"
for step in encrypt decrypt; do
  read -r -d '' o t a r < <(compare "$step" "$dir" ours theirs aesni reference) || true
  row 200MB "$step" "tolvenaraes ($("$build/bench/vesk_cbc_bench" path))" "$o" "openssl enc -a -A" "$t" 0.90
  row 200MB "$step" "tolvenaraes (AES-NI)" "$a" "the program as it was" "$r" 1.00
done
check_round_trips "$dir" 4
rm -rf "$dir"
echo "(200 MB: files in $where)"

# Peak resident set (maximum resident size reported to wait4) on a 200 MB text.
echo
in="$work/in200"
text 200 "$in"
peak() { "$build/bench/vesk_peak_rss" "$@" || { echo "failed: $*" >&2; exit 1; }; }
e=$(peak "$aes" -f "$in" -o "$work/ours.enc" -p "$key")
oe=$(peak "$(command -v openssl)" enc -aes-256-cbc -a -A -K "$key" -iv "$iv" -in "$in" -out "$work/theirs.enc")
d=$(peak "$aes" -d -f "$work/ours.enc" -o "$work/ours.dec" -p "$key")
od=$(peak "$(command -v openssl)" enc -d -aes-256-cbc -a -A -K "$key" -iv "$iv" -in "$work/theirs.enc" -out "$work/theirs.dec")
cmp -s "$in" "$work/ours.dec" || { echo "tolvenaraes round trip differs (200 MB)"; exit 1; }
rm -f "$work/ours.dec" "$work/theirs.dec" "$work/theirs.enc"
r=$(peak "$aes" -r -f "$work/ours.enc" -o "$work/ours.re" -p "$key" -q "$key2")
rm -f "$work/ours.enc"
"$aes" -d -f "$work/ours.re" -o "$work/ours.dec" -p "$key2" >/dev/null
cmp -s "$in" "$work/ours.dec" || { echo "tolvenaraes -r round trip differs (200 MB)"; exit 1; }
rm -f "$in" "$work"/ours.*
printf '%-22s %12s %12s %8s\n' "200MB peak memory" "tolvenaraes" "openssl" limit
awk -v e="$e" -v oe="$oe" -v d="$d" -v od="$od" -v r="$r" 'BEGIN {
  printf "%-22s %10.1fMB %10.1fMB %8s\n", "encrypt", e/1024, oe/1024, "16MB"
  printf "%-22s %10.1fMB %10.1fMB %8s\n", "decrypt", d/1024, od/1024, "16MB"
  printf "%-22s %10.1fMB %12s %8s\n", "re-encrypt (-r)", r/1024, "", "16MB"
  if (e > 16384 || d > 16384 || r > 16384) print "SOME PEAK MEMORY ABOVE ITS LIMIT"
}'
}
if part large; then run_part "large files" large_files; fi

# ---- Request benchmark -------------------------------------------------------------------------
# 200 sequential POSTs of a 2 KB form field to the local stand-in service, through the client's
# VeskHttpsClient and through a plain libcurl easy request of the same request, one of each in
# turn; median of ROUNDS rounds (5 by default) and the ratio ours / libcurl.
request_bench() {
  local program="$build/bench/vesk_request_bench"
  [ -x "$program" ] || { echo "missing $program (build first)"; exit 1; }
  echo
  echo "== Requests =="
  "$program" "${ROUNDS:-5}"
}
if part request; then run_part requests request_bench; fi

# ---- Connection attempt benchmark --------------------------------------------------------------
# Whole attempts (discovery, server time, login) against the local stand-in service, split into
# the requests, the program runs and the rest; medians of ROUNDS attempts (20 by default).
connexion_bench() {
  local program="$build/bench/vesk_connexion_bench"
  [ -x "$program" ] || { echo "missing $program (build first)"; exit 1; }
  echo
  echo "== Connection attempts =="
  "$program" "${ROUNDS:-20}"
}
if part connexion; then run_part "connection attempts" connexion_bench; fi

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
  echo "== Poll intake =="
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
  "$program" "${POLL_ROUNDS:-3}"
  # The same 1,000 messages with the programs linked static-pie, as they were before they took
  # Debian's shared libraries, for comparison (its limit is not one of the run's).
  if [ -x "$build/bench/static/tolvenaraes" ]; then
    echo "-- the same 1,000 messages with the static-pie programs (bench/static/):"
    VESK_BENCH_PROGRAMS="$build/bench/static/" "$program" "${POLL_ROUNDS:-3}" | sed 's/NOT met/not met/'
  fi
}
if part poll; then run_part "poll intake" poll_bench; fi

# ---- Search benchmark --------------------------------------------------------------------------
# The address-book search: a local search over 10,000 conversations, then with a directory reply
# of 10,000 groups and 10,000 contacts from the stand-in service (decryption included); median
# of SEARCH_ROUNDS rounds (5 by default).
search_bench() {
  local program="$build/bench/vesk_search_bench"
  [ -x "$program" ] || { echo "missing $program (build first)"; exit 1; }
  echo
  echo "== Search =="
  "$program" "${SEARCH_ROUNDS:-5}"
}
if part search; then run_part search search_bench; fi

# ---- The client: start-up, history page, memory ----------------------------------------------
# On a private Xvfb display: program start to the main window shown (100 conversations, the open
# one of 1,000 records), the history page of 10,000 records generated (limit 200 ms) and shown
# (limit 1 s), the resident set after start (the client, then its web engine's helpers), and a
# conversation of 20 photographs shown the first time and again, through the picture program and
# without it (the engine handed the files), with their ratios and the program's cost per picture.
# CLIENT_RUNS runs (3 by default); the median of each figure, then a line that tells whether
# both limits were met (a limited figure that is missing counts as missed).
bench_client() {
  local bench="$build/bench/ui/vesk_uibench"
  [ -x "$bench" ] || { echo "missing $bench (build first)"; exit 1; }
  local out
  out=$(mktemp)
  for ((i = 0; i < ${CLIENT_RUNS:-3}; i++)); do
    "$bench" 2>/dev/null >>"$out" || { echo "client: vesk_uibench failed"; rm -f "$out"; return 1; }
  done
  echo
  echo "== The client =="
  printf '%-30s %12s %10s\n' "client figure" median limit
  # missed: the figures above their limit, or without a figure where there is a limit.
  local name unit limit ms value values missed=""
  for name in start_to_window_shown process_start_to_window_shown history_10000_generated history_10000_shown \
    rss_after_start rss_web_engine_helpers rss_after_history_10000 pictures_20_first_shown \
    pictures_20_again_shown pictures_20_unchecked_first_shown pictures_20_unchecked_again_shown \
    pictures_first_ratio pictures_again_ratio picture_check_each; do
    case $name in
      history_10000_generated) ms=200 ;;
      history_10000_shown) ms=1000 ;;
      *) ms="" ;;
    esac
    limit=${ms:+"$ms ms"}
    values=$(awk -v n="$name" '$1 == n && $2 ~ /^[0-9.]+$/ {print $2}' "$out")
    unit=$(awk -v n="$name" '$1 == n && $2 ~ /^[0-9.]+$/ {print $3; exit}' "$out")
    if [ -z "$values" ]; then
      printf '%-30s %12s %10s\n' "$name" "n/a" "$limit"
      [ -z "$ms" ] || missed+=" $name (no figure)"
    else
      value=$(printf '%s\n' "$values" | median)
      printf '%-30s %9s %-2s %10s\n' "$name" "$value" "$unit" "$limit"
      if [ -n "$ms" ] && awk -v v="$value" -v l="$ms" 'BEGIN {exit !(v > l)}'; then
        missed+=" $name"
      fi
    fi
  done
  rm -f "$out"
  echo
  if [ -z "$missed" ]; then
    echo "every client limit met"
  else
    echo "SOME CLIENT LIMIT MISSED:$missed"
  fi
}
if part client; then run_part client bench_client; fi

# The management page's load, its scripts run with V8's JIT and in its jitless mode (the flag the
# client passes to the engine, QTWEBENGINE_CHROMIUM_FLAGS): one program run each, PAGE_RUNS loads.
bench_jit() {
  local bench="$build/bench/ui/vesk_pagebench"
  [ -x "$bench" ] || { echo "missing $bench (build first)"; exit 1; }
  local jit jitless
  jit=$(QTWEBENGINE_CHROMIUM_FLAGS="" "$bench" 2>/dev/null | sed -n 's/^management_page_load_jit \([0-9.]*\) ms$/\1/p')
  jitless=$(QTWEBENGINE_CHROMIUM_FLAGS="--js-flags=--jitless" "$bench" 2>/dev/null |
    sed -n 's/^management_page_load_jitless \([0-9.]*\) ms$/\1/p')
  [ -n "$jit" ] && [ -n "$jitless" ] || { echo "jit: vesk_pagebench failed"; return 1; }
  echo
  echo "== The management page, JIT or not =="
  printf '%-36s %10s\n' "management page load, with the JIT" "$jit ms"
  printf '%-36s %10s\n' "management page load, jitless" "$jitless ms"
  awk -v a="$jitless" -v b="$jit" 'BEGIN { printf "%-36s %10.2f\n", "ratio jitless / JIT", a / b }'
}
if part jit; then run_part jit bench_jit; fi

# The picture checker on hostile pictures and at its limits, beside photographs (the pictures are
# made by the benchmark itself): PICTURE_RUNS runs of each.
bench_pictures() {
  local bench="$build/bench/vesk_picture_bench" program="$build/tools/image/veskimage"
  for f in "$bench" "$program"; do
    [ -x "$f" ] || { echo "missing $f (build first)"; exit 1; }
  done
  echo
  echo "== The picture checker =="
  "$bench" "$program" "${PICTURE_RUNS:-3}"
}
if part pictures; then run_part pictures bench_pictures; fi

echo
echo "== Limits =="
if [ -s "$missed" ]; then
  echo "SOME LIMIT MISSED:"
  cat "$missed"
else
  echo "every limit met"
fi
