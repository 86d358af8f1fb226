#!/usr/bin/env python3
"""A VPLS instance built from a user program through the routing socket,
as the routing daemon builds one: two Ethernet ports, a VLAN unit on each,
a route table of the VPLS family and the family on both units bound to it
(a family without a table, or of a table that does not exist, refused).
Frames injected through a VPLS socket as received on one unit are bridged
by the kernel: a broadcast from A is flooded to the other unit, B's reply
to A leaves by A's unit alone, and A's next frame to B by B's unit alone,
both addresses learnt from the frames before; a frame to B from C on B's
own unit goes nowhere. The table is made while the learning limit per
table is 2: C, a third address, is not learnt, so a frame to it is
flooded, while B moving to A's unit is learnt there. The ports stand without an engine, so the kernel
reports each send out of a port as failed: those reports, between the
program's lines around each frame, say where it went. Once the families
are gone a unit takes no frame; units, table and ports are deleted. Built
again, the first unit limited to one learnt address by its family's
option TLV (a family change, as the routing daemon sends it), a second
source on it is not learnt: frames to it are flooded."""
import re
from systest import main, check, uprog_boot, lines_in_order

# For each frame: the ports it left by, and whether its destination was
# unknown (the frame flooded).
FRAMES = [
    ("broadcast from A on the first unit", ["ge-0/0/1"], True),
    ("B to A on the second unit", ["ge-0/0/0"], False),
    ("A to B on the first unit", ["ge-0/0/1"], False),
    ("C to B on the second unit", [], False),
    # The table was made with room for two addresses: C is not learnt and
    # a frame to it is flooded; B still moves to the first unit.
    ("A to C on the first unit", ["ge-0/0/1"], True),
    ("B to A on the first unit", [], False),
    ("C to B on the second unit again", ["ge-0/0/0"], False),
]
# The instance built again, its first unit limited to one address by the
# family's option TLV: A is learnt there, D is not.
LIMITED = [
    ("A to B on the limited unit", ["ge-0/0/1"], True),
    ("D to B on the limited unit", ["ge-0/0/1"], True),
    ("B to D on the second unit", ["ge-0/0/0"], True),
    ("B to A on the second unit", ["ge-0/0/0"], False),
]
STEPS = [
    "uvplsinst: first port and unit added ok",
    "uvplsinst: family without a table refused ok",
    "uvplsinst: family of a missing table refused ok",
    "uvplsinst: first port and unit deleted ok",
    "uvplsinst: table learning limit set to 2 ok",
    "uvplsinst: port ge-0/0/0 added ok",
    "uvplsinst: unit ge-0/0/0.10 added ok",
    "uvplsinst: port ge-0/0/1 added ok",
    "uvplsinst: unit ge-0/0/1.10 added ok",
    "uvplsinst: VPLS table added ok",
    "uvplsinst: VPLS family on ge-0/0/0.10 ok",
    "uvplsinst: VPLS family on ge-0/0/1.10 ok",
    "uvplsinst: instance built ok",
    "uvplsinst: table learning limit restored ok",
    "uvplsinst: units' indexes read ok",
    "uvplsinst: VPLS socket open ok",
] + ["uvplsinst: %s ok" % what for what, _, _ in FRAMES] + [
    "uvplsinst: VPLS families deleted ok",
    "uvplsinst: unit without the family takes no frame ok",
    "uvplsinst: units deleted ok",
    "uvplsinst: VPLS table deleted ok",
    "uvplsinst: ports deleted ok",
    "uvplsinst: instance built again ok",
    "uvplsinst: first unit limited to one address ok",
    "uvplsinst: units' new indexes read ok",
] + ["uvplsinst: %s ok" % what for what, _, _ in LIMITED] + [
    "uvplsinst: limited instance deleted ok",
    "uvplsinst: ports deleted again ok",
    "uvplsinst: 0 failed",
]
NO_ROUTE = "no dest route entry found"
SENT = re.compile(r"Error in sending on (\S+)")


def between(text, what):
    """The console's text between a step's opening and closing lines."""
    start = text.find("uvplsinst: step %s\n" % what)
    end = text.find("uvplsinst: step %s done" % what, start)
    return text[start:end] if start >= 0 and end >= 0 else None


def test_vpls_instance_through_the_routing_socket(m):
    r = uprog_boot(m, "uvplsinst", timeout=240)
    lines_in_order(r, STEPS, after_logs=True)
    text = r.output.replace("\r\n", "\n")
    for what, ports, flooded in FRAMES + LIMITED:
        seg = between(text, what)
        check(seg is not None, r, "the step %r" % what)
        sent = SENT.findall(seg)
        check(sent == ports and (NO_ROUTE in seg) == flooded, r,
              "%s: left by %r, flooded %r" % (what, sent, NO_ROUTE in seg))
    check("panic" not in r.output, r, "unexpected panic")


if __name__ == "__main__":
    main([test_vpls_instance_through_the_routing_socket])
