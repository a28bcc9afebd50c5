# A throwaway Samba server on 127.0.0.1 and a Tavu that keeps all its files
# in a scratch folder, for scripts/demo.sh and bench/connect.sh (source this
# file from the repository's top folder; it needs root).
#
#   sandbox_build    builds the POSIX executable, build/posix/tavu
#   sandbox_up       makes a scratch folder (SANDBOX), starts the server in
#                    it and sets Tavu up beside it (tavu_sandbox); everything
#                    goes when the script exits, drives still connected
#                    included
#   tavu_sandbox DIR copies the executable into DIR/bin, points the
#                    environment (session, profile and home folders) into DIR,
#                    and sets TAVU to the copy's path; it reaches the server
#                    started last. The session folder lives in memory, as
#                    XDG_RUNTIME_DIR does in a real session: DIR/run links to
#                    a folder in /dev/shm when that is a tmpfs.
#   smbd_start DIR   serves DIR/share (with DIR/share/folder) and DIR/docs to
#                    the user alice, password "secret", on a free port of
#                    127.0.0.1, and sets SMBD_PORT. Everything the server
#                    keeps stays in DIR. Its log, DIR/log/smbd.log, has one
#                    "Auth:" line for every logon.
#   smbd_stop        stops it (safe to call when it is not running).
#
# Samba user alice is the system account tavutest_alice, made once with
# useradd when missing.

SMBD_PID=
SMBD_PORT=
TAVU=
SANDBOX=

sandbox_build() {
  # The tests are not needed here (nor GoogleTest installed for them).
  cmake -S . -B build/posix -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVU_TESTS=OFF >/dev/null
  ninja -C build/posix tavu >/dev/null
}

sandbox_up() {
  SANDBOX=$(mktemp -d)
  trap sandbox_down EXIT
  chmod 755 "$SANDBOX"  # the server reaches the shares as the test user
  smbd_start "$SANDBOX/server"
  tavu_sandbox "$SANDBOX"
}

sandbox_down() {
  local point
  if [ -n "$SANDBOX" ]; then
    # Drives still connected: their folders are detached, their servers end.
    awk '{ for (i = 7; i <= NF; i++) if ($i == "-") { if ($(i + 1) == "fuse.tavu") print $5; break } }' \
      /proc/self/mountinfo |
      while read -r point; do
        case $point in "$SANDBOX"/*) umount -l "$point" || true ;; esac
      done
  fi
  smbd_stop
  if [ -n "$SANDBOX" ]; then
    if [ -L "$SANDBOX/run" ]; then rm -rf "$(readlink "$SANDBOX/run")"; fi
    rm -rf "$SANDBOX"
  fi
  SANDBOX=
}

tavu_sandbox() {
  local dir=$1 run
  mkdir -p "$dir/bin" "$dir/state" "$dir/home"
  if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && run=$(mktemp -d -p /dev/shm tavu-run.XXXXXX); then
    ln -s "$run" "$dir/run"
  else
    run="$dir/run"
    mkdir -p "$run"
  fi
  chmod 700 "$run"
  cp build/posix/tavu "$dir/bin/tavu"
  export XDG_RUNTIME_DIR="$run" XDG_STATE_HOME="$dir/state" HOME="$dir/home"
  export TAVU_SMB_PORT="$SMBD_PORT"
  TAVU="$dir/bin/tavu"
}

smbd_freeport() {
  local port
  for _ in $(seq 1 100); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

smbd_start() {
  local dir=$1 sub
  if [ "$(id -u)" -ne 0 ]; then
    echo "smbd_start: smbd needs root to serve the user alice" >&2
    return 1
  fi
  for sub in private lock state cache pid ncalrpc log usershares share/folder docs; do
    mkdir -p "$dir/$sub"
  done
  chmod 755 "$dir"
  chmod 777 "$dir/share" "$dir/share/folder" "$dir/docs"
  id tavutest_alice >/dev/null 2>&1 || useradd -M -s /usr/sbin/nologin tavutest_alice
  echo "tavutest_alice = alice" >"$dir/users.map"
  SMBD_PORT=$(smbd_freeport) || { echo "smbd_start: no free port" >&2; return 1; }
  cat >"$dir/smb.conf" <<EOF
[global]
  server role = standalone server
  workgroup = TAVUTEST
  netbios name = TAVUTEST
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = $SMBD_PORT
  disable netbios = yes
  rpc start on demand helpers = no
  private dir = $dir/private
  lock directory = $dir/lock
  state directory = $dir/state
  cache directory = $dir/cache
  pid directory = $dir/pid
  ncalrpc dir = $dir/ncalrpc
  usershare path = $dir/usershares
  logging = file
  log file = $dir/log/smbd.log
  log level = 1 auth_audit:3
  passdb backend = tdbsam:$dir/passdb.tdb
  username map = $dir/users.map
  map to guest = never
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
[share]
  path = $dir/share
  read only = no
[docs]
  path = $dir/docs
  read only = no
EOF
  local out
  out=$(printf 'secret\nsecret\n' | smbpasswd -c "$dir/smb.conf" -a -s tavutest_alice 2>&1) || {
    echo "smbd_start: smbpasswd failed: $out" >&2
    return 1
  }
  # Its own session, so that smbd and its children stop together.
  setsid smbd --foreground --no-process-group -s "$dir/smb.conf" </dev/null >"$dir/log/smbd.out" 2>&1 &
  SMBD_PID=$!
  for _ in $(seq 1 150); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$SMBD_PORT") 2>/dev/null; then return 0; fi
    if ! kill -0 "$SMBD_PID" 2>/dev/null; then
      echo "smbd_start: smbd ended at start:" >&2
      cat "$dir/log/smbd.out" "$dir/log/smbd.log" >&2 2>/dev/null
      SMBD_PID=
      return 1
    fi
    sleep 0.1
  done
  echo "smbd_start: smbd did not accept connections within 15 s" >&2
  smbd_stop
  return 1
}

smbd_stop() {
  [ -n "$SMBD_PID" ] || return 0
  kill -TERM "$SMBD_PID" 2>/dev/null || true
  for _ in $(seq 1 50); do
    kill -0 "$SMBD_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL -- "-$SMBD_PID" 2>/dev/null || true
  wait "$SMBD_PID" 2>/dev/null || true
  SMBD_PID=
}
