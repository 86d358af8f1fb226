#!/usr/bin/env python3
"""The routing socket's further families from a user program: routes
added with an acknowledgement request wait in the process's acknowledgement
region until an ifstate-mode reader takes them, the acknowledgement filter
counts them and the release sysctl hands the entries back; then the
interface families' requests, replies and reports."""
from systest import main, check, uprog_boot, uprog_checks


def test_rtsock_families(m):
    r = uprog_boot(m, "rtsfamtest", timeout=240)
    lines = r.output.splitlines()
    steps, failed = uprog_checks(r, "rtsfamtest")
    check(len(steps) >= 86 and not failed, r, "failed steps: %r" % failed)
    check("rtsfamtest: ack index 8191 state 2" in lines, r, "the first entry handed out")
    check("rtsfamtest: binding get 0 type 30 version 88 fixlen 36 ifl 1 table 0 af 2" in lines,
          r, "the binding record's header")
    check("rtsfamtest: binding report 36 type 30 op 1 ifl 1 table 0 af 2" in lines, r,
          "the binding listener's report")
    check("rtsfamtest: alarm get 0 len 144 type 20 kind 0 bits 0 media 92 name .local." in lines,
          r, "the alarm reply of the local device")
    check("rtsfamtest: passed" in lines, r, "the program's summary")
    check("panic" not in r.output, r, "unexpected panic")


if __name__ == "__main__":
    main([test_rtsock_families])
