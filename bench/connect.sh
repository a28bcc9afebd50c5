#!/usr/bin/env bash
# How long Tavu takes to connect a share, next to smbclient logging on to the
# same share with the same credentials on the same throwaway server on
# 127.0.0.1. The runs alternate (Tavu disconnects between its runs, untimed);
# the figure is the ratio of the medians, Tavu over smbclient (goal: 1.0 or
# less).
#
#   bench/connect.sh [RUNS]     RUNS of each, 20 at the least (default 30)
#
# With TAVU_BEFORE naming another Tavu executable (an earlier build), its
# connects join the alternation and its ratio is printed too.
#
# Needs root, like the server. Uses the POSIX build in build/posix.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-30}
if ! [[ $runs =~ ^[0-9]+$ ]] || [ "$runs" -lt 20 ]; then
  echo "usage: bench/connect.sh [RUNS]   (RUNS: 20 or more)" >&2
  exit 2
fi

# shellcheck source=scripts/sandbox.sh
source scripts/sandbox.sh
sandbox_build
sandbox_up
tavu=$TAVU
share='\\127.0.0.1\share'
before=
if [ -n "${TAVU_BEFORE:-}" ]; then
  before="$SANDBOX/bin/before/tavu"
  mkdir -p "$SANDBOX/bin/before"
  cp "$TAVU_BEFORE" "$before"
fi

# Microseconds the command took; it must succeed.
timed() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  echo "$(((end - start) / 1000))"
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# One untimed round of each first: caches warm, the accounts exist.
"$tavu" x: "$share" secret /user:alice >/dev/null
"$tavu" x: x /d >/dev/null
smbclient //127.0.0.1/share -p "$SMBD_PORT" -U alice%secret -c exit >/dev/null 2>&1

: >"$SANDBOX/tavu.us"
: >"$SANDBOX/smbclient.us"
: >"$SANDBOX/before.us"
for _ in $(seq 1 "$runs"); do
  timed "$tavu" x: "$share" secret /user:alice >>"$SANDBOX/tavu.us"
  "$tavu" x: x /d >/dev/null
  timed smbclient //127.0.0.1/share -p "$SMBD_PORT" -U alice%secret -c exit >>"$SANDBOX/smbclient.us"
  if [ -n "$before" ]; then
    timed "$before" x: "$share" secret /user:alice >>"$SANDBOX/before.us"
    "$tavu" x: x /d >/dev/null
  fi
done

t=$(median <"$SANDBOX/tavu.us")
s=$(median <"$SANDBOX/smbclient.us")
awk -v t="$t" -v s="$s" -v n="$runs" 'BEGIN {
  printf "runs of each:              %d\n", n
  printf "tavu x: %s (median):  %.1f ms\n", "\\\\127.0.0.1\\share", t / 1000
  printf "smbclient -c exit (median): %.1f ms\n", s / 1000
  printf "ratio tavu / smbclient:    %.2f (goal: 1.00 or less)\n", t / s
}'
if [ -n "$before" ]; then
  b=$(median <"$SANDBOX/before.us")
  awk -v b="$b" -v s="$s" 'BEGIN {
    printf "TAVU_BEFORE (median):      %.1f ms\n", b / 1000
    printf "ratio before / smbclient:  %.2f\n", b / s
  }'
fi
