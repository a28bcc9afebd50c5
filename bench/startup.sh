#!/usr/bin/env bash
# How long a run that needs no network takes to start and end, next to a
# static C hello-world: the status listing (no arguments) and the
# information report (/i), as ratios of the medians of paired runs (goal:
# 1.5 or less each), with the peak resident set of each (goal: 4 MiB or
# less). Tavu keeps its files in a scratch folder.
#
#   bench/startup.sh [RUNS] [TAVU]   RUNS of each (default 200); TAVU: the
#                                    executable (default build/posix/tavu)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-200}
exe=${2:-build/posix/tavu}
if ! [[ $runs =~ ^[0-9]+$ ]] || [ "$runs" -lt 20 ]; then
  echo "usage: bench/startup.sh [RUNS] [TAVU]   (RUNS: 20 or more)" >&2
  exit 2
fi
if [ ! -x "$exe" ]; then
  cmake -S . -B build/posix -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C build/posix tavu >/dev/null
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf '#include <stdio.h>\nint main(void) { puts("hello, world"); return 0; }\n' >"$scratch/hello.c"
cc -O2 -static -o "$scratch/hello" "$scratch/hello.c"
cc -O2 -o "$scratch/paired" bench/paired.c
mkdir -p "$scratch/bin" "$scratch/run" "$scratch/state" "$scratch/home"
chmod 700 "$scratch/run"
cp "$exe" "$scratch/bin/tavu"
export XDG_RUNTIME_DIR="$scratch/run" XDG_STATE_HOME="$scratch/state" HOME="$scratch/home"

echo "== status listing"
"$scratch/paired" "$runs" "tavu" "$scratch/bin/tavu" -- "hello" "$scratch/hello"
echo "== information report"
"$scratch/paired" "$runs" "tavu /i" "$scratch/bin/tavu" /i -- "hello" "$scratch/hello"
echo "(goals: ratio 1.5 or less, tavu's peak RSS 4 MiB or less)"
