#!/usr/bin/env bash
# How fast a connected letter's folder is, next to the same drive idle and
# next to smbclient on the same throwaway server on 127.0.0.1 with the same
# credentials. Paired runs alternate; each figure is a ratio of medians:
#
#   stat+ls busy  a stat of a name not asked before plus a listing of a small
#                 folder, while dd reads a 1 GiB file from the drive,
#                 against the same probe on the idle drive  (goal: at most 1.5x)
#   slow link     the worst stat while dd reads a 6 MiB file over a relay
#                 throttled to 256 KiB/s (tests/support/relay.*) (goal: at most 1 s)
#   read          dd of a 1 GiB file from the drive's folder
#                 against smbclient -c 'get' of the same file (goal: at least 1.0
#                 of smbclient's throughput)
#   write         dd of a 1 GiB file into the folder
#                 against smbclient -c 'put'                 (goal: at least 1.0)
#   write 4k, write 64k
#                 dd bs=4k and bs=64k of a 128 MiB file into the folder (small
#                 writes, as most programs' buffered output makes them)
#                 against smbclient -c 'put' of the same file (goal: at least 1.0)
#   ls -l         ls -l of a folder of 10,000 files
#                 against smbclient -c 'ls'                  (goal: at most 1.5x)
#   connect       tavu x: \\127.0.0.1\share, mount included
#                 against smbclient -c exit                  (goal: at most 1.0x)
#   memory        the drive server's peak resident memory over the whole run
#                 (all its processes: resident, and proportional to sharing)
#                 with two readers and two writers at once   (goal: under 32 MiB)
#
#   bench/drive.sh [RUNS]     RUNS of each, 5 at the least (default 7)
#
# Needs root, like the server. Uses the POSIX build in build/posix.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-7}
if ! [[ $runs =~ ^[0-9]+$ ]] || [ "$runs" -lt 5 ]; then
  echo "usage: bench/drive.sh [RUNS]   (RUNS: 5 or more)" >&2
  exit 2
fi

