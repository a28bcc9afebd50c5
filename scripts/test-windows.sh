#!/usr/bin/env bash
# The Windows build and its tests: cross-compiles tavu.exe and the unit tests
# with MinGW (build/win32), checks that the executables need no DLL beyond
# the system's own, then runs the unit tests and the end-to-end tests under
# Wine in a throwaway prefix. The prefix gets a scripted network provider
# (tests/wine/testprovider.cc), through which tavu.exe's connections,
# disconnections and status queries run for real. The end-to-end tests
# compare the Windows build with the POSIX one (build/posix). Exits non-zero
# when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
win=build/win32
native=build/posix
status=0

step() { echo; echo "=== $*"; }
fail() { echo "FAILED: $*"; status=1; }

step "Windows cross build"
cmake -S . -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release -DTAVU_WERROR=ON >/dev/null
ninja -C "$win" tavu tavu_unit pwtool tavunp

step "POSIX programs for the comparisons"
cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVU_WERROR=ON -DTAVU_TESTS=ON >/dev/null
ninja -C "$native" tavu pwtool tavu_wine

step "Imported DLLs"
system_dlls='^(kernel32|advapi32|user32|mpr|msvcrt|shell32|ws2_32|gdi32|ole32|oleaut32|ntdll)\.dll$'
for exe in "$win/tavu.exe" "$win/tavu_unit.exe" "$win/tests/wine/pwtool.exe" \
           "$win/tests/wine/tavunp.dll"; do
  dlls=$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  echo "$(basename "$exe"): $(echo $dlls)"
  while read -r dll; do
    if ! echo "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$system_dlls"; then
      fail "$exe needs $dll"
    fi
  done <<<"$dlls"
done

step "Wine prefix"
WINEPREFIX=$(mktemp -d /tmp/tavu-wine.XXXXXX)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY  # console programs only: no window system needed
# Wine hands TZ to the runtime library, whose time-zone set-up reads only the
# POSIX form ("EET-2EEST"), not a zone name ("Europe/Helsinki"). Without a
# POSIX form both builds take the zone from the system.
case "${TZ-}" in */* | :* | "") unset TZ ;; *[0-9]*) ;; *) unset TZ ;; esac
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
wineserver -p  # one server for every run below, until the cleanup ends it
started=$(date +%s)
wineboot -i </dev/null >/dev/null 2>&1 || fail "wineboot"
echo "prefix ready in $(( $(date +%s) - started ))s"

# The test network provider: Wine's MPR loads the DLLs named in the
# provider order. It does nothing unless a test names its folder in
# TAVU_NP_DIR.
winpath() { echo "Z:$1" | tr / '\\'; }
cat >"$WINEPREFIX/provider.reg" <<EOF
REGEDIT4

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\NetworkProvider\Order]
"ProviderOrder"="TavuTestNet"

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\TavuTestNet\NetworkProvider]
"ProviderPath"="$(winpath "$root/$win/tests/wine/tavunp.dll" | sed 's/\\/\\\\/g')"
"Name"="Tavu Test Network"
EOF
wine regedit /S "$(winpath "$WINEPREFIX/provider.reg")" </dev/null
wine reg query 'HKLM\System\CurrentControlSet\Services\TavuTestNet\NetworkProvider' \
  /v ProviderPath </dev/null | grep -q 'tavunp\.dll' || fail "network provider not registered"

step "Unit tests under Wine"
# A hung run (a prompt waiting for a key that never comes) fails instead of
# eating the CI budget.
(cd "$win" && timeout 600 wine ./tavu_unit.exe </dev/null) || fail "unit tests under Wine"

step "tavu.exe under Wine, and against the POSIX build"
TAVU_WIN_EXE="$root/$win/tavu.exe" \
TAVU_WIN_PWTOOL="$root/$win/tests/wine/pwtool.exe" \
TAVU_EXE="$root/$native/tavu" \
TAVU_PWTOOL="$root/$native/tests/wine/pwtool" \
  timeout 900 "$native/tests/wine/tavu_wine" </dev/null || fail "end-to-end tests under Wine"

echo
if [ $status -eq 0 ]; then echo "Windows tests passed"; else echo "Windows tests FAILED"; fi
exit $status
