#!/usr/bin/env python3
"""Sequential read of a 16 MiB file from ISO 9660 and from FAT, on the
memory disk of the booted kernel (QEMU), in KB/s by the guest's clock.
Run by hand: python3 bench/diskfs/diskfs_read.py [--build build/default].
The images are those of the diskfs self-test, with a 16 MiB file added."""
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


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(TOP, "build", "default"))
    a = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="diskfs-bench-")
    tree = os.path.join(tmp, "tree")
    os.makedirs(os.path.join(tree, "fat"))
    os.makedirs(os.path.join(tree, "Deep Directory Name"))
    with open(os.path.join(tree, "README.TXT"), "w") as f:
        f.write("hello from iso\n")
    with open(os.path.join(tree, "Deep Directory Name", "inner file.txt"), "w") as f:
        f.write("inner\n")
    big = os.path.join(tree, "big.bin")
    with open(big, "wb") as f:
        f.write(os.urandom(16 << 20))
    iso = os.path.join(tmp, "root.iso")
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", iso, tree],
                   check=True, stderr=subprocess.DEVNULL)
    fat = os.path.join(tmp, "vol.img")
    subprocess.run(["mkfs.fat", "-C", "-F", "16", "-s", "8", fat, str(20 << 10)], check=True,
                   stdout=subprocess.DEVNULL)
    hello = os.path.join(tmp, "Hello From Fat.txt")
    with open(hello, "w") as f:
        f.write("hello from fat\n")
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    subprocess.run(["mcopy", "-i", fat, hello, big, "::/"], check=True, env=env)
    qemu = shutil.which("qemu-system-i386") or "qemu-system-i386"
    r = qemu_run.boot(qemu, os.path.join(a.build, "boot", "loader"),
                      os.path.join(a.build, "kernel-selftest"),
                      append="selftest=diskfsbench", modules=[iso, fat],
                      marker=r"^selftest: (done|FAILED)$", timeout=600)
    shutil.rmtree(tmp)
    lines = [l for l in r.output.splitlines() if re.match(r"^bench: ", l)]
    for l in lines:
        print(l)
    if len(lines) != 2:
        print(r.report())
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
