#!/usr/bin/env python3
"""MAC addresses that the forwarding engine learns, reported to our kernel
in its layer-2 address messages. Our kernel, behind the test engine, builds
a VPLS instance from a user program through the routing socket: units
ge-11/0/0.10, ge-11/0/1.10 and ge-11/0/2.10 (VLAN 10, the VLAN VPLS
encapsulation) on the engine's ports and ae0.10 on an aggregated Ethernet
bundle, a unit that any engine may carry; the table may hold four
addresses, ge-11/0/2.10 one. The engine learns and ages addresses on its
own clock, which the test turns:
- addresses it reports learnt become MAC routes of the instance, each
  handed back to the engine (its route adds) on the unit it was seen on;
- a second address on ge-11/0/2.10 is refused at the unit's limit, a fifth
  address at the table's: neither route comes, while the engine's next
  message (an address aged on ge-11/0/0.10, a unit of one engine) deletes
  its route at once; once the unit's address is gone, the second one is
  learnt there;
- an address seen again on another unit moves there (its route changes);
- an address aged on ae0.10 is not deleted: the kernel asks the engine,
  and the engine's nack (it has seen the address again since) keeps it,
  its ack (idle still) deletes it; a query the engine leaves unanswered
  ends after the two-second wait, the address kept and asked about again
  when it is reported aged once more.
The engine is also told the limits themselves: the instance's table add
carries the table's four, the last family message of ge-11/0/2.10 its
unit's one."""
import contextlib
import struct

from systest import main, user_program
import em_peer
import netbench
import pfe_engine as P
from pfe.test_pfe import ENGINE_ADDR, NEIGHBOUR, PFPC
from pfe.test_pfe_ether import SUBTYPES, engine_session

ENGINE_MAC = em_peer.mac_bytes("02:00:00:00:00:99")
G0, G1, G2 = ("ge-%d/0/%d.10" % (PFPC, i) for i in range(3))
AE = "ae0.10"
UNIT_LINE = "uvplsinst: unit %s index "
A, B, C, D, E, F, G = (bytes([2, 0, 0, 0, 0x0e, i]) for i in range(1, 8))
ROUTE_OPS = (P.PREFIX_ADD, P.PREFIX_CHANGE, P.PREFIX_DELETE)


class MacRoutes:
    """The instance's MAC routes as the engine was handed them: the unit
    each address's route goes by, and every add, change and delete in
    order as (subtype, MAC, unit index)."""

    def __init__(self, conn):
        self.conn, self.seen = conn, 0
        self.held, self.log = {}, []

    def pump(self):
        records = self.conn.records
        for rec in records[self.seen:]:
            for (t, st, err, pl) in P.parse_unit(rec) or []:
                if t != P.IPC_ROUTE or st not in ROUTE_OPS:
                    continue
                m = P.decode_route_msg(st, pl)
                if m["plen"] != 64 or m["key"][:2] != b"\0\0":
                    continue
                mac = m["key"][2:]
                self.log.append((st, mac, m["ifindex"]))
                if st == P.PREFIX_DELETE:
                    self.held.pop(mac, None)
                else:
                    self.held[mac] = m["ifindex"]
        self.seen = len(records)

    def added(self, mac):
        return any(st == P.PREFIX_ADD and m == mac for st, m, _ in self.log)


class Bench:
    """The engine's session with the instance standing: its learner, the
    routes it holds, and the units' indexes by name."""

    def __init__(self, b, r, conn, units):
        self.b, self.r, self.conn, self.units = b, r, conn, units
        self.routes = MacRoutes(conn)
        self.learner = P.MacLearner(conn, spanning=[units[AE]])

    def until(self, what, cond, seconds=90):
        def done():
            self.routes.pump()
            return cond()
        self.conn.run(seconds, until=done)
        self.b.check(done(), "%s: routes %r, kernel %s" %
                     (what, self.routes.log, self.r.text()[-1500:]))
        self.b.check(self.r.alive(), "our kernel stopped")

    def queried(self, what, want):
        """Waits for the kernel's queries; they must be exactly want."""
        got = []
        self.until(what, lambda: got.extend(self.learner.queries()) or len(got) >= len(want))
        self.b.check(got == want, "%s: queries %r, not %r" % (what, got, want))
        return got

    def on(self, mac, unit):
        return self.routes.held.get(mac) == self.units[unit]


