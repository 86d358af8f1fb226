#!/usr/bin/env python3
"""Writes the seeds of the GEOM control-request fuzz target
(tests/fuzz/geom_ctl_fuzz.cc): requests as libgeom builds them, laid out
in the target's user memory.

usage: mkgeom_ctl_seeds.py OUTDIR
"""
import os
import struct
import sys

RD, WR, ASCII = 1, 2, 4
ARGS_AT, ERROR_AT, ERROR_LEN = 64, 16, 48


def request(args, flags=0, narg=None, lerror=ERROR_LEN):
    """args: (name, value bytes, flag, nlen or None, len or None)."""
    heap = bytearray()
    heap_at = ARGS_AT + 32 * len(args)
    recs = bytearray()
    for name, value, flag, nlen, vlen in args:
        n = name.encode() + b"\0"
        name_at = heap_at + len(heap)
        heap += n
        value_at = heap_at + len(heap)
        heap += value
        recs += struct.pack("<IIqiiII", len(n) if nlen is None else nlen, name_at, 0, flag,
                            len(value) if vlen is None else vlen, value_at, 0)
    head = struct.pack("<BHHHB", len(args) if narg is None else narg, ARGS_AT, ERROR_AT,
                       lerror, flags)
    mem = bytearray(head) + bytes(ARGS_AT - len(head)) + recs + heap
    return bytes(mem)


def main():
    out = sys.argv[1]
    seeds = {
        "write-mbr": request([("class", b"MBR\0", RD | ASCII, None, None),
                              ("verb", b"write MBR\0", RD | ASCII, None, None),
                              ("data", b"x" * 512, RD, None, None),
                              ("offset", b"\0" * 8, RD | WR, None, None),
                              ("result", b"\0" * 8, RD | WR, None, None)]),
        "asks-to-fail": request([("class", b"PART\0", RD | ASCII, None, None),
                                 ("fail", b"because\0", RD | ASCII, None, None)], flags=2),
        "unterminated-value": request([("verb", b"abc", RD | ASCII, None, None)]),
        "name-too-long": request([("n" * 70, b"v\0", RD | ASCII, None, None)]),
        "value-past-memory": request([("data", b"short", RD, None, 60000)]),
        "wrong-version": request([("class", b"MBR\0", RD | ASCII, None, None)], flags=1),
        "short-error-buffer": request([("fail", b"now\0", RD | ASCII, None, None)], lerror=3),
        "many-args": request([("a%d" % i, b"%d\0" % i, RD | ASCII, None, None)
                              for i in range(20)]),
    }
    os.makedirs(out, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
