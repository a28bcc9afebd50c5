#!/usr/bin/env bash
# Tavu's main job, shown against a throwaway Samba server on 127.0.0.1:
# connect a share to a letter and to the next free letter, write a file
# through the letter's folder and read it back (also from the server's side),
# list the drives, disconnect one drive and then all. Needs root (the server serves a test
# user); runs without questions and leaves nothing behind but the build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
# shellcheck source=scripts/sandbox.sh
source scripts/sandbox.sh
sandbox_build
sandbox_up

tavu() {
  echo
  echo "\$ tavu $*"
  local status=0
  "$TAVU" "$@" || status=$?
  echo "[exit status $status]"
}

echo
echo "Samba serves \\\\127.0.0.1\\share and \\\\127.0.0.1\\docs on port $SMBD_PORT to alice (password: secret)."

# A shell command line, shown and run.
shell() {
  echo
  echo "\$ $1"
  bash -c "$1"
}

tavu x: '\\127.0.0.1\share' secret /user:alice
shell 'echo "Hello through drive X:" > ~/drives/X/hello.txt'
shell 'cat ~/drives/X/hello.txt'
shell 'ls -l ~/drives/X'
echo
echo "(the file on the server's side: $(cat "$SANDBOX/server/share/hello.txt"))"
tavu '*' '\\127.0.0.1\docs' secret /user:alice
tavu y: '\\127.0.0.1\share' wrong /user:alice
tavu
tavu x: /d
tavu '*' /d
tavu
