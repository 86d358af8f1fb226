#!/usr/bin/env python3
"""Bundles on an lsq PIC as the forwarding engine sees them: an MLPPP
bundle of four members and an MFR bundle of three. ulsqbundle makes,
through the routing socket, the lsq device lsq-0/2/0 with bundle unit 1
and four SONET ports whose PPP units join it as members, then moves the
last member to bundle unit 2, deletes that unit and the member's unit and
port, and keeps the rest; then the same for the MFR bundle device
lsq-0/2/0:1 (unit 0) and three SONET ports as its member links, the
last visiting a second bundle device lsq-0/2/0:2. The test engine (the
FPC of slot 0, the PIC's stand-in) keeps its own view from the device and
unit adds and removals and the bundle and member-link IFD ioctls: each
bundle is announced once, each member once, on the bundle's unit with its
own link index; the last member's link is deleted from the first bundle,
announced on the second and deleted again, and the second bundle is
deleted by its own request before its unit goes. The engine then leaves
and comes back on a new session: the replay hands it the same bundles and
the same members, nothing lost or doubled."""
import struct

from systest import main, check, user_program
import em_peer
import pfe_engine as P
from dev.test_em import Guest, MAC0, PEER_MAC
from pfe.test_pfe import ENGINE_ADDR, GUEST_ADDR, become_neighbour, control_msgs, wait_has

PIC = "lsq-0/2/0"
BUNDLE_ADD, BUNDLE_DELETE, LINK_ADD, LINK_DELETE = 9, 10, 16, 17
MFR_BUNDLE_ADD = 20
ML_IOCTL_LEN, MFR_IOCTL_LEN = 76, 44
FPC = 0


def device_of(unit):
    return unit.rsplit(".", 1)[0]


class Case:
    """One bundle kind as the program builds it: the bundle unit kept and
    the second one the last member visits, and the members' units in the
    order they join."""

    def __init__(self, kind, first, second, members):
        self.kind, self.first, self.second, self.members = kind, first, second, members

    def mine(self, entry):
        return entry[1] is not None and device_of(entry[1]) in (device_of(self.first),
                                                                device_of(self.second))

    def want_log(self):
        """Each announced once; the last member deleted from the first
        bundle, announced on the second and deleted before it; the second
        bundle deleted by its own request before its unit's removal."""
        b1, b2, last = self.first, self.second, self.members[-1]
        return ([(BUNDLE_ADD, b1, None)] + [(LINK_ADD, b1, m) for m in self.members] +
                [(LINK_DELETE, b1, last), (BUNDLE_ADD, b2, None), (LINK_ADD, b2, last),
                 (LINK_DELETE, b2, last), (BUNDLE_DELETE, b2, None)])

    def kept(self):
        return {self.first}, {m: (self.first, i) for i, m in enumerate(self.members[:-1])}


CASES = [
    Case("MLPPP", PIC + ".1", PIC + ".2", ["so-0/1/%d.0" % i for i in range(4)]),
    Case("MFR", PIC + ":1.0", PIC + ":2.0", ["so-0/3/%d.0" % i for i in range(3)]),
]


class BundleView(P.IfmModel):
    """The engine's devices, units, bundles and member links, from the
    messages in order: a second add of what is held, a delete of what is
    not, or a request on another device than its bundle unit's, is a
    fault."""

    def __init__(self):
        self.devices = {}     # device index -> name
        self.units = {}       # unit index -> "device.unit"
        self.bundles = set()  # bundle unit indexes
        self.links = {}       # member unit index -> (bundle unit index, link index)
        self.log = []         # (code, bundle unit name, member unit name) of every ioctl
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
        elif st == P.IFD_IOCTL and len(pl) >= 5 and pl[4] in (
                BUNDLE_ADD, BUNDLE_DELETE, LINK_ADD, LINK_DELETE, MFR_BUNDLE_ADD):
            self.ioctl(pl)

    def ioctl(self, pl):
        dev, code = struct.unpack_from("!I", pl, 0)[0], pl[4]
        if len(pl) != (MFR_IOCTL_LEN if code == MFR_BUNDLE_ADD else ML_IOCTL_LEN):
            return self.fault("ioctl %d of %d bytes" % (code, len(pl)))
        if code == MFR_BUNDLE_ADD:
            # The MFR add names its unit by the low 16 bits of its index.
            low = struct.unpack_from("!H", pl, 12)[0]
            bundle = next((u for u in self.units if u & 0xffff == low), None)
            code, member = BUNDLE_ADD, None
        else:
            bundle, member = struct.unpack_from("!II", pl, 8)
        name = self.named(bundle)
        if name is None or self.devices.get(dev) != device_of(name):
            return self.fault("ioctl %d on device %r for unit %r" %
                              (code, self.devices.get(dev), name))
        if code in (BUNDLE_ADD, BUNDLE_DELETE):
            self.log.append((code, name, None))
            if code == BUNDLE_ADD:
                if bundle in self.bundles:
                    self.fault("bundle %s announced twice" % name)
                self.bundles.add(bundle)
            elif bundle not in self.bundles:
                self.fault("bundle %s deleted, not held" % name)
            elif any(b == bundle for b, _ in self.links.values()):
                self.fault("bundle %s deleted while it holds members" % name)
            else:
                self.bundles.discard(bundle)
            return
        self.log.append((code, name, self.named(member)))
        if code == LINK_ADD:
            if member in self.links:
                self.fault("member %d announced twice" % member)
            if bundle not in self.bundles:
                self.fault("member %d of bundle %s not announced" % (member, name))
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


def test_lsq_bundles_through_a_returning_engine(m):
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
        want = (set().union(*(c.kept()[0] for c in CASES)),
                {m: b for c in CASES for m, b in c.kept()[1].items()})
        check(view.picture() == want, g, "the engine holds %r, not %r; log %r" %
              (view.picture(), want, view.log))
        for c in CASES:
            got = [e for e in view.log if c.mine(e)]
            check(got == c.want_log(), g, "%s bundle ioctls %r, not %r" %
                  (c.kind, got, c.want_log()))
            check(c.second not in view.units.values(), g, "%s unit %s still held" %
                  (c.kind, c.second))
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
        for c in CASES:
            codes = [e[0] for e in replay.log if c.mine(e)]
            check(codes.count(BUNDLE_ADD) == 1 and
                  codes.count(LINK_ADD) == len(c.members) - 1 and
                  LINK_DELETE not in codes and BUNDLE_DELETE not in codes, g,
                  "%s replayed ioctls %r" % (c.kind, replay.log))
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
        again.close()
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_lsq_bundles_through_a_returning_engine])
