#!/usr/bin/env python3
"""The kernel sides of __sysctl and kenv on the real image: bad user
pointers come back as EFAULT (14) instead of a fault in the kernel, and a
too-short MIB as EINVAL (22)."""
import sys
import os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, lines_in_order
import qemu_run


def test_user_pointers_fault_softly(m):
    r = m.boot(append="selftest=syscalls", marker=r"^selftest: (done|FAILED)$", timeout=60)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    lines_in_order(r, [
        "selftest: syscalls sysctl bad mib 14",
        "selftest: syscalls sysctl short mib 22",
        "selftest: syscalls kenv bad name 14",
        "selftest: syscalls kenv bad buffer 14",
    ])


if __name__ == "__main__":
    main([test_user_pointers_fault_softly])
