#!/usr/bin/env python3
"""Writes the flow collector and aggregator configuration seeds of the
routing-socket fuzz target (tests/fuzz/rtsock_fuzz.cc) into the directory
given: a parameter set and the commit marker, file-specification tables of
entries, both kinds of interface map, and the aggregator's histograms,
instances (added and answered), filters with data, fast filters and
consolidated configurations; then a delete or a walk of each. Each seed is
the pick byte (a privileged sender), then the message; pairs carry two of
equal length, which the target cuts in the middle."""
import os
import struct
import sys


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


SEEDS = {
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
PAIRS = {
    "flow-cp-params-add-delete": params(1, 0) + params(3, 0),
    "flow-cp-fspec-add-change": fspec(1, 0, 1) + fspec(2, 0, 1),
    "flow-aggr-inst-add-next": inst(1, 0, "a") + inst(5, 0, "a"),
    "flow-aggr-hist-add-delete": hist(1, 0, "hh", 8) + hist(3, 0, "hh", 8),
    "flow-aggr-cfg-add-get-next": cfg(1, 7, "p") + cfg(5, 0, "p"),
}


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: mkflow_seeds.py DIR")
    for name, msg in SEEDS.items():
        with open(os.path.join(sys.argv[1], name), "wb") as f:
            f.write(b"\0" + msg)
    for name, msgs in PAIRS.items():
        with open(os.path.join(sys.argv[1], name), "wb") as f:
            f.write(b"\2" + msgs)


if __name__ == "__main__":
    main()
