#!/usr/bin/env python3
"""The machine's sysctls on the real image: hw.512bmem reports the memory
top in 512-byte blocks and refuses writes."""
from systest import main, selftest_boot


def test_512bmem(m):
    selftest_boot(m, "selftest=machdep_sysctl", timeout=60, lines=[
        "selftest: hw.512bmem error 0 is Maxmem x 8 1",
        "selftest: hw.512bmem write error 1",
    ])


if __name__ == "__main__":
    main([test_512bmem])
