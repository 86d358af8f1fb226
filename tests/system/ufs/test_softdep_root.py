#!/usr/bin/env python3
"""A soft-updates root: tools/mkroot.py --softdep marks the UFS2 root volume
for soft updates, and /sbin/rwroot works on it from user space (mkdir,
files written, one written and removed, one renamed) once init has made
the root writable. The machine's memory is a file, so the memory disk can
be taken out of it at any moment.

1. Crash points: the guest is stopped (QEMU killed) as soon as the
   console shows each point of a table along the work, and the volume as
   it then stands is checked by
   ufs_check.py, a checker of our own written from the on-disk format
   (Debian has no UFS checker): no entry may name a free inode, no block
   may be claimed twice or point at a free fragment.
2. The whole run: the halt syncs and unmounts, the volume comes out clean,
   still marked for soft updates, and passes the checker.
3. A boot of that volume reads every file back."""
import os
import subprocess
import sys
from qemu_run import TOP
from systest import main, check, lines_in_order, user_program
from guest_ram import memory_slice
from boot.test_rwroot import ram_backend, take_image, plain_image_place, superblock
import ufs_check

FSF_SOFTDEP = 0x02

# Each point ends the boot as soon as its line is read: the writes in
# flight then are what the checker sees.
CRASH_POINTS = [
    r"^init: / mounted read-write",
    r"^rwroot: root became writable ok",
    r"^rwroot: mkdir /rw ok",
    r"^rwroot: /rw/small.txt ok",
    r"^rwroot: /rw/block.bin ok",
    r"^rwroot: /rw/sub/big.bin ok",
    r"^rwroot: write then remove ok",
    r"^rwroot: rename ok",
]


def flags_of(data):
    loc = superblock(data)[0]
    return int.from_bytes(data[loc + 0x520:loc + 0x524], "little")


def test_softdep_root(m):
    img0 = os.path.join(m.tmp, "sd0.img")
    subprocess.run([sys.executable, os.path.join(TOP, "tools", "mkroot.py"), "--softdep", img0,
                    user_program(m, "init"),
                    user_program(m, "rwroot") + "=/sbin/rwroot"], check=True)
    with open(img0, "rb") as f:
        if not flags_of(f.read()) & FSF_SOFTDEP:
            raise AssertionError("mkroot did not mark the volume for soft updates")

    for n, point in enumerate(CRASH_POINTS):
        ram, extra = ram_backend(m, "crash%d.bin" % n)
        r = m.boot(append="init_path=/sbin/rwroot", modules=[img0], extra=extra,
                   marker=point, timeout=240, linger=0)
        check(r.reason == "marker", r, "crash point %r not reached" % point)
        phys, size = plain_image_place(r)
        data = take_image(r, memory_slice(ram, phys, size, os.path.join(m.tmp, "crash%d.img" % n)))
        problems = ufs_check.check(data)
        check(not problems, r, "after %r: %s" % (point, "; ".join(problems[:5])))
        os.remove(ram)

    ram, extra = ram_backend(m, "whole.bin")
    r = m.boot(append="init_path=/sbin/rwroot", modules=[img0], extra=extra,
               marker=r"^The operating system has halted\.", timeout=240)
    lines_in_order(r, ["init: / mounted read-write from /dev/md0", "rwroot: wrote, 0 failed"])
    check("unmount of / failed" not in r.output, r, "the root was not unmounted")
    phys, size = plain_image_place(r)
    img1 = os.path.join(m.tmp, "sd1.img")
    data = take_image(r, memory_slice(ram, phys, size, img1))
    check(superblock(data)[1] == 1, r, "the halted volume is not marked clean")
    check(flags_of(data) & FSF_SOFTDEP, r, "the volume lost its soft-updates mark")
    problems = ufs_check.check(data)
    check(not problems, r, "; ".join(problems[:5]))

    r = m.boot(append="init_path=/sbin/rwroot", modules=[img1],
               marker=r"^rwroot: checked, \d+ failed", timeout=240)
    lines_in_order(r, [
        "rwroot: /rw/small.txt ok",
        "rwroot: /rw/block.bin ok",
        "rwroot: /rw/sub/big.bin ok",
        "rwroot: /rw/new ok",
    ])


if __name__ == "__main__":
    main([test_softdep_root])
