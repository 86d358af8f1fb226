#!/usr/bin/env python3
"""Kernel malloc in the booted kernel: every size bucket and large sizes,
and the kern.malloc report read through sysctl."""
from systest import main, check, lines_in_order, selftest_boot

BUCKETS = [16, 32, 64, 96, 112, 128, 160, 256, 272, 512, 1024, 2048, 4096]


def test_malloc_buckets_and_report(m):
    r = selftest_boot(m, "selftest=malloc")
    lines_in_order(r, ["selftest: malloc bucket %d ok" % b for b in BUCKETS] + [
        "selftest: malloc large 4097 ok",
        "selftest: malloc large 65536 ok",
        "selftest: malloc large 300000 ok",
        "selftest: kern.malloc error 0",
        "        Type  InUse MemUse HighUse Requests  Size(s)",
        "selftest: done",
    ])
    # Every bucket has served the test type; three 100-byte blocks live.
    sizes = ",".join(str(b) for b in BUCKETS)
    check(any(l.strip().startswith("selftest     3 ") and l.strip().endswith(sizes)
              for l in r.output.splitlines()), r, "no report line for the test type")
    check(any(l.split()[:1] == ["temp"] or l.split()[:1] == ["sysctloid"]
              for l in r.output.splitlines()), r, "no report line for the kernel's own types")


if __name__ == "__main__":
    main([test_malloc_buckets_and_report])
