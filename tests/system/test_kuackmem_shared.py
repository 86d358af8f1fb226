#!/usr/bin/env python3
"""The acknowledgement region and shared address spaces: a UFS2 root made
by Debian's makefs holds the test program as process 1. A vfork child's
request for a region is refused with EBUSY while it shares its parent's
space; after the child's exec and exit the parent's read at the region's
address gets SIGSEGV. The parent's own region survives a vfork child's
exec and exit."""
import os
import shutil
import subprocess
import sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, lines_in_order


def root_image(m):
    tree = os.path.join(m.tmp, "ukuack-tree")
    os.makedirs(os.path.join(tree, "sbin"), exist_ok=True)
    os.makedirs(os.path.join(tree, "dev"), exist_ok=True)
    prog = os.path.join(os.path.dirname(os.path.abspath(m.kernel)), "user", "ukuack")
    shutil.copy(prog, os.path.join(tree, "sbin", "ukuack"))
    os.chmod(os.path.join(tree, "sbin", "ukuack"), 0o555)
    img = os.path.join(m.tmp, "ukuack-root.img")
    subprocess.run(["makefs", "-t", "ffs", "-s", "4m", "-o", "version=2", "-o", "minfree=0",
                    img, tree], check=True, stdout=subprocess.DEVNULL)
    return img


def test_kuackmem_shared(m):
    r = m.boot(append="init_path=/sbin/ukuack", modules=[root_image(m)],
               marker=r"^ukuack: done, \d+ failed$", timeout=240)
    failed = [l for l in r.output.splitlines() if l.startswith("ukuack: FAILED")]
    check(not failed, r, "failed checks: %s" % failed)
    lines_in_order(r, [
        "ukuack: start",
        "ukuack: vfork child asked -1 errno 16, exec and exit status 0; parent read: signal 11",
        "ukuack: own region 0; after a vfork child's exec and exit 0: parent read status 0",
        "ukuack: done, 0 failed",
    ])


if __name__ == "__main__":
    main([test_kuackmem_shared])
