#!/usr/bin/env python3
"""Passive monitoring from a user program to a forwarding engine. The
program (upfestats) adds a device of the test media module ("kt-", slot
11) and its unit, then a monitoring instance of the unit (routing-socket
type 43), changes its active timeout, reads it back, asks its state (type
44: a blocking query the engine answers) and deletes it twice. The test
engine decodes what it receives as IPC type 19: the 280-byte
configuration of the add (subtype 1), of the change (2) and of the delete
(3), big-endian, naming the unit, and a 16-byte state query (4), which it
answers (5) echoing the query's slot and sequence with two statistics
blocks; the program's reply carries the engine's counter. A listener of
the program's own monitoring messages hears the add, the change and the
delete. Then a generic-configuration blob (type 72, major type 2) is added
by key and index, added again (refused), changed and deleted; the engine
decodes each as IPC type 27 of subtype 2: the 284-byte head (types,
operation, kernel index, lengths, flags, the key as name) and the blob.
Then the statistics of a blob of major type 10 (type 86) are read: the
engine answers the 272-byte question (IPC 27/17) and the reply carries its
counters; a clear asks again, a drop does not. Then two blobs stay, one of
them flagged as not for forwarding engines: the engine receives only the
other. Then an opaque query of the device (type 79, subtype 5) that waits:
the engine receives the block as IPC type 30 (head in network order, the
request's sequence and a statistics id in it) and replies, and the program
gets one answer with the engine's data; a query whose payload cannot name
a device is refused. Last, when the engine reconnects it is given the one
blob again and nothing that was deleted."""
import struct

from systest import main, check, built, user_program
import em_peer
import pfe_engine as P
from dev.test_em import Guest, MAC0, PEER_MAC
from pfe.test_pfe import ENGINE_ADDR, GUEST_ADDR, engine_at_guest, identify

IPC_MONITOR, MON_ADD, MON_CHANGE, MON_DELETE, MON_QUERY, MON_REPLY = 19, 1, 2, 3, 4, 5
RULES = P.ifm_rules(tuple(P.IFM_CFG_SIZES))
RULES += [(12 + IPC_MONITOR * 41 + st, 4) for st in (1, 2, 3, 4, 6)]
IPC_GENCFG = 27
RULES += [(12 + IPC_GENCFG * 41 + st, 4) for st in (2, 10, 17)]
GENCFG_STATS = 17
IPC_OPAQUE, OPAQUE_QUERY = 30, 5
RULES += [(12 + IPC_OPAQUE * 41 + OPAQUE_QUERY, 4)]
OPAQUE_DATA = bytes([1, 2, 3, 4])
STATS = struct.pack("!II", 4242, 7)
COUNTER = 777


def monitor_msgs(conn):
    """The type-19 messages the engine received: (subtype, payload)."""
    return [(st, pl) for rec in conn.records for (t, st, err, pl) in P.parse_unit(rec) or []
            if t == IPC_MONITOR]


def gencfg_msgs(conn, name=None):
    """The type-27 messages of major type 2 the engine received, of the
    blob of that name when one is given."""
    out = [pl for rec in conn.records for (t, st, err, pl) in P.parse_unit(rec) or []
           if t == IPC_GENCFG and st == 2]
    if name is None:
        return out
    return [pl for pl in out if pl[34:34 + struct.unpack("!H", pl[32:34])[0]] == name]


def blob_ops(msgs):
    """(operation, name) of each configuration message."""
    return [(struct.unpack("!I", pl[4:8])[0], pl[34:34 + struct.unpack("!H", pl[32:34])[0]])
            for pl in msgs]


def connect_engine(g, eng, mux, sport):
    """An RDP connection of the engine (PFPC 0, slot 11), identified and
    resynchronised."""
    conn = mux.add(P.RdpConn(eng, em_peer.mac_bytes(MAC0), GUEST_ADDR, sport=sport,
                             iss=sport * 7))
    check(conn.connect(60), g, "RDP to port 1020 did not open")
    identify(conn, 0, RULES, slot=11)
    return conn


