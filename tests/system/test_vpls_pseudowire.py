#!/usr/bin/env python3
"""A VPLS instance with a core side: our kernel, behind the test
forwarding engine, builds the instance of test_vpls_linux (units
ge-11/0/0.10, ge-11/0/1.10, ge-11/0/2.10 on VLAN 10) and adds the VPN
tunnel unit vt-0/0/0.10, its side toward a pseudowire, through the
routing socket as the routing daemon does. With the tunnel unit in the
instance, a broadcast that the engine relays from ge-11/0/0 is still
flooded to both other customer edges, byte for byte behind each port's
cookie, and never back out of ge-11/0/0; the user program reports the
tunnel unit's index."""
import contextlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main, user_program
import em_peer
import netbench
import pfe_engine as P
from test_pfe import ENGINE_ADDR, GUEST_ADDR, NEIGHBOUR, PFPC
from test_pfe_ether import engine_session

ENGINE_MAC = em_peer.mac_bytes("02:00:00:00:00:99")
PORTS = ["ge-%d/0/%d" % (PFPC, i) for i in range(3)]
CORE_LINE = "uvplsinst: core unit vt-0/0/0.10 index "
CE_MAC = bytes.fromhex("020000000a01")


def vlan10(dst, src, payload):
    return dst + src + b"\x81\x00\x00\x0a\x88\xb5" + payload


class Core:
    """The engine's half of the test: TTP device frames in, and the TTP
    device frames our kernel sent, by the port they name."""

    def __init__(self, conn, model, guest_mac):
        self.conn, self.model, self.guest_mac = conn, model, guest_mac
        self.out = []          # (port name or the index the header named, frame)

    def port_of(self, index):
        """The port a TTP header's unit or device index names."""
        unit = self.model.units.get(index)
        dev = self.model.devices.get(unit[0] if unit is not None else index)
        return dev["name"] if dev is not None else index

    def pump(self):
        self.conn.run(0.2, until=lambda: False)
        rest = []
        for p in self.conn.other:
            if p[1] != P.PROTO_TTP:
                rest.append(p)
                continue
            h = P.parse_ttp_from_re(p[7])
            if h is not None and h[0] == P.TTP_OUT_DEVICE:
                self.out.append((self.port_of(h[3]), h[8][:h[4]]))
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
def instance(m):
    with netbench.Bench(m, bound=300) as b:
        r = b.ours("re", append="selftest=pfe,pfevpls,pfevplspw",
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
        model = P.PicModel(PFPC, {0: 4})
        conn = engine_session(r, eng, 0x4771, model, guest_mac=r.port(0).mac)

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


if __name__ == "__main__":
    main([test_instance_with_a_core_unit_floods_to_the_edges])
