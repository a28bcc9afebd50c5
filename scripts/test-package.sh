#!/usr/bin/env bash
# The Debian package as a user meets it: builds it (build/package), installs
# it on this machine with apt-get, and, as the plain user tavuci (made with
# useradd when missing), checks the man page, the settings file in the
# user's own folder, bash completion, the systemd user unit, and that a
# remembered drive comes back with its saved password through /RESTORE after
# the session's table is gone, as after a logout. The drive's server is a
# throwaway Samba server on 127.0.0.1 (scripts/sandbox.sh). Needs root.
# Exits non-zero when a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
status=0
step() { echo; echo "=== $*"; }
fail() { echo "FAILED: $*"; status=1; }

if [ "$(id -u)" -ne 0 ]; then
  echo "test-package.sh: needs root (apt-get install, the test user, smbd)" >&2
  exit 1
fi

step "Package"
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVU_TESTS=OFF -DTAVU_WERROR=ON \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
ninja -C build/package >/dev/null
rm -f build/package/tavu_*.deb
(cd build/package && cpack -G DEB >/dev/null)
deb=$(ls build/package/tavu_*.deb)
dpkg-deb -f "$deb" Depends
for dep in libsmbclient fuse3; do
  dpkg-deb -f "$deb" Depends | grep -qw "$dep" || fail "the package does not depend on $dep"
done
# --reinstall: an earlier build of the same version may be installed.
apt-get install -y -q --reinstall -o DPkg::Lock::Timeout=300 "./$deb" >/dev/null

step "As a plain user"
user=tavuci
id "$user" >/dev/null 2>&1 || useradd -m -s /bin/bash "$user"
home=$(getent passwd "$user" | cut -d: -f6)
work=$(mktemp -d)
chmod 755 "$work"  # the user reaches the session folder inside
# shellcheck source=scripts/sandbox.sh
source scripts/sandbox.sh
cleanup() {
  smbd_stop
  rm -rf "$work"
}
trap cleanup EXIT
# The session folder a logon would give the user.
run="$work/run"
mkdir -p "$run"
chown "$user:" "$run"
chmod 700 "$run"
# The user's files from earlier runs of this script go first.
rm -rf "$home/.config/tavu" "$home/.local/state/tavu"
# FUSE (drives as folders): mounting as a plain user needs a usable
# /dev/fuse, mode 0600 on some machines.
if [ -e /dev/fuse ]; then chmod 0666 /dev/fuse; fi

asuser() {
  runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 \
    XDG_RUNTIME_DIR="$run" TAVU_SMB_PORT="${SMBD_PORT:-1}" "$@"
}

# man tavu renders.
page=$(asuser man -P cat tavu 2>&1) || fail "man tavu: $page"
grep -q "tavu - connect, disconnect and list network drives" <<<"$page" || fail "man tavu: no NAME line"
grep -q "/wait=seconds" <<<"$page" || fail "man tavu: /wait missing"

# tavu /q writes the settings file in the user's configuration folder.
asuser tavu /q || fail "tavu /q: exit status $?"
ini="$home/.config/tavu/tavu.ini"
if [ -f "$ini" ] && grep -q '^QuietMode=True' "$ini"; then
  echo "tavu /q wrote $ini"
else
  fail "tavu /q did not write $ini"
fi
[ "$(stat -c %a "$home/.config/tavu")" = 700 ] || fail "$home/.config/tavu is not private"
asuser tavu /v
report=$(asuser tavu /i)
grep -aq "Config file:                $ini" <<<"$report" || fail "/i does not show $ini: $report"
grep -aq "Logging to:                 $home/.local/state/tavu/tavu.csv" <<<"$report" ||
  fail "/i does not show the log in the state folder: $report"

# Root may write to /usr/bin, yet the installed program keeps root's files in
# root's own folders too.
roothome="$work/roothome"
mkdir -m 700 "$roothome"
report=$(env -i PATH=/usr/bin:/bin HOME="$roothome" LANG=C tavu /i)
grep -aq "Config file:                $roothome/.config/tavu/tavu.ini" <<<"$report" ||
  fail "/i as root does not use root's folder: $report"
[ ! -e /usr/bin/tavu.ini ] && [ ! -e /usr/bin/tavu.csv ] || fail "files beside /usr/bin/tavu"

# Bash completion: switches, letters and the star.
completes() {  # words... -> the completions of the last word
  asuser bash -c 'source /usr/share/bash-completion/bash_completion 2>/dev/null || true
    source /usr/share/bash-completion/completions/tavu
    compopt() { :; }  # works only inside a real completion
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _tavu; echo "${COMPREPLY[*]}"' tavu "$@"
}
[ "$(completes tavu /res)" = "/restore" ] || fail "completion of /res: $(completes tavu /res)"
[ "$(completes tavu -wa)" = "-wait=" ] || fail "completion of -wa: $(completes tavu -wa)"
[[ "$(completes tavu '')" == "A: B: "*"Z: \\*" ]] || fail "completion of a drive: $(completes tavu '')"
[ "$(completes tavu x: '')" = "" ] || fail "completion after the drive: $(completes tavu x: '')"

# The systemd user unit runs /RESTORE of the installed executable.
unit=/usr/lib/systemd/user/tavu-restore.service
grep -qx 'ExecStart=/usr/bin/tavu /RESTORE /WAIT=[0-9]*' "$unit" || fail "$unit: no /RESTORE line"

# A remembered drive comes back after logout with its saved password.
smbd_start "$work/server"
share='\\127.0.0.1\share'
asuser tavu x: "$share" secret /user:alice /save || fail "connect: exit status $?"
# The drive is a folder, mounted through fusermount3, that holds the share.
asuser mountpoint -q "$home/drives/X" || fail "X: is not mounted"
[ "$(asuser sh -c 'echo through the drive > "$1/pkg.txt" && cat "$1/pkg.txt"' sh "$home/drives/X")" = "through the drive" ] ||
  fail "a file written through X: does not read back"
# Logout: the session's drive and table go, the profile stays.
asuser fusermount3 -u "$home/drives/X" || fail "fusermount3 -u: exit status $?"
for _ in $(seq 50); do asuser mountpoint -q "$home/drives/X" || break; sleep 0.1; done
rm -f "$run/tavu/connections"
out=$(asuser tavu /RESTORE) || fail "/RESTORE: exit status $?"
echo "$out"
[ "$out" = "Drive X: is now connected to $share" ] || fail "/RESTORE printed: $out"
grep -q "^X:" "$run/tavu/connections" 2>/dev/null || fail "X: is not connected after /RESTORE"
asuser mountpoint -q "$home/drives/X" || fail "X: is not mounted after /RESTORE"
asuser tavu '*' x /d >/dev/null || true

echo
if [ $status -eq 0 ]; then echo "Package checks passed"; else echo "Package checks FAILED"; fi
exit $status
