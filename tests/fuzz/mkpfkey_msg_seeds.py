#!/usr/bin/env python3
"""Writes the seeds of the PF_KEY message checker's fuzz target: one
message of each kind a key daemon sends, with the 24-byte header and the
144-byte SA extension, and key-chain messages (keytype 2)."""
import os
import struct
import sys


def ext(etype, body):
    body = bytes(body)
    body += bytes(-(len(body) + 4) % 8)
    return struct.pack("<HH", (len(body) + 4) // 8, etype) + body


def msg(mtype, satype, *exts):
    body = b"".join(exts)
    return struct.pack("<BBBBHHIIII", 2, mtype, 0, satype, (24 + len(body)) // 8, 0, 1, 0,
                       1, 0) + body


def sa(spi, name):
    return ext(1, struct.pack("<IBBBBI", spi, 4, 0, 3, 3, 0) + name.ljust(128, b"\0"))


def addr(etype, a, prefix=32, proto=255):
    return ext(etype, struct.pack("<BBH", proto, prefix, 0) + bytes([16, 2, 0, 0]) + bytes(a) +
               bytes(8))


def key(etype, bits):
    return ext(etype, struct.pack("<HH", bits, 0) + bytes(range(bits // 8)))


def policy(ptype, pdir, pid=0, reqs=b""):
    return ext(18, struct.pack("<HBBII", ptype, pdir, 0, pid, 0) + reqs)


def chain(op, name, tolerance=0, entries=0, keyid=0, tail=b""):
    body = struct.pack("<IBBHI", op, 0, 0, entries, tolerance) + name.ljust(41, b"\0") + \
        struct.pack("<BBB", 0, keyid, 0) + tail
    return struct.pack("<BBBBHHIIII", 2, 0, 0, 0, (24 + len(body)) // 8, 0, 1, 0, 2, 0) + body


def main(out):
    os.makedirs(out, exist_ok=True)
    tunnel = struct.pack("<HHBBH", 40, 50, 2, 2, 0) + bytes([16, 2, 0, 0, 10, 0, 0, 1]) + \
        bytes(8) + bytes([16, 2, 0, 0, 10, 0, 0, 2]) + bytes(8)
    seeds = {
        "add": msg(3, 3, sa(0x1000, b"peer"), addr(5, [192, 0, 2, 1]), addr(6, [192, 0, 2, 2]),
                   key(8, 160), key(9, 192), ext(19, struct.pack("<BBHII", 1, 0, 0, 0, 7))),
        "getspi": msg(1, 3, addr(5, [192, 0, 2, 1]), addr(6, [192, 0, 2, 2]),
                      ext(16, struct.pack("<III", 256, 65535, 0))),
        "acquire": msg(6, 2, ext(13, struct.pack("<B3x", 4) + bytes(72))),
        "register": msg(7, 3),
        "flush": msg(9, 0),
        "spdadd": msg(14, 0, addr(5, [10, 1, 0, 0], 16), addr(6, [10, 2, 0, 0], 16),
                      ext(18, struct.pack("<HBBII", 2, 1, 0, 0, 0) + tunnel)),
        "lifetimes": msg(2, 3, sa(0x1001, b"l"), ext(3, bytes(28)), ext(4, bytes(28))),
        "spdupdate_unique": msg(13, 0, addr(5, [10, 1, 0, 0], 24, 6), addr(6, [10, 2, 0, 0], 24, 6),
                                policy(2, 2, 0, struct.pack("<HHBBH", 8, 51, 1, 3, 0)),
                                ext(3, bytes(28))),
        "spddelete2": msg(22, 0, policy(0, 0, 0x4002)),
        "spdget": msg(16, 0, policy(0, 0, 0x4002)),
        "spddump": msg(18, 0),
        "spdflush": msg(19, 0),
        "promisc": msg(11, 1),
        "dump": msg(10, 0),
        "tcp_chain_sa": msg(3, 11, sa(179, b""), addr(5, [192, 0, 2, 1]), addr(6, [192, 0, 2, 2]),
                            key(8, 24)),
        "chain_add": chain(1, b"bgp", 30),
        "chain_elems": chain(7, b"bgp", 0, 2, 0, struct.pack("<IBB", 1000, 1, 3) + b"key" + bytes(7) +
                             struct.pack("<IBB", 2000, 2, 0) + bytes(10)),
        "chain_get": chain(4, b"bgp"),
        "chain_next": chain(11, b""),
        "chain_elem_get": chain(9, b"bgp", 0, 0, 1, bytes(8)),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
