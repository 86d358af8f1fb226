#!/usr/bin/env python3
"""Writes the services-PIC configuration seeds of the routing-socket fuzz
target (tests/fuzz/rtsock_fuzz.cc) into the directory given: an add whose
blob lies in the target's process memory, a walk from the first blob, a
delete with a deletion blob, and an older layout's add. Each seed is the
pick byte (a privileged sender, one frame), then the message."""
import os
import struct
import sys


def kelvad(op, cfg_len, addr, cfg_type=7, cfg_id=9, version=91, fixlen=40):
    hdr = struct.pack("<IBBBBIIIHBB", 0, version, 53, op, 0, 40, 1, 0, fixlen, 0, 0)
    return hdr + struct.pack("<IIHHHH", cfg_len, addr, 2, cfg_type, cfg_id, 0)


SEEDS = {
    "kelvad-add": kelvad(1, 256, 0x100),
    "kelvad-get-next": kelvad(5, 65536, 0, cfg_type=0, cfg_id=0),
    "kelvad-delete": kelvad(3, 16, 0x200),
    "kelvad-old-version": kelvad(1, 8, 0, version=90, fixlen=24),
}


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: mkkelvad_seeds.py DIR")
    for name, msg in SEEDS.items():
        with open(os.path.join(sys.argv[1], name), "wb") as f:
            f.write(b"\0" + msg)


if __name__ == "__main__":
    main()
