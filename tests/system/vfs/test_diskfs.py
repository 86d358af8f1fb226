#!/usr/bin/env python3
"""The disk file systems in the booted kernel, mounted from memory disks
through the storage graph: an ISO 9660 volume made by xorriso (Rock Ridge)
becomes the root, a FAT volume made by mkfs.fat and mtools and a UFS volume
made by makefs are mounted on its directories, all three given to the
loader as memory-disk images; files are read from all, one is written on
FAT, and everything unmounts cleanly."""
import os
import subprocess
from systest import main, check, lines_in_order, ffs_image
import qemu_run


def make_images(m):
    tree = os.path.join(m.tmp, "isotree")
    os.makedirs(os.path.join(tree, "fat"), exist_ok=True)
    os.makedirs(os.path.join(tree, "ufs"), exist_ok=True)
    os.makedirs(os.path.join(tree, "Deep Directory Name"), exist_ok=True)
    with open(os.path.join(tree, "README.TXT"), "w") as f:
        f.write("hello from iso\n")
    with open(os.path.join(tree, "Deep Directory Name", "inner file.txt"), "w") as f:
        f.write("inner\n")
    os.symlink("README.TXT", os.path.join(tree, "link"))
    iso = os.path.join(m.tmp, "root.iso")
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", iso, tree],
                   check=True, stderr=subprocess.DEVNULL)
    fat = os.path.join(m.tmp, "vol.img")
    subprocess.run(["mkfs.fat", "-C", "-F", "12", fat, "1440"], check=True,
                   stdout=subprocess.DEVNULL)
    hello = os.path.join(m.tmp, "Hello From Fat.txt")
    with open(hello, "w") as f:
        f.write("hello from fat\n")
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    subprocess.run(["mcopy", "-i", fat, hello, "::/"], check=True, env=env)
    utree = os.path.join(m.tmp, "ufstree")
    os.makedirs(os.path.join(utree, "dir"), exist_ok=True)
    with open(os.path.join(utree, "dir", "hello.txt"), "w") as f:
        f.write("hello from ufs\n")
    ufs = ffs_image(m, utree, "ufs.img", "4m", options=("version=2",))
    return iso, fat, ufs


def test_diskfs(m):
    iso, fat, ufs = make_images(m)
    r = m.boot(append="selftest=diskfs", modules=[iso, fat, ufs],
               marker=r"^selftest: (done|FAILED)$", timeout=120)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    lines_in_order(r, [
        "selftest: diskfs disks 1 1 1",
        "selftest: diskfs cd9660 root 0 rockridge 1",
        "selftest: diskfs cd9660 read 0 hello from iso",
        "selftest: diskfs cd9660 read long 0 inner",
        "selftest: diskfs msdosfs mount 0",
        "selftest: diskfs msdosfs read 0 hello from fat",
        "selftest: diskfs msdosfs write 0 0 kernel was here",
        "selftest: diskfs ufs mount 0",
        "selftest: diskfs ufs read 0 hello from ufs",
        "selftest: diskfs unmounted all: mounts none, vnodes 0",
        "selftest: done",
    ])


if __name__ == "__main__":
    main([test_diskfs])
