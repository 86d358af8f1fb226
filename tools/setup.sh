#!/bin/sh
# Installs every Debian package the build and the tests need. Idempotent:
# running it again changes nothing once everything is in place.
set -eu

need_root() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "setup: must run as root" >&2
        exit 1
    fi
}
need_root

export DEBIAN_FRONTEND=noninteractive

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    apt-get update -q
fi

PKGS="
build-essential g++-multilib gcc-multilib cmake ninja-build ccache python3
qemu-system-x86 qemu-user googletest
zlib1g-dev:i386 libssl-dev:i386 libmd-dev:i386 libbenchmark-dev:i386
clang libclang-rt-14-dev
tshark
libpcap-dev:i386
makefs
xorriso dosfstools mtools
fdisk
libxml2-utils
python3-pexpect
gdb
"

missing=""
for p in $PKGS; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    apt-get update -q || true
    # shellcheck disable=SC2086
    apt-get install -y -q --no-install-recommends $missing
fi
echo "setup: all packages present"
