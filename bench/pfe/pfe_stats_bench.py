#!/usr/bin/env python3
"""Unit statistics queries per second through the routing socket with two
forwarding engines answering, against a same-run reference, in one boot
of the "pfestats" self-test (the reader upfestats, the test media module
kldtest_pfe and two test engines, as in tests/system/pfe/test_pfe_stats.py).

- reference: TNP echo round trips per second between the engine and the
  guest (no transport, no peer), the median of three rounds, measured
  before the engines connect;
- unit statistics queries per second: the reader's "bench N" phase, each
  query asking both engines and waiting for both answers.

Rates are wall-clock and comparable only within one run. Run by hand:

    bench/pfe/pfe_stats_bench.py [--kernel K --loader L --qemu Q] [--count N]
"""
import re
import statistics
import sys
import time

# The system tests' helpers come on the path with the shared part.
from engine_bench import Machine, arguments
import em_peer  # noqa: E402
import pfe_engine as P  # noqa: E402
from pfe import test_pfe_stats as T  # noqa: E402
from dev.test_em import MAC0, PEER_MAC  # noqa: E402
from pfe.test_pfe import ENGINE_ADDR, GUEST_ADDR  # noqa: E402


def echo_rate(eng, gmac, count):
    t = time.time()
    done = 0
    for _ in range(count):
        eng.send_echo(gmac, GUEST_ADDR, b"bench")
        end = time.time() + 2
        while time.time() < end:
            got = eng.recv_tnp(0.5)
            if got is not None and got[0][1] == P.PROTO_CONTROL:
                done += 1
                break
    return done / (time.time() - t)


def main():
    a = arguments([("--count", 500)])
    g = T.boot(Machine(a), a.count)
    try:
        if not em_peer.wait_for(lambda: "selftest: pfe ready" in g.text(), 300):
            sys.exit("guest did not get ready")
        eng = P.Engine(g.peers[0], PEER_MAC, ENGINE_ADDR)
        T.become_neighbour(g, eng)
        gmac = em_peer.mac_bytes(MAC0)
        ref = statistics.median(echo_rate(eng, gmac, 200) for _ in range(3))
        mux = P.RdpMux(eng, GUEST_ADDR)
        conns = [T.engine(g, mux, eng, gmac, i, 0x5300 + 0x100 * i) for i in (0, 1)]
        answers = [P.IfmStatsAnswers(c, T.answer_when(g, i), T.unit_counters(i))
                   for i, c in enumerate(conns)]
        # Wall-clock from the phase's start line to its result line: the
        # guest's own clock under emulation is not the reference's.
        seen = {}

        def mark():
            now = time.time()
            for key in ("selftest: pfestats bench start", "upfestats: bench "):
                if key not in seen and key in g.text():
                    seen[key] = now
            return "upfestats: bench " in seen
        T.pump(g, mux, answers, mark, 1200)
        m = re.search(r"upfestats: bench (\d+) queries errors (\d+) ms (\d+)", g.text())
        if m is None:
            sys.exit("no bench line")
        n, errors, ms = (int(x) for x in m.groups())
        wall = seen["upfestats: bench "] - seen.get("selftest: pfestats bench start",
                                                     seen["upfestats: bench "])
        rate = n / wall if wall > 0 else float("inf")
        print("guest clock: %d queries in %d ms; wall clock: %.2f s" % (n, ms, wall))
        print("TNP echo round trips/s (reference):     %.1f" % ref)
        print("unit statistics queries/s, 2 engines:  %.1f (%.2f x reference; %d errors)"
              % (rate, rate / ref, errors))
    finally:
        g.stop()


if __name__ == "__main__":
    main()
