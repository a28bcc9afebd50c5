#!/usr/bin/env bash
# Installs what Tavu needs on a fresh Debian machine.
#
#   setup.sh         what the POSIX build and its demo need
#   setup.sh --all   also what the tests need: GoogleTest, Samba's VFS
#                    modules (the test server's name mapping), tmux, man, a
#                    Samba AD domain controller and Kerberos tools for the
#                    domain tests, and the Windows build's MinGW toolchain
#                    and Wine (with wine32, which adds the i386
#                    architecture: hundreds of MB)
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

all=0
case "${1:-}" in
  --all) all=1 ;;
  "") ;;
  *) echo "usage: setup.sh [--all]" >&2; exit 2 ;;
esac

packages=(
  build-essential cmake ninja-build pkg-config
  libsmbclient-dev samba smbclient
  fuse3 libfuse3-dev
  scdoc
)
if [ $all -eq 1 ]; then
  packages+=(
    libgtest-dev googletest
    samba-vfs-modules
    tmux strace
    # The domain tests' DC. Without recommends: those (libnss-winbind,
    # libpam-winbind, krb5-config) rewrite /etc/nsswitch.conf, PAM and
    # /etc/krb5.conf.
    samba-ad-dc samba-ad-provision krb5-user iproute2
    clang libclang-rt-14-dev
    man-db groff-base bash-completion
    g++-mingw-w64-i686 binutils-mingw-w64-i686
    wine wine32
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ $all -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  missing+=(wine32)
fi
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Drive folders are FUSE mounts: the kernel's fuse module must be there.
if [ ! -e /dev/fuse ]; then $SUDO modprobe fuse 2>/dev/null || true; fi
