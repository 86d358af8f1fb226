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
[--before BUILD] [--rounds N] [--max-rounds N] [--counted] [--json F]
[--profile]: N rounds at least, the sides booted together and their order
alternated, every round's value, the median and the spread printed, more
rounds while a ratio spreads wide; --counted counts instructions;
--before runs the kernel and program of another build (the parent's) in
each round too, so that a change is measured before and after in one run;
--profile runs the kernel profiler over each of our three phases (the
program profiles itself when the volume holds /ufsbench.kprof) and prints
a profile per phase."""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import guestbench  # noqa: E402
import linux_guest  # noqa: E402

NAMES = ("ufs_write_16MiB", "ufs_read_16MiB", "ufs_create_remove_1000")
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
    def more(ap):
        ap.add_argument("--profile", action="store_true")
        ap.add_argument("--before", help="a second build dir (the parent's) run in each round too")

    a = guestbench.bench_arguments(__doc__, more)
    tmp = guestbench.scratch("ufs-bench-")
    tree = os.path.join(tmp, "tree")
    os.makedirs(tree)
    if a.profile:
        open(os.path.join(tree, "ufsbench.kprof"), "w").close()

    def ours_once(build, label):
        # A fresh volume each round: the last one was written.
        img = guestbench.ufs_volume(tmp, name="ufs-%s.img" % label, tree=tree)
        r = guestbench.boot_selftest(build, "ufsbench", [img], program="ufsbench",
                                     memory_mb=256)
        got = figures(r.output)
        if len(got) != 3:
            print(r.report())
        if a.profile:
            print("%s, profiles of the phases: %s" % (label, ", ".join(NAMES)))
            guestbench.print_profiles(build, r.output)
        return got

    sides = [lambda: ours_once(a.build, "ours")]
    labels = ["ours"]
    if a.before:
        sides.append(lambda: ours_once(a.before, "before"))
        labels.append("before")
    sides.append(lambda: linux(tmp))
    labels.append("linux")
    try:
        got = guestbench.by_turns(a.rounds, sides, labels, a.max_rounds, not a.one_by_one)
    finally:
        shutil.rmtree(tmp)
    print("load average after: %.1f" % os.getloadavg()[0])
    status, rows = 0, []
    for name in NAMES:
        unit = next((r[name][1] for r in got[0] if name in r), "")
        if not any(name in r for r in got[0]) or not any(name in r for r in got[-1]):
            status = 1
        rows += guestbench.round_rows("ufs", name, unit, labels, got)
        if a.before:
            # Ours to the parent's, round by round.
            rows += guestbench.round_rows("ufs", name, unit, labels[:2], got[:2])[1:]
    guestbench.print_rows(rows)
    guestbench.write_rows(a.json, rows)
    return status


if __name__ == "__main__":
    sys.exit(main())
