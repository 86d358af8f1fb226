#!/usr/bin/env python3
"""The process table in the booted kernel: kernel processes found by pid,
their exit into zombies and the collection of those zombies."""
from systest import main, check, lines_in_order, selftest_boot


def test_kernel_processes_live_and_are_collected(m):
    r = selftest_boot(m, "selftest=proc", timeout=60)
    check("FAILED" not in r.output, r, "a check failed")
    lines_in_order(r, [
        "selftest: proc schedcpu 1",
        "selftest: proc created 4",
        "selftest: proc found 4",
        # The one with its own stack size ran on one page more.
        "selftest: proc exited 4 zombies 4 stack 4",
        "selftest: proc collected 4",
        "selftest: done",
    ])


if __name__ == "__main__":
    main([test_kernel_processes_live_and_are_collected])
