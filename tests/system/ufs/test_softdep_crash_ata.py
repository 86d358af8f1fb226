#!/usr/bin/env python3
"""The soft-updates crash table of test_softdep_crash.py on an ATA disk:
the same seeded /sbin/sdwork workload runs on a soft-updates root mounted
from the first IDE disk (vfs.root.mountfrom=ufs:/dev/ad0), and the disk's
file is taken right after each of the table's 50 steps, in one boot, while
the emulator is stopped: the crashed volume as the disk received it.
ufs_check.py finds only what soft updates allow, every fsync'd file no
later step touches reads back whole, and no name is one a later step
makes. The last crashed disk then boots again and its root is made
writable."""
import os
import shutil
import subprocess
import sys
from qemu_run import TOP
from systest import main, check, user_program
from ufs.test_softdep_crash import CRASH_STEPS, workload, crashes, check_crash, check_work


def drive(path):
    return ["-drive", "file=%s,format=raw,if=ide,index=0,media=disk" % path]


def test_softdep_crash_ata(m):
    img0 = os.path.join(m.tmp, "work0.img")
    subprocess.run([sys.executable, os.path.join(TOP, "tools", "mkroot.py"), "--softdep", img0,
                    user_program(m, "init"),
                    user_program(m, "sdwork") + "=/sbin/sdwork"], check=True)
    steps = workload()
    disk = os.path.join(m.tmp, "crash.img")
    shutil.copy(img0, disk)

    def take(s):
        with open(disk, "rb") as f:
            return f.read()

    synced_checked = 0
    r = None
    for k, data, r in crashes(m, take, append="vfs.root.mountfrom=ufs:/dev/ad0",
                              extra=drive(disk)):
        check("Trying to mount root from ufs:/dev/ad0" in r.output, r, "root not from ad0")
        synced_checked += check_crash(r, steps, k, data)
    check(synced_checked > 0, r, "no fsync'd file was ever checked")
    check_work(r, steps, CRASH_STEPS[-1])
    # The disk as the last crash left it.
    with open(disk, "wb") as f:
        f.write(data)

    r = m.boot(append="vfs.root.mountfrom=ufs:/dev/ad0 init_path=/sbin/init", extra=drive(disk),
               marker=r"^init: / (stays|mounted)[^\n]*\n", timeout=240)
    check("init: / mounted read-write" in r.output, r, "the crashed volume was not mounted")
    check("was not properly dismounted" in r.output, r, "no unclean-volume warning")


if __name__ == "__main__":
    main([test_softdep_crash_ata])
