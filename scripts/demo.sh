#!/usr/bin/env bash
# Tavu's main job, shown against a throwaway Samba server on 127.0.0.1:
# connect a share to a letter and to the next free letter, list the drives,
# disconnect one drive and then all. Needs root (the server serves a test
# user); runs without questions and leaves nothing behind but the build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build/posix -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build/posix tavu >/dev/null

# shellcheck source=scripts/throwaway-smbd.sh
source scripts/throwaway-smbd.sh

work=$(mktemp -d)
trap 'smbd_stop; rm -rf "$work"' EXIT
chmod 755 "$work"
smbd_start "$work/server"

# Tavu keeps its settings and log beside its executable, and its connection
# tables in the session's and the user's state folders: all of them here.
mkdir -p "$work/bin" "$work/run" "$work/state" "$work/home"
chmod 700 "$work/run"
cp build/posix/tavu "$work/bin/tavu"
export XDG_RUNTIME_DIR="$work/run" XDG_STATE_HOME="$work/state" HOME="$work/home"
export TAVU_SMB_PORT="$SMBD_PORT"

tavu() {
  echo
  echo "\$ tavu $*"
  local status=0
  "$work/bin/tavu" "$@" || status=$?
  echo "[exit status $status]"
}

echo
echo "Samba serves \\\\127.0.0.1\\share and \\\\127.0.0.1\\docs on port $SMBD_PORT to alice (password: secret)."

tavu x: '\\127.0.0.1\share' secret /user:alice
tavu '*' '\\127.0.0.1\docs' secret /user:alice
tavu y: '\\127.0.0.1\share' wrong /user:alice
tavu
tavu x: x /d
tavu '*' x /d
tavu
