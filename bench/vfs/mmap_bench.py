#!/usr/bin/env python3
"""A 16 MiB file on UFS read through mmap against read() (QEMU), by the
guest's clock in the same boot: KB/s of each and their ratio, from a user
program on a UFS2 volume made by makefs and mounted read-write as the root.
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
    subprocess.run(["makefs", "-t", "ffs", "-s", "40m", "-f", "200",
                    "-o", "version=2,bsize=16384,fsize=2048", img, tree],
                   check=True, stdout=subprocess.DEVNULL)
    qemu = shutil.which("qemu-system-i386") or "qemu-system-i386"
    prog = os.path.join(a.build, "user", "ummapbench")
    # The UFS self-test's benchmark mode runs whichever program it is given.
    r = qemu_run.boot(qemu, os.path.join(a.build, "boot", "loader"),
                      os.path.join(a.build, "kernel-selftest"),
                      append="selftest=ufsbench", modules=[img, prog + " type=exec_image"],
                      marker=r"^selftest: (done|FAILED)$", timeout=600, memory_mb=256)
    shutil.rmtree(tmp)
    figures = {}
    for l in r.output.splitlines():
        m = re.match(r"^bench: (\S+) (\d+) KB/s$", l)
        if m:
            figures[m.group(1)] = int(m.group(2))
            print(l)
    if set(figures) != {"read_16MiB", "mmap_read_16MiB"}:
        print(r.report())
        return 1
    print("bench: mmap/read ratio %.2f" % (figures["mmap_read_16MiB"] / max(1, figures["read_16MiB"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
