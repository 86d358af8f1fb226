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
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))
import qemu_run  # noqa: E402
import linux_guest  # noqa: E402

FIGURE = re.compile(r"^bench: msdosfs_seqread (\d+) KB/s \((\d+) bytes\)$", re.M)


def make_volumes(tmp):
    """The FAT16 volume with the 16 MiB file, and the small ISO and UFS
    volumes the self-test also mounts."""
    tree = os.path.join(tmp, "tree")
    os.makedirs(os.path.join(tree, "fat"))
    os.makedirs(os.path.join(tree, "ufs"))
    with open(os.path.join(tree, "README.TXT"), "w") as f:
        f.write("hello from iso\n")
    iso = os.path.join(tmp, "root.iso")
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", iso, tree],
                   check=True, stderr=subprocess.DEVNULL)
    big = os.path.join(tmp, "big.bin")
    with open(big, "wb") as f:
        f.write(os.urandom(16 << 20))
    fat = os.path.join(tmp, "vol.img")
    subprocess.run(["mkfs.fat", "-C", "-F", "16", "-s", "8", fat, str(20 << 10)], check=True,
                   stdout=subprocess.DEVNULL)
    hello = os.path.join(tmp, "Hello From Fat.txt")
    with open(hello, "w") as f:
        f.write("hello from fat\n")
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    subprocess.run(["mcopy", "-i", fat, hello, big, "::/"], check=True, env=env)
    utree = os.path.join(tmp, "ufstree")
    os.makedirs(os.path.join(utree, "dir"))
    with open(os.path.join(utree, "dir", "hello.txt"), "w") as f:
        f.write("hello from ufs\n")
    ufs = os.path.join(tmp, "ufs.img")
    subprocess.run(["makefs", "-t", "ffs", "-s", "4m", "-o", "version=2", ufs, utree],
                   check=True, stdout=subprocess.DEVNULL)
    return iso, fat, ufs


def ours(build, iso, fat, ufs):
    qemu = shutil.which("qemu-system-i386") or "qemu-system-i386"
    r = qemu_run.boot(qemu, os.path.join(build, "boot", "loader"),
                      os.path.join(build, "kernel-selftest"),
                      append="selftest=diskfsbench", modules=[iso, fat, ufs],
                      marker=r"^selftest: (done|FAILED)$", timeout=600)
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
    ap.add_argument("--build", default=os.path.join(TOP, "build", "default"))
    a = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="fat-bench-")
    try:
        iso, fat, ufs = make_volumes(tmp)
        o = ours(a.build, iso, fat, ufs)
        l = linux(fat)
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