# shellcheck source=scripts/sandbox.sh
source scripts/sandbox.sh
sandbox_build
sandbox_up
tavu=$TAVU
share='\\127.0.0.1\share'
smb=(smbclient //127.0.0.1/share -p "$SMBD_PORT" -U alice%secret)
drive=$HOME/drives/X
served=$SANDBOX/server/share
data=$SANDBOX/data
probe=$SANDBOX/probe
cc -O2 -o "$probe" bench/probe.c
relay=$SANDBOX/relay
c++ -O2 -std=c++20 -pthread -I tests -o "$relay" tests/support/relay_main.cc tests/support/relay.cc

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

# The drive server of the letter in the session table (its pid, which is
# also its session: every process it starts shares it).
serverpid() {
  awk -F '\t' '$1 == "X:" && NF >= 6 { print $5 }' "$XDG_RUNTIME_DIR/tavu/connections" 2>/dev/null
}

# Samples the resident and proportional memory (KiB) of every process of
# the drive server's session, keeping the largest totals in $SANDBOX/memory.
sample_memory() {
  local rss=0 pss=0 sid pid r p
  echo "0 0" >"$SANDBOX/memory"
  while :; do
    sid=$(serverpid || true)
    if [ -n "$sid" ]; then
      r=0 p=0
      for pid in $(ps -o pid= -s "$sid" 2>/dev/null); do
        read -r a b < <(awk '/^Rss:/ { r = $2 } /^Pss:/ { p = $2 } END { print r + 0, p + 0 }' \
          "/proc/$pid/smaps_rollup" 2>/dev/null || echo "0 0") || true
        r=$((r + ${a:-0})) p=$((p + ${b:-0}))
      done
      if [ "$r" -gt "$rss" ]; then rss=$r; fi
      if [ "$p" -gt "$pss" ]; then pss=$p; fi
      echo "$rss $pss" >"$SANDBOX/memory"
    fi
    sleep 0.2
  done
}

# The test data: a 1 GiB file beside the server (read back by both), a
# folder of 10,000 small files and one of 20.
mkdir -p "$data" "$served/many" "$served/small"
head -c $((1 << 30)) /dev/urandom >"$data/big.bin"
head -c $((128 << 20)) "$data/big.bin" >"$data/half.bin"
cp "$data/big.bin" "$served/big.bin"
head -c $((6 << 20)) /dev/urandom >"$served/six.bin"
(cd "$served/many" && for i in $(seq -w 0 9999); do echo "$i" >"file0$i.txt"; done)
for i in $(seq 1 20); do echo "$i" >"$served/small/f$i"; done
sync

"$tavu" x: "$share" secret /user:alice >/dev/null
"$tavu" x: x /d >/dev/null
"$tavu" x: "$share" secret /user:alice >/dev/null
sample_memory &
sampler=$!

# Metadata beside a bulk read: the same probes, idle and during a 1 GiB dd.
next=0
: >"$SANDBOX/probe.idle"
: >"$SANDBOX/probe.busy"
for _ in $(seq 1 "$runs"); do
  "$probe" statls "$drive" "$next" 20 50 >>"$SANDBOX/probe.idle"
  next=$((next + 20))
  dd if="$drive/big.bin" of=/dev/null bs=1M 2>/dev/null &
  reader=$!
  sleep 0.2
  "$probe" statls "$drive" "$next" 400 50 "$reader" >"$SANDBOX/probe.one"
  wait "$reader"
  next=$((next + $(wc -l <"$SANDBOX/probe.one")))
  cat "$SANDBOX/probe.one" >>"$SANDBOX/probe.busy"
done

# Several readers and writers at once, for the memory figure.
load=()
for i in 1 2; do
  dd if="$drive/big.bin" of=/dev/null bs=1M count=512 2>/dev/null &
  load+=($!)
  dd if="$data/big.bin" of="$drive/load$i.bin" bs=1M count=512 2>/dev/null &
  load+=($!)
done
wait "${load[@]}"
rm -f "$drive"/load*.bin

for kind in read write w4k w64k wput ls connect; do
  : >"$SANDBOX/$kind.tavu"
  : >"$SANDBOX/$kind.smbclient"
done
for _ in $(seq 1 "$runs"); do
  timed dd if="$drive/big.bin" of=/dev/null bs=1M >>"$SANDBOX/read.tavu"
  timed "${smb[@]}" -c "get big.bin /dev/null" >>"$SANDBOX/read.smbclient"
  timed dd if="$data/big.bin" of="$drive/written.bin" bs=1M >>"$SANDBOX/write.tavu"
  timed "${smb[@]}" -c "put $data/big.bin put.bin" >>"$SANDBOX/write.smbclient"
  timed dd if="$data/half.bin" of="$drive/w4k.bin" bs=4k >>"$SANDBOX/w4k.tavu"
  timed dd if="$data/half.bin" of="$drive/w64k.bin" bs=64k >>"$SANDBOX/w64k.tavu"
  timed "${smb[@]}" -c "put $data/half.bin half.bin" >>"$SANDBOX/wput.smbclient"
  sleep 1.1  # past the kernel's cache of names and attributes
  timed ls -l "$drive/many" >>"$SANDBOX/ls.tavu"
  timed "${smb[@]}" -c "ls many/*" >>"$SANDBOX/ls.smbclient"
done
"$tavu" x: x /d >/dev/null
for _ in $(seq 1 "$runs"); do
  timed "$tavu" x: "$share" secret /user:alice >>"$SANDBOX/connect.tavu"
  "$tavu" x: x /d >/dev/null
  timed "${smb[@]}" -c exit >>"$SANDBOX/connect.smbclient"
done

# The slow link: the drive reaches the server through the throttled relay.
relayport=$(smbd_freeport)
"$relay" "$relayport" "$SMBD_PORT" 262144 >/dev/null 2>&1 &
relaypid=$!
sleep 0.3
TAVU_SMB_PORT=$relayport "$tavu" x: "$share" secret /user:alice >/dev/null
: >"$SANDBOX/probe.slow"
for _ in 1 2; do
  dd if="$drive/six.bin" of=/dev/null bs=1M 2>/dev/null &
  reader=$!
  sleep 0.5
  "$probe" stat "$drive" "$next" 200 100 "$reader" >>"$SANDBOX/probe.slow"
  wait "$reader"
  next=$((next + 200))
done
slow=$(sort -n "$SANDBOX/probe.slow" | tail -1)
"$tavu" x: x /d /f >/dev/null
kill "$relaypid"
wait "$relaypid" 2>/dev/null || true
kill "$sampler"
wait "$sampler" 2>/dev/null || true
read -r peakrss peakpss <"$SANDBOX/memory"

m() { median <"$SANDBOX/$1"; }
awk -v n="$runs" \
  -v pi="$(m probe.idle)" -v pb="$(m probe.busy)" -v nb="$(wc -l <"$SANDBOX/probe.busy")" \
  -v slow="$slow" \
  -v rt="$(m read.tavu)" -v rs="$(m read.smbclient)" \
  -v wt="$(m write.tavu)" -v ws="$(m write.smbclient)" \
  -v lt="$(m ls.tavu)" -v ls="$(m ls.smbclient)" \
  -v ct="$(m connect.tavu)" -v cs="$(m connect.smbclient)" \
  -v w4="$(m w4k.tavu)" -v w64="$(m w64k.tavu)" -v wp="$(m wput.smbclient)" \
  -v rss="$peakrss" -v pss="$peakpss" 'BEGIN {
  mib = 1024
  printf "runs of each: %d (medians)\n", n
  printf "stat+ls:        busy  %7.2f ms     idle      %7.2f ms     time ratio %.2f (goal: 1.50 or less; %d probes during reads)\n", pb / 1000, pi / 1000, pb / pi, nb
  printf "slow link:      worst stat during a read at 256 KiB/s: %.0f ms (goal: 1000 or less)\n", slow / 1000
  printf "read 1 GiB:     drive %7.1f MiB/s  smbclient %7.1f MiB/s  throughput ratio %.2f (goal: 1.00 or more)\n", mib / (rt / 1e6), mib / (rs / 1e6), rs / rt
  printf "write 1 GiB:    drive %7.1f MiB/s  smbclient %7.1f MiB/s  throughput ratio %.2f (goal: 1.00 or more)\n", mib / (wt / 1e6), mib / (ws / 1e6), ws / wt
  printf "write 4k x128 MiB:  drive %7.1f MiB/s  smbclient %7.1f MiB/s  throughput ratio %.2f (goal: 1.00 or more)\n", 128 / (w4 / 1e6), 128 / (wp / 1e6), wp / w4
  printf "write 64k x128 MiB: drive %7.1f MiB/s  smbclient %7.1f MiB/s  throughput ratio %.2f (goal: 1.00 or more)\n", 128 / (w64 / 1e6), 128 / (wp / 1e6), wp / w64
  printf "ls -l 10,000:   drive %7.1f ms     smbclient %7.1f ms     time ratio %.2f (goal: 1.50 or less)\n", lt / 1000, ls / 1000, lt / ls
  printf "connect+mount:  tavu  %7.1f ms     smbclient %7.1f ms     time ratio %.2f (goal: 1.00 or less)\n", ct / 1000, cs / 1000, ct / cs
  printf "server memory:  peak %.1f MiB resident, %.1f MiB proportional (goal: under 32 MiB)\n", rss / 1024, pss / 1024
}'
