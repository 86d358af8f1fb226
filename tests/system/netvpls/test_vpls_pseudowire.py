#!/usr/bin/env python3
"""A VPLS instance with a core side: our kernel, behind the test
forwarding engine, builds the instance of test_vpls_linux (units
ge-11/0/0.10, ge-11/0/1.10, ge-11/0/2.10 on VLAN 10) and adds the VPN
tunnel unit vt-11/1/0.10 on the engine's tunnel PIC, its side toward a
pseudowire, through the routing socket as the routing daemon does. With the tunnel unit in the
instance, a broadcast that the engine relays from ge-11/0/0 is still
flooded to both other customer edges, byte for byte behind each port's
cookie, and never back out of ge-11/0/0; the user program reports the
tunnel unit's index.

The core side is played with scapy: it builds the MPLS-encapsulated
Ethernet frames a core router sends on the pseudowire (the pseudowire's
label alone, then the customer's frame). The engine's end of the
pseudowire (pfe_engine.Pseudowire) pops the label it gave the pseudowire
and relays the inner frame to our kernel as received on the tunnel unit.
Our kernel floods a frame from the core with an unknown destination to the
three customer edges alone, byte for byte behind each port's VLAN tag,
never back to the core. A customer edge's reply is learnt on its unit.

Once the pseudowire is routed as the routing daemon routes it (an MPLS
route keyed by the tunnel unit through a next hop pushing the far end's
label on the core port ge-11/0/3.0), the core host's address is learnt on
the tunnel unit, and a customer edge's frame to it is never flooded to the
other edges: our kernel hands it to the engine on the tunnel unit, and the
engine sends it to the core behind the pseudowire's label. Our kernel
never puts it on the core port itself."""
import contextlib
import re

from systest import main, user_program
import em_peer
import netbench
import pfe_engine as P
from pfe.test_pfe import ENGINE_ADDR, GUEST_ADDR, NEIGHBOUR, PFPC
from pfe.test_pfe_ether import SUBTYPES, engine_session
from netvpls.test_vpls_engine_learning import MacRoutes
from scapy.all import ARP, Ether, Raw, raw  # noqa: E402
from scapy.contrib.mpls import MPLS  # noqa: E402

ENGINE_MAC = em_peer.mac_bytes("02:00:00:00:00:99")
PORTS = ["ge-%d/0/%d" % (PFPC, i) for i in range(3)]
CORE_DEVICE = "vt-%d/1/0" % PFPC       # on the engine's tunnel PIC, slot 1
CORE_LINE = "uvplsinst: core unit %s.10 index " % CORE_DEVICE
CE_MAC = bytes.fromhex("020000000a01")
CE2_MAC = bytes.fromhex("020000000a02")
CORE_MAC = bytes.fromhex("020000000c01")      # a host behind the far end of the pseudowire
NOBODY = bytes.fromhex("020000000c99")        # an address no one has announced
PW_IN = 800017                                # the label the engine gave the pseudowire
PW_OUT = 800018                               # the far end's label for the pseudowire
CORE_PORT = "ge-%d/0/3" % PFPC                # the port toward the core router
PW_ADDR, PW_GW = "10.9.0.1", "10.9.0.2"      # the core port's address and the gateway's
PW_ROUTE = "%s,0,%s/24,%s,%d" % (CORE_PORT, PW_ADDR, PW_GW, PW_OUT)
PW_LINE = re.compile(r"^uvplsinst: pseudowire route via nh (\d+) type (\d+) error (\d+)\r?$", re.M)
PE_MAC, P_MAC = "02:00:00:00:00:e1", "02:00:00:00:00:c1"   # the engine's and the core's


def vlan10(dst, src, payload):
    return dst + src + b"\x81\x00\x00\x0a\x88\xb5" + payload


