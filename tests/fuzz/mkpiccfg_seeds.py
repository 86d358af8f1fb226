#!/usr/bin/env python3
"""Writes the services-PIC and L2TP configuration seeds of the
routing-socket fuzz target (tests/fuzz/rtsock_fuzz.cc) into the directory
given: adds whose blob lies in the target's process memory, walks from the
first node, deletes with a deletion blob, and an older layout's add; for
L2TP a card's settings and a tunnel group, as one frame or two, and
tunnels and sessions with their endpoints and device name; opaque queries
with and without waiting; the flow collector's parameter sets, marker,
file-format tables and interface maps, and the aggregator's
histograms, instances, filters, fast filters and configurations, added,
answered, walked and deleted. Each seed is the pick byte (a privileged
sender), then the messages; a pair is two of equal length, which the
target cuts in the middle."""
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


# The flow collector's and aggregator's configuration (types 58 to 61 and
# 73 to 77).
def hdr(mtype, version, op, total, fixlen):
    return struct.pack("<IBBBBIIIHBB", 0, version, mtype, op, 0, total, 1, 0, fixlen, 0, 0)


def padded(name):
    b = name.encode() + b"\0"
    return b + b"\0" * (-len(b) % 4)


def params(op, index, marker=0):
    body = bytearray(1980 - 24)
    struct.pack_into("<II", body, 4, index, 7)
    body[1900 - 24:1900 - 24 + 4] = b"text"
    struct.pack_into("<I", body, 1976 - 24, marker)
    return hdr(58, 90, op, 1980, 1980) + bytes(body)


def fspec(op, index, count):
    data = bytes((i * 13) & 0xff for i in range(524 * count))
    return hdr(60, 89, op, 36 + len(data), 36) + struct.pack("<4xII", index, len(data)) + data


def names(*fields):
    return b"".join(f.encode().ljust(60, b"\0") for f in fields)


def icpmap(op, mo_name, count):
    data = bytes((i * 7) & 0xff for i in range(128 * count))
    fixed = struct.pack("<4xII", count, len(data)) + names(mo_name, "cp-1/2/0") + \
        struct.pack("<I", 5)
    return hdr(59, 89, op, 160 + len(data), 160) + fixed + data


def ifsmap(op, cp_name, iif_name, fspec_name):
    fixed = struct.pack("<4xI", 3) + names(cp_name, iif_name) + \
        fspec_name.encode().ljust(256, b"\0")
    return hdr(61, 89, op, 408, 408) + fixed


def hist(op, index, name, buckets):
    tail = padded(name) + bytes(range(buckets))
    fixed = struct.pack("<4xIIBB2x", index, 9, len(name) + 1, buckets)
    return hdr(73, 90, op, 40 + len(tail), 40) + fixed + tail


def inst(op, index, name):
    tail = padded(name) + padded("fspec") + padded("flt")
    fixed = bytearray(844 - 24)
    struct.pack_into("<4xIxxxxHHBB", fixed, 0, index, 1, 2, 3, 4)
    struct.pack_into("<IBBxxIII", fixed, 824 - 24, 2, 5, 6, len(name) + 1, 6, 4)
    return hdr(74, 90, op, 844 + len(tail), 844) + bytes(fixed) + tail


def flt(op, index, name, data):
    tail = padded(name) + bytes(data)
    fixed = struct.pack("<4xIII", index, len(name) + 1, data)
    return hdr(75, 90, op, 40 + len(tail), 40) + fixed + tail


def flft(op, count):
    data = bytes((i * 3) & 0xff for i in range(16 * count))
    return hdr(76, 90, op, 32 + len(data), 32) + struct.pack("<4xI", count) + data


def cfg(op, pic_id, name):
    tail = padded(name)
    fixed = struct.pack("<4xIIII", pic_id, 1, 2, len(name) + 1)
    return hdr(77, 90, op, 44 + len(tail), 44) + fixed + tail


FLOW_SEEDS = {
    "flow-cp-params-add": params(1, 1),
    "flow-cp-marker-add": params(1, 2, marker=1),
    "flow-cp-fspec-add": fspec(1, 2, 4),
    "flow-cp-icpmap-get-next": icpmap(5, "", 0),
    "flow-cp-icpmap-add": icpmap(1, "ge-0/0/0.5", 2),
    "flow-cp-ifsmap-get": ifsmap(4, "cp-1/2/0", "", ""),
    "flow-aggr-hist-add": hist(1, 1, "hist", 16),
    "flow-aggr-inst-add-get": inst(8, 0, "instance"),
    "flow-aggr-flt-add-get": flt(8, 0, "filter", 8),
    "flow-aggr-flft-add": flft(1, 4),
    "flow-aggr-cfg-add": cfg(1, 3, "pic"),
}
FLOW_PAIRS = {
    "flow-cp-params-add-delete": params(1, 0) + params(3, 0),
    "flow-cp-fspec-add-change": fspec(1, 0, 1) + fspec(2, 0, 1),
    "flow-aggr-inst-add-next": inst(1, 0, "a") + inst(5, 0, "a"),
    "flow-aggr-hist-add-delete": hist(1, 0, "hh", 8) + hist(3, 0, "hh", 8),
    "flow-aggr-cfg-add-get-next": cfg(1, 7, "p") + cfg(5, 0, "p"),
}


SEEDS.update(FLOW_SEEDS)
PAIRS.update(FLOW_PAIRS)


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
