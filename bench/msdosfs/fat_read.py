#!/usr/bin/env python3
"""Sequential read of a 16 MiB file from a FAT16 volume on a memory disk,
in KB/s by the guest's clock: our kernel (QEMU, the diskfs benchmark
self-test) beside the Linux comparator guest (tools/linux_guest.py), which
reads the same image through a loop device over its in-memory root, with
the same 64 KiB requests; the ratio is ours to Linux's.
Run by hand: python3 bench/msdosfs/fat_read.py [--build build/default]
[--rounds N] [--max-rounds N] [--counted] [--json F]: the sides booted
together, their order alternated, every round printed with the median and
the spread."""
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
    a = guestbench.bench_arguments(__doc__, load=False)
    tmp = guestbench.scratch("fat-bench-")

    def figure(m):
        return {"msdosfs_seqread": (int(m.group(1)), "KB/s")} if m else {}

    try:
        volumes = guestbench.diskfs_volumes(tmp)
        got = guestbench.by_turns(a.rounds, [lambda: figure(ours(a.build, volumes)),
                                             lambda: figure(linux(volumes[1]))],
                                  ["ours", "linux"], a.max_rounds, not a.one_by_one)
    finally:
        shutil.rmtree(tmp)
    rows = guestbench.round_rows("fat", "msdosfs_seqread", "KB/s", ["ours", "linux"], got)
    guestbench.print_rows(rows)
    guestbench.write_rows(a.json, rows)
    return 0 if all(any(r for r in side) for side in got) else 1


if __name__ == "__main__":
    sys.exit(main())