class Core:
    """The engine's half of the test: TTP device frames in, and the TTP
    device frames our kernel sent, by the port they name."""

    def __init__(self, conn, model, guest_mac):
        self.conn, self.model, self.guest_mac = conn, model, guest_mac
        self.out = []          # (port name or the index the header named, frame)
        self.sent = []         # every device frame, as out, never cleared
        self.l3 = []           # the layer-3 packets' TTP headers
        self.routes = None     # the MAC routes the engine holds, when followed
        self.state = P.RouteState()    # the routes and next hops the engine holds

    def port_of(self, index):
        """The port a TTP header's unit or device index names."""
        unit = self.model.units.get(index)
        dev = self.model.devices.get(unit[0] if unit is not None else index)
        return dev["name"] if dev is not None else index

    def pump(self):
        self.conn.run(0.2, until=lambda: False)
        if self.routes is not None:
            self.routes.pump()
        self.state.apply_records(self.conn.records)
        rest = []
        for p in self.conn.other:
            if p[1] != P.PROTO_TTP:
                rest.append(p)
                continue
            h = P.parse_ttp_from_re(p[7])
            if h is not None and h[0] == P.TTP_OUT_DEVICE:
                self.out.append((self.port_of(h[3]), h[8][:h[4]]))
                self.sent.append(self.out[-1])
            elif h is not None and h[0] == P.TTP_OUT_L3:
                self.l3.append(h)
        self.conn.other[:] = rest

    def send(self, unit, frame):
        ttp = P.ttp_to_re(P.TTP_IN_DEVICE, 0, unit, frame)
        self.conn.eng.link.send(self.conn.eng.packet(self.guest_mac, P.PROTO_TTP,
                                                     GUEST_ADDR, ttp))

    def wait(self, b, seconds, cond):
        for _ in range(int(seconds / 0.2)):
            self.pump()
            if cond():
                return True
        return cond()


@contextlib.contextmanager
def instance(m, pw=None):
    """The instance standing; with pw ("DEV,UNIT,ADDR/N,GW,LABEL"), the
    tunnel unit's pseudowire is routed through that core port."""
    append = "selftest=pfe,pfevpls,pfevplspw pfevpls.core=%s" % CORE_DEVICE
    if pw is not None:
        append += " pfevpls.pw=%s" % pw
    with netbench.Bench(m, bound=300) as b:
        r = b.ours("re", append=append,
                   modules=[user_program(m, "uvplsinst") + " type=exec_image"],
                   ready=r"^selftest: pfe ready$")
        engine_end = b.wire("eng")
        b.link(r.port(0), engine_end, capture=False)
        b.start()
        b.ready()
        eng = P.Engine(engine_end, ENGINE_MAC, ENGINE_ADDR)
        while NEIGHBOUR not in r.text().splitlines():
            eng.send_hello()
            em_peer.wait_for(lambda: NEIGHBOUR in r.text().splitlines(), 0.3)
            b.check(r.alive(), "our kernel stopped")
        model = P.PicModel(PFPC, {0: 4}, tunnel_pics={1})
        rules = P.ifm_rules(SUBTYPES) + P.route_rules() + P.nh_rules()
        conn = engine_session(r, eng, 0x4771, model, rules=rules, guest_mac=r.port(0).mac)

        def ready():
            model.apply_records(conn.records)
            return "selftest: pfevpls ready" in r.text() and \
                len(model.chan_unit) >= 3 and not conn.unacked
        conn.run(180, until=ready)
        b.check(ready(), "the instance never reached the engine: %s" % r.text()[-2000:])
        b.check("uvplsinst: instance built" in r.text(), "the instance was not built: %s" %
                r.text()[-2000:])
        core = [int(line[len(CORE_LINE):]) for line in r.text().splitlines()
                if line.startswith(CORE_LINE)]
        b.check(core and core[0] != 0, "no core unit: %s" % r.text()[-2000:])
        units = {}
        for name in PORTS:
            units[name] = model.unit_for(model.port_index(name), [10])
        b.check(all(units.values()), "units of the ports %r" % units)
        with eng.hellos_kept():
            yield b, r, Core(conn, model, em_peer.mac_bytes(r.port(0).mac)), units, core[0]


def test_instance_with_a_core_unit_floods_to_the_edges(m):
    with instance(m) as (b, r, core, units, vt):
        frame = vlan10(b"\xff" * 6, CE_MAC, b"from the edge".ljust(46, b"."))
        core.send(units[PORTS[0]], frame)
        others = {PORTS[1], PORTS[2]}
        b.check(core.wait(b, 60, lambda: others <= {u for u, _ in core.out}),
                "the broadcast was not flooded to %r: %r" % (others, core.out))
        core.wait(b, 2, lambda: False)
        edges = sorted(u for u, f in core.out if f.endswith(frame))
        b.check(edges == sorted(others), "the broadcast left by %r" % edges)
        b.check(vt not in units.values(), "the tunnel unit %d is one of the ports'" % vt)
        b.check(r.alive(), "our kernel stopped")


