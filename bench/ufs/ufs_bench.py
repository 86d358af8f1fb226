#!/usr/bin/env python3
"""UFS on the memory disk of the booted kernel (QEMU), by the guest's clock:
sequential write and read of a 16 MiB file (KB/s) and create+remove of
1,000 files (files/s), from a user program on a UFS2 volume made by
makefs and mounted read-write as the root.
Run by hand: python3 bench/ufs/ufs_bench.py [--build build/default]."""
import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import guestbench  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=guestbench.DEFAULT_BUILD)
    a = ap.parse_args()
    tmp = guestbench.scratch("ufs-bench-")
    try:
        img = guestbench.ufs_volume(tmp)
        r = guestbench.boot_selftest(a.build, "ufsbench", [img], program="ufsbench",
                                     memory_mb=256)
    finally:
        shutil.rmtree(tmp)
    return guestbench.print_figures(r, 3)


if __name__ == "__main__":
    sys.exit(main())
