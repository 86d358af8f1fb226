#!/usr/bin/env python3
"""The sysctl tree in the booted kernel: names to numbers, reads, and the
message buffer through kern.msgbuf."""
from systest import main, selftest_boot


def test_sysctl_reads(m):
    selftest_boot(m, "selftest=sysctl", lines=[
        "selftest: sysctl name2oid kern.secureconsole error 0: 1 39",
        "selftest: sysctl kern.secureconsole error 0 value 1",
        "selftest: sysctl kern.msgbuf error 0 banner yes",
    ])


if __name__ == "__main__":
    main([test_sysctl_reads])
