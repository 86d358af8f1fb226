#!/usr/bin/env python3
"""A services device's statistics from a user program, through the
routing socket, with the test forwarding engine as the card's FPC. The
reader (usvcstat) makes sp-0/0/0 (port type 53) with its unit 0, the
IPv4 family and an address, then asks for the device's statistics until
the engine's counters have come, clears them and asks again. Each
question reaches the engine as a chip statistics question for the device
(written here from the question's layout: the device index, the request
id); the engine answers the n-th with counters of its own (written from
the answer's layout), which add to what the device holds. The first read
must show the answers so far and an empty baseline; the clear asks the
engine nothing and keeps those counters as the baseline; the second read
shows them with the engine's next answer added, that baseline beside
them. The device has no queues: its chip counters must come all the
same."""
import re
import struct

from systest import main, check, user_program
import em_peer
import pfe_engine as P
import wan_ping
from dev.test_em import Guest, MAC0
from pfe.test_pfe import GUEST_ADDR, start_peer, neighbour_engine

DEV = "sp-0/0/0"
CHIP_STATS = 53
REPLY_LEN = 120
# Where the answer carries counters 0-8 (32 bits each) and 9-10 (64).
U32_AT = (16, 12, 20, 24, 28, 32, 36, 44, 48)
U64_AT = (72, 80)
READ = re.compile(r"^usvcstat: read (\d) error (-?\d+) cur (\d+) (\d+) (\d+) "
                  r"base (\d+) (\d+) (\d+)\r?$", re.M)


def answer(n):
    """The eleven counters of the engine's n-th answer (n from 1)."""
    return [1000 * n + i + 1 for i in range(9)] + [(1 << 33) + 1000 * n + 10, 1000 * n + 11]


def held(n):
    """Counters 0, 1 and 9 after n answers, as the reader prints them (low
    32 bits): the engine's answers add to what the device holds."""
    sums = [sum(answer(k)[i] for k in range(1, n + 1)) for i in range(11)]
    return (sums[0], sums[1], sums[9] & 0xffffffff)


def reply(index, rid, values):
    body = bytearray(REPLY_LEN)
    struct.pack_into("!I", body, 0, index)
    for at, v in zip(U32_AT, values[:9]):
        struct.pack_into("!I", body, at, v)
    for at, v in zip(U64_AT, values[9:]):
        struct.pack_into("!Q", body, at, v)
    struct.pack_into("!H", body, 116, rid)
    return P.ipc_msg(P.IPC_IFM, CHIP_STATS, bytes(body))


class Card:
    """The engine's side: the device's port up once it is made, and every
    chip statistics question answered with the next counters."""

    def __init__(self, conn):
        self.conn = conn
        self.device = P.DeviceLog(DEV)
        self.up = False
        self.seen = 0
        self.asked = []       # (device index, request id) in order
        self.faults = []

    def run(self):
        self.device.apply_records(self.conn.records)
        if self.device.index is not None and not self.up:
            self.conn.send_record(P.ipc_unit(P.ifd_media_msg(self.device.index, True)))
            self.up = True
        for rec in self.conn.records[self.seen:]:
            for (t, st, _, pl) in P.parse_unit(rec) or []:
                if t != P.IPC_IFM or st != CHIP_STATS:
                    continue
                if len(pl) < 6:
                    self.faults.append("question of %d bytes" % len(pl))
                    continue
                index, rid = struct.unpack("!IH", pl[:6])
                if index != self.device.index:
                    self.faults.append("question for device %d" % index)
                self.asked.append((index, rid))
                self.conn.send_record(P.ipc_unit(reply(index, rid, answer(len(self.asked)))))
        self.seen = len(self.conn.records)


def test_statistics_read_cleared_and_read_again(m):
    word = wan_ping.wan_port(DEV, 53, 52, None, "10.79.0.1/30")
    append = "selftest=pfe,pfewan pfewan.program=/bin/usvcstat pfewan.ports=%s;-stats=%s" % (
        word, DEV)
    g = Guest(m, append, [(MAC0, None)],
              modules=[user_program(m, "usvcstat") + " type=exec_image"])
    try:
        eng = neighbour_engine(g)
        rules = P.ifm_rules(tuple(P.IFM_SIZES) + (CHIP_STATS,))
        conn = start_peer(g, eng, em_peer.mac_bytes(MAC0), 0x4870, rules=rules)
        card = Card(conn)
        done = "selftest: pfewan program status"

        def step():
            card.run()
            return done in g.text()
        conn.run(300, until=step)
        out = g.text()
        check("selftest: pfewan program status 0" in out, g, "the reader failed")
        check("usvcstat: %s.0 10.79.0.1/30 device 0 unit 0 family 0 address 0" % DEV
              in out.splitlines(), g, "the services port was not set up")
        check(not card.faults, g, "faults %r" % card.faults)
        reads = {int(r[0]): tuple(int(x) for x in r[1:]) for r in READ.findall(out)}
        check(sorted(reads) == [1, 2], g, "reads %r" % reads)
        check("usvcstat: clear error 0" in out.splitlines(), g, "the clear was refused")
        first, second = reads[1], reads[2]
        check(first[0] == 0 and second[0] == 0, g, "read errors %r %r" % (first, second))
        # The first read: some answer n of the engine's, nothing cleared yet.
        n = next((k for k in range(1, len(card.asked) + 1) if held(k) == first[1:4]), None)
        check(n is not None and first[4:] == (0, 0, 0), g,
              "first read %r; the engine answered %d questions" % (first, len(card.asked)))
        # The second: the next answer, with the first read's as its baseline.
        check(second[1:4] == held(n + 1) and second[4:] == first[1:4], g,
              "second read %r after %r" % (second, first))
        check(len(card.asked) == n + 1, g, "questions %r: the clear asked the engine" %
              card.asked)
        check(not any("panic" in l for l in out.splitlines()), g, "panic")
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_statistics_read_cleared_and_read_again])
