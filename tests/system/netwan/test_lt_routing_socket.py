#!/usr/bin/env python3
"""Logical-tunnel devices from a user program: through the routing socket
it makes lt-0/0/0 with its MAC (one with 65 MACs and one without its MAC
refused), pairs an Ethernet and a VLAN unit (a tag of 4095 and a VLAN unit
without its tag refused, a second unit of one number refused), adds a
frame-relay unit after DLCI 0, a DLCI of the wrong length, a unit without
its peer and one that is its own peer were refused, changes the VLAN tag
of a unit without families, then deletes everything again."""
from systest import main, uprog_boot, lines_in_order

STEPS = [
    "ult: routing socket open ok",
    "ult: device with 65 MACs refused ok",
    "ult: device without its MAC refused ok",
    "ult: device lt-0/0/0 added ok",
    "ult: Ethernet unit 1 with peer 2 added ok",
    "ult: VLAN tag 4095 refused ok",
    "ult: VLAN unit without its tag refused ok",
    "ult: VLAN unit 2 with peer 1 added ok",
    "ult: second unit 2 refused ok",
    "ult: unit without its peer refused ok",
    "ult: unit as its own peer refused ok",
    "ult: DLCI 0 refused ok",
    "ult: DLCI of the wrong length refused ok",
    "ult: frame-relay unit 3 added ok",
    "ult: VLAN tag of unit 2 changed ok",
    "ult: unit 3 deleted ok",
    "ult: unit 2 deleted ok",
    "ult: unit 1 deleted ok",
    "ult: device deleted ok",
    "ult: 0 failed",
]


def test_lt_through_the_routing_socket(m):
    r = uprog_boot(m, "ult", timeout=180)
    lines_in_order(r, STEPS, after_logs=True)


if __name__ == "__main__":
    main([test_lt_through_the_routing_socket])
