#!/usr/bin/env python3
"""Sockets on the real image: the socket calls in the system-call table, a
local stream pair and a datagram pair, a descriptor passed over a
stream socket and read through, and descriptors in flight that nobody can
receive collected, from the boot process through the calls'
kernel entry points."""
import sys
import os
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, lines_in_order
import qemu_run


def test_local_socket_pairs(m):
    r = m.boot(append="selftest=sockets", marker=r"^selftest: (done|FAILED)$",
               timeout=90)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    lines_in_order(r, [
        "selftest: sock table 7 of 7",
        "selftest: sock socket 0 fd 0 open 1",
        "selftest: sock close 0 open 0",
        # A result that cannot be copied out: EFAULT (14), both sockets
        # and descriptors unwound.
        "selftest: sock pair to kernel memory 14 open 0",
        "selftest: sock stream pair 0",
        'selftest: sock stream wrote 11 read 11 "stream data"',
        "selftest: sock stream after peer close read 0",
        "selftest: sock dgram pair 0",
        # The second datagram is cut to the request; the rest is dropped.
        "selftest: sock dgram reads 5 3",
        "selftest: sock pass 0 in flight 1 received 0 left 0",
        'selftest: sock read through passed fd 10 "via passed"',
        # The pair (beside five sockets of the steps before, still open)
        # is collected once another local socket goes away.
        "selftest: sock collector 0 open 7 -> 5 recycled 2 in flight 0",
        "selftest: sock all closed open 0",
    ])


if __name__ == "__main__":
    main([test_local_socket_pairs])
