#!/usr/bin/env python3
"""Sequential read of a 16 MiB file from ISO 9660 and from FAT, on the
memory disk of the booted kernel (QEMU), in KB/s by the guest's clock, beside
the Linux comparator guest (tools/linux_guest.py) reading the same two images
through loop devices over its in-memory root, with the same 64 KiB requests,
in the same run; the ratios are ours to Linux's.
Run by hand: python3 bench/diskfs/diskfs_read.py [--build build/default]
[--rounds N] [--profile]: N alternated rounds of each side, medians
printed; --profile runs the kernel profiler over each of our reads.
The images are those of the diskfs self-test, with a 16 MiB file added."""
import argparse
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import guestbench  # noqa: E402
import linux_guest  # noqa: E402

FIGURE = re.compile(r"^bench: (cd9660|msdosfs)_seqread (\d+) KB/s \((\d+) bytes\)$", re.M)
READER = os.path.join(guestbench.TOP, "bench", "msdosfs", "fat_read.c")


def figures(text):
    return {m.group(1): (int(m.group(2)), int(m.group(3))) for m in FIGURE.finditer(text)}


def linux(iso, fat):
    script = ("mkdir -p /iso /fat\n"
              "mount -o loop,ro -t iso9660 /bin/%s /iso || exit 1\n"
              "mount -o loop,ro -t vfat /bin/%s /fat || exit 1\n"
              "fat_read /iso/big.bin cd9660\n"
              "fat_read /fat/big.bin msdosfs\n"
              "umount /iso; umount /fat\n") % (os.path.basename(iso), os.path.basename(fat))
    g = linux_guest.run(script, programs=[READER, iso, fat],
                        kmods=["loop", "isofs", "vfat", "nls_cp437", "nls_ascii"],
                        timeout=600, memory_mb=256)
    got = figures(g.script_output or "")
    if len(got) != 2:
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
    tmp = guestbench.scratch("diskfs-bench-")
    selftest = "diskfsbench,kprof" if a.profile else "diskfsbench"

    def ours_once():
        r = guestbench.boot_selftest(a.build, selftest, volumes, program="ufatread",
                                     memory_mb=256)
        got = figures(r.output)
        if len(got) != 2:
            print(r.report())
        if a.profile:
            guestbench.print_profiles(a.build, r.output)
        return got

    try:
        volumes = guestbench.diskfs_volumes(tmp, big_on_iso=True)
        ours, ref = guestbench.alternate(a.rounds, ours_once,
                                         lambda: linux(volumes[0], volumes[1]))
    finally:
        shutil.rmtree(tmp)
    print("load average after: %.1f" % os.getloadavg()[0])
    status = 0
    for fs in ("cd9660", "msdosfs"):
        o = [r[fs][0] for r in ours if fs in r]
        l = [r[fs][0] for r in ref if fs in r]
        if not o or not l:
            status = 1
            continue
        ko, kl = guestbench.median(o), guestbench.median(l)
        print("%-8s ours  %8d KB/s (median of %d: %s)" % (fs, ko, len(o), o))
        print("%-8s linux %8d KB/s (median of %d: %s)" % (fs, kl, len(l), l))
        print("%-8s ratio %.2f" % (fs, ko / kl if kl else 0.0))
    return status


if __name__ == "__main__":
    sys.exit(main())
