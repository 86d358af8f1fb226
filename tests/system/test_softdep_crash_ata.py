#!/usr/bin/env python3
"""The soft-updates crash table of test_softdep_crash.py on an ATA disk:
the same seeded /sbin/sdwork workload runs on a soft-updates root mounted
from the first IDE disk (vfs.root.mountfrom=ufs:/dev/ad0), and the guest
is stopped a little after each of 25 of the memory disk's 50 steps (every
other one, to keep the run short, ending with the last). The disk's file is the crashed volume
as the disk received it; ufs_check.py finds only what soft updates allow,
and every fsync'd file no later step touches reads back whole. The last
crashed disk then boots again and its root is made writable."""
import os
import shutil
import subprocess
import sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))
from systest import main, check
from test_softdep_crash import CRASH_STEPS, workload, kept_synced, pattern
import ufs_check

ATA_STEPS = CRASH_STEPS[1::2]  # 25 points, the last (where an fsync'd file is kept) among them


def drive(path):
    return ["-drive", "file=%s,format=raw,if=ide,index=0,media=disk" % path]


def test_softdep_crash_ata(m):
    bindir = os.path.dirname(os.path.abspath(m.kernel))
    img0 = os.path.join(m.tmp, "work0.img")
    subprocess.run([sys.executable, os.path.join(TOP, "tools", "mkroot.py"), "--softdep", img0,
                    os.path.join(bindir, "user", "init"),
                    os.path.join(bindir, "user", "sdwork") + "=/sbin/sdwork"], check=True)
    steps = workload()
    disk = os.path.join(m.tmp, "crash.img")
    synced_checked = 0
    for k in ATA_STEPS:
        shutil.copy(img0, disk)
        r = m.boot(append="vfs.root.mountfrom=ufs:/dev/ad0 init_path=/sbin/sdwork",
                   extra=drive(disk), marker=r"^sdwork: step %d\n" % k, timeout=240)
        check(r.reason == "marker", r, "step %d not reached" % k)
        check("Trying to mount root from ufs:/dev/ad0" in r.output, r, "root not from ad0")
        with open(disk, "rb") as f:
            data = f.read()
        problems = ufs_check.check(data)
        check(not problems, r, "crash after step %d: %s" % (k, "; ".join(problems[:6])))
        for path, seed, length in kept_synced(steps, k):
            got = ufs_check.read_file(data, path)
            check(got == pattern(seed, length), r, "crash after step %d: %s, fsync'd at step %d, "
                  "reads back %s" % (k, path, seed, "nothing" if got is None else
                                     "%d wrong bytes" % len(got)))
            synced_checked += 1
    check(synced_checked > 0, r, "no fsync'd file was ever checked")

    r = m.boot(append="vfs.root.mountfrom=ufs:/dev/ad0 init_path=/sbin/init", extra=drive(disk),
               marker=r"^init: / (stays|mounted)[^\n]*\n", timeout=240)
    check("init: / mounted read-write" in r.output, r, "the crashed volume was not mounted")
    check("was not properly dismounted" in r.output, r, "no unclean-volume warning")


if __name__ == "__main__":
    main([test_softdep_crash_ata])
