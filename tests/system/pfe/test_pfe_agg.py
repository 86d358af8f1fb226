#!/usr/bin/env python3
"""An aggregated Ethernet bundle reaches the forwarding engines. The test
media module (the preloaded kldtest_pfe) stands in for the bundle's media
module: an interface daemon makes the bundle kt-ae0 with IPv4 on its unit
0, then three ports in it whose units take the member family, and routes
11.0.0.1/32 over a unicast next hop through the aggregate unit. A test
engine outside the guest is told each membership with add-member
messages, and holds the next hop as an aggregate parent naming one child
next hop per member link (each child leaving through its member's unit),
with balance 0 and weight 1 per child, followed by the parent's layer-2
part listing the same children with their member units. A second engine
connecting after the third port learns the whole bundle. Link protection
with the second port active weights the children 100, 1, 100 from then
on. Taking the member family of a port away withdraws its membership and
its child; once the last is gone the parent stands as a discard next hop
on the aggregate unit, until a port's member family comes back and the
parent is an aggregate of one child again; deleting the route deletes
the parent and its children; deleting the aggregate unit withdraws the
remaining member before the unit. After
each step each engine's view, decoded from the payload layouts, matches
the kernel's, taken after exactly as many messages as the kernel says it
sent that engine."""
import re
import struct

from systest import main, check, built, user_program
import em_peer
import pfe_engine
from dev.test_em import Guest, MAC0, PEER_MAC
from pfe.test_pfe import ENGINE_ADDR, PFPC, GUEST_ADDR, become_neighbour, control_msgs, identify

P = pfe_engine
STEPS = ("two", "three", "late", "protected", "unport", "alone", "rejoin", "unroute",
         "unbundle")
PORTS = ("kt-11/0/1", "kt-11/0/2", "kt-11/0/3")


def boot(m):
    mods = [built(m, "modules", "kldtest_pfe.ko"),
            user_program(m, "uifcfg") + " type=exec_image"]
    return Guest(m, "selftest=pfe,pfeagg", [(MAC0, None)], modules=mods)


def start_engine(mux, eng, guest_mac, index, sport):
    conn = mux.add(P.RdpConn(eng, guest_mac, GUEST_ADDR, sport=sport, iss=sport * 7))
    if not conn.connect(60):
        return None
    rules = P.ifm_rules(tuple(P.IFM_CFG_SIZES) + (P.IFM_AGG_ADD, P.IFM_AGG_REMOVE)) + \
        P.nh_rules()
    identify(conn, index, rules)
    return conn


def kernel_view(text, step, who="pfeagg"):
    """The kernel's parents {parent: {child: member}} and engines
    {(type, index): (sent, {member})} of one step of the self-test WHO, or
    None before its end."""
    lines = text.splitlines()
    if "selftest: %s view %s end" % (who, step) not in lines:
        return None
    parents, peers = {}, {}
    for l in lines:
        mm = re.match(r"selftest: %s view %s parent (\d+) children((?: \d+/\d+)*)$" % (who, step), l)
        if mm:
            parents[int(mm.group(1))] = dict(tuple(int(x) for x in e.split("/"))
                                             for e in mm.group(2).split())
        mm = re.match(r"selftest: %s view %s peer (\d+)/(\d+) sent (\d+) told((?: \d+)*)$"
                      % (who, step), l)
        if mm:
            peers[(int(mm.group(1)), int(mm.group(2)))] = (
                int(mm.group(3)), {int(x) for x in mm.group(4).split()})
    return parents, peers


def units_by_name(msgs):
    """Unit 0 of each device the engine was told of, by device name."""
    devs, out = {}, {}
    for t, st, pl in msgs:
        f = P.decode_ifm(st, pl) if t == P.IPC_IFM else None
        if f is None:
            continue
        if st == P.IFD_ADD:
            devs[f["index"]] = f["name"]
        elif st == P.IFL_ADD and f["subunit"] == 0 and f["device"] in devs:
            out[devs[f["device"]]] = f["index"]
    return out


def compare(g, name, view, units, step, parents, told):
    """One engine's view after a step against the kernel's."""
    check(not view.faults, g, "%s after %s: faults %r" % (name, step, view.faults[:4]))
    agg = units.get("kt-ae0")
    check(agg is not None, g, "%s was never told of the aggregate unit" % name)
    # A parent whose aggregate has no members stands as a discard next hop.
    for parent in [p for p, kids in parents.items() if not kids]:
        check(view.nexthops.get(parent) == (0, agg), g, "%s after %s: parent %d without "
              "children held as %r" % (name, step, parent, view.nexthops.get(parent)))
    parents = {p: kids for p, kids in parents.items() if kids}
    check(set(view.parents) == set(parents), g, "%s after %s holds parents %r, the kernel %r" %
          (name, step, sorted(view.parents), sorted(parents)))
    for parent, kids in parents.items():
        ifl, entries = view.parents[parent]
        check(ifl == agg, g, "%s: parent %d on unit %d, not the aggregate %d" %
              (name, parent, ifl, agg))
        check(view.children(parent) == kids, g, "%s after %s: parent %d children %r, kernel %r"
              % (name, step, parent, view.children(parent), kids))
        active = units[PORTS[1]]
        for child, balance, weight in entries:
            member = kids[child]
            protected = STEPS.index(step) >= STEPS.index("protected")
            want = (1 if member == active else 100) if protected else 1
            check(balance == 0 and weight == want, g, "%s after %s: child %d of member %d "
                  "balance %d weight %d, want 0 and %d" % (name, step, child, member, balance,
                                                           weight, want))
        l2 = view.l2.get(frozenset(kids))
        check(l2 == [(c, kids[c]) for c, _, _ in entries], g,
              "%s: the layer-2 part of parent %d lists %r" % (name, parent, l2))
    check(all(a == agg for a, _ in view.members), g, "%s: memberships %r" %
          (name, view.members))
    check({m for _, m in view.members} == told, g, "%s after %s told %r, the kernel %r" %
          (name, step, sorted(m for _, m in view.members), sorted(told)))


