#!/usr/bin/env python3
"""The device file system in the booted kernel: devfs mounts as the
temporary root, lists a test driver's device inside the directory its name
asks for, opens it, reads, writes and polls it through the driver's switch,
closes it, loses it when the device is destroyed, and unmounts clean."""
from systest import main, selftest_boot


def test_devfs(m):
    selftest_boot(m, "selftest=devfs", lines=[
        "selftest: devfs mount 0",
        "selftest: devfs list / 0: . .. selftest",
        "selftest: devfs list /selftest 0: . .. echo",
        "selftest: devfs open 0 opens 1",
        "selftest: devfs read 0 'hello from the driver'",
        "selftest: devfs write 0 21 'written through devfs'",
        "selftest: devfs poll 0x1",
        "selftest: devfs stat 0 inode match",
        "selftest: devfs close 0 closes 1",
        "selftest: devfs destroyed lookup 2",
        "selftest: devfs unmounted: mounts none, vnodes 0",
        "selftest: done",
    ])


if __name__ == "__main__":
    main([test_devfs])
