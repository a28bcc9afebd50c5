#!/usr/bin/env bash
# Fifty Tavu runs at once connecting one share to the next free letter
# (tavu * ...), next to fifty runs at once connecting it without a letter
# (/NODRIVE), on the throwaway server on 127.0.0.1, all under one session.
# Only 24 letters exist, so the first runs share them out and the others
# answer that none is left. The rounds alternate (the session table is
# emptied between them, untimed); the figure is the ratio of the median
# round times, letters over no letter (goal: 1.5 or less), with the logons
# the server counted per round (goal: one per run at most).
#
#   bench/parallel.sh [ROUNDS] [RUNS]   ROUNDS of each (default 7), RUNS at
#                                       once in a round (default 50)
#
# Needs root, like the server. Uses the POSIX build in build/posix.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-7}
runs=${2:-50}
if ! [[ $rounds =~ ^[0-9]+$ && $runs =~ ^[0-9]+$ ]] || [ "$rounds" -lt 3 ] || [ "$runs" -lt 2 ]; then
  echo "usage: bench/parallel.sh [ROUNDS] [RUNS]   (ROUNDS: 3 or more, RUNS: 2 or more)" >&2
  exit 2
fi

# shellcheck source=scripts/sandbox.sh
source scripts/sandbox.sh
sandbox_build
sandbox_up
tavu=$TAVU
share='\\127.0.0.1\share'
log="$SANDBOX/server/log/smbd.log"

logons() { grep -c 'Auth:' "$log" 2>/dev/null || true; }

# One round: RUNS runs at once with the arguments; prints milliseconds,
# logons and how the runs ended (exit status: count).
round() {
  local before start end pids=() status ends
  rm -f "$XDG_RUNTIME_DIR/tavu/connections"
  before=$(logons)
  : >"$SANDBOX/ends"
  start=$(date +%s%N)
  for _ in $(seq 1 "$runs"); do
    ( rc=0; "$tavu" "$@" >/dev/null 2>&1 || rc=$?; echo "$rc" >>"$SANDBOX/ends" ) &
    pids+=($!)
  done
  wait "${pids[@]}"
  end=$(date +%s%N)
  sleep 0.2  # the server's last log lines
  ends=$(sort -n "$SANDBOX/ends" | uniq -c | awk '{ printf "%s%s:%s", sep, $2, $1; sep = " " }')
  echo "$(((end - start) / 1000000)) $(($(logons) - before)) $ends"
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

round '*' "$share" secret /user:alice >/dev/null  # warm up
: >"$SANDBOX/star"
: >"$SANDBOX/nodrive"
for _ in $(seq 1 "$rounds"); do
  round '*' "$share" secret /user:alice >>"$SANDBOX/star"
  round x: "$share" secret /user:alice /nodrive >>"$SANDBOX/nodrive"
done

t=$(cut -d' ' -f1 "$SANDBOX/star" | median)
n=$(cut -d' ' -f1 "$SANDBOX/nodrive" | median)
echo "rounds of each: $rounds, runs at once: $runs"
echo "tavu * (ms, logons, exit status:runs):"
sed 's/^/  /' "$SANDBOX/star"
echo "tavu /nodrive (ms, logons, exit status:runs):"
sed 's/^/  /' "$SANDBOX/nodrive"
awk -v t="$t" -v n="$n" 'BEGIN {
  printf "median round: * %.0f ms, /nodrive %.0f ms\n", t, n
  printf "ratio * / /nodrive: %.2f (goal: 1.50 or less)\n", t / n
}'
