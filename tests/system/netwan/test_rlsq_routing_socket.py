#!/usr/bin/env python3
"""Redundant lsq devices from a user program: through the routing socket
it makes the redundant device rlsq0 (port type 51 refused under that
name), two lsq devices whose PICs report themselves up, bundle unit 1 on
each and unit 1 of each lsq device a child of rlsq0.1 through family 52,
the first the primary (a record of another type, a bundle name longer than
13 and a change on this master refused). The redundant device takes the
primary when it joins, and the secondary when the primary's PIC reports
itself down; then everything is deleted again. The redundant device
refuses minimum links of 3 and takes 2, and is not deleted while
its bundle is left."""
from systest import main, check, uprog_boot, lines_in_order

STEPS = [
    "urlsq: routing socket open ok",
    "urlsq: redundant device rlsq0 added ok",
    "urlsq: redundant device of port type 51 refused ok",
    "urlsq: lsq device added ok",
    "urlsq: lsq PIC reports itself up ok",
    "urlsq: lsq device added ok",
    "urlsq: lsq PIC reports itself up ok",
    "urlsq: minimum links of 3 refused ok",
    "urlsq: minimum links of 2 taken ok",
    "urlsq: redundant bundle rlsq0.1 added ok",
    "urlsq: redundant device with a bundle kept ok",
    "urlsq: child bundle added ok",
    "urlsq: child bundle added ok",
    "urlsq: record of type 243 refused ok",
    "urlsq: bundle name of 14 refused ok",
    "urlsq: primary child joined ok",
    "urlsq: secondary child joined ok",
    "urlsq: family change refused ok",
    "urlsq: primary PIC reports itself down ok",
    "urlsq: child left ok",
    "urlsq: child bundle deleted ok",
    "urlsq: child left ok",
    "urlsq: child bundle deleted ok",
    "urlsq: redundant bundle deleted ok",
    "urlsq: redundant device deleted ok",
    "urlsq: lsq device deleted ok",
    "urlsq: lsq device deleted ok",
    "urlsq: 0 failed",
]


def test_redundant_lsq_through_the_routing_socket(m):
    r = uprog_boot(m, "urlsq", timeout=180)
    lines_in_order(r, STEPS, after_logs=True)
    out = r.output
    check("rlsq_ifd_mlp_add: Add attempted with unknown port type" in out, r,
          "the refused port type was logged")
    check("lsq-0/0/0: sdl type 243 is invalid" in out, r, "the wrong record type was logged")
    # The pair's state as the redundant device reports each change.
    lines_in_order(r, [
        'changed state of interface rlsq0, from "Wait for primary" to "On Primary"',
        'changed state of interface rlsq0, from "On Primary" to "On Secondary"',
    ], after_logs=True)


if __name__ == "__main__":
    main([test_redundant_lsq_through_the_routing_socket])
