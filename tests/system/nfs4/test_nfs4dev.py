#!/usr/bin/env python3
"""The NFS version 4 upcall device from user mode: a UFS2 root made by
Debian's makefs holds the test program as process 1, which checks that
/dev/nfs4 is root's with mode 0600, that a second open is refused while
the first is held, that a fetch finds nothing, that replies for no
waiting upcall, longer than the record allows or of another version are
refused, that poll reports nothing on an idle device, and that the device
opens again once closed."""
from systest import main, lines_in_order, init_boot  # noqa: E402
from vfs.test_fifo import root_with_program  # noqa: E402


def test_nfs4dev_rules(m):
    r = init_boot(m, "unfs4dev", [root_with_program(m, "unfs4dev")], timeout=180)
    lines_in_order(r, [
        "unfs4dev: node 0 mode 180 uid 0",   # 0600
        "unfs4dev: open 0 second 16",
        "unfs4dev: fetch 35",
        "unfs4dev: reply 5 long 22 version 22",
        "unfs4dev: poll 0",
        "unfs4dev: reopen 0",
        "unfs4dev: done, 0 failed",
    ])


if __name__ == "__main__":
    main([test_nfs4dev_rules])
