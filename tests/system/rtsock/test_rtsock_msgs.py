#!/usr/bin/env python3
"""The routing socket's message families in the booted kernel: a routing
socket adds a route table and a next hop with encoded add-and-get requests,
reads the local device and one of its logical interfaces back, and deletes
what it added."""
from systest import main, check, lines_in_order, selftest_boot


def test_rtsock_messages(m):
    r = selftest_boot(m, "selftest=rtsock_msgs")
    check("panic" not in r.output, r, "unexpected panic")
    lines_in_order(r, [
        "selftest: rtsmsg socket 0",
        "selftest: rtsmsg table add 0 reply op 4 seq 101 name selftest-blue found 1",
        "selftest: rtsmsg nexthop add 0 reply op 4 type 2 ifl 1 found 1",
        "selftest: rtsmsg device get 0 name .local. index 0",
        "selftest: rtsmsg unit get 0 unit 1 index 1",
        "selftest: rtsmsg delete 0 0 again 2 found 0 0",
    ])


if __name__ == "__main__":
    main([test_rtsock_messages])
