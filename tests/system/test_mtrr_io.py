#!/usr/bin/env python3
"""The raw machine devices from a user program, process 1 on a UFS2 root
made by makefs: the memory-range attributes (the MTRRs of QEMU's CPU)
read and changed through the /dev/mem ioctls, /dev/io refused to an
ordinary user and above security level 0 and letting the superuser read
the CMOS clock's century byte with IN, and the kern.ttys listing."""
import os
import sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check
from test_fifo import root_with_program


def test_memory_ranges_and_ports(m):
    r = m.boot(append="init_path=/sbin/umemdev", modules=[root_with_program(m, "umemdev")],
               marker=r"^umemdev: done, \d+ failed$", timeout=180)
    lines = r.output.splitlines()
    checks = [l for l in lines if l.startswith("umemdev: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in checks if l.endswith(" FAILED")]
    check(not failed, r, "failed checks: %r" % failed)
    check(len(checks) == 25, r, "expected 25 checks, saw %d" % len(checks))
    # QEMU's processor has 8 variable ranges beside the 88 fixed ones.
    check("umemdev: 96 range descriptors" in lines, r, "the descriptor count")
    check("umemdev: CMOS century byte 20" in lines, r, "the century byte")
    check("umemdev: done, 0 failed" in lines, r, "the program's summary")


if __name__ == "__main__":
    main([test_memory_ranges_and_ports])
