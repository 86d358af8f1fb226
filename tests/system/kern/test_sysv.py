#!/usr/bin/env python3
"""System V IPC from a user program: message queues, semaphores and
shared memory, with their limits, errors and the cases that need a second
process (blocked senders and receivers, removal under a waiter, undo at
exit, segments shared across fork)."""
from systest import main, check, uprog_boot, uprog_checks


def test_sysv_ipc(m):
    r = uprog_boot(m, "usysv", timeout=240)
    lines = r.output.splitlines()
    checks, failed = uprog_checks(r, "usysv")
    check(len(checks) >= 40 and not failed, r, "failed checks: %r" % failed)
    check("usysv: 0 failed" in lines, r, "the program's summary")


if __name__ == "__main__":
    main([test_sysv_ipc])
