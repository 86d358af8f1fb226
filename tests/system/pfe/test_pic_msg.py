#!/usr/bin/env python3
"""Interface cards from a user program, as the card daemon reports them
(routing-socket PIC messages): a queuing card added, refused again in its
slot, read back with its type, the attribute word of its add and its up flag; a second card
found by walking from the first and the walk ending after it; both deleted,
the first refused a second delete, while a listener on report bit 30 hears
both adds and both deletes. A configuration change on this routing engine,
which is not replicated, is refused with EPERM."""
from systest import main, check, uprog_boot, uprog_checks


def test_pic_messages(m):
    r = uprog_boot(m, "upicmsg", ["upicmsg: ready", "upicmsg: change -1",
                                  "upicmsg: listener heard 2 adds 2 deletes", "upicmsg: passed"],
                   timeout=240)
    steps, failed = uprog_checks(r, "upicmsg")
    check(len(steps) == 12 and not failed, r, "failed steps: %r (of %d)" % (failed, len(steps)))
    check("panic" not in r.output, r, "unexpected panic")


if __name__ == "__main__":
    main([test_pic_messages])
