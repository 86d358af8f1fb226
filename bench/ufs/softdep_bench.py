#!/usr/bin/env python3
"""Soft updates against synchronous metadata, by the guest's clock: 10,000
empty files created in one directory, the same removed, and an archive of
2,000 files (20 directories, sizes up to 6,000 bytes, ustar) unpacked, each
phase ended by a sync (sdbench.c, one source for both sides). Ours runs as
process 1 on a UFS2 root, once with the volume marked for soft updates and
once without; beside them, in the same run, the Linux comparator guest does
the same work with the same program on ext2 and on ext4. Each kernel runs
on two kinds of disk: the memory disk (ours: the volume as a loader module
on md0; Linux: a loop device over a file in its in-memory root) and the
emulated machine's first IDE disk (ours: /dev/ad0, the root mounted from
it; Linux: /dev/sda), the same emulated disk for both.
Prints, per kind of disk, the figures in files/s, the soft-updates gain
over synchronous metadata and the ratios to ext2 and ext4.
Run by hand: python3 bench/ufs/softdep_bench.py [--build build/default]
[--rounds N] [--disks md,ata] [--accel A]; with N rounds each side runs N
times, in turn, and the medians are compared."""
import argparse
import io
import os
import random
import re
import shutil
import subprocess
import sys
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "tools"))
import guestbench  # noqa: E402
import linux_guest  # noqa: E402
import mkroot  # noqa: E402

NAMES = ("sd_create_10000", "sd_remove_10000", "sd_untar_2000")
FIGURE = re.compile(r"^bench: (sd_\w+) (\d+) files/s$", re.M)
PROGRAM = os.path.join(HERE, "sdbench.c")


def figures(text):
    return {m.group(1): int(m.group(2)) for m in FIGURE.finditer(text or "")}


def make_archive(path):
    rng = random.Random(84)
    with tarfile.open(path, "w", format=tarfile.USTAR_FORMAT) as t:
        for d in range(20):
            ti = tarfile.TarInfo("d%02d" % d)
            ti.type, ti.mode, ti.mtime = tarfile.DIRTYPE, 0o755, 1600000000
            t.addfile(ti)
            for f in range(100):
                size = rng.randrange(0, 6000)
                ti = tarfile.TarInfo("d%02d/f%03d" % (d, f))
                ti.size, ti.mode, ti.mtime = size, 0o644, 1600000000
                t.addfile(ti, io.BytesIO(bytes((i * 7 + f) & 0xFF for i in range(size))))


