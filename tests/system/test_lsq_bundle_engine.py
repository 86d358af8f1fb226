#!/usr/bin/env python3
"""An MLPPP bundle of four members on an lsq device, as the forwarding
engine sees it. ulsqbundle makes, through the routing socket, the lsq
device lsq-0/2/0 with bundle unit 1 and four SONET ports whose PPP units
join it as members, then moves the last member to bundle unit 2, deletes
that unit and the member's unit and port, and keeps the rest. The test
engine (the FPC of slot 0, the PIC's stand-in) keeps its own view from
the device and unit adds and removals and the bundle and member-link IFD
ioctls: the bundle is announced once, each member once, on the bundle's
unit with its own link index; the last member's link is deleted from
bundle 1, announced on bundle 2 and deleted again before that bundle's
unit goes. The engine then leaves and comes back on a new session: the
replay hands it the same bundle and the same three members, nothing lost
or doubled."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, check, user_program
import em_peer
import pfe_engine as P
from test_em import Guest, MAC0, PEER_MAC
from test_pfe import ENGINE_ADDR, GUEST_ADDR, become_neighbour, control_msgs, wait_has

DEV = "lsq-0/2/0"
PORTS = ["so-0/1/%d" % i for i in range(4)]
BUNDLE_ADD, BUNDLE_DELETE, LINK_ADD, LINK_DELETE = 9, 10, 16, 17
ML_IOCTL_LEN = 76
FPC = 0


class BundleView(P.IfmModel):
    """The engine's devices, units, bundles and member links, from the
    messages in order: a second add of what is held, or a delete of what
    is not, is a fault."""

    def __init__(self):
        self.devices = {}     # device index -> name
        self.units = {}       # unit index -> "device.unit"
        self.bundles = set()  # bundle unit indexes
        self.links = {}       # member unit index -> (bundle unit index, link index)
        self.log = []         # (code, unit index, its name then) of every bundle ioctl
        self.removed = []     # bundle units removed with their bundle held
        self.faults = []
        self.seen = 0

    def apply(self, st, pl):
        if st == P.IFD_ADD and len(pl) == P.IFM_SIZES[st]:
            f = P.decode_ifm(st, pl)
            if f["index"] in self.devices:
                self.fault("device %s added twice" % f["name"])
            self.devices[f["index"]] = f["name"]
        elif st == P.IFL_ADD and len(pl) == P.IFM_SIZES[st]:
            f = P.decode_ifm(st, pl)
            if f["index"] in self.units:
                self.fault("unit %d added twice" % f["index"])
            self.units[f["index"]] = "%s.%d" % (self.devices.get(f["device"], "?"),
                                                f["subunit"])
        elif st in (P.IFD_REMOVE, P.IFL_REMOVE) and len(pl) == 4:
            index = struct.unpack("!I", pl)[0]
            held = self.devices if st == P.IFD_REMOVE else self.units
            if held.pop(index, None) is None:
                self.fault("removal of %d, not held" % index)
            if st == P.IFL_REMOVE and index in self.bundles:
                # A removed bundle unit takes its bundle with it.
                if any(b == index for b, _ in self.links.values()):
                    self.fault("bundle unit %d removed while it holds members" % index)
                self.bundles.discard(index)
                self.removed.append(index)
        elif st == P.IFD_IOCTL and len(pl) >= 5 and pl[4] in (BUNDLE_ADD, BUNDLE_DELETE,
                                                            LINK_ADD, LINK_DELETE):
            self.ioctl(pl)

    def ioctl(self, pl):
        dev, code = struct.unpack_from("!I", pl, 0)[0], pl[4]
        if len(pl) != ML_IOCTL_LEN:
            return self.fault("ioctl %d of %d bytes" % (code, len(pl)))
        if self.devices.get(dev) != DEV:
            return self.fault("ioctl %d on device %r" % (code, self.devices.get(dev)))
        bundle, member = struct.unpack_from("!II", pl, 8)
        if code in (BUNDLE_ADD, BUNDLE_DELETE):
            self.log.append((code, bundle, self.named(bundle)))
            if code == BUNDLE_ADD:
                if bundle in self.bundles:
                    self.fault("bundle %d announced twice" % bundle)
                self.bundles.add(bundle)
            elif bundle not in self.bundles:
                self.fault("bundle %d deleted, not held" % bundle)
            elif any(b == bundle for b, _ in self.links.values()):
                self.fault("bundle %d deleted while it holds members" % bundle)
            else:
                self.bundles.discard(bundle)
            return
        self.log.append((code, member, self.named(member)))
        if code == LINK_ADD:
            if member in self.links:
                self.fault("member %d announced twice" % member)
            if bundle not in self.bundles:
                self.fault("member %d of bundle %d not announced" % (member, bundle))
            self.links[member] = (bundle, pl[18])
        elif self.links.pop(member, None) is None:
            self.fault("member %d deleted, not held" % member)

    def named(self, index):
        return self.units.get(index)

    def picture(self):
        """The view by names: bundle names, and member -> (bundle, link index)."""
        return ({self.named(b) for b in self.bundles},
                {self.named(m): (self.named(b), i) for m, (b, i) in self.links.items()})


def session(g, eng, sport):
    conn = P.RdpConn(eng, em_peer.mac_bytes(MAC0), GUEST_ADDR, sport=sport, iss=sport * 7)
    check(conn.connect(60), g, "RDP to port 1020 did not open")
    rules = P.ifm_rules(tuple(P.IFM_SIZES) + (P.IFD_IOCTL,))
    info = P.peer_info_with_rules(11, FPC, rules, slot=FPC)
    conn.send_record(P.ipc_unit(P.ipc_msg(10, 1, info)))
    conn.send_record(P.ipc_unit(P.ipc_msg(10, 9, struct.pack("!II", 11, FPC))))
    conn.run(60, until=lambda: control_msgs(conn, 10) and not conn.unacked)
    return conn


def test_lsq_bundle_through_a_returning_engine(m):
    g = Guest(m, "selftest=pfe,pfewan pfewan.program=/bin/ulsqbundle pfewan.ports=-",
              [(MAC0, None)], modules=[user_program(m, "ulsqbundle") + " type=exec_image"])
    try:
        g.wait_line("selftest: pfe ready", 240)
        eng = P.Engine(g.peers[0], PEER_MAC, ENGINE_ADDR)
        become_neighbour(g, eng)
        conn = session(g, eng, 0x4a30)
        view = BundleView()
        done = "selftest: pfewan program status"

        def settled():
            view.apply_records(conn.records)
            return done in g.text() and not conn.unacked
        conn.run(240, until=settled)
        out = g.text()
        check("ulsqbundle: kept, 0 failed" in out.splitlines() and
              "selftest: pfewan program status 0" in out, g, "the program failed")
        check(not view.faults, g, "the engine's view broke: %r" % view.faults)
        want = ({DEV + ".1"}, {p + ".0": (DEV + ".1", i) for i, p in enumerate(PORTS[:3])})
        check(view.picture() == want, g, "the engine holds %r, not %r; log %r" %
              (view.picture(), want, view.log))
        # Each announced once; the last member deleted from the first bundle,
        # then announced on the second and deleted before it; the second
        # bundle deleted by its own request before its unit's removal.
        b1, last = DEV + ".1", PORTS[3] + ".0"
        b2 = next((i for c, i, n in view.log if c == BUNDLE_ADD and n != b1), None)
        names = [(c, "bundle 2" if i == b2 else n) for c, i, n in view.log]
        want_log = [(BUNDLE_ADD, b1)] + [(LINK_ADD, p + ".0") for p in PORTS] + [
            (LINK_DELETE, last), (BUNDLE_ADD, "bundle 2"), (LINK_ADD, last),
            (LINK_DELETE, last), (BUNDLE_DELETE, "bundle 2")]
        check(names == want_log, g, "bundle ioctls %r, not %r" % (names, want_log))
        check(b2 is not None and view.named(b2) is None, g, "bundle unit 2 still held")
        check(not view.removed, g, "bundle units %r removed before their bundle delete" %
              view.removed)

        # The engine leaves and comes back: the replay hands it the same.
        before = view.picture()
        conn.close()
        wait_has(g, "selftest: pfe peer 0 type 11 index 0 state Closed", 60)
        again = session(g, eng, 0x4a40)
        replay = BundleView()
        again.run(120, until=lambda: replay.apply_records(again.records) or
                  (replay.picture() == before and not again.unacked))
        check(not replay.faults, g, "the replay broke: %r" % replay.faults)
        check(replay.picture() == before, g, "replayed %r; held before %r" %
              (replay.picture(), before))
        codes = [c for c, _, _ in replay.log]
        check(codes.count(BUNDLE_ADD) == 1 and codes.count(LINK_ADD) == 3 and
              LINK_DELETE not in codes and BUNDLE_DELETE not in codes, g,
              "replayed ioctls %r" % replay.log)
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
        again.close()
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_lsq_bundle_through_a_returning_engine])
