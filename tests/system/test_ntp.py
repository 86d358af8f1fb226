#!/usr/bin/env python3
"""The NTP clock calls from a user program: the time report, the
adjustment record and its limits, the adjtime slew, and the refusals for an
ordinary user."""
import os
import sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, user_program
import qemu_run


def program(m):
    return user_program(m, "untp")


def test_ntp_calls(m):
    r = m.boot(append="selftest=uprog", modules=[program(m) + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=120)
    lines = r.output.splitlines()
    checks = [l for l in lines if l.startswith("untp: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in checks if l.endswith(" FAILED")]
    check(len(checks) == 9 and not failed, r, "failed checks: %r" % failed)
    check("untp: 0 failed" in lines, r, "the program's summary")
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")


if __name__ == "__main__":
    main([test_ntp_calls])
