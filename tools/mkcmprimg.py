#!/usr/bin/env python3
"""Writes a compressed memory-disk image: the input cut into 64 KiB chunks,
each stored as raw deflate data or, when deflating does not make it
smaller, as the 65536 bytes themselves, behind a big-endian index
(chunk count, uncompressed size, then offset and stored size per chunk,
offsets counted from the start of the image).

usage: tools/mkcmprimg.py INPUT OUTPUT [--level N]"""
import argparse
import struct
import sys
import zlib

CHUNK = 65536
MAX_CHUNKS = 65536


def deflate_raw(data, level):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def build(data, level=9):
    """The image for data, as bytes."""
    n = (len(data) + CHUNK - 1) // CHUNK
    if n > MAX_CHUNKS:
        raise ValueError("input of %d bytes needs more than %d chunks" % (len(data), MAX_CHUNKS))
    if len(data) >= 1 << 31:
        raise ValueError("input of %d bytes is too large" % len(data))
    index = [struct.pack(">II", n, len(data))]
    body = []
    at = 8 + 8 * n
    for i in range(n):
        chunk = data[i * CHUNK:(i + 1) * CHUNK]
        packed = deflate_raw(chunk, level)
        if len(packed) >= CHUNK:
            # Stored as is; a short last chunk is padded to the full size
            # that marks a stored chunk.
            packed = chunk + bytes(CHUNK - len(chunk))
        index.append(struct.pack(">II", at, len(packed)))
        body.append(packed)
        at += len(packed)
    return b"".join(index) + b"".join(body)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("input")
    ap.add_argument("output")
    ap.add_argument("--level", type=int, default=9, choices=range(0, 10))
    args = ap.parse_args()
    with open(args.input, "rb") as f:
        data = f.read()
    try:
        image = build(data, args.level)
    except ValueError as e:
        sys.exit("mkcmprimg: %s" % e)
    with open(args.output, "wb") as f:
        f.write(image)


if __name__ == "__main__":
    main()
