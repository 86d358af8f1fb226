#!/usr/bin/env python3
"""Interface cards from a user program, as the card daemon reports them
(routing-socket PIC messages): a queuing card added, refused again in its
slot, read back with its type, the attribute word of its add and its up flag; a second card
found by walking from the first and the walk ending after it; both deleted,
the first refused a second delete, while a listener on report bit 30 hears
both adds and both deletes. A configuration change on this routing engine,
which is not replicated, is refused with EPERM."""
import os
import sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, user_program
import qemu_run


def test_pic_messages(m):
    r = m.boot(append="selftest=uprog",
               modules=[user_program(m, "upicmsg") + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=240)
    lines = r.output.splitlines()
    steps = [l for l in lines if l.startswith("upicmsg: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in steps if l.endswith(" FAILED")]
    check(len(steps) == 12 and not failed, r, "failed steps: %r (of %d)" % (failed, len(steps)))
    check("upicmsg: change -1" in lines, r, "a change on the master")
    check("upicmsg: listener heard 2 adds 2 deletes" in lines, r, "the listener's reports")
    check("upicmsg: passed" in lines, r, "the program's summary")
    check("panic" not in r.output, r, "unexpected panic")
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")


if __name__ == "__main__":
    main([test_pic_messages])
