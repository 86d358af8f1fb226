#!/usr/bin/env python3
"""The kernel sides of __sysctl and kenv on the real image: bad user
pointers come back as EFAULT (14) instead of a fault in the kernel, and a
too-short MIB as EINVAL (22)."""
from systest import main, selftest_boot


def test_user_pointers_fault_softly(m):
    selftest_boot(m, "selftest=syscalls", timeout=60, lines=[
        "selftest: syscalls sysctl bad mib 14",
        "selftest: syscalls sysctl short mib 22",
        "selftest: syscalls kenv bad name 14",
        "selftest: syscalls kenv bad buffer 14",
    ])


if __name__ == "__main__":
    main([test_user_pointers_fault_softly])
