#!/usr/bin/env python3
"""Sockets on the real image: the socket calls in the system-call table, a
local stream pair and a datagram pair, a descriptor passed over a
stream socket and read through, and descriptors in flight that nobody can
receive collected, from the boot process through the calls'
kernel entry points; then the same from a user program on a writable UFS
root, with accept on a full backlog, kqueue readiness and sendfile of a
file of the volume."""
import os
import shutil
from systest import main, check, lines_in_order, user_program, ffs_image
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


def user_root(m):
    """A UFS2 volume made by makefs: /sbin/init (the file passed between
    processes), a copy of it that nothing reads before sendfile sends it,
    and an empty /tmp where the program binds its listener."""
    tree = os.path.join(m.tmp, "usock-tree")
    for d in ("sbin", "dev", "tmp"):
        os.makedirs(os.path.join(tree, d), exist_ok=True)
    os.chmod(os.path.join(tree, "tmp"), 0o777)
    shutil.copy(user_program(m, "init"), os.path.join(tree, "sbin", "init"))
    shutil.copy(user_program(m, "init"), os.path.join(tree, "sbin", "sendfile.data"))
    img = ffs_image(m, tree, "usock-root.img")
    return img, user_program(m, "usock")


def test_user_sockets(m):
    img, program = user_root(m)
    r = m.boot(append="selftest=usock vfs.root.mountfrom=ufs:/dev/md0", modules=[img, program + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=240)
    failed = [l for l in r.output.splitlines() if l.startswith("usock: FAILED")]
    check(not failed, r, "failed checks: %s" % failed)
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")
    lines_in_order(r, [
        "selftest: usock root mount 0",
        "usock: stream wrote 40000 checksum match child 0",
        "usock: stream after peer exit read 0",
        "usock: dgram reads 3 2 7",
        "usock: accept on a socket not listening errno 22",
        "usock: bind to a path in use errno 48",
        # Backlog 2: the queue takes three halves of it plus one.
        "usock: backlog 2 connected 4 refused 2",
        "usock: accepted in order 1, then empty errno 35",
        "usock: child got descriptor yes, read 4, ELF header",
        "usock: passed 1 in flight 0 -> 1 -> 0 child 0",
        "usock: bad descriptor 9, claims more 22, short header 22, in flight 0",
        "usock: cycle in flight 2, collected: open 0 in flight 0",
        "usock: kqueue added 0 write 1 space 1, read empty 0, data 1 bytes 10, eof 1 flag 1",
        "usock: sendfile without disk I/O on a cold file errno 16 sent 0",
        "usock: sendfile whole file errno 0 sbytes = size bytes match",
        "usock: sendfile without disk I/O on a warm file errno 0",
        "usock: sendfile header, 5000 bytes at 1000, trailer: errno 0 sbytes 5015 framed",
        "usock: old sendfile errno 0 sbytes 115",
        "usock: sendfile at the end of the file errno 0 sent 15 sbytes 15",
        "usock: sendfile errors dgram 22 unconnected 57 offset -1 22 not a socket 38 "
        "not a file 22 bad fd 9 1025 headers 22",
        "usock: sockets left open 0",
        "usock: done, 0 failed",
        "selftest: usock program status 0",
    ])


if __name__ == "__main__":
    main([test_local_socket_pairs, test_user_sockets])
