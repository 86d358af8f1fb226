#!/usr/bin/env python3
"""The kernel's memory routines on the real image: copies, moves over
overlapping ranges both ways, and fills, at every alignment and short
length, agree with a byte-by-byte reference."""
from systest import main, lines_in_order, selftest_boot


def test_memops(m):
    r = selftest_boot(m, "selftest=memops", timeout=60)
    lines_in_order(r, ["selftest: memops %s failures 0" % op
                       for op in ("memcpy", "memmove", "bcopy", "memset", "bzero")])


if __name__ == "__main__":
    main([test_memops])
