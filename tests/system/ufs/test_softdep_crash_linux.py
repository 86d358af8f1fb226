#!/usr/bin/env python3
"""The outside check of crashed soft-updates volumes: the seeded /sbin/sdwork
workload of test_softdep_crash.py runs on a UFS1 soft-updates root on the
first IDE disk (tools/mkroot.py --softdep --ufs1; of what makefs makes the
Linux comparator's UFS driver reads only UFS1: its UFS2 reader looks for
the superblock at 65536 alone), and the guest is stopped a little after
points of the crash table. Each crashed disk passes our checker
(ufs_check.py), and the Linux guest's UFS driver mounts it read-only and
lists the same tree, with the same kinds, sizes and file contents, as our
checker reads."""
import hashlib
import os
import shutil
import subprocess
import sys
from qemu_run import TOP
from systest import main, check, Failure, user_program
from ufs.test_softdep_crash import CRASH_STEPS, workload, crashes, check_crash, check_work
import linux_guest
import ufs_check

LINUX_STEPS = CRASH_STEPS[3::8]  # 6 points along the work

LISTING = r"""
mount -t ufs -o ro,ufstype=44bsd /dev/sda /mnt || exit 3
cd /mnt
find . | sort | while read f; do
  [ "$f" = . ] && continue
  if [ -L "$f" ]; then echo "E l ${f#.} $(stat -c %s "$f")";
  elif [ -d "$f" ]; then echo "E d ${f#.} -";
  elif [ -f "$f" ]; then echo "E f ${f#.} $(stat -c %s "$f") $(md5sum < "$f" | cut -d' ' -f1)";
  else echo "E o ${f#.} $(stat -c %s "$f")"; fi
done
cd /
umount /mnt || exit 4
"""


def drive(path):
    return ["-drive", "file=%s,format=raw,if=ide,index=0,media=disk" % path]


def linux_tree(output):
    out = {}
    for line in output.splitlines():
        parts = line.strip().split(" ")
        if len(parts) >= 4 and parts[0] == "E":
            out[parts[2]] = (parts[1], None if parts[3] == "-" else int(parts[3]))
            if len(parts) == 5:
                out[parts[2] + " md5"] = parts[4]
    return out


def test_softdep_crash_linux(m):
    img0 = os.path.join(m.tmp, "work0.img")
    subprocess.run([sys.executable, os.path.join(TOP, "tools", "mkroot.py"), "--softdep", "--ufs1",
                    img0, user_program(m, "init"),
                    user_program(m, "sdwork") + "=/sbin/sdwork"], check=True)
    disk = os.path.join(m.tmp, "crash.img")
    shutil.copy(img0, disk)

    def take(s):
        with open(disk, "rb") as f:
            return f.read()

    steps = workload()
    taken = []
    r = None
    for k, data, r in crashes(m, take, steps=LINUX_STEPS, append="vfs.root.mountfrom=ufs:/dev/ad0",
                              extra=drive(disk)):
        check_crash(r, steps, k, data)
        ours = ufs_check.tree(data)
        for p, (kind, _) in list(ours.items()):
            if kind == "f":
                ours[p + " md5"] = hashlib.md5(ufs_check.read_file(data, p) or b"").hexdigest()
        check(any(p.startswith("/w/") and not p.endswith(" md5") for p in ours), r, "crash after step %d: no work "
              "under /w on the disk" % k)
        path = os.path.join(m.tmp, "crash-%d.img" % k)
        with open(path, "wb") as f:
            f.write(data)
        taken.append((k, path, ours))
    check_work(r, steps, LINUX_STEPS[-1])
    for k, path, ours in taken:
        g = linux_guest.run(LISTING, disk=path, kmods=["ufs"], timeout=240)
        if g.script_status != 0:
            raise Failure("crash after step %d: Linux could not mount the volume (status %s)\n%s"
                          % (k, g.script_status, g.report()))
        theirs = linux_tree(g.script_output)
        missing = sorted(set(ours) - set(theirs))
        extra = sorted(set(theirs) - set(ours))
        wrong = sorted(p for p in ours if p in theirs and theirs[p] != ours[p])
        if missing or extra or wrong:
            raise Failure("crash after step %d: Linux reads another tree:\nmissing %s\n"
                          "unexpected %s\n%s" % (k, missing, extra, "\n".join(
                              "%s: ours %s, Linux %s" % (p, ours[p], theirs[p]) for p in wrong)))
        names = [p for p in ours if not p.endswith(" md5")]
        print("crash after step %d: %d names, the same in Linux" % (k, len(names)))
        sys.stdout.flush()


if __name__ == "__main__":
    main([test_softdep_crash_linux])
