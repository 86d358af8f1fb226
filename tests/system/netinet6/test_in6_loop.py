#!/usr/bin/env python3
"""IPv6 on the loopback unit in the running kernel: lo0 gets its IPv6
family and ::1/128 through the interface requests; an echo request the
kernel sends to ::1 comes back to it, and so does the reply; once ::1 is
deleted the same send finds no way out. While the family stands it is
its table's loopback family; deleted, the table forgets it."""
from systest import main, check, lines_in_order, selftest_boot


def test_in6_loop(m):
    r = selftest_boot(m, "selftest=in6_loop", timeout=120)
    check("panic" not in r.output, r, "unexpected panic")
    lines_in_order(r, [
        "selftest: in6_loop lo0 unit 0 family 0 address 0 procs 1",
        "selftest: in6_loop echo sent 0 requests 1 replies 1",
        "selftest: in6_loop passed",
    ])
    check("selftest: in6_loop deleted 0 then sent " in r.output, r, "the delete")
    check("selftest: in6_loop table loopback family 1, family deleted 0, forgotten 1"
          in r.output, r, "the table's loopback family")


if __name__ == "__main__":
    main([test_in6_loop])
