#!/usr/bin/env python3
"""The interface model and the route tables in the booted kernel: the local
device and the built-in tables come up at start-up, and a self-test adds,
looks up and deletes routes through the route request."""
from systest import main, check, lines_in_order, selftest_boot


def test_route_tables(m):
    r = selftest_boot(m, "selftest=route")
    check("panic" not in r.output, r, "unexpected panic")
    # An IPv4 table starts with five permanent routes: the default route
    # and the host routes of its permanent next hops.
    lines_in_order(r, [
        "selftest: route local .local. index 0 units 3 ifls 3",
        "selftest: route table default routes 5 cache 1 public base 448",
        "selftest: route table6 __velorin_private1__ index 1 tablenh 9",
        "selftest: route nexthop add 0 index 448 refs 1",
        "selftest: route add 0 0 0 bad 22 routes 8 refs 2",
        "selftest: route lookup 10.1.2.3 -> 10.1.0.0/16 type 1 nh 2",
        "selftest: route lookup 10.9.9.9 -> 10.0.0.0/8 type 1 nh 0",
        "selftest: route lookup 192.168.0.1 -> 0.0.0.0/0 type 5 nh 1",
        "selftest: route delete 0 0 missing 2",
        "selftest: route lookup 10.1.2.3 -> 10.0.0.0/8 type 1 nh 0",
        "selftest: route delete 0 routes 5 prefixes 5 refs 1",
        "selftest: route lookup 10.1.2.3 -> 0.0.0.0/0 type 5 nh 1",
        "selftest: route nexthop delete 0",
    ])


if __name__ == "__main__":
    main([test_route_tables])
