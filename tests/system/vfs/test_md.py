#!/usr/bin/env python3
"""Memory disks in the booted kernel: the loader's md_image becomes md0,
and an image written by tools/mkcmprimg.py (deflated and stored chunks,
a short last chunk) is served by a compressed memory disk and read back
through GEOM in 64 KiB requests, byte for byte."""
import os
import random
import re
import sys
from systest import main, check
import mkcmprimg
import qemu_run


def fnv1a(data):
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xffffffff
    return h


def test_preload_and_compressed_image(m):
    rng = random.Random(18)
    data = (bytes(range(256)) * 256                       # compressible
            + bytes(rng.getrandbits(8) for _ in range(65536))  # stored as is
            + (b"quilmar md " * 5958)[:65536]              # compressible
            + bytes(4096))                                 # short last chunk
    assert len(data) % 512 == 0
    image = mkcmprimg.build(data)
    assert len(image) < len(data), "the image is smaller than its input"
    cmpr = m.file("disk.cmpr", image)
    raw = m.file("md0.img", bytes(range(256)) * 4096)
    r = m.boot(append="selftest=mdcmpr",
               modules=[raw, cmpr + " type=md_cmpr"],
               marker=r"^selftest: (done|FAILED)$")
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    check(re.search(r"^md0: Preloaded image <[^>]*md0\.img> 1048576 bytes at 0x[0-9a-f]+$",
                    r.output, re.M), r, "md0 from the preloaded image")
    want = "selftest: mdcmpr md1 read 0 bytes %d hash 0x%08x" % (len(data), fnv1a(data))
    check(want in r.output.splitlines(), r, "compressed image read back: %r" % want)


if __name__ == "__main__":
    main([test_preload_and_compressed_image])