def stats_reply(question):
    """The engine's statistics answer to a 272-byte question: its head
    echoed, the statistics in one piece, the name as asked."""
    body = bytearray(280)
    body[0:20] = question[0:20]
    struct.pack_into("!HHH", body, 22, len(STATS), 0, len(STATS))
    body[28:280] = question[20:272]
    return bytes(body) + STATS


def opaque_reply(block):
    """The engine's reply to an opaque block: its head echoed with the
    reply's length and status 0, then the data."""
    head = bytearray(block[:12])
    struct.pack_into("!H", head, 8, len(OPAQUE_DATA))
    head[11] = 0
    return bytes(head) + OPAQUE_DATA


def state_reply(query):
    """The engine's answer to a 16-byte query: its word, device, blocks 0
    and 2, slot and sequence echoed, block 0's first counter set."""
    word, ifd, flags, slot, seq = struct.unpack("!IIIHH", query[:16])
    body = bytearray(200)
    struct.pack_into("!IIIHH", body, 0, word, ifd, flags, slot, seq)
    struct.pack_into("!Q", body, 16, COUNTER)
    return bytes(body)


def test_monitoring_reaches_the_engine(m):
    mods = [built(m, "modules", "kldtest_pfe.ko"),
            user_program(m, "upfestats") + " type=exec_image"]
    g = Guest(m, "selftest=pfe,pfemon", [(MAC0, None)], modules=mods)
    try:
        eng, mux = engine_at_guest(g)
        conn = connect_engine(g, eng, mux, 0x5700)
        answered = []

        asked = []
        opaque = []

        def step():
            for rec in conn.records:
                for (t, st, err, pl) in P.parse_unit(rec) or []:
                    if t == IPC_GENCFG and st == GENCFG_STATS and len(pl) >= 272 and \
                            pl[:272] not in asked:
                        asked.append(pl[:272])
                        conn.send_record(P.ipc_unit(P.ipc_msg(IPC_GENCFG, GENCFG_STATS,
                                                              stats_reply(pl))))
            for rec in conn.records:
                for (t, st, err, pl) in P.parse_unit(rec) or []:
                    if t == IPC_OPAQUE and st == OPAQUE_QUERY and len(pl) >= 12 and \
                            pl not in opaque:
                        opaque.append(pl)
                        conn.send_record(P.ipc_unit(P.ipc_msg(IPC_OPAQUE, OPAQUE_QUERY,
                                                              opaque_reply(pl))))
            for st, pl in monitor_msgs(conn):
                if st == MON_QUERY and len(pl) >= 16 and pl[:16] not in answered:
                    answered.append(pl[:16])
                    conn.send_record(P.ipc_unit(P.ipc_msg(IPC_MONITOR, MON_REPLY,
                                                          state_reply(pl))))
            return "selftest: pfemon program status" in g.text()

        check(mux.run(400, until=step), g, "the program did not end")
        mux.run(5, until=lambda: any(st == MON_DELETE for st, _ in monitor_msgs(conn)))
        text = g.text()
        check(g.program_status("pfemon") == "0", g, "program status")
        check("upfestats: add kt-11/0/0 error 0 0" in text, g, "device add")
        check("upfestats: monitor add 0 change 0 get 0 len 304 active 120 name kt-11/0/0"
              in text, g, "the instance read back")
        state = [l for l in text.splitlines() if l.startswith("upfestats: monitor state ")]
        check(state == ["upfestats: monitor state 0 len 116 type 44 word 51 mask 5 "
                        "lens 24 0 48 0 0 c0 %d" % COUNTER], g, "state reply %r" % state)
        check("upfestats: monitor delete 0 again 2 reports 1 2 3 0" in text, g,
              "delete and the listener's reports")

        msgs = monitor_msgs(conn)
        cfg = [(st, pl) for st, pl in msgs if st in (MON_ADD, MON_CHANGE, MON_DELETE)]
        check([st for st, _ in cfg] == [MON_ADD, MON_CHANGE, MON_DELETE], g,
              "configuration subtypes %r" % [st for st, _ in cfg])
        for st, pl in cfg:
            check(len(pl) == 280, g, "configuration length %d" % len(pl))
            ifd, ifl, iif, oif, key = struct.unpack("!IIIII", pl[:20])
            active = struct.unpack("!H", pl[76:78])[0]
            check(ifd != 0xffff and ifl != 0xffffffff and key == 5, g,
                  "configuration %d names the unit: %r" % (st, (ifd, ifl, key)))
            check(pl[20:26] == b"flows\0" and pl[85] == 1, g, "text and monitor type")
            check(struct.unpack("!I", pl[108:112])[0] == 1 and pl[112:116] == bytes([10, 0, 0, 1])
                  and struct.unpack("!HH", pl[240:242] + pl[256:258]) == (32, 2055), g,
                  "destination of %d" % st)
            check(active == (60 if st == MON_ADD else 120), g, "active timeout %d" % active)
        queries = [pl for st, pl in msgs if st == MON_QUERY]
        check(len(queries) >= 1 and struct.unpack("!I", queries[0][:4])[0] == 0x51 and
              struct.unpack("!I", queries[0][8:12])[0] == 5, g, "query %r" % queries)
        check("upfestats: gencfg add 0 again 17 change 0 delete 0 again 2 long key 22" in text,
              g, "the generic-configuration requests")
        blobs = gencfg_msgs(conn, b"blob-a")
        check(len(blobs) == 3, g, "generic-configuration messages %d" % len(blobs))
        want = [(1, bytes(range(0xa0, 0xb0))), (2, bytes(range(0xc0, 0xd8))), (3, b"")]
        index = None
        for pl, (op, data) in zip(blobs, want):
            major, minor, got_op, idx, piece, total, off, flags = struct.unpack(
                "!HHIIIIII", pl[:28])
            name_len = struct.unpack("!H", pl[32:34])[0]
            index = idx if index is None else index
            check((major, minor, got_op, piece, total, off, flags) ==
                  (2, 1, op, len(data), len(data), 0, 3) and idx == index and idx != 0, g,
                  "head of %d: %r" % (op, (major, minor, got_op, idx, piece, total, off, flags)))
            check(pl[34:34 + name_len] == b"blob-a" and pl[284:284 + len(data)] == data, g,
                  "name and blob of %d" % op)
        check("upfestats: gencfg stats add 0 get 0 len 80 cur 8 c0 %d clear 0 drop 0"
              % struct.unpack("<I", STATS[:4])[0] in text, g, "the statistics of a blob")
        check(len(asked) == 2 and all(q[22:29] == b"stats-a" and
                                      struct.unpack("!H", q[0:2])[0] == 10 for q in asked), g,
              "statistics questions %r" % [q[:30] for q in asked])
        check("upfestats: gencfg kept 0 0" in text, g, "the blobs that stay")
        check("upfestats: opaque error 0 len 48 type 79 total 4 status 0 data 01020304" in text,
              g, "the opaque answer")
        check("upfestats: opaque short 22" in text, g, "a payload naming no device")
        check(len(opaque) == 1, g, "opaque questions %r" % opaque)
        ifd, req_id, _, oseq, dlen = struct.unpack("!HHHHH", opaque[0][:10])
        check(ifd != 0 and req_id != 0 and dlen == 4 and opaque[0][12:16] == bytes(
              [0xca, 0xfe, 0, 1]), g, "the opaque block %r" % opaque[0][:16])
        mux.run(10, until=lambda: gencfg_msgs(conn, b"keep-a"))
        check(blob_ops(gencfg_msgs(conn, b"keep-a")) == [(1, b"keep-a")] and
              not gencfg_msgs(conn, b"keep-b"), g,
              "live blobs %r" % blob_ops(gencfg_msgs(conn)))

        # The engine goes and comes back: it is given what is left, the
        # blob it may have and no deleted blob or instance.
        conn.close()
        mux.remove(conn)
        mux.run(2)
        again = connect_engine(g, eng, mux, 0x5800)
        mux.run(60, until=lambda: gencfg_msgs(again, b"keep-a"))
        mux.run(3)
        check(blob_ops(gencfg_msgs(again)) == [(1, b"keep-a")], g,
              "blobs after the reconnect %r" % blob_ops(gencfg_msgs(again)))
        check(not [st for st, _ in monitor_msgs(again) if st == MON_ADD], g,
              "a deleted instance came back")
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_monitoring_reaches_the_engine])
