#!/usr/bin/env python3
"""Routes reach two forwarding engines. Two test engines outside the guest
connect to RDP port 1020 as forwarding engines 0 and 1, asking for every
route message; a user program then adds routes through the routing
socket, changes a third of them and deletes a fifth. Every message the
engines receive decodes and applies cleanly (no add of a held prefix, no
change or delete of an unknown one); engine 1 is dropped halfway through
the adds, its reset lost on the link, and comes back, and after its replay both engines hold exactly
the routes the kernel keeps for them, prefix by prefix (count and a
fingerprint of prefix and next-hop index, as the guest prints them, then
every prefix and next hop of the guest's whole dump); the
engines also ask for next-hop messages (type 6) and hold the next hop of
every prefix they were sent: the table's discard and reject next hops,
and the unicast next hops of routes of 11/8 that leave through em0's
IPv4 family, of which those whose routes were deleted are deleted again.
Last, with the pending next-hop releases the routing socket tolerates
lowered to 20, the program keeps changing routes while the engines stop
reading: a write is refused with ENOBUFS, and accepted again once the
engines read on. Then, with the guest standing in for a routing engine
with forwarding engines, a user program reads a route's and a next hop's
statistics through the routing socket: each engine is asked once for
each and answers with counters of its own, and the replies the program
reads are the kernel's counters plus both engines' answers. The platform
asks for acknowledgements throughout: the engines answer every commit
proposal, and at the end each engine's commit marker stands at the end of
the queue, at the number of the proposal it last answered."""
import re

from systest import main, check
import em_peer
import pfe_engine
from dev.test_em import Guest, MAC0, program_module, PEER_MAC
from pfe.test_pfe import engine_at_guest, identify

ENGINE_ADDR = 0x10
GUEST_ADDR = 4
PFPC = 11
ROUTES = 10000
UNICAST = 100     # unicast next hops the kernel keeps at the end


def boot_with_program(m, append):
    return Guest(m, append, [(MAC0, None)], modules=[program_module(m, "upferoutes")])


def control_msgs(conn, subtype):
    out = []
    for rec in conn.records:
        unit = pfe_engine.parse_unit(rec) or []
        out += [pl for (t, st, err, pl) in unit if t == 10 and st == subtype]
    return out


def start_engine(mux, eng, guest_mac, index, sport):
    """Connects one engine, identifies it and asks for a resync."""
    conn = mux.add(pfe_engine.RdpConn(eng, guest_mac, GUEST_ADDR, sport=sport, iss=sport * 7))
    if not conn.connect(60):
        return None
    rules = pfe_engine.route_rules() + pfe_engine.nh_rules() + pfe_engine.commit_rules()
    identify(conn, index, rules, ack_capable=1)
    return conn


def line_match(g, pattern):
    for l in g.text().splitlines():
        mm = re.match(pattern, l)
        if mm:
            return mm
    return None