def core_frame(inner):
    """What the core router sends on the pseudowire, built by scapy."""
    return raw(Ether(dst=PE_MAC, src=P_MAC, type=P.ETHERTYPE_MPLS) /
               MPLS(label=PW_IN, s=1, ttl=64) / Raw(inner))


def test_the_core_side_is_flooded_to_the_edges_alone(m):
    with instance(m) as (b, r, core, units, vt):
        pw = P.Pseudowire(vt, PW_IN)
        core.routes = MacRoutes(core.conn)
        # The core's frame to an address no one has announced.
        inner = NOBODY + CORE_MAC + b"\x88\xb5" + b"from the core".ljust(46, b".")
        wire = core_frame(inner)
        b.check(wire[12:14] == b"\x88\x47" and wire[18:] == inner,
                "scapy's pseudowire frame %r" % wire)
        core.send(vt, pw.from_core(wire))
        tagged = inner[:12] + b"\x81\x00\x00\x0a" + inner[12:]

        def flooded():
            return set(PORTS) <= {u for u, f in core.out if f.endswith(tagged)}
        b.check(core.wait(b, 60, flooded), "the core's frame was not flooded to %r: %r" %
                (PORTS, core.out))
        core.wait(b, 2, lambda: False)
        # Split horizon: once to each edge, nothing back to the core.
        b.check(sorted(u for u, _ in core.out) == sorted(PORTS),
                "the core's frame left by %r" % [u for u, _ in core.out])
        # A customer edge answers the core's host. Its own address is
        # learnt on its unit (the route reaches the engine). The core's is
        # not: a tunnel unit's addresses go by the pseudowire's labelled
        # next hop, which only the pseudowire's MPLS route gives, so the
        # reply is flooded to the other edges.
        core.out.clear()
        reply = vlan10(CORE_MAC, CE2_MAC, b"to the core".ljust(46, b"."))
        core.send(units[PORTS[1]], reply)
        b.check(core.wait(b, 60, lambda: core.routes.held.get(CE2_MAC) == units[PORTS[1]]),
                "the edge's address was not learnt on its unit: %r" % core.routes.log)
        others = sorted([PORTS[0], PORTS[2]])
        b.check(core.wait(b, 60, lambda: others == sorted(u for u, f in core.out
                                                          if f.endswith(reply))),
                "the reply was not flooded to %r: %r" % (others, core.out))
        core.wait(b, 2, lambda: False)
        b.check(sorted(u for u, _ in core.out) == others,
                "the reply left by %r" % [u for u, _ in core.out])
        b.check(CORE_MAC not in core.routes.held, "the core's address has a route: %r" %
                core.routes.log)
        b.check(not pw.faults and not core.model.faults,
                "faults: %r %r" % (pw.faults, core.model.faults))
        b.check(r.alive(), "our kernel stopped")


def to_core(core, pw, out):
    """The engine's frames toward the core for what our kernel handed it,
    appended to out: (port name, wire frame) for each of its layer-3
    packets on the pseudowire's unit, each taken once."""
    while core.l3:
        got = pw.to_core(core.state, core.l3.pop(0), em_peer.mac_bytes(PE_MAC),
                         em_peer.mac_bytes(P_MAC))
        if got is not None:
            out.append((core.port_of(got[0]), got[1]))
    return out


def core_port_frames(core):
    """What our kernel itself sent out of the core port, as scapy reads
    each frame behind the port's unit cookie."""
    n = core.model.cookie_len(core.model.port_index(CORE_PORT))
    return [Ether(f[n:]) for u, f in core.sent if u == CORE_PORT]


def port_arp(frame):
    """An ARP request of the core port's own: the announcement of its
    address, or the resolution of the pseudowire's gateway that the route
    starts."""
    return frame.haslayer(ARP) and frame[ARP].op == 1 and \
        frame[ARP].psrc == PW_ADDR and frame[ARP].pdst in (PW_ADDR, PW_GW)


