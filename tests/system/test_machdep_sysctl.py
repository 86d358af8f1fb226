#!/usr/bin/env python3
"""The machine's sysctls on the real image: hw.512bmem reports the memory
top in 512-byte blocks and refuses writes."""
import sys
import os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, lines_in_order
import qemu_run


def test_512bmem(m):
    r = m.boot(append="selftest=machdep_sysctl", marker=r"^selftest: (done|FAILED)$", timeout=60)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    lines_in_order(r, [
        "selftest: hw.512bmem error 0 is Maxmem x 8 1",
        "selftest: hw.512bmem write error 1",
    ])


if __name__ == "__main__":
    main([test_512bmem])
