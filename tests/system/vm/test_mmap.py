#!/usr/bin/env python3
"""Memory mapping from user mode: the preloaded test program maps,
protects and unmaps anonymous memory (a child writing to a read-only page
dies of SIGBUS, one reading an unmapped page of SIGSEGV), grows and shrinks its data
segment, is refused bad mappings, and shares a mapping with a forked child
that sees its writes and survives msync, and finds frames freed with data
in them zeroed when a fresh map takes them again."""
from systest import main, check, lines_in_order, user_program
import qemu_run


def program(m):
    return user_program(m, "ummap")


def test_mmap_program(m):
    r = m.boot(append="selftest=mmap", modules=[program(m) + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=240)
    failed = [l for l in r.output.splitlines() if l.startswith("ummap:") and "FAILED" in l]
    check(not failed, r, "program checks failed: %s" % failed)
    lines_in_order(r, [
        "ummap: anonymous map ok",
        "ummap: anonymous memory keeps its bytes ok",
        "ummap: write to read-only status a",
        "ummap: write to read-only faults ok",
        "ummap: read of read-only works ok",
        "ummap: unmapped page faults ok",
        "ummap: munmap of a hole refused ok",
        "ummap: mincore ok",
        "ummap: fixed past the user top refused ok",
        "ummap: anonymous with a descriptor refused ok",
        "ummap: both core flags refused ok",
        "ummap: bad descriptor refused ok",
        "ummap: sbrk not supported ok",
        "ummap: page size ok",
        "ummap: grow the data segment ok",
        "ummap: shrink the data segment ok",
        "ummap: freed data memory faults ok",
        "ummap: parent sees the child's write ok",
        "ummap: child saw the parent's write ok",
        "ummap: msync ok",
        "ummap: shared memory survives msync ok",
        "ummap: reused frames come back zeroed ok",
        "ummap: done failures 0",
        "selftest: mmap program status 0 ok",
    ])
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")


if __name__ == "__main__":
    main([test_mmap_program])