def test_the_core_address_is_learnt_on_the_routed_tunnel_unit(m):
    """With the pseudowire's MPLS route (keyed by the tunnel unit, through a
    next hop pushing the far end's label on the core port), the tunnel unit
    has its unicast next hop: the core host's address is learnt there, and
    a customer edge's frame to it is no longer flooded to the other edges.
    Our kernel hands it to the engine on the tunnel unit; the engine pushes
    the route's label and the core receives it labelled. Nothing leaves by
    the core port unlabelled, and no ARP for the next hop either."""
    with instance(m, pw=PW_ROUTE) as (b, r, core, units, vt):
        got = PW_LINE.search(r.text())
        b.check(got is not None and got.group(3) == "0" and got.group(1) != "0",
                "the pseudowire was not routed: %s" % r.text()[-2000:])
        pw = P.Pseudowire(vt, PW_IN)
        core.routes = MacRoutes(core.conn)
        inner = NOBODY + CORE_MAC + b"\x88\xb5" + b"from the core".ljust(46, b".")
        core.send(vt, pw.from_core(core_frame(inner)))
        tagged = inner[:12] + b"\x81\x00\x00\x0a" + inner[12:]
        b.check(core.wait(b, 60, lambda: set(PORTS) <= {u for u, f in core.out
                                                       if f.endswith(tagged)}),
                "the core's frame was not flooded to %r: %r" % (PORTS, core.out))

        b.check(core.wait(b, 60, lambda: core.routes.held.get(CORE_MAC) == vt), "the core's address was not learnt on the tunnel "
                "unit %d: %r %s" % (vt, core.routes.log, r.text()[-1500:]))
        b.check("vpls_learn_l2addr returned" not in r.text(),
                "learning failed: %s" % r.text()[-1500:])
        core.wait(b, 2, lambda: False)
        core.out.clear()
        reply = vlan10(CORE_MAC, CE2_MAC, b"to the core".ljust(46, b"."))
        core.send(units[PORTS[1]], reply)
        b.check(core.wait(b, 60, lambda: core.routes.held.get(CE2_MAC) == units[PORTS[1]]),
                "the edge's address was not learnt on its unit: %r" % core.routes.log)
        # The pseudowire carries the customer's frame without the edge's
        # VLAN tag, behind the far end's label alone.
        untagged = reply[:12] + reply[16:]

        wires = []

        def labelled():
            return [(u, f) for u, f in to_core(core, pw, wires) if f.endswith(untagged)]
        b.check(core.wait(b, 60, labelled), "the reply never reached the core: %r %r %r" %
                (wires, core.out, pw.faults))
        core.wait(b, 3, lambda: False)
        edges = sorted(u for u, _ in core.out if u in PORTS)
        b.check(edges == [], "the reply to the learnt core address left by the edges %r" % edges)
        sent = labelled()
        b.check([u for u, _ in sent] == [CORE_PORT], "the reply to the core left by %r" % sent)
        wire = Ether(sent[0][1])
        b.check(wire.type == P.ETHERTYPE_MPLS and wire.haslayer(MPLS),
                "the core's frame is not MPLS: %r" % sent[0][1])
        label = wire[MPLS]
        b.check(label.label == PW_OUT and label.s == 1 and label.ttl > 0,
                "the core's frame has label %d, bottom %d, TTL %d" %
                (label.label, label.s, label.ttl))
        b.check(raw(label.payload) == untagged,
                "the customer's frame changed on the way: %r" % raw(label.payload))
        # Our kernel itself never sends a customer's frame by the core port,
        # labelled or not: all it sends there is the port's own ARP, the
        # gateway's resolution beginning with the route, before any
        # customer frame.
        plain = core_port_frames(core)
        b.check(all(port_arp(f) for f in plain),
                "our kernel sent by the core port: %r" % [f.summary() for f in plain])
        b.check(not any(f.endswith(untagged) for u, f in core.sent),
                "the reply left by a port as it is: %r" % core.sent)
        b.check(not pw.faults and not core.model.faults,
                "faults: %r %r" % (pw.faults, core.model.faults))
        b.check(r.alive(), "our kernel stopped")


if __name__ == "__main__":
    main([test_instance_with_a_core_unit_floods_to_the_edges,
          test_the_core_side_is_flooded_to_the_edges_alone,
          test_the_core_address_is_learnt_on_the_routed_tunnel_unit])
