#!/usr/bin/env python3
"""The PCI bus's suspend and resume on the emulator's functions (the
e1000 among them): the ordinary functions' writable headers, overwritten
between the two as a power loss would clear them, come back as they were
saved."""
import re
from systest import main, check, lines_in_order
import qemu_run


def test_suspend_and_resume_restore_the_headers(m):
    r = m.boot(append="selftest=pcisuspend", marker=r"^selftest: (done|FAILED)$", timeout=180,
               extra=["-device", "e1000"])
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    lines_in_order(r, ["selftest: pcisuspend suspend 0", "selftest: pcisuspend resume 0"])
    got = re.search(r"^selftest: pcisuspend (\d+) functions, (\d+) changed, (\d+) restored$",
                    r.output, re.M)
    check(got is not None, r, "no summary")
    n, changed, restored = (int(x) for x in got.groups())
    # Host bridge, ISA bridge, IDE, power management, display, e1000; the
    # emulator keeps some of their registers read-only, but the IDE
    # function's, the display's and the e1000's take the overwrite.
    check(n >= 5 and changed >= 3 and restored == n, r, "summary %r" % got.group(0))


if __name__ == "__main__":
    main([test_suspend_and_resume_restore_the_headers])
