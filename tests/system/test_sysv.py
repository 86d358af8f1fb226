#!/usr/bin/env python3
"""System V IPC from a user program: message queues, semaphores and
shared memory, with their limits, errors and the cases that need a second
process (blocked senders and receivers, removal under a waiter, undo at
exit, segments shared across fork)."""
import os
import sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, user_program
import qemu_run


def program(m):
    return user_program(m, "usysv")


def test_sysv_ipc(m):
    r = m.boot(append="selftest=uprog", modules=[program(m) + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=240)
    lines = r.output.splitlines()
    checks = [l for l in lines if l.startswith("usysv: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in checks if l.endswith(" FAILED")]
    check(len(checks) >= 40 and not failed, r, "failed checks: %r" % failed)
    check("usysv: 0 failed" in lines, r, "the program's summary")
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")


if __name__ == "__main__":
    main([test_sysv_ipc])
