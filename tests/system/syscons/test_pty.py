#!/usr/bin/env python3
"""Pseudo-terminals from user mode: the test program, process 1 on a
UFS2 root made by makefs, opens a master made on demand, a forked child
takes the slave as its controlling terminal (and reaches it as /dev/tty)
and the master types ^C, which kills the child by SIGINT; then typed
input reaches the slave, and a closed master leaves its slave a zombie."""
from systest import main, lines_in_order, init_boot
from vfs.test_fifo import root_with_program


def test_pty_interrupt(m):
    r = init_boot(m, "upty", [root_with_program(m, "upty")], timeout=180)
    lines_in_order(r, [
        "upty: start",
        "upty: /dev/tty without a controlling terminal -1 errno 6",
        "upty: second master open -1 errno 5",
        "upty: slave said ready 1",
        "upty: interrupt echoed 1; child status 2 signal 2",
        "upty: typed line read 2",
        "upty: after the master closed: read 0 write -1 errno 5",
        "upty: done, 0 failed",
    ])


if __name__ == "__main__":
    main([test_pty_interrupt])
