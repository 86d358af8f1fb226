#!/usr/bin/env python3
"""A multilink PPP bundle's minimum of links, set through the routing
socket. The guest's port program (uping) makes the engine's link-services
port ls-0/0/0 (multilink PPP, on a PIC that takes bundles) with its
bundle unit 0, the IPv4 family and an address, then asks the bundle for
two member links up (the unit's options, in its link-level address). A
first member link (a SONET port whose PPP unit names the bundle, its
media reported up by the engine, reported open as the PPP daemon does)
leaves the bundle down: its flags say so and a ping to the far end goes
unanswered. A second member brings it up: the flags say so and every
ping is answered. Asking for three takes it down again: the flags say so
and a ping goes unanswered. Asking for two again brings it back up:
the flags say so and every ping is answered. The engine, interested in
the PIC's IFD ioctls, sees the bundle come up, go down and come up
again, and nothing else of its state. Then the bundle unit is removed
(address, family, unit) with both members up in it: each member leaves
it first, so the engine takes both links' deletes (the bundle going down
as the first leaves) before the bundle's own delete, and the members,
which held link indexes 0 and 1, hold none afterwards."""
import re
import struct

from systest import main, check
import pfe_engine
from ls_bundle_guest import BUNDLE, BundleGuest

OURS, THEIRS = "10.22.1.1/30", "10.22.1.2"
MEMBERS = ["so-0/3/0", "so-0/3/1"]
PINGS = 3
FLAGS = re.compile(r"^uping: unit ls-0/0/0\.0 flags 0x([0-9a-f]+)$", re.M)
DONE = re.compile(r"^uping: (\d+) transmitted, (\d+) received$", re.M)
MINLINKS = re.compile(r"^uping: minlinks ls-0/0/0\.0 (\d+) error (-?\d+)$", re.M)
LINDEX = re.compile(r"^uping: lindex (\S+) (-?\d+)$", re.M)
REMOVED = "uping: %s.0 removed address 0 family 0 unit 0" % BUNDLE
BUNDLE_DELETE, BUNDLE_UP, BUNDLE_DOWN, LINK_DELETE = 10, 11, 12, 17
ML_IOCTL_LEN = 76
# The steps, and after each step that shows it the unit's down bit and
# the pings answered.
STEPS = ["minlinks,%s,0,2" % BUNDLE,
         "member,%s,%s.0" % (MEMBERS[0], BUNDLE),
         "unitflags,%s,0" % BUNDLE,
         "ping,%s,1,56" % THEIRS,
         "member,%s,%s.0" % (MEMBERS[1], BUNDLE),
         "unitflags,%s,0" % BUNDLE,
         "ping,%s,%d,56" % (THEIRS, PINGS),
         "minlinks,%s,0,3" % BUNDLE,
         "unitflags,%s,0" % BUNDLE,
         "ping,%s,1,56" % THEIRS,
         "minlinks,%s,0,2" % BUNDLE,
         "unitflags,%s,0" % BUNDLE,
         "ping,%s,%d,56" % (THEIRS, PINGS)]
STEPS += ["lindex,%s" % p for p in MEMBERS] + ["remove,0"] + ["lindex,%s" % p for p in MEMBERS]
WANT_DOWN = [1, 0, 1, 0]
WANT_PINGS = [(1, 0), (PINGS, PINGS), (1, 0), (PINGS, PINGS)]
WANT_LINDEX = [(MEMBERS[0], "0"), (MEMBERS[1], "1"), (MEMBERS[0], "-1"), (MEMBERS[1], "-1")]
WANT_CODES = [BUNDLE_UP, BUNDLE_DOWN, BUNDLE_UP,
              LINK_DELETE, BUNDLE_DOWN, LINK_DELETE, BUNDLE_DELETE]


class BundleIoctls(pfe_engine.IfmModel):
    """The bundle up, down and delete requests and the link deletes the
    engine gets for one bundle unit."""

    def __init__(self):
        self.seen, self.faults, self.codes, self.unit = 0, [], [], None

    def apply(self, st, pl):
        if st != pfe_engine.IFD_IOCTL or len(pl) < 12 or pl[4] not in (
                BUNDLE_UP, BUNDLE_DOWN, BUNDLE_DELETE, LINK_DELETE):
            return
        if pl[4] in (BUNDLE_UP, BUNDLE_DOWN) and len(pl) != ML_IOCTL_LEN:
            return self.fault("ioctl %d of %d bytes" % (pl[4], len(pl)))
        if struct.unpack_from("!I", pl, 8)[0] == self.unit:
            self.codes.append(pl[4])


def test_a_bundles_minimum_of_links_holds_it_down_until_enough_members_are_up(m):
    bg = BundleGuest(m, OURS, STEPS, rules=pfe_engine.ifm_rules((pfe_engine.IFD_IOCTL,)))
    g, conn, relay = bg.g, bg.conn, bg.relay
    try:
        view = BundleIoctls()

        def learn():
            bg.learn()
            if bg.bundle is not None:
                view.unit = bg.bundle[1]
            view.apply_records(conn.records)

        relay.run(300, until=lambda: len(DONE.findall(g.text())) == len(WANT_PINGS) and
                  len(FLAGS.findall(g.text())) == len(WANT_DOWN) and
                  len(LINDEX.findall(g.text())) == len(WANT_LINDEX), each=learn)
        relay.run(30, until=lambda: view.apply_records(conn.records) or
                  len(view.codes) >= len(WANT_CODES))
        out = g.text()
        check("uping: %s.0 %s device 0 unit 0 family 0 address 0" % (BUNDLE, OURS)
              in out.splitlines(), g, "the bundle was not set up")
        check(MINLINKS.findall(out) == [("2", "0"), ("3", "0"), ("2", "0")], g,
              "minimum-links requests %r" % MINLINKS.findall(out))
        for port in MEMBERS:
            check("uping: member %s of %s.0 device 0 unit 0 family 0 up 0" % (port, BUNDLE)
                  in out.splitlines(), g, "the member %s did not open" % port)
        down = [int(f, 16) & 1 for f in FLAGS.findall(out)]
        check(down == WANT_DOWN, g, "the bundle's down bit %r, not %r" % (down, WANT_DOWN))
        pings = [(int(a), int(b)) for a, b in DONE.findall(out)]
        check(pings == WANT_PINGS, g, "pings %r, not %r" % (pings, WANT_PINGS))
        check(view.codes == WANT_CODES, g,
              "the engine's bundle requests %r" % view.codes)
        check(REMOVED in out.splitlines(), g, "the bundle unit was not removed")
        check(LINDEX.findall(out) == WANT_LINDEX, g,
              "the members' link indexes %r, not %r" % (LINDEX.findall(out), WANT_LINDEX))
        check(not view.faults and not relay.faults, g, "faults %r %r" %
              (view.faults, relay.faults[:5]))
        check(not any("panic" in l for l in out.splitlines()), g, "panic")
    finally:
        bg.stop()
    print("bundle with a minimum of two links: down with one member, up with two, "
          "down at three, up again at two; removed, its members leave it first")


if __name__ == "__main__":
    main([test_a_bundles_minimum_of_links_holds_it_down_until_enough_members_are_up])
