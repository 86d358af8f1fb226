#!/usr/bin/env python3
"""Services-PIC and L2TP configuration from a user program, as their
daemons keep it: a services-PIC blob added, refused again under its key,
read back only into a buffer that holds it, walked from the first, deleted
with a deletion blob while a listener on report bit 34 hears every add and
delete; a card's L2TP settings refused above what their 16-bit length
holds, a tunnel group refused before the settings and kept under them, the
settings refused deletion while the group lives."""
from systest import main, check, user_program
import qemu_run


def test_pic_configuration(m):
    r = m.boot(append="selftest=uprog",
               modules=[user_program(m, "upiccfg") + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=240)
    lines = r.output.splitlines()
    steps = [l for l in lines if l.startswith("upiccfg: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in steps if l.endswith(" FAILED")]
    check(len(steps) == 19 and not failed, r, "failed steps: %r (of %d)" % (failed, len(steps)))
    check("upiccfg: listener heard 4" in lines, r, "the listener's reports")
    check("upiccfg: passed" in lines, r, "the program's summary")
    check("panic" not in r.output, r, "unexpected panic")
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")


if __name__ == "__main__":
    main([test_pic_configuration])
