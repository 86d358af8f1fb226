#!/usr/bin/env python3
"""The raw machine devices from a user program, process 1 on a UFS2 root
made by makefs: the memory-range attributes (the MTRRs of QEMU's CPU)
read and changed through the /dev/mem ioctls, /dev/io refused to an
ordinary user and above security level 0 and letting the superuser read
the CMOS clock's century byte with IN, the kern.ttys listing, and the
router system call (the FIPS level, a FIPS error report ending the
reporter by SIGABRT), and kldload of a module file from /boot/kernel."""
from systest import main, check, built
from vfs.test_fifo import root_with_program


def test_memory_ranges_and_ports(m):
    ko = built(m, "modules", "kldtest_a.ko")
    root = root_with_program(m, "umemdev", files=[(ko, "boot/kernel/kldtest_a.ko")])
    r = m.boot(append="init_path=/sbin/umemdev", modules=[root],
               marker=r"^umemdev: done, \d+ failed$", timeout=180)
    lines = r.output.splitlines()
    checks = [l for l in lines if l.startswith("umemdev: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in checks if l.endswith(" FAILED")]
    check(not failed, r, "failed checks: %r" % failed)
    check(len(checks) == 37, r, "expected 37 checks, saw %d" % len(checks))
    # QEMU's processor has 8 variable ranges beside the 88 fixed ones.
    check("umemdev: 96 range descriptors" in lines, r, "the descriptor count")
    check("umemdev: CMOS century byte 20" in lines, r, "the century byte")
    check(any(l.startswith("umemdev: tty 0 dev ") for l in lines), r, "the terminal list")
    check("FIPS error 42: unknown error=0" in r.output, r, "the FIPS error log line")
    check("kldtest_a: loaded, device kldtest" in lines and "kldtest_a: unloaded" in lines, r,
          "the module file's start-up and unload")
    check("umemdev: done, 0 failed" in lines, r, "the program's summary")


if __name__ == "__main__":
    main([test_memory_ranges_and_ports])
