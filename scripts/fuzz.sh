#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS seconds
# (default 15), starting from the seeds in fuzz/corpus/<target>. New inputs
# go to build/fuzz/corpus/<target>, never into the tree. A crash, a hang or
# a failed property stops that target, keeps the input in
# build/fuzz/findings/ and makes the script exit non-zero.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     targets: cmdline unc conntable
#                                             datefmt ini iniwrite savedpw names
#                                             credentials logon entries
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-15}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(cmdline unc conntable datefmt ini iniwrite savedpw names credentials logon entries)
fi

build=build/fuzz
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVU_FUZZ=ON -DTAVU_TESTS=OFF "${launcher[@]}" >/dev/null
ninja -C "$build" "${targets[@]/%/_fuzz}"

mkdir -p "$build/findings"
status=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  echo "=== fuzz $t for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/findings/$t-" \
      "$corpus" "fuzz/corpus/$t" 2>"$build/$t.log"; then
    status=1
    echo "FAILED: $t (log: $build/$t.log)"
    grep -E "ERROR|property failed|runtime error|Test unit written" "$build/$t.log" | head -20 || true
  else
    grep -E "^stat::number_of_executed_units|^#[0-9]+ *DONE" "$build/$t.log" | tail -1 || true
  fi
done
exit $status
