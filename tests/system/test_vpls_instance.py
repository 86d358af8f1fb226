#!/usr/bin/env python3
"""A VPLS instance built from a user program through the routing socket,
as the routing daemon builds one: two Ethernet ports, a VLAN unit on each,
a route table of the VPLS family and the family on both units bound to it
(a family without a table, or of a table that does not exist, refused). A
frame injected through a VPLS socket as received on the first unit has its
source address learnt, which a listening routing socket is told of as a
route in the instance's table; a second frame from that address learns
nothing new. Once the families are gone the unit takes no frame, and
units, table and ports are deleted."""
import os
import sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, uprog_boot, lines_in_order

STEPS = [
    "uvplsinst: first port and unit added ok",
    "uvplsinst: family without a table refused ok",
    "uvplsinst: family of a missing table refused ok",
    "uvplsinst: first port and unit deleted ok",
    "uvplsinst: listening routing socket open ok",
    "uvplsinst: port ge-0/0/0 added ok",
    "uvplsinst: unit ge-0/0/0.10 added ok",
    "uvplsinst: port ge-0/0/1 added ok",
    "uvplsinst: unit ge-0/0/1.10 added ok",
    "uvplsinst: VPLS table added ok",
    "uvplsinst: VPLS family on ge-0/0/0.10 ok",
    "uvplsinst: VPLS family on ge-0/0/1.10 ok",
    "uvplsinst: instance built ok",
    "uvplsinst: units' indexes read ok",
    "uvplsinst: VPLS socket open ok",
    "uvplsinst: frame injected on the first unit ok",
    "uvplsinst: routes learnt 1",
    "uvplsinst: source address learnt in the instance's table ok",
    "uvplsinst: second frame injected ok",
    "uvplsinst: second frame learns nothing new ok",
    "uvplsinst: VPLS families deleted ok",
    "uvplsinst: unit without the family takes no frame ok",
    "uvplsinst: units deleted ok",
    "uvplsinst: VPLS table deleted ok",
    "uvplsinst: ports deleted ok",
    "uvplsinst: 0 failed",
]


def test_vpls_instance_through_the_routing_socket(m):
    r = uprog_boot(m, "uvplsinst", timeout=240)
    lines_in_order(r, STEPS, after_logs=True)


if __name__ == "__main__":
    main([test_vpls_instance_through_the_routing_socket])
