#!/usr/bin/env python3
"""Reading a 16 MiB file through a shared mapping against read() of the
same file, in the same run, on the memory disk of the booted kernel
(QEMU), in KB/s by the guest's clock, from a user program on a UFS2 volume
made by makefs and mounted read-write as the root.
Run by hand: python3 bench/vfs/mmap_bench.py [--build build/default]."""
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
    tmp = tempfile.mkdtemp(prefix="mmap-bench-")
    tree = os.path.join(tmp, "tree")
    os.makedirs(tree)
    img = os.path.join(tmp, "ufs.img")
    subprocess.run(["makefs", "-t", "ffs", "-s", "40m", "-f", "1200",
                    "-o", "version=2,bsize=16384,fsize=2048", img, tree],
                   check=True, stdout=subprocess.DEVNULL)
    qemu = shutil.which("qemu-system-i386") or "qemu-system-i386"
    prog = os.path.join(a.build, "user", "ummapfile")
    r = qemu_run.boot(qemu, os.path.join(a.build, "boot", "loader"),
                      os.path.join(a.build, "kernel-selftest"),
                      append="selftest=vmiobench", modules=[img, prog + " type=exec_image"],
                      marker=r"^selftest: (done|FAILED)$", timeout=600, memory_mb=256)
    shutil.rmtree(tmp)
    lines = [l for l in r.output.splitlines() if re.match(r"^bench: ", l)]
    for l in lines:
        print(l)
    if len(lines) != 3 or "ummapfile: bench sums ok" not in r.output:
        print(r.report())
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
