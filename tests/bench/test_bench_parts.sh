#!/usr/bin/env bash
# Runs the benchmark script's parts alone and in sets against stand-in programs that print fixed
# figures; every run must end well, say nothing on stderr and give the client's medians; a missed
# limit is marked, the run goes on to its end and its closing lines name it. The large files part
# is left out: it works on real files of hundreds of megabytes.
set -uo pipefail
script=$1
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
mkdir -p "$fake/tools/aes" "$fake/tools/sign" "$fake/tools/aespub" "$fake/tools/image" "$fake/bench/ui" \
  "$fake/bench/static"

stub() { printf '#!/bin/sh\n%s\n' "$2" >"$fake/$1"; chmod +x "$fake/$1"; }
for p in tools/aes/tolvenaraes tools/sign/tolvenarsign tools/aespub/tolvenaraescryptpub tools/image/veskimage \
  bench/vesk_empty bench/vesk_empty_libs \
  bench/vesk_peak_rss bench/static/tolvenaraes bench/static/tolvenarsign bench/static/tolvenaraescryptpub; do
  stub "$p" 'exit 0'
done
for p in vesk_bench vesk_request_bench vesk_connexion_bench vesk_poll_bench vesk_search_bench vesk_picture_bench; do
  stub "bench/$p" "echo $p ran"
done
# Three runs of the client's figures: 600, then 800, then 700 ms (median 700).
stub bench/ui/vesk_uibench "n=\$(cat '$fake/runs' 2>/dev/null || echo 0); echo \$((n + 1)) >'$fake/runs'
case \$n in 0) v=600 ;; 1) v=800 ;; *) v=700 ;; esac
echo \"history_10000_generated 150 ms\"; echo \"history_10000_shown \$v ms\""

failed=0
for set in small request connexion poll search client pictures "poll client" "client small" "search poll request" \
  "pictures small"; do
  rm -f "$fake/runs"
  out=$(BENCH_PARTS="$set" RUNS=1 CLIENT_RUNS=3 bash "$script" "$fake" 2>"$fake/err")
  rc=$?
  if [ $rc -ne 0 ] || [ -s "$fake/err" ]; then
    echo "BENCH_PARTS=\"$set\": status $rc"; cat "$fake/err"; echo "$out"; failed=1; continue
  fi
  for part in $set; do
    case $part in
      small) want="vesk_bench ran" ;;
      request) want="vesk_request_bench ran" ;;
      connexion) want="vesk_connexion_bench ran" ;;
      poll) want="vesk_poll_bench ran" ;;
      search) want="vesk_search_bench ran" ;;
      client) want="history_10000_shown +700 ms" ;;
      pictures) want="vesk_picture_bench ran" ;;
    esac
    if ! grep -Eq "$want" <<<"$out"; then
      echo "BENCH_PARTS=\"$set\": no \"$want\" in:"; echo "$out"; failed=1
    fi
  done
  if [ "$(tail -n 2 <<<"$out")" != $'== Limits ==\nevery limit met' ]; then
    echo "BENCH_PARTS=\"$set\": no closing \"every limit met\" in:"; echo "$out"; failed=1
  fi
done
# The client part's verdict: both limits met, or the figures missed (a missing one counts).
while IFS='|' read -r figures want; do
  stub bench/ui/vesk_uibench "printf '$figures'"
  out=$(BENCH_PARTS=client CLIENT_RUNS=1 bash "$script" "$fake" 2>"$fake/err")
  if ! grep -qxF "$want" <<<"$out"; then
    echo "client figures \"$figures\": want \"$want\", got:"; echo "$out"; failed=1
  fi
done <<'CASES'
history_10000_generated 150 ms\nhistory_10000_shown 700 ms\n|every client limit met
history_10000_generated 150 ms\nhistory_10000_shown 1200 ms\n|SOME CLIENT LIMIT MISSED: history_10000_shown
history_10000_generated 250 ms\nhistory_10000_shown 700 ms\n|SOME CLIENT LIMIT MISSED: history_10000_generated
history_10000_shown 700 ms\n|SOME CLIENT LIMIT MISSED: history_10000_generated (no figure)
CASES

# Limits missed in the small runs, the poll intake and the client: each marked, the run goes on
# to the search and the client and ends with status 0, its closing lines naming every miss.
stub bench/vesk_bench "echo 'SOME WALL-TIME RATIO ABOVE ITS LIMIT: tolvenarsign refused at once 1.31 (limit 1.25)'"
stub bench/vesk_poll_bench "echo '  per message against one run and one synced write  2.31   (limit 2.00: NOT met)'"
stub bench/ui/vesk_uibench "printf 'history_10000_generated 150 ms\nhistory_10000_shown 1200 ms\n'"
out=$(BENCH_PARTS="small poll search client" RUNS=1 CLIENT_RUNS=1 bash "$script" "$fake" 2>"$fake/err")
rc=$?
want="== Limits ==
SOME LIMIT MISSED:
  small runs: SOME WALL-TIME RATIO ABOVE ITS LIMIT: tolvenarsign refused at once 1.31 (limit 1.25)
  poll intake: per message against one run and one synced write  2.31   (limit 2.00: NOT met)
  client: SOME CLIENT LIMIT MISSED: history_10000_shown"
if [ $rc -ne 0 ] || [ -s "$fake/err" ] || ! grep -q "vesk_search_bench ran" <<<"$out" ||
   [ "$(tail -n 5 <<<"$out")" != "$want" ]; then
  echo "limits missed: status $rc, want the search and the closing lines:"; echo "$want"
  echo "got:"; echo "$out"; cat "$fake/err"; failed=1
fi

# A part that fails (a program that does not run) ends the run there, with its status.
stub bench/vesk_poll_bench "echo 'the stand-in service did not start' >&2; exit 1"
out=$(BENCH_PARTS="poll search" bash "$script" "$fake" 2>/dev/null)
rc=$?
if [ $rc -eq 0 ] || grep -q "vesk_search_bench ran\|== Limits ==" <<<"$out"; then
  echo "a failing part: status $rc, got:"; echo "$out"; failed=1
fi

[ $failed -eq 0 ] && echo "every set ran"
exit $failed
