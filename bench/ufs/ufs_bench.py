#!/usr/bin/env python3
"""UFS on the memory disk of the booted kernel (QEMU), by the guest's clock:
sequential write and read of a 16 MiB file (KB/s) and create+remove of
1,000 files (files/s), from a user program on a UFS2 volume made by
makefs and mounted read-write as the root; beside it, in the same run,
the Linux comparator guest (tools/linux_guest.py) doing the same work with
the same requests (linux_fsbench.c) on a Linux file system over a loop
device in its in-memory root. Linux's ufs driver cannot write, so its
volume is ext2 (made by mke2fs, 4 KiB blocks); the ratios are ours to
Linux's.
Run by hand: python3 bench/ufs/ufs_bench.py [--build build/default]
[--rounds N] [--profile]: N alternated rounds of each side, medians
printed; --profile runs the kernel profiler over our whole program."""
import argparse
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import guestbench  # noqa: E402
import linux_guest  # noqa: E402

FIGURE = re.compile(r"^bench: (ufs_\w+) (\d+) (\S+)$", re.M)
PROGRAM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "linux_fsbench.c")


def figures(text):
    return {m.group(1): (int(m.group(2)), m.group(3)) for m in FIGURE.finditer(text)}


def linux(tmp):
    img = os.path.join(tmp, "ext2.img")
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", "-b", "4096", img, "40M"],
                   check=True, stdout=subprocess.DEVNULL)
    script = ("mkdir -p /fs\n"
              "mount -o loop -t ext2 /bin/ext2.img /fs || exit 1\n"
              "linux_fsbench /fs || exit 2\n"
              "umount /fs\n")
    # ext2 is served by the ext4 module, which needs a crc32c driver.
    g = linux_guest.run(script, programs=[PROGRAM, img],
                        kmods=["loop", "crc32c_generic", "ext4"], timeout=600, memory_mb=256)
    got = figures(g.script_output or "")
    if len(got) != 3:
        print(g.report())
    return got


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=guestbench.DEFAULT_BUILD)
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--profile", action="store_true")
    guestbench.qemu_run.add_accel_argument(ap)
    a = ap.parse_args()
    print("accelerator: %s (%s)" % guestbench.qemu_run.choose_accel("qemu-system-i386"))
    print("load average before: %.1f" % os.getloadavg()[0])
    tmp = guestbench.scratch("ufs-bench-")
    selftest = "ufsbench,kprof" if a.profile else "ufsbench"

    def ours_once():
        # A fresh volume each round: the last one was written.
        img = guestbench.ufs_volume(tmp)
        r = guestbench.boot_selftest(a.build, selftest, [img], program="ufsbench",
                                     memory_mb=256)
        got = figures(r.output)
        if len(got) != 3:
            print(r.report())
        if a.profile:
            guestbench.print_profiles(a.build, r.output)
        return got

    try:
        ours, ref = guestbench.alternate(a.rounds, ours_once, lambda: linux(tmp))
    finally:
        shutil.rmtree(tmp)
    print("load average after: %.1f" % os.getloadavg()[0])
    status = 0
    for name in ("ufs_write_16MiB", "ufs_read_16MiB", "ufs_create_remove_1000"):
        o = [r[name][0] for r in ours if name in r]
        l = [r[name][0] for r in ref if name in r]
        if not o or not l:
            status = 1
            continue
        unit = ours[0][name][1]
        vo, vl = guestbench.median(o), guestbench.median(l)
        print("%-24s ours  %9d %s (median of %d: %s)" % (name, vo, unit, len(o), o))
        print("%-24s linux %9d %s (median of %d: %s)" % (name, vl, unit, len(l), l))
        print("%-24s ratio %.2f" % (name, vo / vl if vl else 0.0))
    return status


if __name__ == "__main__":
    sys.exit(main())
