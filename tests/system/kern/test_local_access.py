#!/usr/bin/env python3
"""What a local user may reach, from a user program run as process 1 on a
UFS2 root made by makefs: the acknowledgement region's pages leave with
their owner (a vfork child is refused the region, and a sibling sharing
the owner's space faults at the region's address after the owner's exec
and exit, and after the owner's unshare, which leaves the owner its
region); root in a jail gets EPERM from the memory devices, /dev/pci and
the memory-disk control device, and nobody makes a preload disk; a
write-only descriptor maps nothing readable; kqueue refuses a signal note
for what is no signal and a file-system note for any ident but 0; System V
objects are refused to a uid or gid beyond 16 bits."""
import os
from systest import main, check, lines_in_order, built
from vfs.test_fifo import root_with_program


def local_root(m):
    user = built(m, "user")
    wonly = os.path.join(m.tmp, "wonly")
    with open(wonly, "wb") as f:
        f.write(b"secret of mode 0602\n" * 300)
    os.chmod(wonly, 0o602)
    return root_with_program(m, "ulocal", files=[(os.path.join(user, "uok"), "sbin/uok"),
                                                 (wonly, "etc/wonly")])


def test_local_access(m):
    r = m.boot(append="init_path=/sbin/ulocal", modules=[local_root(m)],
               marker=r"^ulocal: done, \d+ failed$", timeout=240)
    lines = r.output.splitlines()
    checks = [l for l in lines if l.startswith("ulocal: ") and l.endswith((" ok", " FAILED"))]
    failed = [l for l in checks if l.endswith(" FAILED")]
    check(not failed, r, "failed checks: %r" % failed)
    check(len(checks) == 12, r, "expected 12 checks, saw %d" % len(checks))
    lines_in_order(r, [
        "ulocal: vfork parent after the child's exec and exit: 11",
        "ulocal: owner 1000; sibling after the owner's exec and exit: 11",
        "ulocal: after the owner's unshare: owner's touch 0, sibling's touch 11",
        "ulocal: jailed root: /dev/mem 1 /dev/kmem 1 /dev/pci 1 mdctl list 1 attach 1",
        "ulocal: host root: preload attach 22 list 0",
        "ulocal: write-only descriptor: shared write 13 exec 13 private write 13 none 0",
        "ulocal: kqueue signal 30 0, 1000 22, 0xffffffff 22; fs 0 0, 5 22",
        "ulocal: System V as uid 65536 gid 20: msg 84 sem 84 shm 84",
        "ulocal: done, 0 failed",
    ])


if __name__ == "__main__":
    main([test_local_access])
