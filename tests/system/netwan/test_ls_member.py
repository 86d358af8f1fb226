#!/usr/bin/env python3
"""Member links joining a multilink PPP bundle of a link-services PIC,
from a user program through the routing socket: the bundle device
ls-0/2/0 with bundle unit 1, two SONET ports with a PPP unit each, and on
each unit the member family naming the bundle. Each member then holds its
own link index in the bundle, as the unit's information reports it; a
member leaving gives its index back while the other keeps its own; a
member naming a bundle unit not made yet waits and joins when it is made;
everything is deleted again."""
from systest import main, uprog_boot, lines_in_order

STEPS = [
    "ulsmember: routing socket open ok",
    "ulsmember: bundle device added ok",
    "ulsmember: bundle unit 1 added ok",
    "ulsmember: first port added ok",
    "ulsmember: first port's PPP unit added ok",
    "ulsmember: no link index before the member family ok",
    "ulsmember: first member family added ok",
    "ulsmember: first member holds link index 0 ok",
    "ulsmember: second port added ok",
    "ulsmember: second port's PPP unit added ok",
    "ulsmember: second member family added ok",
    "ulsmember: second member holds link index 1 ok",
    "ulsmember: first member family deleted ok",
    "ulsmember: first member holds no link index ok",
    "ulsmember: second member keeps link index 1 ok",
    "ulsmember: member of a bundle to come added ok",
    "ulsmember: waiting member holds no link index ok",
    "ulsmember: bundle unit 2 added ok",
    "ulsmember: waiting member joined with link index 0 ok",
    "ulsmember: its member family deleted ok",
    "ulsmember: second member family deleted ok",
    "ulsmember: PPP units deleted ok",
    "ulsmember: ports deleted ok",
    "ulsmember: bundle units deleted ok",
    "ulsmember: bundle device deleted ok",
    "ulsmember: 0 failed",
]


def test_members_join_an_mlppp_bundle(m):
    r = uprog_boot(m, "ulsmember", timeout=180)
    lines_in_order(r, STEPS, after_logs=True)


if __name__ == "__main__":
    main([test_members_join_an_mlppp_bundle])
