#!/usr/bin/env python3
"""Named pipes from user mode: a UFS2 root made by Debian's makefs holds
a FIFO node and the test program as process 1, which checks the
non-blocking open rules, poll without a writer, data through the FIFO,
the blocking rendezvous of a reader with a forked writer, end of file,
and the broken pipe after the last reader closed."""
import os
import shutil
from systest import main, lines_in_order, user_program, init_boot, ffs_image


def root_with_program(m, name, fifos=(), files=()):
    """A UFS2 root made by makefs: the user program name as /sbin/name, an
    empty /dev for devfs, FIFO nodes at the paths in fifos, and copies of
    the (source, path in the tree) pairs in files."""
    tree = os.path.join(m.tmp, name + "-tree")
    for d in ("sbin", "dev", "etc"):
        os.makedirs(os.path.join(tree, d), exist_ok=True)
    prog = user_program(m, name)
    shutil.copy(prog, os.path.join(tree, "sbin", name))
    os.chmod(os.path.join(tree, "sbin", name), 0o555)
    for f in fifos:
        os.mkfifo(os.path.join(tree, f), 0o666)
    for src, dst in files:
        os.makedirs(os.path.dirname(os.path.join(tree, dst)), exist_ok=True)
        shutil.copy(src, os.path.join(tree, dst))
    img = ffs_image(m, tree, name + "-root.img")
    return img


def test_fifo_between_processes(m):
    r = init_boot(m, "ufifo", [root_with_program(m, "ufifo", ["etc/fifo"])], timeout=180)
    lines_in_order(r, [
        "ufifo: start",
        "ufifo: nonblocking write open -1 errno 6",
        "ufifo: no writer: read 0 poll 0/0 ignoring eof 1/1",
        "ufifo: same process: wrote 3 readable 3 read 3",
        "ufifo: reader got \"hello through the fifo\" then 0; writer status 0",
        "ufifo: broken pipe: first byte 1 writer status 0",
        "ufifo: done, 0 failed",
    ])


if __name__ == "__main__":
    main([test_fifo_between_processes])
