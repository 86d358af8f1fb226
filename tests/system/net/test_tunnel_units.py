#!/usr/bin/env python3
"""GRE and IP-IP units through the routing socket from a user program
(ugre) on the routing engine's own tunnel devices "gre" and "ipip": a
unit without an address (39), with a multicast far end (22), with a key
on a device that takes none (22), a checksummed and sequenced GRE unit
added, a second unit with the same address pair (48), its far end moved,
an IP-IP unit with a GRE selector (22) and one without, an MPLS family on
each (one with an MTU below 68 refused, 22) and deleted, and both units
deleted."""

from systest import main, check, user_program
import qemu_run

EXPECT = [
    ("gre no address", 39),
    ("gre multicast far end", 22),
    ("gre key", 22),
    ("gre add", 0),
    ("gre same pair", 48),
    ("gre move", 0),
    ("ipip gre selector", 22),
    ("ipip add", 0),
    ("gre mpls mtu 60", 22),
    ("gre mpls family", 0),
    ("ipip mpls family", 0),
    ("gre mpls delete", 0),
    ("ipip mpls delete", 0),
    ("gre delete", 0),
    ("ipip delete", 0),
]


def program(m):
    return user_program(m, "ugre")


def test_units(m):
    r = m.boot(append="selftest=uprog", modules=[program(m) + " type=exec_image"],
               marker=r"^selftest: (done|FAILED)$", timeout=240)
    lines = r.output.splitlines()
    check("ugre: done" in lines, r, "the program did not finish")
    for step, error in EXPECT:
        check("ugre: %s error %d" % (step, error) in lines, r,
              "%s: want error %d: %r" % (step, error,
                                        [l for l in lines if l.startswith("ugre: " + step)]))
    check("panic" not in r.output, r, "unexpected panic")
    check(r.status == qemu_run.EXIT_PASSED, r, "self-test boot did not pass")


if __name__ == "__main__":
    main([test_units])
