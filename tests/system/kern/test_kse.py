#!/usr/bin/env python3
"""Upcalls from a user program, in one boot: a user thread of a
multiplexed KSE group blocks in the kernel and the user scheduler is
entered on another kernel thread while it sleeps; when the call completes
its saved context comes back on the process mailbox's completed list and
kse_switchin resumes it with the call's result. A thread mailbox marked
"no upcall" blocks without one, and a process mailbox the return to user
mode cannot write ends the process with SIGSEGV."""
from systest import main, check, uprog_boot, uprog_checks


def test_kse_upcalls(m):
    r = uprog_boot(m, "ukse", timeout=200)
    lines = r.output.splitlines()
    checks, failed = uprog_checks(r, "ukse")
    check(len(checks) >= 11 and not failed, r, "failed checks: %r (of %d)" % (failed, len(checks)))
    for needed in ("ukse: the blocked thread's upcall ran while it slept ok",
                   "ukse: the completed mailbox came back through the process mailbox ok",
                   "ukse: the resumed call returns its result after the sleep ok",
                   "ukse: a thread mailbox marked no-upcall blocks without an upcall ok",
                   "ukse: an unwritable process mailbox ends the process with SIGSEGV ok"):
        check(needed in lines, r, "missing: " + needed)
    check("ukse: 0 failed" in lines, r, "the program's summary")


if __name__ == "__main__":
    main([test_kse_upcalls])
