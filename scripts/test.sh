#!/usr/bin/env bash
# Sets up, builds both builds and runs every test, then builds, installs and
# tries the Debian package. Exits non-zero when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh --all

status=0
step() { echo; echo "=== $*"; }

# POSIX build, plain.
step "POSIX build"
cmake -S . -B build/posix -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVU_WERROR=ON -DTAVU_TESTS=ON >/dev/null
ninja -C build/posix
step "POSIX tests"
(cd build/posix && ctest --output-on-failure) || status=1

# A packager's Release build (-O3), warnings as errors here.
step "POSIX Release build"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVU_WERROR=ON >/dev/null
ninja -C build/release || status=1

# POSIX build under AddressSanitizer and UndefinedBehaviorSanitizer.
step "POSIX build (ASan + UBSan)"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVU_SANITIZE=ON -DTAVU_WERROR=ON -DTAVU_TESTS=ON >/dev/null
ninja -C build/sanitize
step "POSIX tests (ASan + UBSan)"
(cd build/sanitize && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure) || status=1

# The Debian package, installed on this machine and used by a plain user.
step "Debian package"
bash scripts/test-package.sh || status=1

# The fuzz targets (clang, ASan + UBSan), a short run each from the seeds.
step "Fuzz targets"
bash scripts/fuzz.sh 12 || status=1

if [ -x scripts/test-windows.sh ] || [ -f scripts/test-windows.sh ]; then
  step "Windows build and tests under Wine"
  bash scripts/test-windows.sh || status=1
fi

echo
if [ $status -eq 0 ]; then echo "All test suites passed"; else echo "Some test suites FAILED"; fi
exit $status
