#!/usr/bin/env python3
"""Writes the seeds of the RPC transport targets: the kernel RPC client's
(tests/fuzz/rpcclnt_fuzz.cc) into DIR/rpcclnt and the NFS client's
(tests/fuzz/nfs_xprt_fuzz.cc) into DIR/nfs_xprt. Both take the pick byte
and then the server's writes, each a 16-bit big-endian length and the
bytes (on TCP a piece of the stream, on UDP a datagram); the calls wait
under ids 1 to 3. The seeds are accepted, denied and mismatched replies
with and without verifiers, strays, calls instead of replies, records cut
across writes, impossible record marks and a second client's id.
usage: mkrpc_reply_seeds.py DIR"""
import os
import struct
import sys

UDP, SECOND, ONE_AT_A_TIME = 1, 2, 4


def words(*ws):
    return b"".join(struct.pack(">I", w) for w in ws)


def accepted(xid, results=b"", verf=b"", status=0):
    pad = verf + b"\0" * (-len(verf) % 4)
    return words(xid, 1, 0, 1 if verf else 0, len(verf)) + pad + words(status) + results


def denied(xid, mismatch=True):
    return words(xid, 1, 1, 0, 2, 4) if mismatch else words(xid, 1, 1, 1, 5)


def record(body, last=True, length=None):
    n = len(body) if length is None else length
    return words((0x80000000 if last else 0) | n) + body


def writes(*pieces):
    return b"".join(struct.pack(">H", len(p)) + p for p in pieces)


def cut(b, *at):
    out, prev = [], 0
    for a in at + (len(b),):
        out.append(b[prev:a])
        prev = a
    return out


ok1, ok2, ok3 = accepted(1, words(7, 8)), accepted(2, words(9)), accepted(3, words(0x1234))
STREAM = {
    "one_reply": (0, [record(ok3)]),
    "three_replies": (0, [record(ok1) + record(ok2) + record(ok3)]),
    "one_at_a_time": (ONE_AT_A_TIME, [record(ok1) + record(ok2) + record(ok3)]),
    "cut_across_writes": (0, cut(record(ok1) + record(ok3), 2, 5, 11, 30)),
    "stray_then_reply": (0, [record(accepted(9, words(1))), record(ok3)]),
    "call_not_reply": (0, [record(words(3, 0, 2, 100003, 4, 1)), record(ok3)]),
    "with_verifier": (0, [record(accepted(3, words(5), verf=b"abcdef"))]),
    "verifier_past_end": (0, [record(words(3, 1, 0, 1, 0x7ffffff0))]),
    "denied_mismatch": (0, [record(denied(3))]),
    "denied_auth": (0, [record(denied(3, False))]),
    "prog_mismatch": (0, [record(accepted(3, words(2, 3), status=2))]),
    "no_results": (0, [record(accepted(3))]),
    "header_only": (0, [record(words(3))]),
    "zero_mark": (0, [words(0x80000000), record(ok3)]),
    "huge_mark": (0, [words(0x80008194) + ok3]),
    "short_record": (0, [record(ok3, length=200)]),
    "not_last_fragment": (0, [record(ok3, last=False)]),
    "second_client": (SECOND, [record(ok1), record(ok3)]),
}
DGRAM = {
    "udp_replies": (UDP, [ok1, ok2, ok3]),
    "udp_stray_and_short": (UDP, [accepted(9), words(3), b"\0\0", ok3]),
    "udp_one_at_a_time": (UDP | ONE_AT_A_TIME, [ok1, denied(2), ok3]),
    "udp_second_client": (UDP | SECOND, [ok1, ok3]),
    "udp_empty_datagram": (UDP, [b"", ok3]),
}


def main():
    top = sys.argv[1]
    for target in ("rpcclnt", "nfs_xprt"):
        out = os.path.join(top, target)
        os.makedirs(out, exist_ok=True)
        for name, (pick, pieces) in {**STREAM, **DGRAM}.items():
            with open(os.path.join(out, name), "wb") as f:
                f.write(bytes([pick]) + writes(*pieces))


if __name__ == "__main__":
    main()
