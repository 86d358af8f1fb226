#!/usr/bin/env python3
"""Writes the diskless boot record that our loader copies into the kernel
before it starts (a module of type "nfs_diskless"), as a network boot
loader would fill it from what the server told it:

    tools/nfs_diskless.py OUTPUT --if em0,10.13.0.1/24 --server 10.13.0.2
        --path /export --handle HEX [--port 2049] [--hostname NAME]
        [--time SECONDS] [--gateway A.B.C.D] [--tcp] [--v2] [--old]

The current record is 648 bytes; --old writes the older 588-byte form
(version 2 only: its handle is 32 bytes). Boot with it as
    qemu_run.py ... --module 'OUTPUT type=nfs_diskless'
and "vfs.root.mountfrom=nfs:" in the loader's environment.

The layouts (all little-endian but the addresses, ports and the time,
which are in network order):
  interface request (108): name[60], address, broadcast, mask
    (each an IPv4 socket address: length 16, family 2, port, address)
  gateway (16); then the current form: the 92-byte mount arguments, the
  handle size (4), the handle (64), the server (16), the path (88), the
  time (4) and the host name (256). The older form: 68-byte arguments,
  a 32-byte handle, the server, the path, the time and the host name.
"""
import argparse
import ipaddress
import struct
import sys

NFSMNT_SOFT, NFSMNT_TIMEO, NFSMNT_RETRANS, NFSMNT_NFSV3 = 0x1, 0x8, 0x10, 0x200
SOCK_STREAM, SOCK_DGRAM = 1, 2
CURRENT_SIZE, OLD_SIZE = 648, 588


def sin(addr, port=0):
    """An IPv4 socket address (16 bytes); None or "" is no address."""
    if not addr:
        return bytes(16)
    return (struct.pack("BB", 16, 2) + struct.pack(">H", port) +
            ipaddress.IPv4Address(addr).packed + bytes(8))


def ifreq(name, addr, plen):
    """The boot interface's address request (108 bytes)."""
    net = ipaddress.IPv4Network("%s/%d" % (addr, plen), strict=False)
    raw = name.encode()
    if len(raw) >= 60:
        raise ValueError("interface name too long: %r" % name)
    return (raw.ljust(60, b"\0") + sin(addr) + sin(str(net.broadcast_address)) +
            sin(str(net.netmask)))


def args_current(sotype, flags, timeo, retrans):
    """The 92-byte mount arguments: version 3; the loader points at no
    user memory, so every pointer is 0."""
    return struct.pack("<iIiiiIii15i", 3, 0, 16, sotype, 0, 0, 0, flags, 0, 0, 0, timeo,
                       retrans, *([0] * 10))


def args_old(sotype, flags, timeo, retrans):
    """The older 68-byte arguments."""
    return struct.pack("<IiiiIii9iI", 0, 16, sotype, 0, 0, 32, flags, 0, 0, 0, timeo, retrans,
                       *([0] * 4), 0)


def record(interface, server, path, handle, port=2049, hostname="", time=0,
           gateway=None, tcp=False, v2=False, old=False, soft=None):
    """The record's bytes. interface is "NAME,A.B.C.D/LEN"; soft, a pair
    (tenths of a second, tries), makes the mount soft with that time-out."""
    name, _, cidr = interface.partition(",")
    addr, _, plen = cidr.partition("/")
    head = ifreq(name, addr, int(plen)) + sin(gateway)
    sotype = SOCK_STREAM if tcp else SOCK_DGRAM
    flags = 0 if v2 or old else NFSMNT_NFSV3
    timeo = retrans = 0
    if soft:
        flags |= NFSMNT_SOFT | NFSMNT_TIMEO | NFSMNT_RETRANS
        timeo, retrans = soft
    fpath = path.encode().ljust(88, b"\0")[:88]
    fhost = hostname.encode().ljust(256, b"\0")[:256]
    ftime = struct.pack(">I", time & 0xffffffff)
    if old:
        if len(handle) != 32:
            raise ValueError("the older record carries a 32-byte handle")
        out = head + args_old(sotype, flags, timeo, retrans) + handle + sin(server, port) + fpath + ftime + fhost
        assert len(out) == OLD_SIZE
        return out
    if len(handle) > 64:
        raise ValueError("a handle is at most 64 bytes")
    out = (head + args_current(sotype, flags, timeo, retrans) + struct.pack("<i", len(handle)) +
           handle.ljust(64, b"\0") + sin(server, port) + fpath + ftime + fhost)
    assert len(out) == CURRENT_SIZE
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("output")
    ap.add_argument("--if", dest="interface", required=True)
    ap.add_argument("--server", required=True)
    ap.add_argument("--path", required=True)
    ap.add_argument("--handle", required=True, help="the root handle in hex")
    ap.add_argument("--port", type=int, default=2049)
    ap.add_argument("--hostname", default="")
    ap.add_argument("--time", type=int, default=0)
    ap.add_argument("--gateway")
    ap.add_argument("--tcp", action="store_true")
    ap.add_argument("--v2", action="store_true")
    ap.add_argument("--old", action="store_true")
    a = ap.parse_args()
    data = record(a.interface, a.server, a.path, bytes.fromhex(a.handle), a.port, a.hostname,
                  a.time, a.gateway, a.tcp, a.v2, a.old)
    with open(a.output, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
