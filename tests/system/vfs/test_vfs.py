#!/usr/bin/env python3
"""The file-system core in the booted kernel: a small file system registers
and becomes the root, paths resolve through links and the name cache, data
goes through the buffer cache and back, a second mount is crossed both
ways, and unmounting everything leaves no vnode behind."""
from systest import main, selftest_boot


def test_vfs_core(m):
    selftest_boot(m, "selftest=vfs", lines=[
        "selftest: vfs root mount 0",
        "selftest: vfs lookup /link/file 0",
        "selftest: vfs cached lookup 0 fs lookups 0",
        "selftest: vfs fullpath 0 /a/b/file",
        "selftest: vfs rdwr 0 0 0 match",
        "selftest: vfs missing 2 2",
        "selftest: vfs loop 62",
        "selftest: vfs mount /mnt 0 cross 0 0",
        "selftest: vfs unmounted all: mounts none, vnodes 0, dirty 0",
        "selftest: done",
    ])


if __name__ == "__main__":
    main([test_vfs_core])
