#!/usr/bin/env python3
"""Credentials and descriptors on the real image: identity calls through
the 0x80 gate and the system-call table, an ordinary user refused a
sysctl write, the reboot call, a kenv set and reading kern.msgbuf, and
dup, dup2, fcntl, write and close over a kernel-made file."""
from systest import main, check, lines_in_order
import qemu_run


def test_credentials_and_descriptors(m):
    r = m.boot(append="selftest=descriptors", marker=r"^selftest: (done|FAILED)$",
               timeout=90)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    lines_in_order(r, [
        "selftest: fd getuid eax 0 edx 0 cf 0",
        "selftest: fd getpid eax 0 cf 0",
        "selftest: fd setuid 1000 0",
        "selftest: fd geteuid eax 1000 issetugid 1",
        # An ordinary user: EPERM (1) from every privileged operation.
        "selftest: fd setuid 0 1",
        "selftest: fd sysctl write 1",
        "selftest: fd reboot 1",
        "selftest: fd kenv set 1",
        "selftest: fd msgbuf read 1",
        "selftest: fd mac stub 78",
        "selftest: fd falloc 0 fd 0",
        "selftest: fd dup 0 -> 1",
        "selftest: fd dup2 0 -> 9",
        "selftest: fd getfl 0 -> 2",
        # A user pointer that faults: EFAULT (14), no panic.
        "selftest: fd write bad buffer 14",
        "selftest: fd close 0 again 9",
        "selftest: fd closes 1",
        "selftest: fd back to uid 0",
    ])


if __name__ == "__main__":
    main([test_credentials_and_descriptors])
