#!/usr/bin/env python3
"""What sending a firewall program to two forwarding engines costs, in one
run of this script ("pfe,pfedfw" self-test with "pfedfw.bench"): a
program of about 64 KB and one of about 1 MB, each installed through the
routing socket in pieces by the firewall daemon's program, timed in guest
milliseconds

- from its first write until the routing socket has taken the last piece
  (the program validated and installed in the local store: the
  reference),
- from its first write until nothing stands pending behind either
  engine's commit marker: every block handed to both engines'
  connections, and every commit proposal queued before them answered,
  and
- from its first write until both engines acknowledged a commit proposal
  queued behind the filter: the engines outside the guest join every
  program from its blocks and answer each commit proposal as it comes,
  so this is the whole transfer, the engines' acknowledgement included.

Each program the engines joined is compared with the one built here (at
the end of the run).

Run by hand:

    bench/pfe/pfe_dfw_bench.py [--kernel K --loader L --qemu Q]
"""
import re
import struct
import sys

# The system tests' helpers come on the path with the shared part.
from engine_bench import Machine, arguments
import em_peer  # noqa: E402
import pfe_engine as P  # noqa: E402
from pfe import test_pfe_dfw as tpd  # noqa: E402
from dev.test_em import MAC0, PEER_MAC  # noqa: E402
from pfe.test_pfe import become_neighbour  # noqa: E402

# Counted terms of the two programs: 548 + 200 n bytes.
COUNTS = (325, 5241)
FIRST_INDEX = 20


def engine(g, mux, eng, gmac, index, sport):
    """An engine as the test's, that also takes acknowledgement requests
    and says it answers them: without both the kernel never proposes a
    commit point to it."""
    conn = mux.add(P.RdpConn(eng, gmac, tpd.GUEST_ADDR, sport=sport, iss=sport * 7))
    if not conn.connect(60):
        sys.exit("engine %d did not connect" % index)
    info = P.peer_info_with_rules(tpd.PFPC, index, tpd.dfw_rules() + P.commit_rules(),
                                  ack_capable=1)
    conn.send_record(P.ipc_unit(P.ipc_msg(10, 1, info)))
    conn.send_record(P.ipc_unit(P.ipc_msg(10, 9, struct.pack("!II", tpd.PFPC, index))))
    return conn


def run(a):
    g = tpd.boot_with_program(Machine(a), "selftest=pfe,pfedfw pfedfw.bench=%s" %
                              ",".join(str(n) for n in COUNTS))
    try:
        g.wait_line("selftest: pfe ready", 240)
        eng = P.Engine(g.peers[0], PEER_MAC, tpd.ENGINE_ADDR)
        become_neighbour(g, eng)
        mux = P.RdpMux(eng, tpd.GUEST_ADDR)
        gmac = em_peer.mac_bytes(MAC0)
        states = [tpd.EngineState(engine(g, mux, eng, gmac, i, 0x4600 + 0x100 * i), i)
                  for i in (0, 1)]
        commits = [P.CommitAnswers(s.conn) for s in states]

        def step():
            for s, c in zip(states, commits):
                s.run()
                c.run()
            return "selftest: pfedfw bench done" in g.text()

        if not mux.run(1800, until=step):
            sys.exit("the bench did not finish")
        text = g.text()
        writes = re.findall(r"upfedfw: bench length (\d+) error (-?\d+) start (\d+) write ms "
                            r"(\d+)", text)
        rows = []
        for k, n in enumerate(COUNTS):
            index = FIRST_INDEX + k
            s = re.search(r"selftest: pfedfw bench filter %d status (\S+) settled (\d+) "
                          r"acked (\d+)" % index, text)
            w = writes[k] if k < len(writes) else None
            if (w is None or s is None or int(w[1]) != 0 or int(s.group(2)) == 0 or
                    int(s.group(3)) == 0):
                lines = [l for l in text.splitlines() if re.search(
                    r"pfedfw|upfedfw|pfe_listener|rdp|RDP|TNP|tnp", l)]
                sys.exit("no figures for filter %d:\n%s\nanswered: %r" % (
                    index, "\n".join(lines[-40:]), [c.answered[-5:] for c in commits]))
            want = tpd.build(n, 1, index)
            for st in states:
                if st.programs.get(index) != want or st.faults:
                    sys.exit("engine %d did not join filter %d as built: %r" %
                             (st.number, index, st.faults[:3]))
            rows.append((int(w[0]), int(w[3]), int(s.group(2)) - int(w[2]),
                         int(s.group(3)) - int(w[2])))
        return rows
    finally:
        g.stop()


def main():
    a = arguments()
    rows = run(a)
    print("| Program | Local store (writes) | Handed to both engines | Acknowledged by both "
          "| Ratio |")
    print("|---|---|---|---|---|")
    for length, local, both, acked in rows:
        print("| %d bytes | %d ms | %d ms | %d ms | %.1f |" % (length, local, both, acked,
                                                               acked / max(local, 1)))


if __name__ == "__main__":
    main()
