#!/usr/bin/env python3
"""Label-switched interfaces from a user program: through the routing
socket it adds units of the lsi device for labels 100 and 200 (a second
unit for a taken label, a label of three bytes and a unit with an
encapsulation refused), gives unit 1 an IPv4 family (its delete is then
refused), dumps the label tree through debug.dump_lsi, deletes everything
and dumps the tree again: the kernel lists both units in key order, then
an empty tree."""
from systest import main, uprog_boot, lines_in_order

STEPS = [
    "ulsi: routing socket open ok",
    "ulsi: unit 1 for label 100 added ok",
    "ulsi: second unit for label 100 refused ok",
    "ulsi: short label refused ok",
    "ulsi: unit with an encapsulation refused ok",
    "ulsi: unit 2 for label 200 added ok",
    "ulsi: IPv4 family on unit 1 added ok",
    "ulsi: unit 1 with its family kept ok",
    "In if_dump_lsi: input label=0",
    "Entry 1:",
    "lrid=0; label=100",
    "Entry 2:",
    "lrid=0; label=200",
    "ulsi: label tree dumped ok",
    "ulsi: IPv4 family on unit 1 deleted ok",
    "ulsi: unit 1 deleted ok",
    "ulsi: unit 2 deleted ok",
    "Empty pattree",
    "ulsi: empty label tree dumped ok",
    "ulsi: 0 failed",
]


def test_lsi_through_the_routing_socket(m):
    r = uprog_boot(m, "ulsi", timeout=180)
    lines_in_order(r, STEPS, after_logs=True)


if __name__ == "__main__":
    main([test_lsi_through_the_routing_socket])
