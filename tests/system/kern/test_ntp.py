#!/usr/bin/env python3
"""The NTP clock calls from a user program: the time report, the
adjustment record and its limits, the adjtime slew, and the refusals for an
ordinary user."""
from systest import main, check, uprog_boot, uprog_checks


def test_ntp_calls(m):
    r = uprog_boot(m, "untp", timeout=120)
    lines = r.output.splitlines()
    checks, failed = uprog_checks(r, "untp")
    check(len(checks) == 9 and not failed, r, "failed checks: %r" % failed)
    check("untp: 0 failed" in lines, r, "the program's summary")


if __name__ == "__main__":
    main([test_ntp_calls])
