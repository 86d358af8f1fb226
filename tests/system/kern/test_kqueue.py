#!/usr/bin/env python3
"""Event queues on the real image: kqueue through the 0x80 gate, kevent
through the system-call table, a time-out that sleeps on the real clock, a
timer fired by it, the stat calls, and the acknowledgement region and time
page behind vm.kuackmem and vm.kushmem."""
from systest import main, selftest_boot


def test_kqueue(m):
    selftest_boot(m, "selftest=kqueue", timeout=90, lines=[
        "selftest: kq kqueue fd 0",
        "selftest: kq kevent empty 0",
        "selftest: kq kevent bad fd 9",
        # The time-out is copied in first: a bad pointer is EFAULT (14).
        "selftest: kq kevent bad timeout pointer 14",
        "selftest: kq timeout 0 events 0 slept yes",
        "selftest: kq timer add 0 wait 0 events 1 ident 7 data>0 1",
        # ENOENT (2) once the note is gone.
        "selftest: kq timer delete 0 again 2",
        # ESRCH (3) as an error record (flags 0x4000).
        "selftest: kq proc missing 0 records 1 flags 0x4000 data 3",
        "selftest: kq fstat kernel buffer 14",
        "selftest: kq kern_fstat 0 mode 0x1000",
        "selftest: kq close 0",
        "selftest: kq kuackmem read 0 value 0",
        "selftest: kq kuackmem write 5 22",
        "selftest: kq kuackmem write 2 0 value 0xbfbef000",
        "selftest: kq kuackmem mapped yes entry0 15 entry8191 next 0xfff0",
        "selftest: kq kuackmem take 0xfff8",
        "selftest: kq kuackmem write again 22",
        "selftest: kq kuackmem after detach 0 value 0",
        "selftest: kq kushmem write 1 0 value 0xbfbff000 mapped yes bytes 34 12 01",
        "selftest: kq kushmem write 5 22",
        "selftest: kq done",
    ])


if __name__ == "__main__":
    main([test_kqueue])