def our_volume(tmp, build, archive, softdep):
    tree = os.path.join(tmp, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    for d in ("sbin", "dev", "etc", "var/tmp"):
        os.makedirs(os.path.join(tree, d))
    for prog in ("init", "sdbench"):
        shutil.copy(os.path.join(build, "user", prog), os.path.join(tree, "sbin", prog))
        os.chmod(os.path.join(tree, "sbin", prog), 0o555)
    shutil.copy(archive, os.path.join(tree, "bench.tar"))
    img = os.path.join(tmp, "ufs-%s.img" % ("softdep" if softdep else "sync"))
    subprocess.run(["makefs", "-t", "ffs", "-s", "64m", "-f", "14000", "-o", "version=2",
                    "-o", "minfree=0", img, tree], check=True, stdout=subprocess.DEVNULL)
    if softdep:
        mkroot.mark_softdep(img)
    return img


def ide_drive(img):
    return ["-drive", "file=%s,format=raw,if=ide,index=0,media=disk" % img]


def ours(tmp, build, archive, softdep, disk):
    img = our_volume(tmp, build, archive, softdep)
    qemu = shutil.which("qemu-system-i386") or "qemu-system-i386"
    if disk == "ata":
        append, modules, extra = ("vfs.root.mountfrom=ufs:/dev/ad0 init_path=/sbin/sdbench",
                                  [], ide_drive(img))
    else:
        append, modules, extra = "init_path=/sbin/sdbench", [img], []
    r = guestbench.qemu_run.boot(qemu, os.path.join(build, "boot", "loader"),
                                 os.path.join(build, "kernel-selftest"),
                                 append=append, modules=modules, extra=extra,
                                 marker=r"^sdbench: done -?\d+\n", timeout=1800, memory_mb=256)
    got = figures(r.output)
    if disk == "ata" and "Trying to mount root from ufs:/dev/ad0" not in (r.output or ""):
        got = {}
    if len(got) != 3:
        print(r.report())
    return got


def linux(tmp, archive, fstype, disk):
    img = os.path.join(tmp, "%s.img" % fstype)
    if disk == "ata":
        # The disk as large as ours; the guest's memory holds no copy of it.
        subprocess.run(["mke2fs", "-q", "-F", "-t", fstype, "-b", "4096", "-N", "14000", img,
                        "64M"], check=True, stdout=subprocess.DEVNULL)
        script = ("mkdir -p /fs\n"
                  "mount -t %s /dev/sda /fs || exit 1\n"
                  "sdbench /fs /bin/bench.tar || exit 2\n"
                  "umount /fs\n" % fstype)
        g = linux_guest.run(script, programs=[PROGRAM, archive], disk=img,
                            kmods=["crc32c_generic", "ext4"], timeout=1800, memory_mb=256)
    else:
        subprocess.run(["mke2fs", "-q", "-F", "-t", fstype, "-b", "4096", "-N", "14000", img,
                        "24M"], check=True, stdout=subprocess.DEVNULL)
        script = ("mkdir -p /fs\n"
                  "mount -o loop -t %s /bin/%s.img /fs || exit 1\n"
                  "sdbench /fs /bin/bench.tar || exit 2\n"
                  "umount /fs\n" % (fstype, fstype))
        # The loop file, the archive and the guest's tools all live in its
        # in-memory root, which 256 MiB no longer holds.
        g = linux_guest.run(script, programs=[PROGRAM, img, archive],
                            kmods=["loop", "crc32c_generic", "ext4"], timeout=1800,
                            memory_mb=384)
    got = figures(g.script_output)
    if len(got) != 3:
        print(g.report())
    return got


def median(values):
    v = sorted(values)
    return v[len(v) // 2] if v else None


KINDS = ("ufs softdep", "ufs sync", "linux ext2", "linux ext4")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=guestbench.DEFAULT_BUILD)
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--disks", default="md,ata",
                    help="kinds of disk, comma-separated: md (memory disk), ata (IDE disk)")
    guestbench.qemu_run.add_accel_argument(ap)
    a = ap.parse_args()
    disks = [d for d in a.disks.split(",") if d]
    if not disks or any(d not in ("md", "ata") for d in disks):
        ap.error("--disks takes md and ata")
    print("accelerator: %s (%s)" % guestbench.qemu_run.choose_accel("qemu-system-i386"))
    print("load average before: %.1f" % os.getloadavg()[0])
    tmp = guestbench.scratch("softdep-bench-")
    archive = os.path.join(tmp, "bench.tar")
    make_archive(archive)
    sides = []
    for d in disks:
        sides += [((d, "ufs softdep"), lambda d=d: ours(tmp, a.build, archive, True, d)),
                  ((d, "ufs sync"), lambda d=d: ours(tmp, a.build, archive, False, d)),
                  ((d, "linux ext2"), lambda d=d: linux(tmp, archive, "ext2", d)),
                  ((d, "linux ext4"), lambda d=d: linux(tmp, archive, "ext4", d))]
    got = {label: [] for label, _ in sides}
    try:
        for rnd in range(a.rounds):
            for label, side in (sides if rnd % 2 == 0 else sides[::-1]):
                got[label].append(side())
    finally:
        shutil.rmtree(tmp)
    print("load average after: %.1f" % os.getloadavg()[0])
    status = 0
    for d in disks:
        print()
        print("%s disk" % ("memory" if d == "md" else "IDE"))
        print("%-18s %14s %14s %14s %14s" % ("files/s", *KINDS))
        med = {}
        for name in NAMES:
            row = []
            for kind in KINDS:
                v = median([r[name] for r in got[(d, kind)] if name in r])
                med[(kind, name)] = v
                row.append("-" if v is None else str(v))
                if v is None:
                    status = 1
            print("%-18s %14s %14s %14s %14s" % (name, *row))
        for name in NAMES:
            sd, sy = med[("ufs softdep", name)], med[("ufs sync", name)]
            e2, e4 = med[("linux ext2", name)], med[("linux ext4", name)]
            if None in (sd, sy, e2, e4):
                continue
            print("%-18s soft updates / synchronous %.2fx, / ext2 %.2fx, / ext4 %.2fx" % (
                name, sd / sy, sd / e2, sd / e4))
    return status


if __name__ == "__main__":
    sys.exit(main())
