#!/usr/bin/env python3
"""The kernel's memory routines on the real image: copies, moves over
overlapping ranges both ways, and fills, at every alignment and short
length, agree with a byte-by-byte reference."""
import sys
import os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, lines_in_order
import qemu_run


def test_memops(m):
    r = m.boot(append="selftest=memops", marker=r"^selftest: (done|FAILED)$", timeout=60)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    lines_in_order(r, ["selftest: memops %s failures 0" % op
                       for op in ("memcpy", "memmove", "bcopy", "memset", "bzero")])


if __name__ == "__main__":
    main([test_memops])
