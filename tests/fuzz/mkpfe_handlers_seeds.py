#!/usr/bin/env python3
"""Writes the seeds of the engines' handlers target
(tests/fuzz/pfe_handlers_fuzz.cc) into the directory given: one unit of
messages a seed, a message of every type and subtype the handlers serve,
with well-formed and cut payloads, error replies, and the down-map answer
to the probe the target leaves pending (id 1). Each seed is the cut byte
(bit 7: from the PIC), then the unit."""
import os
import struct
import sys


def msg(mtype, subtype, payload=b"", error=0):
    padded = payload + b"\0" * (-len(payload) % 4)
    return struct.pack(">HHHBB", mtype, subtype, len(padded), 0xA1, error) + padded


def unit(*messages):
    body = b"".join(messages)
    return struct.pack(">HHHBB", 1, 0, len(body), 0, 0) + body


def dwn_answer(count, extra, req_id=1, cut=0):
    b = struct.pack(">IHH", req_id, count, extra)
    b += b"".join(struct.pack(">I", 100 + i) for i in range(count)) + bytes(range(extra))
    return b[:len(b) - cut] if cut else b


def stp_state(entries):
    b = struct.pack(">H", len(entries))
    for index, flags, a, c, seq in entries:
        b += struct.pack(">HHBBBB", index, flags, a, c, seq, 0)
    return b


def inst_answer(pic=b"cp-0/2/0"):
    a = bytearray(800)
    a[336:340] = struct.pack(">I", 0)
    a[348:352] = struct.pack(">I", 5)
    a[740:740 + len(pic)] = pic
    return bytes(a)


def l2tp(version, data, dlen=None):
    return struct.pack(">HH", version, len(data) if dlen is None else dlen) + data


SEEDS = {
    # Next-hop answers: the down-map reply, whole, cut, for another id,
    # failed; address resolution; bulk statistics; a failed add.
    "dwn_answer": (0x10, [msg(6, 39, dwn_answer(3, 6))]),
    "dwn_answer_empty": (0x10, [msg(6, 39, dwn_answer(0, 0))]),
    "dwn_answer_cut": (0x10, [msg(6, 39, dwn_answer(3, 6, cut=5))]),
    "dwn_answer_other_id": (0x10, [msg(6, 39, dwn_answer(1, 0, req_id=9))]),
    "dwn_answer_failed": (0x10, [msg(6, 39, dwn_answer(1, 0), error=6)]),
    "dwn_answer_from_pic": (0x90, [msg(6, 39, dwn_answer(2, 2))]),
    "nh_resolve": (0x10, [msg(6, 14, struct.pack(">IIBB2x", 1, 0x0a000001, 2, 4) + bytes(16))]),
    "nh_bulk_stats": (0x10, [msg(6, 30, struct.pack(">HHI", 1, 2, 0) + bytes(40))]),
    "nh_add_failed": (0x10, [msg(6, 1, bytes(280), error=5)]),
    # Prefix statistics.
    "prefix_stats": (0x10, [msg(9, 5, bytes(48))]),
    "prefix_stats_short": (0x10, [msg(9, 5, bytes(8))]),
    "prefix_failed": (0x10, [msg(9, 5, bytes(4), error=3)]),
    # Peer control.
    "peer_info": (0x10, [msg(10, 1, bytes(64))]),
    "peer_resync": (0x10, [msg(10, 9, struct.pack(">III", 1, 0, 0))]),
    "peer_ack": (0x10, [msg(10, 13, struct.pack(">III", 1, 0, 1))]),
    "peer_link_state": (0x10, [msg(10, 18, struct.pack(">IIII", 1, 1, 0, 0))]),
    "peer_receive_info": (0x10, [msg(10, 29, bytes(1400))]),
    # Class of service.
    "cos_capabilities": (0x10, [msg(15, 1, bytes(32))]),
    "cos_fqstats": (0x10, [msg(15, 11, bytes(400))]),
    "cos_policy": (0x10, [msg(15, 27, bytes(64))]),
    "cos_red": (0x10, [msg(15, 29, bytes(64))]),
    "cos_failed": (0x10, [msg(15, 1, bytes(4), error=5)]),
    # The receive families.
    "pic_info": (0x90, [msg(21, 1, bytes(64))]),
    "pic_resync": (0x90, [msg(21, 9, bytes(12))]),
    "pic_ipsec": (0x90, [msg(21, 19, bytes(16))]),
    "pic_failed": (0x90, [msg(21, 9, bytes(4), error=3)]),
    "l2tp": (0x90, [msg(24, 5, l2tp(1, b"\xde\xad\xbe\xef"))]),
    "l2tp_bad_length": (0x90, [msg(24, 5, l2tp(1, b"\xde\xad\xbe\xef", dlen=9))]),
    "collector": (0x10, [msg(25, 9, bytes(8)), msg(25, 3, bytes(8), error=2)]),
    # The PIC's events, and its answer to the statistics question each
    # input finds waiting in slot 0 under sequence 5.
    "collector_events": (0x90, [msg(25, 9, bytes(272)), msg(25, 10, bytes(900)),
                                msg(25, 11, bytes(24)), msg(25, 12, bytes(24)),
                                msg(25, 17, bytes(76)), msg(25, 18, bytes(12))]),
    "collector_stats": (0x90, [msg(25, 15, bytes(516) + struct.pack(">II", 0, 5)),
                               msg(25, 15, bytes(516) + struct.pack(">II", 0, 5))]),
    "gencfg_replies": (0x10, [msg(27, 2, struct.pack(">I", 7)), msg(27, 17, bytes(48))]),
    "aggregator": (0x10, [msg(28, 7, bytes(8)), msg(28, 1, bytes(8), error=4)]),
    # Both answers of the PIC (its device listed twice) to the question
    # waiting in slot 0 under sequence 5.
    "aggregator_stats": (0x90, [msg(28, 7, inst_answer()), msg(28, 7, inst_answer())]),
    "opaque": (0x10, [msg(30, 5, bytes(8)), msg(30, 9, bytes(8))]),
    "stp_clears": (0x10, [msg(31, 2, struct.pack(">HBB", 3, 1, 2)),
                          msg(31, 4, struct.pack(">HBB", 3, 2, 3)),
                          msg(31, 5, struct.pack(">HBB", 3, 4, 0))]),
    "stp_state": (0x10, [msg(31, 6, stp_state([(1, 0x1, 1, 2, 0), (2, 0xd, 2, 3, 4)]))]),
    "stp_state_count_past": (0x10, [msg(31, 6, struct.pack(">H", 40) + bytes(14))]),
    # Several families in one unit, cut small.
    "mixed": (0x00, [msg(6, 39, dwn_answer(2, 1)), msg(31, 2, struct.pack(">HBB", 1, 0, 1)),
                     msg(10, 18, bytes(16)), msg(15, 11, bytes(400))]),
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, (cut, messages) in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes([cut]) + unit(*messages))


if __name__ == "__main__":
    main()
