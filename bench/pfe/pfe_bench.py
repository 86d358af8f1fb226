#!/usr/bin/env python3
"""Traffic between the routing engine and one forwarding engine over
TNP/RDP, against a same-run reference, all in one boot of the "pfe"
self-test. The outside engine connects to the PFE listener on RDP port
1020 and identifies itself as PFPC 0, then measures:

- reference: TNP echo round trips per second (no transport, no peer);
- RDP records per second from the engine to the kernel (unit delivery,
  each one acknowledged, dispatched and answered EOPNOTSUPP inside);
- resync exchanges per second (a request record, the proxy's walk of the
  ifstate queue, the acknowledgement unit back).

Rates are wall-clock and comparable only within one run. Run by hand:

    bench/pfe/pfe_bench.py [--kernel K --loader L --qemu Q] [--count N]
"""
import struct
import sys
import time

# The system tests' helpers come on the path with the shared part.
from engine_bench import Machine, arguments
import em_peer  # noqa: E402
import pfe_engine  # noqa: E402
from dev.test_em import Guest, MAC0, PEER_MAC  # noqa: E402

GUEST, ENGINE, PFPC = 4, 0x10, 11


def main():
    a = arguments([("--count", 300)])
    g = Guest(Machine(a), "selftest=pfe", [(MAC0, None)])
    try:
        if not em_peer.wait_for(lambda: "selftest: pfe ready" in g.text(), 300):
            sys.exit("guest did not get ready")
        eng = pfe_engine.Engine(g.peers[0], PEER_MAC, ENGINE)
        gmac = em_peer.mac_bytes(MAC0)
        for _ in range(3):
            eng.send_hello()
            time.sleep(0.3)

        t = time.time()
        done = 0
        for i in range(a.count):
            eng.send_echo(gmac, GUEST, b"bench")
            end = time.time() + 2
            while time.time() < end:
                got = eng.recv_tnp(0.5)
                if got is not None and got[0][1] == pfe_engine.PROTO_CONTROL:
                    done += 1
                    break
        echo_rate = done / (time.time() - t)

        conn = pfe_engine.RdpConn(eng, gmac, GUEST, sport=0x4700, iss=700)
        if not conn.connect(10):
            sys.exit("RDP did not open")
        conn.send_record(pfe_engine.ipc_unit(pfe_engine.ipc_msg(
            10, 1, pfe_engine.peer_info_payload(PFPC, 0))))
        conn.run(10, until=lambda: not conn.unacked)

        # Records one at a time, each acknowledged before the next.
        rec = pfe_engine.ipc_unit(pfe_engine.ipc_msg(10, 77, b"\0" * 8))
        t = time.time()
        for i in range(a.count):
            conn.send_record(rec)
            conn.run(5, until=lambda: not conn.unacked)
        rdp_rate = a.count / (time.time() - t)

        req = pfe_engine.ipc_unit(pfe_engine.ipc_msg(10, 9, struct.pack("!II", PFPC, 0)))
        t = time.time()
        n = a.count // 3
        for i in range(n):
            before = len(conn.records)
            conn.send_record(req)
            conn.run(5, until=lambda: len(conn.records) > before and not conn.unacked)
        resync_rate = n / (time.time() - t)
        print("TNP echo round trips/s (reference): %.1f" % echo_rate)
        print("RDP records/s engine -> kernel:     %.1f (%.2f x reference)"
              % (rdp_rate, rdp_rate / echo_rate))
        print("resync exchanges/s:                 %.1f (%.2f x reference)"
              % (resync_rate, resync_rate / echo_rate))
        conn.close()
    finally:
        g.stop()


if __name__ == "__main__":
    main()
