#!/usr/bin/env bash
# How fast a connected letter's folder is, next to smbclient on the same
# throwaway server on 127.0.0.1 with the same credentials. The runs
# alternate; each figure is a ratio of medians:
#
#   read     dd of a 256 MiB file from the drive's folder
#            against smbclient -c 'get' of the same file   (goal: at least 0.8 of
#            smbclient's throughput)
#   write    dd of a 256 MiB file into the folder
#            against smbclient -c 'put'                     (goal: at least 0.8)
#   write 4k, write 64k
#            dd bs=4k and bs=64k of a 128 MiB file into the folder (small
#            writes, as most programs' buffered output makes them)
#            against smbclient -c 'put' of the same file   (goal: at least 1.0)
#   ls -l    ls -l of a folder of 2,000 files
#            against smbclient -c 'ls'                      (goal: at most 1.5x the time)
#   connect  tavu x: \\127.0.0.1\share, mount included
#            against smbclient -c exit                      (goal: at most 1.2x the time)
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

# The test data: a 256 MiB file beside the server (read back by both), and
# a folder of 2,000 small files.
mkdir -p "$data" "$served/many"
head -c $((256 << 20)) /dev/urandom >"$data/big.bin"
head -c $((128 << 20)) "$data/big.bin" >"$data/half.bin"
cp "$data/big.bin" "$served/big.bin"
for i in $(seq -w 1 2000); do echo "$i" >"$served/many/file$i.txt"; done
sync

"$tavu" x: "$share" secret /user:alice >/dev/null
"$tavu" x: x /d >/dev/null
"$tavu" x: "$share" secret /user:alice >/dev/null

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

m() { median <"$SANDBOX/$1"; }
awk -v n="$runs" \
  -v rt="$(m read.tavu)" -v rs="$(m read.smbclient)" \
  -v wt="$(m write.tavu)" -v ws="$(m write.smbclient)" \
  -v lt="$(m ls.tavu)" -v ls="$(m ls.smbclient)" \
  -v ct="$(m connect.tavu)" -v cs="$(m connect.smbclient)" \
  -v w4="$(m w4k.tavu)" -v w64="$(m w64k.tavu)" -v wp="$(m wput.smbclient)" 'BEGIN {
  mib = 256
  printf "runs of each: %d (medians)\n", n
  printf "read 256 MiB:   drive %7.1f MiB/s  smbclient %7.1f MiB/s  throughput ratio %.2f (goal: 0.80 or more)\n", mib / (rt / 1e6), mib / (rs / 1e6), rs / rt
  printf "write 256 MiB:  drive %7.1f MiB/s  smbclient %7.1f MiB/s  throughput ratio %.2f (goal: 0.80 or more)\n", mib / (wt / 1e6), mib / (ws / 1e6), ws / wt
  printf "write 4k x128 MiB:  drive %7.1f MiB/s  smbclient %7.1f MiB/s  throughput ratio %.2f (goal: 1.00 or more)\n", 128 / (w4 / 1e6), 128 / (wp / 1e6), wp / w4
  printf "write 64k x128 MiB: drive %7.1f MiB/s  smbclient %7.1f MiB/s  throughput ratio %.2f (goal: 1.00 or more)\n", 128 / (w64 / 1e6), 128 / (wp / 1e6), wp / w64
  printf "ls -l 2,000:    drive %7.1f ms     smbclient %7.1f ms     time ratio %.2f (goal: 1.50 or less)\n", lt / 1000, ls / 1000, lt / ls
  printf "connect+mount:  tavu  %7.1f ms     smbclient %7.1f ms     time ratio %.2f (goal: 1.20 or less)\n", ct / 1000, cs / 1000, ct / cs
}'
