#!/usr/bin/env python3
"""Sequential read of a 16 MiB file from ISO 9660 and from FAT, on the
memory disk of the booted kernel (QEMU), in KB/s by the guest's clock.
Run by hand: python3 bench/diskfs/diskfs_read.py [--build build/default].
The images are those of the diskfs self-test, with a 16 MiB file added."""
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
    tmp = guestbench.scratch("diskfs-bench-")
    try:
        volumes = guestbench.diskfs_volumes(tmp, big_on_iso=True)
        r = guestbench.boot_selftest(a.build, "diskfsbench", volumes, memory_mb=256)
    finally:
        shutil.rmtree(tmp)
    return guestbench.print_figures(r, 2)


if __name__ == "__main__":
    sys.exit(main())
