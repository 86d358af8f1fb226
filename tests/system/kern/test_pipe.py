#!/usr/bin/env python3
"""Pipes and the small devices from user mode: the preloaded test program forks and talks to its
child over pipes (1 MiB through the direct-write path, end of file, EPIPE
with SIGPIPE caught and by default, poll readiness, a non-blocking fill,
fstat), then the null, zero, watchdog and random devices through
descriptors, and the memory devices' refusal of writers above level 0."""
from systest import main, check, lines_in_order, user_program
import qemu_run


def program(m, name):
    return user_program(m, name)


def test_pipe_user(m):
    r = m.boot(append="selftest=pipe", modules=[program(m, "upipe") + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=300)
    check(r.status == qemu_run.EXIT_PASSED, r, "pipe self-test boot did not pass")
    check("upipe: FAILED" not in r.output, r, "a check of the pipe program failed")
    lines_in_order(r, [
        "upipe: bulk bytes 1048576 mismatches 0 writer 0",
        "upipe: broken write -1 errno 32 sigpipe 1",
        "upipe: broken child status d",
        "upipe: poll empty 0 writable 4 data 1 woke 1/1 hangup 11",
        "upipe: nonblocking filled 65536 then errno 35; fstat 0 mode 1000 size 65536 blksize 4096",
        "upipe: all failures 0",
        "selftest: pipe program all status 0",
        "selftest: pipe mem write-open at level 1: 1 kmem 1",
        "upipe: null write 1048576 read 0",
        "upipe: zero read 10000 nonzero 0 next 5a",
        "upipe: fido 22 22 45 null-ioctl 25",
        "upipe: random before -1 errno 35; wrote 33; closed 0",
        "upipe: devices failures 0",
        "selftest: pipe program devices status 0",
        "selftest: pipe urandom after the reseed: error 0 bytes 64 zeros few",
    ])


if __name__ == "__main__":
    main([test_pipe_user])
