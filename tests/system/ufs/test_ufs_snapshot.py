#!/usr/bin/env python3
"""A snapshot of a live soft-updates root on the first IDE disk, taken from
a user program as "mount -u -o snapshot /snap /" does while another process
keeps writing (/sbin/snapwork). Once the program has changed the files the
snapshot saw and synced, QEMU is paused and the disk file copied. In that
copy, ufs_check.py (our checker, written from the on-disk format) finds the
volume consistent and reads the new files; the snapshot file, read as the
image it holds, is a consistent volume of its own with the files as they
were at the snapshot; so too on the disk the halt left. Booted again, the
snapshot is still linked: the files changed once more, it still reads as
at its instant; the program then removes it, and the volume the halt
leaves lists none and is consistent."""
import os
import re
import signal
import struct
import subprocess
import sys
from qemu_run import TOP
from systest import main, check, Failure, user_program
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


def run_to_pause(m, disk):
    """Boots the disk until the program pauses, copies the disk while QEMU
    is stopped, lets the program go on to its end; (result, copy)."""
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
            # The halt syncs and unmounts, then waits for a key, which
            # restarts the machine and so ends QEMU: waiting for QEMU's end
            # alone spun the emulator in that wait to the time-out.
            s.expect(r"^Please press any key to reboot\.\n", timeout=240)
            s.send("\n")
            s.expect(r"(?!)", timeout=60)
    finally:
        r = s.close()
    check(paused is not None, r, "the program never paused")
    with open(disk, "rb") as f:
        return r, paused, f.read()


def check_image(r, data, when, gens):
    """The snapshot in data is a consistent volume whose files are those
    of the first generation."""
    image = ufs_check.snapshot_image(data, "/snap")
    check(image is not None, r, "%s: no snapshot file /snap" % when)
    problems = ufs_check.check(image)
    check(not problems, r, "%s: the snapshot's image: %s" % (when, "; ".join(problems[:6])))
    for i in range(NFILES):
        got = ufs_check.read_file(image, "/s/f%d" % i)
        check(got == pattern(100 + i, length_of(i, 1)), r, "%s: /s/f%d of the snapshot reads %s" % (
            when, i, "nothing" if got is None else "%d other bytes" % len(got)))
    check(ufs_check.read_file(image, "/snap") == b"", r, "%s: the snapshot is not empty in its "
          "image" % when)
    # The live volume around it.
    problems = ufs_check.check(data)
    check(not problems, r, "%s: the volume: %s" % (when, "; ".join(problems[:6])))
    check(len(listed_snapshots(data)) == 1, r, "%s: the superblock lists %s" % (
        when, listed_snapshots(data)))
    for i, gen in gens.items():
        got = ufs_check.read_file(data, "/s/f%d" % i)
        want = None if gen is None else pattern(gen * 100 + i, length_of(i, gen))
        check(got == want, r, "%s: /s/f%d of the live volume" % (when, i))


def test_ufs_snapshot(m):
    disk = os.path.join(m.tmp, "snap.img")
    subprocess.run([sys.executable, os.path.join(TOP, "tools", "mkroot.py"), "--softdep", disk,
                    user_program(m, "init"),
                    user_program(m, "snapwork") + "=/sbin/snapwork"], check=True)
    # Taken under load, the files changed after it.
    r, paused, halted = run_to_pause(m, disk)
    check("snapwork: snapshot 0\n" in r.output, r, "the snapshot was not taken")
    check("snapwork: snapshot again 17\n" in r.output, r, "a second snapshot of the same name "
          "was not refused with EEXIST")
    # debug.snapdebug, set by the program, names every copy and claim.
    copies = len(re.findall(r"^Copyonwrite: snapino", r.output, re.M))
    claims = len(re.findall(r"^(Grabonremove|Copyonremove): snapino", r.output, re.M))
    print("copies on write %d, claims of freed blocks %d" % (copies, claims))
    check(copies > 0 and claims > 0, r, "the writes after the snapshot copied %d blocks and "
          "claimed %d" % (copies, claims))
    second = dict((i, 2) for i in range(1, NFILES))
    second[0] = None
    check_image(r, paused, "paused", second)
    check_image(r, halted, "unmounted", second)

    # Mounted again: still linked, copies still made; then removed.
    r, paused, after = run_to_pause(m, disk)
    check("snapwork: snapshot kept, flags 200000\n" in r.output, r,
          "the snapshot file lost its flag over the remount")
    third = dict(second)
    third.update({1: 3, 2: 3, 3: 3, 4: None})
    check_image(r, paused, "remounted", third)
    check("snapwork: unlink /snap 0\n" in r.output, r, "the snapshot was not removed")
    check(not listed_snapshots(after), r, "the superblock still lists %s" % listed_snapshots(after))
    problems = ufs_check.check(after)
    check(not problems, r, "the volume after the removal: %s" % "; ".join(problems[:6]))
    check(ufs_check.snapshot_image(after, "/snap") is None, r, "/snap is still a snapshot")


if __name__ == "__main__":
    main([test_ufs_snapshot])
