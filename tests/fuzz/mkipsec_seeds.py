#!/usr/bin/env python3
"""Writes the seeds of the IPsec fuzz target (tests/fuzz/ipsec_fuzz.cc)
into the directory given: SA adds, a change, a get, a walk step and a
delete, an SA-counter request, RSA sign and verify requests with a
textbook key, and card answers. Each seed is the pick byte, then the
message (its type and length are set by the target)."""
import os
import struct
import sys


def pad(b):
    return b + b"\0" * (-len(b) % 4)


def hdr(op, fixlen, version=89):
    return struct.pack("<IBBBBIIIHBB", 0, version, 0, op, 0, 0, 0, 0, fixlen, 0, 0)


def sa(op, name, auth=b"", iv=b"", enc=b"", src=b"", dst=b"", direction=2):
    n = name + b"\0" if name else b""
    fixed = hdr(op, 88) + struct.pack(
        "<IHHIIIBBBBHHHHIIIBBHHHBBBBHHI", 0, 0, 0, 0, 0, 0, 2, 64, 0, 0, 1, 2, direction, 0,
        0x1234, 0, 32, 50, len(n), len(auth), len(iv), len(enc), len(src), len(dst), 0, 0,
        0, 0, 0)
    assert len(fixed) == 88
    return fixed + b"".join(pad(x) for x in (n, auth, iv, enc, src, dst))


def key(alg, bits, k):
    return struct.pack("<HH", alg, bits) + k


def sin(a):
    return bytes([16, 2, 0, 0]) + bytes(a) + bytes(8)


def pkcs(op, items):
    lens = [len(i) for i in items]
    fixed = hdr(1, 68) + struct.pack("<IIII14H", 7, op, 0, 0, *lens)
    return fixed + b"".join(pad(i) for i in items)


def items(**kw):
    names = ["e", "n", "p", "q", "dp", "dq", "pinv", "g", "x", "y", "input", "output", "dev",
             "other"]
    return [kw.get(n, b"") for n in names]


def main(out):
    os.makedirs(out, exist_ok=True)
    # HMAC-SHA1 and Blowfish-CBC: keys their algorithm rows take.
    auth, enc = key(3, 160, bytes(range(20))), key(7, 128, bytes(range(16)))
    seeds = {
        "sa-add": b"\0" + sa(1, b"sa1", auth, struct.pack("<I", 8) + bytes(8), enc,
                             sin([192, 0, 2, 1]), sin([192, 0, 2, 2])),
        "sa-add-inbound": b"\0" + sa(1, b"in1", auth, direction=1),
        # Address items longer than the addresses they hold (and than the
        # entry's fields): the SA keeps each address by its own length.
        "sa-add-long-addresses": b"\0" + sa(1, b"long", auth,
                                            src=sin([192, 0, 2, 1]).ljust(255, b"\x1c"),
                                            dst=sin([192, 0, 2, 2]).ljust(255, b"\x1c")),
        "sa-change": b"\0" + sa(2, b"sa1", auth),
        "sa-get-unprivileged": b"\4" + sa(4, b"sa1"),
        "sa-walk": b"\0" + sa(5, b""),
        "sa-delete": b"\0" + sa(3, b"sa1"),
        "sa-stats": b"\1" + hdr(4, 32) + struct.pack("<HHHH", 2, 8, 0, 0) + struct.pack("<II", 1, 2),
        "pkcs-sign": b"\2" + pkcs(2, items(p=b"\x3d", q=b"\x35", dp=b"\x35", dq=b"\x31",
                                           pinv=b"\x14", input=b"\x00\x41")),
        "pkcs-verify": b"\2" + pkcs(3, items(e=b"\x11", n=b"\x0c\xa1", input=b"\x02\x4c",
                                             output=b"\x00\x41")),
        "answer-rsa-sign": b"\3\2" + struct.pack("<IIII", 0, 9, 0, 16) + b"\x4c\x02",
        "answer-dh-generate": b"\3\0" + struct.pack("<IIIHH", 0, 9, 0, 64, 64) + bytes(128) + bytes(8),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
