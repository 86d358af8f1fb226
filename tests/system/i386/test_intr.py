#!/usr/bin/env python3
"""Interrupts on the real image: strays on a line without a handler are
counted and logged four times and then once more; a device handler runs in
its interrupt thread, whose name and counter carry the handler's name."""
import re
from systest import main, check, lines_in_order, selftest_boot


def test_strays_and_interrupt_threads(m):
    r = selftest_boot(m, "selftest=intr", timeout=60)
    # Counted in the whole output: another thread's console line (the
    # forwarding-engine listener's, at start-up) may split one.
    strays = len(re.findall(r"stray irq8(?!\d)", r.output))
    check(strays == 4, r, "stray irq8 must be logged exactly four times, not %d" % strays)
    lines_in_order(r, [
        "stray irq8",
        "too many stray irq 8's: not logging anymore",
        "selftest: intr strays 7",
        "selftest: intr add 0",
        'selftest: intr handled 16 in ithread 1 named "irq8: rtctest"',
        "selftest: intr counted all",
        'selftest: intr name "irq8: rtctest      "',
        'selftest: intr clock name "irq0: clk          " counting 1',
    ])


if __name__ == "__main__":
    main([test_strays_and_interrupt_threads])
