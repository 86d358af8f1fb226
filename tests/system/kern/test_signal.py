#!/usr/bin/env python3
"""Signals in the booted kernel, posted to kernel processes: sleeps ended
with EINTR or ERESTART, stop and continue with the parent's notice,
sigtimedwait, an interrupted nanosleep, the real interval timer, and sleeps
begun with a signal already pending, blocked or not."""
from systest import main, check, lines_in_order, selftest_boot


def test_signals_reach_kernel_processes(m):
    r = selftest_boot(m, "selftest=signal", timeout=90)
    check("FAILED" not in r.output, r, "a check failed")
    # Ignored signals say nothing; the decision loop never prints here.
    check("issignal" not in r.output, r, "an ignored signal was reported")
    lines_in_order(r, [
        "selftest: signal sleeper sigst",
        # No restart flag: EINTR; restart flag: ERESTART; a default
        # action ends the sleep too; an ignored signal wakes nobody.
        "selftest: signal interrupted 3: EINTR ERESTART ERESTART",
        "selftest: signal stopped yes status 17 parent told yes ran while stopped no",
        "selftest: signal continued yes resumed yes pending no",
        "selftest: signal kill 22 3 3",
        "selftest: signal nanosleep EINTR left yes",
        "selftest: signal sigtimedwait 0 signo 30",
        "selftest: signal alarm 0 signo 14",
        # A sleep begun with a signal pending ends at once by the
        # action's restart flag; a blocked one, or none, lets it time out
        # (EWOULDBLOCK, the same number as EAGAIN).
        "selftest: signal pending unblocked held EINTR",
        "selftest: signal pending unblocked-restart held ERESTART",
        "selftest: signal pending blocked held EAGAIN",
        "selftest: signal pending none held EAGAIN",
        "selftest: signal monotonic advances",
        "selftest: done",
    ])


if __name__ == "__main__":
    main([test_signals_reach_kernel_processes])
