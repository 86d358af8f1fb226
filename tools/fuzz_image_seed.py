#!/usr/bin/env python3
"""Writes a disk image in the sparse form the image fuzz targets read
(tests/fuzz/fs_image_fuzz.h): a flags byte, the size in 512-byte sectors,
then every run of sectors that are not all zeros as an extent.

usage: fuzz_image_seed.py IMAGE FLAGS OUT
"""
import struct
import sys

SECTOR = 512
MAX_EXTENT = 65024  # a whole number of sectors below the 16-bit length


def main():
    image, flags, out = sys.argv[1], int(sys.argv[2], 0), sys.argv[3]
    data = open(image, "rb").read()
    sectors = (len(data) + SECTOR - 1) // SECTOR
    res = bytearray([flags]) + struct.pack("<I", sectors)
    at = 0
    while at < len(data):
        chunk = data[at:at + SECTOR]
        if not chunk.strip(b"\0"):
            at += SECTOR
            continue
        start = at
        while (at < len(data) and at - start < MAX_EXTENT
               and data[at:at + SECTOR].strip(b"\0")):
            at += SECTOR
        run = data[start:at]
        res += struct.pack("<IH", start, len(run)) + run
    open(out, "wb").write(res)


if __name__ == "__main__":
    main()
