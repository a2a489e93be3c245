#!/usr/bin/env bash
# Runs the benchmark script's parts alone and in sets against stand-in programs that print fixed
# figures; every run must end well, say nothing on stderr and give the client's medians. The large
# files part is left out: it works on real files of hundreds of megabytes.
set -uo pipefail
script=$1
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
mkdir -p "$fake/tools/aes" "$fake/tools/sign" "$fake/tools/aespub" "$fake/bench/ui" "$fake/bench/static"

stub() { printf '#!/bin/sh\n%s\n' "$2" >"$fake/$1"; chmod +x "$fake/$1"; }
for p in tools/aes/tolvenaraes tools/sign/tolvenarsign tools/aespub/tolvenaraescryptpub bench/vesk_empty \
  bench/vesk_peak_rss bench/static/tolvenaraes bench/static/tolvenarsign bench/static/tolvenaraescryptpub; do
  stub "$p" 'exit 0'
done
for p in vesk_bench vesk_request_bench vesk_connexion_bench vesk_poll_bench vesk_search_bench; do
  stub "bench/$p" "echo $p ran"
done
# Three runs of the client's figures: 600, then 800, then 700 ms (median 700).
stub bench/ui/vesk_uibench "n=\$(cat '$fake/runs' 2>/dev/null || echo 0); echo \$((n + 1)) >'$fake/runs'
case \$n in 0) v=600 ;; 1) v=800 ;; *) v=700 ;; esac
echo \"history_10000_shown \$v ms\""

failed=0
for set in small request connexion poll search client "poll client" "client small" "search poll request"; do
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
    esac
    if ! grep -Eq "$want" <<<"$out"; then
      echo "BENCH_PARTS=\"$set\": no \"$want\" in:"; echo "$out"; failed=1
    fi
  done
done
# The client part's last line: both limits met, or the figures missed (a missing one counts).
while IFS='|' read -r figures want; do
  stub bench/ui/vesk_uibench "printf '$figures'"
  out=$(BENCH_PARTS=client CLIENT_RUNS=1 bash "$script" "$fake" 2>"$fake/err")
  if [ "$(tail -n 1 <<<"$out")" != "$want" ]; then
    echo "client figures \"$figures\": want \"$want\", got:"; echo "$out"; failed=1
  fi
done <<'CASES'
history_10000_generated 150 ms\nhistory_10000_shown 700 ms\n|every client limit met
history_10000_generated 150 ms\nhistory_10000_shown 1200 ms\n|SOME CLIENT LIMIT MISSED: history_10000_shown
history_10000_generated 250 ms\nhistory_10000_shown 700 ms\n|SOME CLIENT LIMIT MISSED: history_10000_generated
history_10000_shown 700 ms\n|SOME CLIENT LIMIT MISSED: history_10000_generated (no figure)
CASES

[ $failed -eq 0 ] && echo "every set ran"
exit $failed
