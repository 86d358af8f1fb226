#!/usr/bin/env python3
"""/dev/mem read from a user program, process 1 on a UFS2 root made by
makefs: pages of the kernel image read through /dev/mem one after the
other, and several in one call, must each match the same bytes read
through /dev/kmem at the image's kernel address. The window /dev/mem maps
each page at must never keep showing the page before. /dev/kmem refuses
addresses below the page-table window, and a walk over the kernel's
addresses gives a byte or EFAULT at each (a reserved address with no page
behind it once faulted in the kernel); /dev/mem reads a physical page
above the memory."""
from systest import main, check
from vfs.test_fifo import root_with_program


def test_devmem_reads_follow_the_page(m):
    r = m.boot(append="init_path=/sbin/udevmem", modules=[root_with_program(m, "udevmem")],
               marker=r"^udevmem: done, \d+ failed$", timeout=180)
    lines = r.output.splitlines()
    checks = [l for l in lines if l.startswith("udevmem: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in checks if l.endswith(" FAILED")]
    check(not failed, r, "failed checks: %r" % failed)
    check(len(checks) == 8, r, "expected 5 checks, saw %d" % len(checks))
    check("udevmem: done, 0 failed" in lines, r, "the program's summary")


if __name__ == "__main__":
    main([test_devmem_reads_follow_the_page])
