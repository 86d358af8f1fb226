#!/usr/bin/env python3
"""A labelled next hop and a route through it reach a forwarding engine.
A test engine outside the guest connects to RDP port 1020 asking for every
route and next-hop message; a user program (ulsp) then gives em0's unit 0
the address 10.1.0.1/24 and the MPLS family through the routing socket,
and asks for a next hop that pushes the labels 1000, 70000 and 1048575
(the last outermost) toward 10.1.0.2, its descriptor's flags byte 0x12
(TTL not propagated, EXP taken from the descriptor) and EXP 5, with the
route 10.8.0.0/16 through it. The engine is sent the next hop while the
neighbour is unresolved, held, carrying the descriptor's operation (push
three), its labels in the two tag words and its flags byte as the tag's
kind; scapy answers the guest's ARP question for 10.1.0.2 on the link,
after which the engine is sent the next hop again, unicast, with the three
label-stack entries to push as its link-layer values (outermost first,
EXP 5 on the top one, bottom of stack on the innermost, TTL 255) and the
no-propagation flag; the route's prefix names that next hop."""
import re

from systest import main, check
import em_peer
import pfe_engine
from frames import Ether, ARP
from dev.test_em import Guest, MAC0, PEER_MAC, program_module
from pfe.test_pfe import ENGINE_ADDR, GUEST_ADDR, become_neighbour, control_msgs, wait_has, identify

P = pfe_engine
GATEWAY, GATEWAY_MAC = "10.1.0.2", "02:00:00:00:10:02"
LABELS = (1000, 70000, 1048575)
PUSH = re.compile(r"^ulsp: push 1000,70000,1048575 nh (\d+) type (\d+) error (\d+)\r?$", re.M)
TAGOP_PUSH3, TAG_FLAGS, EXP = 4, 0x12, 5
NO_TTL_PROPAGATION, EXP_FROM_PACKET = 0x04, 0x01


class ArpAnswering:
    """The engine's link, answering ARP questions for one address as the
    neighbour at that address would; every other frame passes."""

    def __init__(self, link, ip, mac):
        self.link, self.ip, self.mac = link, ip, mac
        self.answered = 0

    def send(self, frame):
        return self.link.send(frame)

    def recv(self, timeout):
        while True:
            frame = self.link.recv(timeout)
            if frame is None or frame[12:14] != b"\x08\x06":
                return frame
            q = Ether(frame)
            if ARP in q and q[ARP].op == 1 and q[ARP].pdst == self.ip:
                self.link.send(bytes(Ether(dst=q.src, src=self.mac) / ARP(
                    op=2, hwsrc=self.mac, psrc=self.ip, hwdst=q[ARP].hwsrc,
                    pdst=q[ARP].psrc)))
                self.answered += 1


def nh_messages(conn, index):
    """Every unicast add or change of next hop index the engine was sent,
    decoded, in order."""
    out = []
    for rec in conn.records:
        for (t, st, err, pl) in P.parse_unit(rec) or []:
            if t == P.IPC_NHDB and st in (P.NH_ADD, P.NH_CHANGE):
                m = P.decode_nh_msg(st, pl)
                if m["index"] == index:
                    out.append(dict(m, subtype=st))
    return out


def test_labelled_next_hop_reaches_the_engine(m):
    g = Guest(m, "selftest=pfe,pfempls", [(MAC0, None)], modules=[program_module(m, "ulsp")])
    try:
        g.wait_line("selftest: pfe ready", 240)
        link = ArpAnswering(g.peers[0], GATEWAY, GATEWAY_MAC)
        eng = P.Engine(link, PEER_MAC, ENGINE_ADDR)
        become_neighbour(g, eng)
        conn = P.RdpConn(eng, em_peer.mac_bytes(MAC0), GUEST_ADDR, sport=0x4800,
                         iss=0x4800 * 7)
        check(conn.connect(60), g, "RDP to port 1020 did not open")
        identify(conn, 0, P.route_rules() + P.nh_rules())
        conn.run(60, until=lambda: control_msgs(conn, 10) and not conn.unacked)
        wait_has(g, "selftest: pfempls engine online", 60)
        st = P.RouteState()

        def resolved():
            st.apply_records(conn.records)
            got = PUSH.search(g.text())
            return got is not None and any(
                x["type"] == 2 for x in nh_messages(conn, int(got.group(1))))
        conn.run(180, until=lambda: "selftest: pfempls push delivered 1" in g.text() and
                 resolved())
        check("selftest: pfempls push delivered 1" in g.text().splitlines(), g,
              "the steps were not all delivered")
        check(re.search(r"^ulsp: em0\.0 10\.1\.0\.1/24 device 0 unit \d+ family 0 address 0",
                        g.text(), re.M), g, "em0.0 did not take its address")
        check("ulsp: family em0 0 error 0" in g.text(), g, "the MPLS family was refused")
        got = PUSH.search(g.text())
        check(got is not None and got.group(3) == "0", g, "the pushing next hop: %r" %
              (got and got.group(0)))
        index = int(got.group(1))
        check(not st.faults, g, "faults %r" % st.faults[:5])
        sent = nh_messages(conn, index)
        check(sent and link.answered > 0 and resolved(), g,
              "next hop %d: sent %r, ARP answered %d" % (index, sent, link.answered))

        # Held first: the descriptor's fields, no stack to push yet.
        first = sent[0]
        check(first["subtype"] == P.NH_ADD and first["type"] == 6, g,
              "the first message of the next hop %r" % first)
        for msg in sent:
            check((msg["label_op"], msg["tag_labels"], msg["tag_kind"]) ==
                  (TAGOP_PUSH3, LABELS, TAG_FLAGS), g,
                  "the descriptor's fields in %r" % msg)
        # A held next hop goes with its family's own protocol and no stack.
        check(first["proto"] == 2 and first["values"] == 0 and first["stack"] == [], g,
              "a held next hop %r" % first)
        # Resolved: the stack to push, outermost first.
        last = sent[-1]
        want = [(LABELS[2], EXP, False, 255), (LABELS[1], 0, False, 255),
                (LABELS[0], 0, True, 255)]
        # IPv4 under pushed labels.
        check(last["type"] == 2 and last["proto"] == 4 and last["stack"] == want, g,
              "the resolved next hop's stack %r, want %r" % (last["stack"], want))
        check(last["flags"] & (NO_TTL_PROPAGATION | EXP_FROM_PACKET) == NO_TTL_PROPAGATION, g,
              "the resolved next hop's flags %#x" % last["flags"])
        key = (2, 0, 16, bytes([10, 8]))
        check(st.prefixes.get(key) == index, g, "10.8.0.0/16 goes to %r, not %d" %
              (st.prefixes.get(key), index))
        check(g.program_status("pfempls") == "0", g, "program status")
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
        conn.close()
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_labelled_next_hop_reaches_the_engine])
