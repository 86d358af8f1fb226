#!/usr/bin/env python3
"""A snapshot of a live soft-updates root on the first IDE disk, taken from
a user program as "mount -u -o snapshot /snap /" does while another process
keeps writing (/sbin/snapwork). Once the program has changed the files the
snapshot saw and synced, QEMU is paused and the disk file copied. In that
copy, ufs_check.py (our checker, written from the on-disk format) finds the
volume consistent and reads the new files; the snapshot file, read as the
image it holds, is a consistent volume of its own with the files as they
were at the snapshot. The program then removes the snapshot: the volume
the halt leaves lists none and is consistent again."""
import os
import re
import signal
import struct
import subprocess
import sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))
from systest import main, check, Failure
import qemu_run
import ufs_check

NFILES = 8
SNAPSHOT_INODES_AT = 0x45c


def pattern(seed, length):
    return bytes(((o * 131 + seed * 7 + (o >> 9)) & 0xFF) for o in range(length))


def length_of(i, gen):
    return 5000 + i * 9000 + gen * 700


def drive(path):
    return ["-drive", "file=%s,format=raw,if=ide,index=0,media=disk" % path]


def listed_snapshots(data):
    v = ufs_check.Volume(data)
    return [x for x in struct.unpack_from("<20I", data, v.sb + SNAPSHOT_INODES_AT) if x]


def test_ufs_snapshot(m):
    bindir = os.path.dirname(os.path.abspath(m.kernel))
    disk = os.path.join(m.tmp, "snap.img")
    subprocess.run([sys.executable, os.path.join(TOP, "tools", "mkroot.py"), "--softdep", disk,
                    os.path.join(bindir, "user", "init"),
                    os.path.join(bindir, "user", "snapwork") + "=/sbin/snapwork"], check=True)
    s = qemu_run.Session(m.qemu, m.loader, m.kernel,
                         append="vfs.root.mountfrom=ufs:/dev/ad0 init_path=/sbin/snapwork",
                         extra=drive(disk))
    paused = None
    try:
        if s.expect(r"^snapwork: pause\n", timeout=400):
            os.kill(s.proc.pid, signal.SIGSTOP)
            try:
                with open(disk, "rb") as f:
                    paused = f.read()
            finally:
                os.kill(s.proc.pid, signal.SIGCONT)
            s.send("\n")
            s.expect(r"^snapwork: removed\n", timeout=240)
            # The halt syncs and unmounts; QEMU ends with the machine.
            s.expect(r"(?!)", timeout=120)
    finally:
        r = s.close()
    check(paused is not None, r, "the program never paused")
    check("snapwork: snapshot 0\n" in r.output, r, "the snapshot was not taken")
    check("snapwork: snapshot again 17\n" in r.output, r, "a second snapshot of the same name "
          "was not refused with EEXIST")
    # debug.snapdebug, set by the program, names every copy and claim.
    copies = len(re.findall(r"^Copyonwrite: snapino", r.output, re.M))
    claims = len(re.findall(r"^(Grabonremove|Copyonremove): snapino", r.output, re.M))
    print("copies on write %d, claims of freed blocks %d" % (copies, claims))
    check(copies > 0 and claims > 0, r, "the writes after the snapshot copied %d blocks and "
          "claimed %d" % (copies, claims))

    # The live volume as the paused disk holds it.
    problems = ufs_check.check(paused)
    check(not problems, r, "the paused volume: %s" % "; ".join(problems[:6]))
    check(len(listed_snapshots(paused)) == 1, r, "the superblock lists %s" %
          listed_snapshots(paused))
    check(ufs_check.read_file(paused, "/s/f0") is None, r, "/s/f0 was removed after the snapshot")
    for i in range(1, NFILES):
        got = ufs_check.read_file(paused, "/s/f%d" % i)
        check(got == pattern(200 + i, length_of(i, 2)), r, "/s/f%d of the live volume" % i)

    # The volume the snapshot holds: as at the snapshot's instant.
    image = ufs_check.snapshot_image(paused, "/snap")
    check(image is not None, r, "no snapshot file /snap")
    problems = ufs_check.check(image)
    check(not problems, r, "the snapshot's image: %s" % "; ".join(problems[:6]))
    for i in range(NFILES):
        got = ufs_check.read_file(image, "/s/f%d" % i)
        check(got == pattern(100 + i, length_of(i, 1)), r, "/s/f%d of the snapshot reads %s" % (
            i, "nothing" if got is None else "%d other bytes" % len(got)))
    check(ufs_check.read_file(image, "/snap") == b"", r, "the snapshot is not empty in its image")

    # Removed: no longer listed, and the volume consistent without it.
    check("snapwork: unlink /snap 0\n" in r.output, r, "the snapshot was not removed")
    with open(disk, "rb") as f:
        after = f.read()
    check(not listed_snapshots(after), r, "the superblock still lists %s" % listed_snapshots(after))
    problems = ufs_check.check(after)
    check(not problems, r, "the volume after the removal: %s" % "; ".join(problems[:6]))
    check(ufs_check.snapshot_image(after, "/snap") is None, r, "/snap is still a snapshot")


if __name__ == "__main__":
    main([test_ufs_snapshot])