def test_routes_reach_two_engines(m):
    g = boot_with_program(m, "selftest=pfe,pferoutes pferoutes.count=%d pferoutes.mode=veto "
                          "pferoutes.unicast=1 pferoutes.stats=1 pferoutes.ack=1"
                          % ROUTES)
    guest_mac = em_peer.mac_bytes(MAC0)
    try:
        eng, mux = engine_at_guest(g)
        a = start_engine(mux, eng, guest_mac, 0, 0x4100)
        check(a is not None, g, "engine 0 did not connect")
        b = start_engine(mux, eng, guest_mac, 1, 0x4200)
        check(b is not None, g, "engine 1 did not connect")
        sa, sb = pfe_engine.RouteState(), pfe_engine.RouteState()
        commits = [pfe_engine.CommitAnswers(a), pfe_engine.CommitAnswers(b)]
        answers = []

        def pump_until(pred, seconds):
            def step():
                sa.apply_records(a.records)
                sb.apply_records(b.records)
                for ans in commits + answers:
                    ans.run()
                return pred()
            return mux.run(seconds, until=step)

        check(pump_until(lambda: control_msgs(a, 10) and control_msgs(b, 10), 60), g,
              "no resync acknowledgements")
        check(pump_until(lambda: "selftest: pferoutes engines online" in g.text(), 60), g,
              "the guest did not see both engines online")

        # Engine 1 drops out halfway through the adds and comes back.
        # Its reset is lost on the link (the link is UDP, and datagrams are
        # dropped under load): the guest learns of the close from the reset
        # that answers its next segment to the closed port.
        check(pump_until(lambda: len(sb.prefixes) >= ROUTES // 10, 120), g,
              "engine 1 got %d prefixes" % len(sb.prefixes))
        b.close(lost=True)
        mux.remove(b)
        # Back once the kernel has seen it go (its record keeps no socket):
        # the same index is refused while that session is open there.
        check(pump_until(lambda: line_match(g, r"selftest: pfe peer \d+ type 11 index 1 state "
                                               r"\S+ socket 0 attach 1 "), 60), g,
              "the kernel did not see engine 1 leave")
        b = start_engine(mux, eng, guest_mac, 1, 0x4300)
        check(b is not None, g, "engine 1 did not reconnect")
        sb = pfe_engine.RouteState()
        commits[1] = pfe_engine.CommitAnswers(b)
        answers += [pfe_engine.StatsAnswers(a, (1000, 10), (5, 500)),
                    pfe_engine.StatsAnswers(b, (2000, 20), (7, 700))]

        # The write veto: the engines fall silent once it is armed, until
        # the kernel refuses a write; then they read on and it lifts.
        check(pump_until(lambda: "upferoutes: veto armed 0" in g.text(), 120), g,
              "the veto phase did not start")
        check(em_peer.wait_for(lambda: "upferoutes: veto refused" in g.text(), 90), g,
              "no veto verdict while the engines were silent")
        summary = r"selftest: pferoutes kernel routes (\d+) fingerprint (0x[0-9a-f]+|0)$"
        check(pump_until(lambda: line_match(g, summary), 180), g, "the program did not finish")
        km = line_match(g, summary)
        check(km is not None, g, "no kernel route summary")
        want = (int(km.group(1)), int(km.group(2), 16))
        check(want[0] == ROUTES - (ROUTES + 4) // 5, g, "kernel keeps %d routes" % want[0])
        pump_until(lambda: sa.fingerprint() == want and sb.fingerprint() == want, 60)
        for name, st in (("engine 0", sa), ("engine 1", sb)):
            check(not st.faults, g, "%s: faults %r" % (name, st.faults[:5]))
            check(st.fingerprint() == want, g, "%s holds %r, the kernel %r" %
                  (name, st.fingerprint(), want))
            check((2, 0) in st.tables, g, "%s has no IPv4 table 0: %r" % (name, st.tables))
        # Both engines answered the commit proposals; each one's marker
        # reached the end of the queue at the number it last answered.
        check(pump_until(lambda: line_match(g, r"selftest: pferoutes commit settled"), 90), g,
              "no commit summary")
        check(line_match(g, r"selftest: pferoutes commit settled 2 of 2$"), g,
              "the commit markers did not reach the end of the queue")
        for index, ans in enumerate(commits):
            cm = line_match(g, r"selftest: pferoutes commit peer %d/%d marker (0x[0-9a-f]+|0) "
                            r"proposal (0x[0-9a-f]+|0) pending (\d)$" % (PFPC, index))
            check(cm is not None and ans.answered, g, "engine %d: commit %r, answered %r" %
                  (index, cm and cm.groups(), ans.answered[-3:]))
            marker = int(cm.group(1), 16)
            check(cm.group(3) == "0" and marker == int(cm.group(2), 16) and
                  marker == ans.answered[-1], g, "engine %d: commit %r, answered %r" %
                  (index, cm.groups(), ans.answered[-3:]))
        # Then in whole, prefix by prefix and next hop by next hop, leaving
        # out the statistics phase's route, which may arrive meanwhile.
        dump = pfe_engine.kernel_dump(g.text())
        check(dump is not None and len(dump[0]) >= want[0], g, "the kernel dump is incomplete")
        stats_key = bytes([12, 0, 0, 1])
        pump_until(lambda: not sa.compare(dump, stats_key) and
                   not sb.compare(dump, stats_key), 30)
        for name, st in (("engine 0", sa), ("engine 1", sb)):
            diff = st.compare(dump, stats_key)
            check(not diff, g, "%s differs from the kernel: %s" % (name, "; ".join(diff)))
        um = line_match(g, r"selftest: pferoutes unicast ifl (\d+) nh((?: \d+/\d+)*)$")
        check(um is not None and um.group(1) != "0", g, "no unicast next hops in the kernel")
        uni_ifl = int(um.group(1))
        kernel_uni = [tuple(int(x) for x in e.split("/")) for e in um.group(2).split()]
        check(len(kernel_uni) == UNICAST and all(t == 2 for _, t in kernel_uni), g,
              "kernel unicast next hops %r" % kernel_uni)
        check(line_match(g, r"upferoutes: unicast %d errors 0 " % (3 * UNICAST)), g,
              "unicast route phase")
        for name, st in (("engine 0", sa), ("engine 1", sb)):
            missing = sorted({nh for nh in st.prefixes.values() if nh not in st.nexthops})
            check(not missing, g, "%s lacks the next hops %r of its prefixes" %
                  (name, missing[:5]))
            held = {i: m for i, m in st.nexthops.items() if m.get("type") == 2}
            check(sorted(held) == sorted(i for i, _ in kernel_uni), g,
                  "%s holds unicast next hops %r, the kernel %r" %
                  (name, sorted(held), kernel_uni))
            for i, m in held.items():
                check(m["subtype"] in (pfe_engine.NH_ADD, pfe_engine.NH_CHANGE) and
                      m["ifl"] == uni_ifl and m["proto"] == 2 and m["bits"] == 0, g,
                      "%s: unicast next hop %d is %r" % (name, i, m))
            uni_prefixes = sorted(nh for (pr, tb, pl, key), nh in st.prefixes.items()
                                  if key[0] == 11)
            check(uni_prefixes == sorted(i for i, _ in kernel_uni), g,
                  "%s: prefixes of 11/8 over %r" % (name, uni_prefixes))
        check(sa.nh_counts.get(pfe_engine.NH_DELETE, 0) >= UNICAST, g,
              "engine 0 saw no deletes of unicast next hops: %r" % sa.nh_counts)
        # The queue may fold an add and a later change or delete of one
        # route into one record: every kind arrives, not every request.
        for kind in (pfe_engine.PREFIX_ADD, pfe_engine.PREFIX_CHANGE, pfe_engine.PREFIX_DELETE):
            check(sa.counts.get(kind, 0) > 0, g, "engine 0 got no subtype %d: %r" %
                  (kind, sa.counts))
        for phase in ("add", "change", "delete"):
            pm = line_match(g, r"upferoutes: %s (\d+) errors (\d+) " % phase)
            check(pm is not None and pm.group(2) == "0", g, "program phase %s" % phase)
        vm = line_match(g, r"upferoutes: veto refused (\d) after (\d+) writes error (\d+)$")
        check(vm is not None and vm.group(1) == "1" and vm.group(3) == "55", g,
              "the veto did not refuse a write with ENOBUFS")
        check(line_match(g, r"upferoutes: veto lifted 1 after \d+ retries$"), g,
              "the veto did not lift")
        check(g.program_status("pferoutes", pump=pump_until) == "0", g, "program status")

        # Statistics through the routing socket, answered by both engines.
        # The whole line: its status may reach the console after the words.
        stats_done = re.compile(r"^selftest: pferoutes stats status -?\d+\r?$", re.M)
        check(pump_until(lambda: stats_done.search(g.text()) is not None, 90), g,
              "the statistics program did not finish")
        check("selftest: pferoutes stats status 0" in g.text(), g, "statistics program status")
        check(line_match(g, r"upferoutes: stats route add 0$"), g, "statistics route add")
        rs = line_match(g, r"upferoutes: rtstats len (\d+) blocks (\d+) first (\d+) "
                        r"second (\d+)$")
        check(rs is not None and rs.groups() == ("80", "1", "3000", "30"), g,
              "route statistics reply %r" % (rs.groups() if rs else None,))
        ns = line_match(g, r"upferoutes: nhstats len (\d+) index (\d+) bytes (\d+) "
                        r"packets (\d+)$")
        kept = kernel_uni[0][0]
        check(ns is not None and ns.groups() == ("68", str(kept), "1200", "12"), g,
              "next-hop statistics reply %r for %d" % (ns.groups() if ns else None, kept))
        for name, ans in (("engine 0", answers[0]), ("engine 1", answers[1])):
            kinds = sorted(k for k, _ in ans.asked)
            check(kinds == ["nh", "prefix"], g, "%s was asked %r" % (name, ans.asked))
            q = dict(ans.asked)
            check((q["prefix"]["plen"], q["prefix"]["key"], q["prefix"]["proto"]) ==
                  (32, bytes([12, 0, 0, 1]), 2), g, "%s prefix question %r" %
                  (name, q["prefix"]))
            check(q["nh"]["indices"] == [kept] and q["nh"]["msgno"] == 1, g,
                  "%s next-hop question %r" % (name, q["nh"]))
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_routes_reach_two_engines])
