#!/usr/bin/env python3
"""Routes reaching two forwarding engines, against a same-run reference,
in one boot of the "pfe,pferoutes" self-tests. Two outside engines connect
to RDP port 1020 as forwarding engines 0 and 1; the guest's program then
adds N routes through the routing socket (each request delivered to the
peers before the write returns), changes a third and deletes a fifth.

- reference: the program's own add rate, routing-socket writes per second
  in guest time, with the engines attached;
- prefix adds per second reaching both engines: from the first prefix add
  to the moment both engines hold every route the kernel keeps, in wall
  time (the emulator runs the guest clock close to it);
- prefix adds per second acknowledged by both engines: the platform asks
  for acknowledgements, the engines answer every commit proposal, and the
  span ends at the last answer before the guest reports both commit
  markers at the end of the queue.

Run by hand:

    bench/pfe/pfe_routes_bench.py [--kernel K --loader L --qemu Q] [--count N]
"""
import re
import sys
import time

# The system tests' helpers come on the path with the shared part.
from engine_bench import Machine, arguments
import em_peer  # noqa: E402
import pfe_engine  # noqa: E402
from pfe import test_pfe_routes as tpr  # noqa: E402
from dev.test_em import MAC0, PEER_MAC  # noqa: E402


def main():
    a = arguments([("--count", 10000)])
    g = tpr.boot_with_program(Machine(a), "selftest=pfe,pferoutes pferoutes.count=%d pferoutes.ack=1" % a.count)
    try:
        if not em_peer.wait_for(lambda: "selftest: pfe ready" in g.text(), 300):
            sys.exit("guest did not get ready")
        eng = pfe_engine.Engine(g.peers[0], PEER_MAC, tpr.ENGINE_ADDR)
        gmac = em_peer.mac_bytes(MAC0)
        for _ in range(3):
            eng.send_hello()
            time.sleep(0.3)
        mux = pfe_engine.RdpMux(eng, tpr.GUEST_ADDR)
        conns = [tpr.start_engine(mux, eng, gmac, i, 0x4100 + 0x100 * i) for i in (0, 1)]
        if None in conns:
            sys.exit("an engine did not connect")
        states = [pfe_engine.RouteState(), pfe_engine.RouteState()]
        commits = [pfe_engine.CommitAnswers(c) for c in conns]
        first = [None]

        def step(pred):
            for c, s, ca in zip(conns, states, commits):
                s.apply_records(c.records)
                ca.run()
            if first[0] is None and any(s.counts.get(pfe_engine.PREFIX_ADD) for s in states):
                first[0] = time.time()
            return pred()

        summary = r"selftest: pferoutes kernel routes (\d+) fingerprint (0x[0-9a-f]+|0)$"
        mux.run(1800, until=lambda: step(lambda: tpr.line_match(g, summary)))
        km = tpr.line_match(g, summary)
        pm = tpr.line_match(g, r"upferoutes: add (\d+) errors (\d+) first -?\d+ us (\d+)")
        if km is None or pm is None:
            sys.exit("the program did not finish:\n" + "\n".join(
                l for l in g.text().splitlines() if "pferoutes" in l))
        want = (int(km.group(1)), int(km.group(2), 16))
        mux.run(600, until=lambda: step(lambda: all(s.fingerprint() == want for s in states)))
        last = time.time()
        if not all(s.fingerprint() == want for s in states):
            sys.exit("the engines do not hold the kernel's routes")
        settled = r"selftest: pferoutes commit settled (\d+) of (\d+)$"
        mux.run(120, until=lambda: step(lambda: tpr.line_match(g, settled)))
        sm = tpr.line_match(g, settled)
        if sm is None or sm.group(1) != "2" or None in [ca.last for ca in commits]:
            sys.exit("the commit markers did not reach the end of the queue")
        acked = max(ca.last for ca in commits)
        install = int(pm.group(1)) / (int(pm.group(3)) / 1e6)
        adds = sum(s.counts.get(pfe_engine.PREFIX_ADD, 0) for s in states) / 2
        reach = adds / max(last - first[0], 1e-6)
        ack_rate = adds / max(acked - first[0], 1e-6)
        print("| Figure | Rate | Ratio to the routing-socket install rate |")
        print("|---|---|---|")
        print("| Routing-socket adds, engines attached (reference) | %.0f/s | 1.00 |" % install)
        print("| Prefix adds reaching both engines | %.0f/s | %.2f |" % (reach, reach / install))
        print("| Prefix adds acknowledged by both engines (commit marker) | %.0f/s | %.2f |" %
              (ack_rate, ack_rate / install))
    finally:
        g.stop()


if __name__ == "__main__":
    main()
