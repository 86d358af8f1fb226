#!/usr/bin/env python3
"""Writes the seeds of the monitoring fuzz target (tests/fuzz/monitor_fuzz.cc)
into the directory given: monitor adds (of the unit the target makes and of
an absent one), a change, a get, a walk step and a delete, state requests
by name and by index, and engine messages (a state reply, a report, a
failed configuration). Each seed is the pick byte, then the message."""
import os
import struct
import sys


def pad(b):
    return b + b"\0" * (-len(b) % 4)


def monitor(op, name=b"ms-0/0/0", unit=0, key=7, dests=((32, b"\x0a\0\0\x01"),),
            splen=24, text=b"flows"):
    b = bytearray(276)
    struct.pack_into("<BBB", b, 4, 91, 0, op)
    struct.pack_into("<HB", b, 20, 276, 2)
    struct.pack_into("<I", b, 28, unit)
    struct.pack_into("<H", b, 36, 60)
    struct.pack_into("<I", b, 72, key)
    struct.pack_into("<I", b, 80, len(dests))
    n = name + b"\0" if name else b""
    t = text + b"\0" if text else b""
    struct.pack_into("<H", b, 84, len(n))
    for i, (plen, _) in enumerate(dests):
        struct.pack_into("<I", b, 216 + 4 * i, plen)
        struct.pack_into("<H", b, 248 + 2 * i, 2055)
    struct.pack_into("<HH", b, 272, splen, len(t))
    tail = pad(n) + b"".join(a for _, a in dests) + b"\xc0\0\x02\0" * ((splen + 31) // 32) + pad(t)
    return bytes(b) + tail


def state(op, name=b"ms-0/0/0", index=0, mask=1):
    b = bytearray(44)
    struct.pack_into("<BBB", b, 4, 89, 0, op)
    struct.pack_into("<H", b, 20, 44)
    struct.pack_into("<II", b, 28, index, mask)
    n = name + b"\0" if name else b""
    b[38] = len(n)
    return bytes(b) + pad(n)


def reply(slot=0, seq=0, flags=5):
    return struct.pack(">IIIHH", 0x42, 1, flags, slot, seq) + bytes(184)


def main(out):
    os.makedirs(out, exist_ok=True)
    seeds = {
        "add": b"\0" + monitor(1),
        "add-absent-unit": b"\0" + monitor(1, unit=5),
        "change": b"\0" + monitor(2, text=b"changed"),
        "get-unprivileged": b"\4" + monitor(4),
        "walk": b"\0" + monitor(5, name=b"", dests=(), splen=0, text=b""),
        "delete": b"\0" + monitor(3),
        "state-by-name": b"\1" + state(4),
        "state-clear-by-index": b"\1" + state(6, name=b"", index=1),
        "engine-reply": b"\2\5\0" + reply(),
        "engine-report": b"\2\x08\0" + reply(flags=0x1f),
        "engine-failed-config": b"\2\1\3" + bytes(280),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
