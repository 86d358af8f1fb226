#!/usr/bin/env python3
"""Threads from a user program, in one boot: user mutexes (each rule, and
two threads contending on one word with an exact count), the thread calls,
user contexts (a swap round trip, a thread made from a context), upcall threading
(registration limits, parking, waking, a bound thread), the POSIX
scheduling calls and option table, and the ACL calls on a FAT root whose
vnodes keep ACLs (set, get, check and delete round trips, and accesses the
ACL refuses)."""
import os
import subprocess
from systest import main, check, user_program
import qemu_run


def program(m):
    return user_program(m, "uthreads")


def test_threads(m):
    fat = os.path.join(m.tmp, "root.img")
    subprocess.run(["mkfs.fat", "-C", "-F", "12", fat, "1440"], check=True,
                   stdout=subprocess.DEVNULL)
    r = m.boot(append="selftest=aclfs,uprog uprog.args=/aclfile",
               modules=[fat, program(m) + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=270)
    lines = r.output.splitlines()
    checks = [l for l in lines if l.startswith("uthreads: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in checks if l.endswith(" FAILED")]
    check(len(checks) >= 100 and not failed, r, "failed checks: %r (of %d)" % (failed, len(checks)))
    for needed in ("uthreads: two threads contending on a user mutex count exactly ok",
                   "uthreads: swapcontext runs the other context and comes back ok",
                   "uthreads: sched_yield gives ENOSYS ok",
                   "uthreads: __acl_get_file reads it back with the base ids undefined ok",
                   "uthreads: the mask refuses the named user's write ok",
                   "uthreads: the bound thread ran its entry with its mailbox ok",
                   "uthreads: an upcall beyond the CPU count gives EPROCLIM ok",
                   "uthreads: the upcall-threading child passes ok"):
        check(needed in lines, r, "missing: " + needed)
    check(any("tried to use non-present sched_yield" in l for l in lines), r,
          "the scheduling call's log message")
    check("uthreads: 0 failed" in lines, r, "the program's summary")
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")


if __name__ == "__main__":
    main([test_threads])
