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
lld
tshark python3-scapy
libpcap-dev:i386
makefs
xorriso dosfstools mtools
fdisk
libxml2-utils
python3-pexpect
gdb
"
# The network test bench: crafted frames (tests/system/lib/frames.py).
PKGS="$PKGS
python3-scapy
"
# TCP from a network namespace on a tap device (tests/system/netinet/test_tcp_iperf.py).
PKGS="$PKGS
iperf3
"
# Ping from a network namespace through the test engine (tests/system/pfe/test_pfe_ping.py).
PKGS="$PKGS
iputils-ping
"
# An IS-IS speaker in a network namespace as the peer of ours
# (tests/system/netiso/test_isis.py).
PKGS="$PKGS
frr
"
# A user-space NFS server in a network namespace, with the rpcbind it
# registers with (tests/system/nfs4/test_nfs4_ganesha.py).
PKGS="$PKGS
nfs-ganesha nfs-ganesha-vfs rpcbind
"
# Neighbour and router discovery from a network namespace
# (tests/system/netinet6/test_nd6_tools.py).
PKGS="$PKGS
ndisc6
"
# A flood from a network namespace that outruns the emulated forwarders
# (bench/inet/inet_bench.py).
PKGS="$PKGS
netsniff-ng
"
# The second boot path: a GRUB rescue image booted under Bochs
# (tools/mkgrubiso.py, tools/bochs_run.py). Bochs runs headless on the VNC
# display it carries itself; the terminal display, the smallest, stands
# for the display package it must have.
PKGS="$PKGS
bochs bochs-term bochsbios vgabios
grub-pc-bin grub-common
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
# The Linux guest's packages (the pinned reference kernel, KERNEL and
# KERNEL_VERSION in tools/linux_guest.py, busybox, network tools, pppd), fetched
# and unpacked here once so that no test downloads; again only when the
# list or the pinned kernel changes.
python3 "$(dirname "$0")/linux_guest.py" --prepare
