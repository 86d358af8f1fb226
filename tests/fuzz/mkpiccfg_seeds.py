#!/usr/bin/env python3
"""Writes the services-PIC and L2TP configuration seeds of the
routing-socket fuzz target (tests/fuzz/rtsock_fuzz.cc) into the directory
given: adds whose blob lies in the target's process memory, walks from the
first node, deletes with a deletion blob, and an older layout's add; for
L2TP a card's settings and a tunnel group, as one frame or two, and
tunnels and sessions with their endpoints and device name; opaque queries
with and without waiting. Each seed
is the pick byte (a privileged sender), then the messages."""
import os
import struct
import sys


def kelvad(op, cfg_len, addr, cfg_type=7, cfg_id=9, version=91, fixlen=40):
    hdr = struct.pack("<IBBBBIIIHBB", 0, version, 53, op, 0, 40, 1, 0, fixlen, 0, 0)
    return hdr + struct.pack("<IIHHHH", cfg_len, addr, 2, cfg_type, cfg_id, 0)


def l2tp(op, kind, pic=2, group=0, cfg_len=0, addr=0, version=92, fixlen=60, tunnel=0,
         sid=0, tail=b"", ifname_flag=0):
    hdr = struct.pack("<IBBBBIIIHBB", 0, version, 56, op, 0, 60 + len(tail), 1, 0, fixlen, 0,
                      kind)
    return hdr + struct.pack("<4xBxHBxHHHII12x", 2, pic, ifname_flag, group, tunnel, sid,
                             cfg_len, addr) + tail


def endpoint(addr, port):
    return struct.pack(">BBHI8x", 16, 2, port, addr)


ENDS = endpoint(0x0a000001, 1701) + endpoint(0x0a000002, 1701)


def opaque(op, subtype, flags, ifindex=1, data=b"\1\2\3"):
    block = struct.pack("<HHHHHBB", ifindex, 0, 0, 0, len(data), 0x5a, 0) + data
    payload_len = len(block)
    block += b"\0" * (-len(block) % 4)
    hdr = struct.pack("<IBBBBIIIHBB", 0, 88, 79, op, 0, 32 + len(block), 1, 0, 32, 0, subtype)
    return hdr + struct.pack("<II", flags, payload_len) + block


SEEDS = {
    "kelvad-add": kelvad(1, 256, 0x100),
    "kelvad-get-next": kelvad(5, 65536, 0, cfg_type=0, cfg_id=0),
    "kelvad-delete": kelvad(3, 16, 0x200),
    "kelvad-old-version": kelvad(1, 8, 0, version=90, fixlen=24),
    "l2tp-global-add": l2tp(1, 4, cfg_len=64, addr=0x100),
    "l2tp-group-get-next": l2tp(5, 3, group=0xffff, cfg_len=4096),
    "l2tp-global-delete": l2tp(3, 4, cfg_len=8, addr=0x300),
    "l2tp-old-version": l2tp(1, 4, version=91, fixlen=24),
    "l2tp-tunnel-add": l2tp(1, 1, group=7, tunnel=5, cfg_len=16, addr=0x100,
                            tail=ENDS + b"sp-2/0/0\0", ifname_flag=1),
    "l2tp-session-add": l2tp(1, 2, group=7, tunnel=5, sid=3, cfg_len=16, addr=0x100,
                             tail=endpoint(0x0a000001, 1701)),
    "l2tp-tunnel-get-next": l2tp(5, 1, group=7, tunnel=5, cfg_len=4096, tail=ENDS),
    "opaque-query": opaque(4, 5, 0),
    "opaque-query-waited": opaque(4, 8, 1),
    "opaque-nonblocking-wait": opaque(1, 5, 0x11),
}
# Two frames from one input (pick bit 1): a card's settings, then a group.
PAIRS = {
    "l2tp-global-then-group": l2tp(1, 4, cfg_len=16, addr=0x40) +
    l2tp(1, 3, group=7, cfg_len=16, addr=0x80),
}


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: mkpiccfg_seeds.py DIR")
    for name, msg in SEEDS.items():
        with open(os.path.join(sys.argv[1], name), "wb") as f:
            f.write(b"\0" + msg)
    for name, msgs in PAIRS.items():
        with open(os.path.join(sys.argv[1], name), "wb") as f:
            f.write(b"\2" + msgs)


if __name__ == "__main__":
    main()
