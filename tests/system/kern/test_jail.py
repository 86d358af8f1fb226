#!/usr/bin/env python3
"""Jails and descriptor devices from user mode: a UFS2 root made by Debian's
makefs holds the test program as process 1, a 100-byte /etc/data and a
jail tree under /jail. The program opens the fd/N devices (a duplicate
sharing the offset, EACCES for more access than the source, EBADF for a
closed descriptor), watches a file with a kevent, and makes a jail whose
process sees its own host name, only its root's mount (another shown as
"[restricted]"), none of the host's processes and cannot signal them,
while the host lists the jail until its last process is gone; last, a
forked child of a process that maps the time page reads it too."""
import os
import shutil
from systest import main, check, lines_in_order, user_program, init_boot, ffs_image


def jail_root(m):
    tree = os.path.join(m.tmp, "ujail-tree")
    for d in ("sbin", "dev", "etc", "jail/etc", "jail/dev"):
        os.makedirs(os.path.join(tree, d), exist_ok=True)
    prog = user_program(m, "ujail")
    shutil.copy(prog, os.path.join(tree, "sbin", "ujail"))
    os.chmod(os.path.join(tree, "sbin", "ujail"), 0o555)
    with open(os.path.join(tree, "etc", "data"), "wb") as f:
        f.write(bytes(range(ord("A"), ord("A") + 50)) * 2)
    with open(os.path.join(tree, "jail", "etc", "data"), "w") as f:
        f.write("inside\n")
    img = ffs_image(m, tree, "ujail-root.img")
    return img


def test_jail_and_descriptor_devices(m):
    r = init_boot(m, "ujail", [jail_root(m)], timeout=240)
    lines_in_order(r, [
        "ujail: start",
        "ujail: fd/0 read-write -1 errno 13; read-only 1 read 4 offset of 0 4; stdin 1 offset 4",
        "ujail: written through fd/1",
        "ujail: fd/2 while 2 is closed: child status 0",
        "ujail: vnode kevent 1 data 100; after 40 bytes 1 data 60; at end 0; closed 0; re-add -1 errno 9",
        "ujail: in jail 1: jailed 1 hostname cell1",
        "ujail: in jail: rename -1 errno 1",
        "ujail: in jail: mounts 1/1 shown as /; /dev outside seen as [restricted]",
        "ujail: in jail: kill init -1 errno 3; outsider -1 errno 3; own child 0",
        "ujail: in jail: list 0 length 0; jail again -1 errno 1; /sbin/ujail -1 errno 2; /etc/data 7 inside",
        "ujail: jailed child status 0; outsider alive 0; list after 0 bytes",
        "ujail: time page at bfbff000: forked child status 0",
        "ujail: stack limit 128 KiB: signal 11; raised to 1 MiB: status 0",
        "ujail: done, 0 failed",
    ])
    check("id 1 path /jail host cell1 ip a000001; jailed 0 hostname host0" in r.output, r,
          "the host's view of the jail")


if __name__ == "__main__":
    main([test_jail_and_descriptor_devices])
