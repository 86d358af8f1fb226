#!/usr/bin/env python3
"""The pseudo file systems from user mode, in one boot: a FAT volume made
by mkfs.fat and filled by mtools is the writable root; devfs is mounted on
/dev, procfs on /proc and a null view of /lower on /upper. A user program
checks /proc/N/status and /proc/N/map of a child against what the child
reports about itself, /proc/curproc, the memory and register files and a
refused read of another user's memory; files written through /upper appear
in /lower; devfs rules hide a node and show it again; the program mounts
and unmounts a null view itself through nmount, mount and unmount."""
import os
import subprocess
from systest import main, check, lines_in_order, user_program
import qemu_run


def program(m):
    return user_program(m, "upseudofs")


def make_root(m):
    fat = os.path.join(m.tmp, "root.img")
    subprocess.run(["mkfs.fat", "-C", "-F", "12", fat, "1440"], check=True,
                   stdout=subprocess.DEVNULL)
    for d in ("dev", "proc", "lower", "upper"):
        subprocess.run(["mmd", "-i", fat, "::/" + d], check=True)
    lower = m.file("a.txt", b"hello lower\n")
    subprocess.run(["mcopy", "-i", fat, lower, "::/lower/a.txt"], check=True)
    return fat


def test_pseudo_file_systems(m):
    fat = make_root(m)
    r = m.boot(append="selftest=pseudofs", modules=[fat, program(m) + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=280)
    lines = r.output.splitlines()
    steps = [l for l in lines if l.startswith("upseudofs: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in steps if l.endswith(" FAILED")]
    check(len(steps) >= 45 and not failed, r, "failed steps: %r (%d run)" % (failed, len(steps)))
    lines_in_order(r, [
        "selftest: pseudofs root mount 0",
        "selftest: pseudofs mount devfs 0",
        "selftest: pseudofs mount procfs 0",
        "selftest: pseudofs mount nullfs 0",
        "selftest: pseudofs mount nullfs without target 22",
        "procfs: got a detach command",
        "procfs: got a attach command",
        "upseudofs: done, 0 failed",
        "selftest: pseudofs program status 0",
        "selftest: done",
    ])
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    # The child's status line: name, its pid and its parent's, as it said.
    status = [l for l in lines if l.startswith("upseudofs: status upseudofs ")]
    check(len(status) == 1 and len(status[0].split()) >= 14, r, "status line %r" % status)


if __name__ == "__main__":
    main([test_pseudo_file_systems])
