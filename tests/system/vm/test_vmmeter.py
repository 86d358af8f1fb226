#!/usr/bin/env python3
"""The system counters of vm.stats.sys from user mode: process 1 reads
the context switch, trap, system call, interrupt and soft interrupt
counters before and after work that raises each, and every one grew (the
system calls by at least the thousand it made)."""
from systest import main, lines_in_order, init_boot, program_root


def vmmeter_root(m):
    return program_root(m, "uvmmeter")


def test_system_counters_grow(m):
    r = init_boot(m, "uvmmeter", [vmmeter_root(m)], timeout=240)
    lines_in_order(r, ["uvmmeter: start"] +
                   ["uvmmeter: %s grew yes" % n
                    for n in ("v_swtch", "v_trap", "v_syscall", "v_intr", "v_soft")] +
                   ["uvmmeter: done, 0 failed"])


if __name__ == "__main__":
    main([test_system_counters_grow])
