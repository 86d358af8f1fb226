#!/usr/bin/env python3
"""The floating-point unit on the real image: found at start-up (also by
probing the unit when the processor does not report it), lazily switched
between threads that each keep values on the x87 stack, and its exceptions
mapped to signal codes."""
from systest import main, check, lines_in_order, selftest_boot
import qemu_run


def test_lazy_switching_keeps_each_threads_state(m):
    selftest_boot(m, "selftest=npx", timeout=60, lines=[
        "selftest: npx exists 1 format 0x10001",
        "selftest: npx exceptions as ex16 1 irq13 0",
        "selftest: npx thread0 kept thread1 kept",
        "selftest: npx codes zero-divide 3 invalid 7 stack 8 precision 6",
    ])



def test_unit_not_reported_by_the_cpu_is_probed(m):
    # The processor hides its FPU feature bit: the probe resets the unit,
    # checks its status and control words and finds exceptions arriving as
    # exception 16 (IRQ 13 is given back).
    r = m.boot(append="-v selftest=npx", marker=r"^selftest: (done|FAILED)$", timeout=60,
               extra=["-cpu", "pentium3,fpu=off"])
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    lines_in_order(r, [
        "npx0: <math processor> on motherboard",
        "npx0: INT 16 interface",
        "selftest: npx exists 1 format 0x10001",
        "selftest: npx exceptions as ex16 1 irq13 0",
        "selftest: npx thread0 kept thread1 kept",
    ])


if __name__ == "__main__":
    main([test_lazy_switching_keeps_each_threads_state, test_unit_not_reported_by_the_cpu_is_probed])
