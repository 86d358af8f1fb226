#!/usr/bin/env python3
"""The file-system calls from user mode: a FAT volume made by mkfs.fat is
the first memory disk and becomes a writable root; a user program creates,
writes, reads back, renames, stats, lists and removes files and
directories on it and checks the errors of the calls."""
import os
import subprocess
import sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, lines_in_order
import qemu_run


def program(m):
    return os.path.join(os.path.dirname(os.path.abspath(m.kernel)), "user", "ufscalls")


def test_fs_syscalls(m):
    fat = os.path.join(m.tmp, "root.img")
    subprocess.run(["mkfs.fat", "-C", "-F", "12", fat, "1440"], check=True,
                   stdout=subprocess.DEVNULL)
    r = m.boot(append="selftest=fssys", modules=[fat, program(m) + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=240)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    failed = [l for l in r.output.splitlines() if l.startswith("ufscalls:") and "FAILED" in l]
    check(not failed, r, "failed steps: %s" % failed)
    lines_in_order(r, [
        "selftest: fssys root mount 0",
        "ufscalls: mkdir ok",
        "ufscalls: create ok",
        "ufscalls: read at offset ok",
        "ufscalls: fstat size ok",
        "ufscalls: read back ok",
        "ufscalls: append ok",
        "ufscalls: rename ok",
        "ufscalls: stat old name -> -1 errno 2 ok",
        "ufscalls: list ok",
        "ufscalls: relative access ok",
        "ufscalls: open missing -> -1 errno 2 ok",
        "ufscalls: mkdir existing -> -1 errno 17 ok",
        "ufscalls: open through a file -> -1 errno 20 ok",
        "ufscalls: open directory for writing -> -1 errno 21 ok",
        "ufscalls: read bad descriptor -> -1 errno 9 ok",
        "ufscalls: stat bad buffer -> -1 errno 14 ok",
        "ufscalls: open bad path -> -1 errno 14 ok",
        "ufscalls: rmdir not empty -> -1 errno 66 ok",
        "ufscalls: unlink ok",
        "ufscalls: rmdir ok",
        "ufscalls: stat removed -> -1 errno 2 ok",
        "ufscalls: done, 0 failed",
        "selftest: fssys program status 0",
        "selftest: done",
    ])


if __name__ == "__main__":
    main([test_fs_syscalls])
