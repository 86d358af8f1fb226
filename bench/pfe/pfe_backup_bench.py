#!/usr/bin/env python3
"""What a backup routing engine costs the forwarding engines, and how long
a kernel-synchronisation point takes, in one run of this script.

- reference: prefix adds per second reaching two forwarding engines, from
  the program's start to the moment both hold every route the kernel
  keeps ("pfe,pferoutes" self-test, the platform asking for
  acknowledgements, the engines answering every commit proposal);
- the same with a test engine attached as the backup routing engine (peer
  type 7), which acknowledges every record it is sent as soon as it reads
  it: the engines take no record the backup has not seen, so the rate is
  bounded by the backup's round trips (the goal: above half the reference);
- the time from a synchronisation point's write to "done" with four
  forwarding engines attached ("pfe,pfestats" self-test's ksync phase,
  guest milliseconds as the program measures them).

Run by hand:

    bench/pfe/pfe_backup_bench.py [--kernel K --loader L --qemu Q] [--count N]
"""
import re
import sys
import time

# The system tests' helpers come on the path with the shared part.
from engine_bench import Machine, arguments
import em_peer  # noqa: E402
import pfe_engine as P  # noqa: E402
from pfe import test_pfe_routes as tpr  # noqa: E402
from pfe import test_pfe_backup as tpb  # noqa: E402
from pfe import test_pfe_stats as tps  # noqa: E402
from dev.test_em import MAC0, PEER_MAC  # noqa: E402
from pfe.test_pfe import become_neighbour  # noqa: E402


def route_rate(a, with_backup):
    """Prefix adds per second reaching both engines."""
    g = tpr.boot_with_program(Machine(a), "selftest=pfe,pferoutes pferoutes.count=%d "
                              "pferoutes.ack=1" % a.count)
    try:
        if not em_peer.wait_for(lambda: "selftest: pfe ready" in g.text(), 300):
            sys.exit("guest did not get ready")
        eng = P.Engine(g.peers[0], PEER_MAC, tpr.ENGINE_ADDR)
        become_neighbour(g, eng)
        gmac = em_peer.mac_bytes(MAC0)
        mux = P.RdpMux(eng, tpr.GUEST_ADDR)
        conns = [tpr.start_engine(mux, eng, gmac, i, 0x4100 + 0x100 * i) for i in (0, 1)]
        if None in conns:
            sys.exit("an engine did not connect")
        backup = None
        if with_backup:
            b = tpb.connect(mux, eng, gmac, tpb.BACKUP_RE, 0, 0x4400, tpb.backup_rules(),
                            pclass=tpb.RE_CLASS, slot=1)
            if b is None:
                sys.exit("the backup did not connect")
            backup = tpb.Backup(b)
        states = [P.RouteState(), P.RouteState()]
        commits = [P.CommitAnswers(c) for c in conns]
        first = [None]

        def step(pred):
            for c, s, ca in zip(conns, states, commits):
                s.apply_records(c.records)
                ca.run()
            if backup is not None:
                backup.collect()
                backup.ack_upto(len(backup.msgs))
            # The span starts with the program, so that the time the
            # engines wait for the backup counts.
            if first[0] is None and "selftest: pferoutes engines online" in g.text():
                first[0] = time.time()
            return pred()

        summary = r"selftest: pferoutes kernel routes (\d+) fingerprint (0x[0-9a-f]+|0)$"
        mux.run(1800, until=lambda: step(lambda: tpr.line_match(g, summary)))
        km = tpr.line_match(g, summary)
        if km is None:
            sys.exit("the program did not finish")
        want = (int(km.group(1)), int(km.group(2), 16))
        mux.run(600, until=lambda: step(lambda: all(s.fingerprint() == want for s in states)))
        last = time.time()
        if not all(s.fingerprint() == want for s in states) or first[0] is None:
            sys.exit("the engines do not hold the kernel's routes")
        adds = sum(s.counts.get(P.PREFIX_ADD, 0) for s in states) / 2
        return adds / max(last - first[0], 1e-6)
    finally:
        g.stop()


def ksync_ms(a):
    """Guest milliseconds from a synchronisation point's write to done."""
    g = tps.boot(Machine(a), bench=10)
    try:
        g.wait_line("selftest: pfe ready", 240)
        eng = P.Engine(g.peers[0], PEER_MAC, tps.ENGINE_ADDR)
        become_neighbour(g, eng)
        gmac = em_peer.mac_bytes(MAC0)
        mux = P.RdpMux(eng, tps.GUEST_ADDR)
        conns = [tps.engine(g, mux, eng, gmac, i, 0x5300 + 0x100 * i) for i in range(4)]
        answers = [P.IfmStatsAnswers(c, lambda n, q: 0.0, tps.unit_counters(i))
                   for i, c in enumerate(conns)]
        done = "selftest: pfestats program status"
        tps.pump(g, mux, answers, lambda: done in g.text(), 600)
        got = re.search(r"upfestats: ksync change 0 listener done 1 .* ms (\d+)", g.text())
        if got is None:
            sys.exit("no ksync figure")
        return int(got.group(1))
    finally:
        g.stop()


def main():
    a = arguments([("--count", 200)])
    ref = route_rate(a, False)
    gated = route_rate(a, True)
    ms = ksync_ms(a)
    print("| Figure | Value | Ratio to the reference |")
    print("|---|---|---|")
    print("| Prefix adds reaching two engines (reference) | %.0f/s | 1.00 |" % ref)
    print("| The same with a backup routing engine attached | %.0f/s | %.2f |" %
          (gated, gated / ref))
    print("| Synchronisation point to done, four engines | %d ms | |" % ms)


if __name__ == "__main__":
    main()
