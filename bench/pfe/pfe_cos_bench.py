#!/usr/bin/env python3
"""What sending class-of-service bindings to two forwarding engines costs,
in one run of this script ("pfe,pfecos" self-test with "pfecos.bench"):
the CoS daemon's program binds a classifier and a rewrite table to units
of a device made for the run, 10^4 bindings in all (eight classifier types and
twenty-seven rewrite slots a unit), one routing-socket write each, timed in
guest milliseconds

- from the first binding's write until the routing socket has taken the
  last (the bindings made in the local store: the reference), and
- from the first binding's write until both engines acknowledged a commit
  proposal queued behind the last binding: the engines outside the guest
  decode every CoS message and answer each commit proposal as it comes.

Each engine must end holding every binding, and never one before its
table. Records per second are the bindings over each span.

Run by hand:

    bench/pfe/pfe_cos_bench.py [--bindings N] [--kernel K --loader L --qemu Q]
"""
import re
import struct
import sys

# The system tests' helpers come on the path with the shared part.
from engine_bench import Machine, arguments
import em_peer  # noqa: E402
import pfe_engine as P  # noqa: E402
from pfe import test_pfe_cos as tpc  # noqa: E402
from dev.test_em import MAC0, PEER_MAC  # noqa: E402
from pfe.test_pfe import become_neighbour  # noqa: E402

FIRST_INDEX = 3000


def engine(g, mux, eng, gmac, index, sport):
    conn = mux.add(P.RdpConn(eng, gmac, tpc.GUEST_ADDR, sport=sport, iss=sport * 7))
    if not conn.connect(60):
        sys.exit("engine %d did not connect" % index)
    # Acknowledgement requests taken and answered: the kernel proposes
    # commit points only to such an engine.
    info = P.peer_info_with_rules(tpc.PFPC, index, tpc.cos_rules() + P.commit_rules(),
                                  ack_capable=1)
    conn.send_record(P.ipc_unit(P.ipc_msg(10, 1, info)))
    conn.send_record(P.ipc_unit(P.ipc_msg(10, 9, struct.pack("!II", tpc.PFPC, index))))
    return conn


def run(a):
    g = tpc.boot_with_program(Machine(a), "selftest=pfe,pfecos pfecos.bench=%d" % a.bindings)
    try:
        g.wait_line("selftest: pfe ready", 240)
        eng = P.Engine(g.peers[0], PEER_MAC, tpc.ENGINE_ADDR)
        gaps = [0.0]
        plain_hello = eng.send_hello

        def timed_hello():
            import time
            if eng.last_hello:
                gaps[0] = max(gaps[0], time.time() - eng.last_hello)
            plain_hello()
        eng.send_hello = timed_hello
        become_neighbour(g, eng)
        mux = P.RdpMux(eng, tpc.GUEST_ADDR)
        gmac = em_peer.mac_bytes(MAC0)
        conns = [engine(g, mux, eng, gmac, i, 0x4700 + 0x100 * i) for i in (0, 1)]
        states = [tpc.CosState() for _ in conns]
        commits = [P.CommitAnswers(c) for c in conns]
        done = re.compile(r"^selftest: pfecos bench status (\S+) acked (\d+)", re.M)

        def step():
            for c, s, k in zip(conns, states, commits):
                k.run()
                s.apply_records(c.records)
                # Decoded and answered: the engines' memory stays flat.
                del c.records[:]
                s.seen = k.seen = 0
            return done.search(g.text()) is not None

        if not mux.run(1800, until=step):
            sys.exit("the bench did not finish")
        text = g.text()
        d = done.search(text)
        w = re.search(r"upfecos: bench bindings (\d+) errors (\d+) setup (\d+) start (\d+) "
                      r"write ms (\d+)", text)
        if w is None or int(w.group(2)) or int(w.group(3)) or int(d.group(2)) == 0:
            lines = [l for l in text.splitlines() if re.search(
                r"pfecos|upfecos: bench|pfe_listener|rdp|RDP|TNP", l)]
            sys.exit("no figures:\n%s\nanswered: %r, longest hello gap %.1f s" % (
                "\n".join(lines[-40:]), [c.answered[-5:] for c in commits], gaps[0]))
        n = int(w.group(1))
        for i, s in enumerate(states):
            held = sum(1 for k in s.bindings if k[1] >= FIRST_INDEX)
            if s.faults or held != n:
                sys.exit("engine %d holds %d bindings of %d: %r" % (i, held, n, s.faults[:3]))
        return n, int(w.group(5)), int(d.group(2)) - int(w.group(4))
    finally:
        g.stop()


def main():
    a = arguments([("--bindings", 10000)])
    n, local, acked = run(a)
    print("| Bindings | Local store (writes) | Acknowledged by both engines | Ratio |")
    print("|---|---|---|---|")
    print("| %d | %d ms, %.0f records/s | %d ms, %.0f records/s | %.1f |" % (
        n, local, n * 1000.0 / max(local, 1), acked, n * 1000.0 / max(acked, 1),
        acked / max(local, 1)))


if __name__ == "__main__":
    main()
