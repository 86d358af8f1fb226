#!/usr/bin/env python3
"""Sequential read of a 16 MiB file from a FAT16 volume on a memory disk,
in KB/s by the guest's clock: our kernel (QEMU, the diskfs benchmark
self-test) beside the Linux comparator guest (tools/linux_guest.py), which
reads the same image through a loop device over its in-memory root, with
the same 64 KiB requests; the ratio is ours to Linux's.
Run by hand: python3 bench/msdosfs/fat_read.py [--build build/default]."""
import argparse
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import guestbench  # noqa: E402
import linux_guest  # noqa: E402

TOP = guestbench.TOP

FIGURE = re.compile(r"^bench: msdosfs_seqread (\d+) KB/s \((\d+) bytes\)$", re.M)


def ours(build, volumes):
    r = guestbench.boot_selftest(build, "diskfsbench", volumes, program="ufatread",
                                 memory_mb=256)
    m = FIGURE.search(r.output)
    if not m:
        print(r.report())
    return m


def linux(fat):
    script = ("mount -o loop,ro -t vfat /bin/vol.img /mnt || exit 1\n"
              "fat_read /mnt/big.bin\n"
              "umount /mnt\n")
    g = linux_guest.run(script, programs=[os.path.join(TOP, "bench", "msdosfs", "fat_read.c"),
                                          fat],
                        kmods=["loop", "vfat", "nls_cp437", "nls_ascii"], timeout=600)
    m = FIGURE.search(g.script_output or "")
    if not m:
        print(g.report())
    return m


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=guestbench.DEFAULT_BUILD)
    guestbench.qemu_run.add_accel_argument(ap)
    a = ap.parse_args()
    print("accelerator: %s (%s)" % guestbench.qemu_run.choose_accel("qemu-system-i386"))
    tmp = guestbench.scratch("fat-bench-")
    try:
        volumes = guestbench.diskfs_volumes(tmp)
        o = ours(a.build, volumes)
        l = linux(volumes[1])
    finally:
        shutil.rmtree(tmp)
    if not o or not l:
        return 1
    ko, kl = int(o.group(1)), int(l.group(1))
    print("ours  %8d KB/s (%s bytes)" % (ko, o.group(2)))
    print("linux %8d KB/s (%s bytes)" % (kl, l.group(2)))
    print("ratio %.2f" % (ko / kl if kl else 0.0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
