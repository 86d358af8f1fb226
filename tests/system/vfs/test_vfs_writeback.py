#!/usr/bin/env python3
"""Write-back by the syncer, and the vnode recycler, from user mode.

A UFS2 volume made by makefs is the first memory disk. The first boot
mounts it read-write as the root; a user program shortens the syncer's
delays, writes a 1 MiB file and 300 small ones with no fsync and no sync,
and waits until the dirty buffers are gone. The machine then stops with
no unmount and no sync, so the image holds only what the syncer wrote;
the machine's memory is a file, and the image is taken out of it. The
second boot mounts that image read-only, reads every file back, then
lowers kern.maxvnodes far below the number of vnodes it holds and looks
every file up twice more, while vnlru brings the population down to nine
tenths of the limit."""
import os
import sys
from systest import main, check, lines_in_order, user_program, empty_ffs_image
import qemu_run
from guest_ram import ram_backend, reported_image


def test_syncer_writes_back_and_vnlru_recycles(m):
    program = user_program(m, "uvfsflush")
    ram, extra = ram_backend(m, "ram.bin")
    volume = empty_ffs_image(m, "wb.img", "16m", inodes=1000,
                             options=("version=2,bsize=16384,fsize=2048",))
    r = m.boot(append="selftest=vfsflush", modules=[volume, program + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=280, extra=extra)
    check(r.status == qemu_run.EXIT_PASSED, r, "write boot did not pass")
    lines_in_order(r, [
        "selftest: vfsflush mount rw 0",
        "uvfsflush: written, dirty buffers some",
        "uvfsflush: flushed by the syncer ok",
        "uvfsflush: done, 0 failed",
        "selftest: vfsflush program status 0",
        "selftest: done",
    ])
    written = os.path.join(m.tmp, "written.img")
    reported_image(r, ram, "vfsflush", 0, written)

    r = m.boot(append="selftest=vfscheck", modules=[written, program + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=280)
    check(r.status == qemu_run.EXIT_PASSED, r, "check boot did not pass")
    lines_in_order(r, [
        "selftest: vfsflush mount ro 0",
        "uvfsflush: vtop ok, foreign range refused",
        "uvfsflush: big file ok (0)",
        "uvfsflush: small files ok (0 bad)",
        "uvfsflush: vnodes above the limit, trimmed by vnlru, stat of 600 files ok",
        "uvfsflush: done, 0 failed",
        "selftest: done",
    ])
    check("panic" not in r.output, r, "unexpected panic")


if __name__ == "__main__":
    main([test_syncer_writes_back_and_vnlru_recycles])
