#!/usr/bin/env python3
"""Reading a 16 MiB file through a shared mapping against read() of the
same file, in the same run, on the memory disk of the booted kernel
(QEMU), in KB/s by the guest's clock, from a user program on a UFS2 volume
made by makefs and mounted read-write as the root.
Run by hand: python3 bench/vfs/mmap_bench.py [--build build/default]."""
import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import guestbench  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=guestbench.DEFAULT_BUILD)
    guestbench.qemu_run.add_accel_argument(ap)
    a = ap.parse_args()
    print("accelerator: %s (%s)" % guestbench.qemu_run.choose_accel("qemu-system-i386"))
    tmp = guestbench.scratch("mmap-bench-")
    try:
        img = guestbench.ufs_volume(tmp)
        r = guestbench.boot_selftest(a.build, "vmiobench", [img], program="ummapfile",
                                     memory_mb=256)
    finally:
        shutil.rmtree(tmp)
    return guestbench.print_figures(r, 3, also_needed="ummapfile: bench sums ok")


if __name__ == "__main__":
    sys.exit(main())
