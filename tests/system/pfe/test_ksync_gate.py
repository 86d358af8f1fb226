#!/usr/bin/env python3
"""The kernel-synchronisation gate of a multichassis member. Booted with
a line-card chassis id (cid=1), the routing engine starts with the gate
closed: a test forwarding engine on the internal Ethernet hears its
hellos but cannot open a session on port 1020. A user program standing in
for the replication daemon is refused the gate without a replication
socket (EINVAL); with an RDP socket marked as the replication socket, its
ksync change opens the gate, and the engine's session comes up. When the
program closes that socket, the gate closes with it: a new session is
refused again."""
import struct
import time

from systest import main, user_program  # noqa: E402
import netbench  # noqa: E402
import em_peer  # noqa: E402
import pfe_engine  # noqa: E402

ENGINE_ADDR = 0x10
GUEST_ADDR = 4
PFPC = 11
ENGINE_MAC = em_peer.mac_bytes("02:00:00:00:00:96")
EINVAL = 22


def control_msgs(conn, subtype):
    out = []
    for rec in conn.records:
        out += [pl for (t, st, err, pl) in pfe_engine.parse_unit(rec) or []
                if t == 10 and st == subtype]
    return out


def test_member_gate_follows_the_replication_socket(m):
    prog = user_program(m, "uksgate")
    with netbench.Bench(m, bound=600) as b:
        r = b.ours("lcc", append="selftest=pfe,mastership mastership.program=uksgate cid=1",
                   ports=2, modules=[prog + " type=exec_image"],
                   ready=r"^(uksgate: ready|selftest: mastership no program)")
        fpc = b.wire("fpc")
        b.link(r.port(0), fpc)
        b.start()
        eng = pfe_engine.Engine(fpc, ENGINE_MAC, ENGINE_ADDR)
        # The program starts once the engine's hellos are heard.
        end = time.time() + 300
        while "uksgate: ready" not in r.text() and time.time() < end:
            eng.send_hello()
            em_peer.wait_for(lambda: "uksgate: ready" in r.text(), 0.8)
        b.ready(60)
        mac = em_peer.mac_bytes(r.port(0).mac)
        text = r.text().splitlines()
        b.check("INFO: Forcing the TNP chassis ID to be 1" in text, "no chassis id 1")
        b.check("selftest: pfe listener closed" in text, "the listener was open at boot")
        b.check("uksgate: ready gate 0" in text, "the gate was open at boot")

        shut = pfe_engine.RdpConn(eng, mac, GUEST_ADDR, sport=0x4100, iss=0x4100 * 7)
        b.check(not shut.connect(8), "a session opened through the closed gate")

        r.send("bare\n")
        r.expect(r"^uksgate: bare change %d gate 0$" % EINVAL, 60)

        r.send("open\n")
        r.expect(r"^uksgate: open socket 0 option 0 change 0 gate 1$", 60)
        r.expect(r"^if_pfe_open: listener socket opened, listening on port 1020$", 30)
        conn = pfe_engine.RdpConn(eng, mac, GUEST_ADDR, sport=0x4200, iss=0x4200 * 7)
        b.check(conn.connect(60), "no session once the gate opened")
        conn.send_record(pfe_engine.ipc_unit(pfe_engine.ipc_msg(
            10, 1, pfe_engine.peer_info_payload(PFPC, 0))))
        conn.send_record(pfe_engine.ipc_unit(
            pfe_engine.ipc_msg(10, 9, struct.pack("!II", PFPC, 0))))
        conn.run(60, until=lambda: control_msgs(conn, 10) and not conn.unacked)
        b.check(control_msgs(conn, 10), "no resync acknowledgement through the open gate")
        r.expect(r"^selftest: pfe peer 0 type 11 index 0 state Online socket 1 ", 60)

        r.send("close\n")
        r.expect(r"^if_pfe_reset: closing listener socket$", 60)
        r.expect(r"^uksgate: close 0 gate 0$", 30)
        again = pfe_engine.RdpConn(eng, mac, GUEST_ADDR, sport=0x4300, iss=0x4300 * 7)
        b.check(not again.connect(8), "a session opened after the gate closed")
        r.send("state\n")
        r.expect(r"^uksgate: state gate 0$", 60)
        b.check("panic" not in r.text(), "panic")


if __name__ == "__main__":
    main([test_member_gate_follows_the_replication_socket])
