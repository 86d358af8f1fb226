#!/usr/bin/env python3
"""Sequential read of a 16 MiB file from ISO 9660 and from FAT, on the
memory disk of the booted kernel (QEMU), in KB/s by the guest's clock, beside
the Linux comparator guest (tools/linux_guest.py) reading the same two images
through loop devices over its in-memory root, with the same 64 KiB requests,
in the same run; the ratios are ours to Linux's. A read counts only when
the reader's CRC-32 of the file, read again afterwards, is the file's.
Run by hand: python3 bench/diskfs/diskfs_read.py [--build build/default]
[--before BUILD] [--rounds N] [--max-rounds N] [--counted] [--json F]
[--profile]: N rounds at least, the sides booted together and their order
alternated, every round's value, the median and the spread printed, more
rounds while a ratio spreads wide; --counted counts instructions;
--before runs the kernel of another build (the parent's) in each round too, so that a change is measured before and
after in one run; --profile runs the kernel profiler over each of our
reads and, with several rounds, also prints each file system's profile
summed over the rounds.
The images are those of the diskfs self-test, with a 16 MiB file added."""
import os
import re
import shutil
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import guestbench  # noqa: E402
import linux_guest  # noqa: E402

FIGURE = re.compile(r"^bench: (cd9660|msdosfs)_seqread (\d+) KB/s \((\d+) bytes\)$", re.M)
CHECK = re.compile(r"^check: (cd9660|msdosfs)_seqread crc32 ([0-9a-f]+)$", re.M)
READER = os.path.join(guestbench.TOP, "bench", "msdosfs", "fat_read.c")


def figures(text, crc):
    """The rates of the reads that gave the file's bytes (CRC-32 crc)."""
    sums = {m.group(1): int(m.group(2), 16) for m in CHECK.finditer(text)}
    got = {}
    for m in FIGURE.finditer(text):
        if sums.get(m.group(1)) != crc:
            print("%s: the bytes read are not the file's (crc32 %s, the file's %x)" % (
                m.group(1), "%x" % sums[m.group(1)] if m.group(1) in sums else "missing", crc))
            continue
        got[m.group(1)] = (int(m.group(2)), int(m.group(3)))
    return got


def linux(iso, fat, crc):
    script = ("mkdir -p /iso /fat\n"
              "mount -o loop,ro -t iso9660 /bin/%s /iso || exit 1\n"
              "mount -o loop,ro -t vfat /bin/%s /fat || exit 1\n"
              "fat_read /iso/big.bin cd9660\n"
              "fat_read /fat/big.bin msdosfs\n"
              "umount /iso; umount /fat\n") % (os.path.basename(iso), os.path.basename(fat))
    g = linux_guest.run(script, programs=[READER, iso, fat],
                        kmods=["loop", "isofs", "vfat", "nls_cp437", "nls_ascii"],
                        timeout=600, memory_mb=256)
    got = figures(g.script_output or "", crc)
    if len(got) != 2:
        print(g.report())
    return got


def print_sum(build, outputs, n=30):
    """Prints each read's profile summed over the rounds' outputs."""
    import kprof_map
    kernel = os.path.join(build, "kernel-selftest")
    parts = [re.findall(r"ukprof: on 0\n(.*?ukprof: total \d+[^\n]*)", o, re.S) for o in outputs]
    for i, fs in enumerate(("cd9660", "msdosfs")):
        pcs = "".join(p[i].rsplit("ukprof: total", 1)[0] for p in parts if len(p) > i)
        ticks = sum(int(m) for m in re.findall(r"^ukprof: pc \S+ (\d+)$", pcs, re.M))
        rows, total = kprof_map.top(kernel, pcs + "ukprof: total %d rate 1000\n" % ticks, n)
        print("%s summed over %d rounds: %d ticks" % (fs, len(outputs), total))
        for share, c, f in rows:
            print("  %5.1f%% %6d %s" % (share * 100, c, f))


def main():
    def more(ap):
        ap.add_argument("--profile", action="store_true")
        ap.add_argument("--before", help="a second build dir (the parent's) run in each round too")

    a = guestbench.bench_arguments(__doc__, more)
    tmp = guestbench.scratch("diskfs-bench-")
    outputs = []

    def ours_once(build, profile):
        selftest = "diskfsbench,kprof" if profile else "diskfsbench"
        r = guestbench.boot_selftest(build, selftest, volumes, program="ufatread",
                                     memory_mb=256)
        got = figures(r.output, crc)
        if len(got) != 2:
            print(r.report())
        if profile:
            guestbench.print_profiles(build, r.output)
            outputs.append(r.output)
        return got

    sides = [lambda: ours_once(a.build, a.profile)]
    labels = ["ours"]
    if a.before:
        sides.append(lambda: ours_once(a.before, False))
        labels.append("before")
    try:
        volumes = guestbench.diskfs_volumes(tmp, big_on_iso=True)
        with open(os.path.join(tmp, "big.bin"), "rb") as f:
            crc = zlib.crc32(f.read())
        sides.append(lambda: linux(volumes[0], volumes[1], crc))
        labels.append("linux")
        got = guestbench.by_turns(a.rounds, sides, labels, a.max_rounds, not a.one_by_one)
    finally:
        shutil.rmtree(tmp)
    print("load average after: %.1f" % os.getloadavg()[0])
    if a.profile and len(outputs) > 1:
        print_sum(a.build, outputs)
    status, rows = 0, []
    for fs in ("cd9660", "msdosfs"):
        if not any(fs in r for r in got[0]) or not any(fs in r for r in got[-1]):
            status = 1
        sides = [[{fs + "_seqread": r[fs]} if fs in r else {} for r in side] for side in got]
        rows += guestbench.round_rows("diskfs", fs + "_seqread", "KB/s", labels, sides)
        if a.before:
            # Ours to the parent's, round by round.
            rows += guestbench.round_rows("diskfs", fs + "_seqread", "KB/s", labels[:2],
                                          sides[:2])[1:]
    guestbench.print_rows(rows)
    guestbench.write_rows(a.json, rows)
    return status


if __name__ == "__main__":
    sys.exit(main())