@contextlib.contextmanager
def instance(m):
    with netbench.Bench(m, bound=300) as b:
        r = b.ours("re", append="selftest=pfe,pfevpls,pfevplslearn",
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
        rules = P.ifm_rules(SUBTYPES) + P.route_rules() + P.nh_rules()
        conn = engine_session(r, eng, 0x4772, model, rules=rules, guest_mac=r.port(0).mac)

        def ready():
            model.apply_records(conn.records)
            return "selftest: pfevpls ready" in r.text() and not conn.unacked
        conn.run(180, until=ready)
        b.check(ready(), "the instance never reached the engine: %s" % r.text()[-2000:])
        b.check("uvplsinst: instance built" in r.text(), "the instance was not built: %s" %
                r.text()[-2000:])
        units = {}
        for line in r.text().splitlines():
            for name in (G0, G1, G2, AE):
                if line.startswith(UNIT_LINE % name):
                    units[name] = int(line[len(UNIT_LINE % name):])
        b.check(len(units) == 4 and 0 not in units.values(), "units' indexes %r" % units)
        with eng.hellos_kept():
            yield Bench(b, r, conn, units)


VPLS_PROTO = 27


def vpls_limits(conn):
    """The MAC limits the engine was told: per unit the last VPLS family
    message's, and the VPLS table adds' in order."""
    units, tables = {}, []
    for rec in conn.records:
        for (t, st, err, pl) in P.parse_unit(rec) or []:
            if t == P.IPC_IFM and st in (P.IFL_FAMILY_ADD, P.IFL_FAMILY_CHANGE):
                unit, fam = struct.unpack("!I", pl[12:16])[0], struct.unpack("!H", pl[24:26])[0]
                if fam == VPLS_PROTO:
                    units[unit] = struct.unpack("!I", pl[16:20])[0]
            elif t == P.IPC_ROUTE and st == P.TABLE_ADD and pl[59] == VPLS_PROTO:
                tables.append(struct.unpack("!I", pl[8:12])[0])
    return units, tables


def test_engine_learns_ages_and_asks(m):
    with instance(m) as t:
        lr, routes, u = t.learner, t.routes, t.units
        limits, tables = vpls_limits(t.conn)
        t.b.check(limits.get(u[G2]) == 1 and limits.get(u[G0]) == 0,
                  "the units' limits the engine holds: %r" % limits)
        t.b.check(tables and tables[-1] == 4, "the tables' limits: %r" % tables)
        lr.seen(u[G0], A)
        lr.advance(100)
        for unit, mac in ((G1, B), (G2, C), (AE, E)):
            lr.seen(u[unit], mac)
        t.until("the four addresses learnt",
                lambda: t.on(A, G0) and t.on(B, G1) and t.on(C, G2) and t.on(E, AE))

        # Over the unit's limit, then over the table's; A, idle since the
        # clock's start, ages on a unit of one engine: deleted at once.
        lr.seen(u[G2], D)
        lr.seen(u[G0], F)
        lr.advance(201)
        t.b.check(lr.age() == [(u[G0], P.L2ADDR_AGED, P.mac_key(A))], "only A aged")
        t.until("A deleted", lambda: A not in routes.held)
        t.b.check(not routes.added(D) and not routes.added(F),
                  "learnt over the limits: %r" % routes.log)

        lr.seen(u[G0], B)
        t.until("B moved to %s" % G0, lambda: t.on(B, G0))

        # C, D, E and F idle: C goes at once, E is asked about; seen again,
        # the engine says no.
        lr.advance(100)
        lr.age()
        t.until("C deleted", lambda: C not in routes.held)
        asked = t.queried("E asked about", [(u[AE], P.mac_key(E))])
        t.b.check(E in routes.held, "E deleted before the answer")
        lr.seen(u[AE], E)
        t.b.check(lr.answer(asked) == [P.L2ADDR_NACK], "the engine's answer")
        lr.seen(u[G2], D)
        t.until("D learnt on %s once C left it" % G2, lambda: t.on(D, G2))
        t.b.check(t.on(E, AE), "E kept after the nack: %r" % routes.log)

        # Idle again: asked again (the nack ended the first query), and
        # the engine agrees.
        lr.advance(300)
        lr.age()
        asked = t.queried("E asked about again", [(u[AE], P.mac_key(E))])
        t.b.check(lr.answer(asked) == [P.L2ADDR_ACK], "the engine's second answer")
        t.until("E deleted on the ack", lambda: E not in routes.held)

        # A query left unanswered: the wait ends, G stays; reported aged
        # once more it is asked about again, then deleted on the ack.
        lr.seen(u[AE], G)
        t.until("G learnt", lambda: t.on(G, AE))
        lr.advance(300)
        lr.age()
        t.queried("G asked about", [(u[AE], P.mac_key(G))])
        again = []
        for _ in range(120):
            # Refused while the first query waits; asked once it ended.
            lr.remind(G)
            lr.age()
            t.conn.run(1, until=lambda: bool(again.extend(lr.queries()) or again))
            if again:
                break
        t.routes.pump()
        t.b.check(again == [(u[AE], P.mac_key(G))], "queries after the wait %r" % again)
        t.b.check(G in routes.held, "G deleted without an answer: %r" % routes.log)
        t.b.check(lr.answer(again) == [P.L2ADDR_ACK], "the answer after the wait")
        t.until("G deleted on the ack", lambda: G not in routes.held)
        t.b.check(all(op == P.L2ADDR_QUERY for _, op, _ in lr.replies),
                  "the kernel sent %r" % lr.replies)
        t.conn.close()


if __name__ == "__main__":
    main([test_engine_learns_ages_and_asks])
