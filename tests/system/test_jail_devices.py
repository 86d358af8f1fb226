#!/usr/bin/env python3
"""The kernel-memory devices under a jail: the booted kernel mounts a FAT
volume made by mkfs.fat as its root with devfs on /dev; root inside a jail
gets EPERM from writable opens of /dev/mem, /dev/kmem and /dev/pci and
from the memory-disk control device, while the host's root opens them and
makes and removes a memory disk; a preloaded disk's base given through the
control device is refused to everyone."""
import os
import subprocess
import sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, lines_in_order
import qemu_run


def make_root(m):
    img = os.path.join(m.tmp, "jaildevs.img")
    subprocess.run(["mkfs.fat", "-C", "-F", "12", img, "1440"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["mmd", "-i", img, "::/dev"], check=True,
                   env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    return img


def test_jail_devices(m):
    r = m.boot(append="selftest=jaildevs", modules=[make_root(m)],
               marker=r"^selftest: (done|FAILED)$", timeout=120)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    lines_in_order(r, [
        "selftest: jaildevs root and devfs 0",
        "selftest: jaildevs jailed open /dev/mem 1",
        "selftest: jaildevs jailed open /dev/kmem 1",
        "selftest: jaildevs jailed open /dev/pci 1",
        "selftest: jaildevs jailed mdctl attach 1",
        "selftest: jaildevs host open /dev/mem 0",
        "selftest: jaildevs host open /dev/kmem 0",
        "selftest: jaildevs host open /dev/pci 0",
        "selftest: jaildevs host mdctl preload 1",
        "selftest: jaildevs host mdctl attach 0 detach 0",
        "selftest: done",
    ])


if __name__ == "__main__":
    main([test_jail_devices])
