#!/usr/bin/env python3
"""Statistics questions relayed to a line-card chassis. The guest is the
routing engine of the switch chassis; the test engine outside connects as
the routing engine of line-card chassis 0 (peer type 12, class RE). A user
program (upfelcc) asks the routing socket for the traffic statistics of
engine 3 (type 12 names an engine behind a line-card chassis by its
router-wide slot): on a router of one chassis nothing is relayed and no
such peer answers (ENOENT). Then the program makes the router a
multichassis one and this engine its master, and asks for the traffic
statistics of engine 3 and the ICMP statistics of engine 5: each question
reaches the line-card chassis as the routing-socket request itself, marked
relayed and non-blocking under the master's request id; the chassis
answers with its engine's reply (the id, its engine's slot and type filled
in, network order) and then its close, and the program gets the engine's
block in host order under the engine the chassis named."""
import struct

from systest import main, check, user_program
import em_peer
import pfe_engine as P
from dev.test_em import Guest, MAC0
from pfe.test_pfe import GUEST_ADDR, PFPC, neighbour_engine

LCC = 12
CLASS_RE = 1
PFEMAN = 10
RE_MSG = 20
RE_PFESTATS = 17
STATS_CLOSE = 7
# Statistics type: (reply subtype, block length, id, peer and type field
# offsets, where the u64 counters start).
BLOCKS = {1: (4, 320, 312, 314, 316, 0), 3: (8, 168, 0, 2, 4, 8)}
BASE = {1: 7000, 3: 9000}


def answer(stats_type, relay_id, slot):
    """The engine's reply as the line-card chassis forwards it: counters
    BASE + i, then (traffic) u32 counters 8000 + i; the master's id, the
    engine's router-wide slot and its type (PFPC)."""
    sub, length, id_at, peer_at, type_at, first = BLOCKS[stats_type]
    b = bytearray(length)
    for i in range(20):
        struct.pack_into("!Q", b, first + 8 * i, BASE[stats_type] + i)
    if stats_type == 1:
        for i in range(38):
            struct.pack_into("!I", b, 160 + 4 * i, 8000 + i)
    struct.pack_into("!HH", b, id_at, relay_id, slot)
    b[type_at] = PFPC
    return P.ipc_msg(PFEMAN, sub, bytes(b))


class Chassis:
    """Answers every relayed statistics question once: the reply, then the
    close (u16 relay id, u16 reserved, u32 the request's type, host order)."""

    def __init__(self, conn):
        self.conn, self.seen, self.questions, self.shims = conn, 0, [], []

    def run(self):
        while self.seen < len(self.conn.records):
            rec = self.conn.records[self.seen]
            self.seen += 1
            for t, st, err, framed in P.parse_unit(rec) or []:
                if t != PFEMAN or st != RE_PFESTATS:
                    continue
                # A routing engine's messages carry the frame shim: version
                # 1, the payload's length; unsegmented.
                version, more, total, frag_len, frag_off = struct.unpack_from("!HHIII", framed)
                pl = framed[16:16 + total]
                self.shims.append((version, more, total, frag_len, frag_off))
                if len(pl) < 36:
                    continue
                rtype, op = pl[5], pl[6]
                stats, who, ptype, index = pl[22], pl[23], pl[24], pl[25]
                cflags, relay = struct.unpack_from("<HH", pl, 30)
                self.questions.append((rtype, op, stats, who, ptype, index, cflags, relay))
                self.conn.send_record(P.ipc_unit(answer(stats, relay, index)))
                self.conn.send_record(P.ipc_unit(P.ipc_msg(RE_MSG, STATS_CLOSE,
                                                           struct.pack("<HHI", relay, 0, 25))))


def test_statistics_are_relayed_to_the_line_card_chassis(m):
    g = Guest(m, "selftest=pfe,pfelcc", [(MAC0, None)],
              modules=[user_program(m, "upfelcc") + " type=exec_image"])
    try:
        eng = neighbour_engine(g)
        conn = P.RdpConn(eng, em_peer.mac_bytes(MAC0), GUEST_ADDR, sport=0x5600, iss=0x5600 * 7)
        check(conn.connect(60), g, "RDP to port 1020 did not open")
        info = P.peer_info_payload(LCC, 0, pclass=CLASS_RE)
        conn.send_record(P.ipc_unit(P.ipc_msg(PFEMAN, 1, info)))
        chassis = Chassis(conn)
        # The kernel's line after the program has ended.
        done = "selftest: pfelcc program status"

        def step():
            chassis.run()
            return done in g.text()
        check(conn.run(240, until=step), g, "the program did not end")
        text = g.text()
        check("selftest: pfelcc chassis online class 1 type 12 index 0" in text, g,
              "the chassis is not an online type-12 peer")
        lines = [l for l in text.splitlines() if l.startswith("upfelcc: ")]
        check(lines == [
            # One chassis: type 12 index 3 is no peer, and nothing is relayed.
            "upfelcc: alone traffic error 2",
            "upfelcc: multichassis 0 mastership 0",
            # The engine behind the chassis, as the chassis named it.
            "upfelcc: traffic error 0 who 2 type %d index 3 len 320 c0 7000 word 8000" % PFPC,
            "upfelcc: icmp error 0 who 2 type %d index 5 len 168 c0 9000 word 9019" % PFPC,
            "upfelcc: done",
        ], g, "program lines %r" % lines)
        # Exactly the two multichassis questions came, each the request
        # itself (type 25, get, who 2), relayed and non-blocking (3), under
        # ids of their own.
        qs = chassis.questions
        check([q[:6] for q in qs] == [(25, 4, 1, 2, LCC, 3), (25, 4, 3, 2, LCC, 5)], g,
              "questions %r" % qs)
        check(all(q[6] == 3 for q in qs) and qs[0][7] != 0 and qs[0][7] != qs[1][7], g,
              "relay marks %r" % qs)
        check(chassis.shims == [(1, 0, 36, 0, 0)] * 2, g, "frame shims %r" % chassis.shims)
        check(g.program_status("pfelcc") == "0", g, "program status")
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_statistics_are_relayed_to_the_line_card_chassis])