def test_aggregate_reaches_the_engines(m):
    g = boot(m)
    guest_mac = em_peer.mac_bytes(MAC0)
    try:
        g.wait_line("selftest: pfe ready", 240)
        check("kldtest_pfe: media kt- registered" in g.text(), g, "module not registered")
        eng = P.Engine(g.peers[0], PEER_MAC, ENGINE_ADDR)
        become_neighbour(g, eng)
        mux = P.RdpMux(eng, GUEST_ADDR)
        conns = [start_engine(mux, eng, guest_mac, 0, 0x4800)]
        check(conns[0] is not None, g, "engine 0 did not connect")
        views = [P.AggView()]

        def pump(pred, seconds):
            def step():
                for c, v in zip(conns, views):
                    v.apply_records(c.records)
                return pred()
            return mux.run(seconds, until=step)

        check(pump(lambda: control_msgs(conns[0], 10), 60), g, "engine 0: no resync answer")
        check(pump(lambda: "selftest: pfeagg waiting for a second engine" in g.text(), 300), g,
              "the bundle was not built")
        conns.append(start_engine(mux, eng, guest_mac, 1, 0x4900))
        check(conns[1] is not None, g, "engine 1 did not connect")
        views.append(P.AggView())
        check(pump(lambda: "selftest: pfeagg view unbundle end" in g.text(), 300), g,
              "the steps did not all run")
        check("delivered 0" not in g.text(), g, "a step was not delivered")
        check("selftest: pfeagg engines 2 delivered 1" in g.text(), g, "the late engine")
        for name, want in (("bundle", 0), ("port", 0), ("route", 0), ("unport", 0),
                           ("protect", 0), ("active", 0), ("rejoin", 0), ("unroute", 0),
                           ("unbundle", 0)):
            check(re.search(r"uifcfg: %s \S+ error %d 0" % (name, want), g.text()), g,
                  "uifcfg %s failed" % name)
        for step in STEPS:
            parents, peers = kernel_view(g.text(), step)
            check(step in ("unroute", "unbundle") or len(parents) == 1, g,
                  "kernel parents after %s: %r" % (step, parents))
            for index, (c, v) in enumerate(zip(conns, views)):
                key = (PFPC, index)
                if key not in peers:
                    check(index == 1 and step in ("two", "three"), g,
                          "engine %d missing from the kernel's view after %s" % (index, step))
                    continue
                sent, told = peers[key]
                check(pump(lambda: len(v.msgs) >= sent, 60), g, "engine %d got %d of %d "
                      "messages by %s" % (index, len(v.msgs), sent, step))
                at = v.upto(sent)
                compare(g, "engine %d" % index, at, units_by_name(v.msgs[:sent]), step,
                        parents, told)
        # The shape of the bundle through the steps.
        last = {s: kernel_view(g.text(), s) for s in STEPS}
        sizes = [sorted(len(k) for k in last[s][0].values()) for s in STEPS]
        check(sizes == [[2], [3], [3], [3], [2], [0], [1], [], []], g,
              "children per step %r" % sizes)
        told = [sorted(len(t) for _, t in last[s][1].values()) for s in STEPS]
        check(told == [[2], [3], [3, 3], [3, 3], [2, 2], [0, 0], [1, 1], [1, 1], [0, 0]], g,
              "memberships per step %r" % told)
        # Deleting the aggregate unit: its members withdrawn before it.
        for index, v in enumerate(views):
            agg = units_by_name(v.msgs)["kt-ae0"]
            order = [st for t, st, pl in v.msgs if t == P.IPC_IFM and
                     ((st == P.IFM_AGG_REMOVE and struct.unpack("!I", pl[:4])[0] == agg) or
                      (st == P.IFL_REMOVE and struct.unpack("!I", pl[:4])[0] == agg))]
            check(order[-1:] == [P.IFL_REMOVE] and order.count(P.IFM_AGG_REMOVE) == 4, g,
                  "engine %d: removal order %r" % (index, order))
        check(g.program_status("pfeagg") == "0", g, "program status")
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
        for c in conns:
            c.close()
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_aggregate_reaches_the_engines])
