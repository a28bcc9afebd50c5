#!/usr/bin/env bash
# Installs what building and testing Tavu needs on a fresh Debian machine.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev googletest
  libsmbclient-dev samba smbclient
  fuse3 libfuse3-dev
  tmux
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  missing+=(wine32)
fi
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Drive folders are FUSE mounts: the kernel's fuse module must be there.
if [ ! -e /dev/fuse ]; then $SUDO modprobe fuse 2>/dev/null || true; fi
