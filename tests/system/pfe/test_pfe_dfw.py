#!/usr/bin/env python3
"""Firewall filters reach two forwarding engines. Two test engines outside
the guest connect as forwarding engines 0 and 1, asking for every firewall
message (IPC type 11); a user program acting as the firewall daemon builds
compiled filter programs (one block, many blocks, several hundred
kilobytes, and one of a flavour the engines' families do not take),
installs them through the routing socket in pieces, changes one and
deletes another. Each engine joins every program from its numbered blocks
(at most 1000 bytes each, in sequence, each at the offset the program has
reached) and compares it byte for byte with the program built here the
way the daemon builds it. The daemon then asks the engines for a filter's
counters, which each engine answers in two blocks and the kernel sums, and
for the log, which the kernel joins, and clears the counters, which both
engines are told."""
import re
import struct
import time

from systest import main, check
import em_peer
import pfe_engine
from dev.test_em import Guest, MAC0, program_module, PEER_MAC
from pfe.test_pfe import engine_at_guest, identify

ENGINE_ADDR = 0x10
GUEST_ADDR = 4
PFPC = 11
IPC_DFW = 11
ADD, DELETE, CHANGE, LOG, COUNTERS, RESET, PSA_RESET = 1, 2, 3, 5, 6, 7, 13
BLOCK_MAX = 1000
COUNTER_REC = 152


def boot_with_program(m, append):
    return Guest(m, append, [(MAC0, None)], modules=[program_module(m, "upfedfw")])


def dfw_rules():
    base = 12 + IPC_DFW * 41
    return [(base + st, 4) for st in (ADD, DELETE, CHANGE, LOG, COUNTERS, RESET, 12, PSA_RESET)]


def build(n, flavor, ident):
    """The program the daemon builds: a 344-byte header, n counted terms,
    n counters, one policer, the fill sections, n termination words."""
    le32 = lambda v: struct.pack("<I", v)
    name = ("f%d" % ident).encode()
    h = bytearray(344)
    h[0:4] = le32(0xFED2BEEF)
    h[4] = flavor
    h[5] = 0x22
    h[7] = len(name)
    h[10] = 2
    h[11:11 + len(name)] = name
    h[139] = ident
    for off, v in ((284, 52 * n), (300, 4), (304, 144 * n), (308, 176), (312, 8), (320, 12),
                   (328, 4 * n), (332, 4)):
        h[off:off + 4] = le32(v)
    body = bytearray()
    for i in range(n):
        t = bytearray(52)
        t[8:12] = le32(1)
        t[16:20] = le32(i)
        t[40:44] = le32(4 * i)
        body += t
    for i in range(n):
        c = bytearray(144)
        cn = ("c%d" % i).encode()
        c[3] = len(cn)
        c[4:4 + len(cn)] = cn
        body += c
    p = bytearray(176)
    p[0:4] = le32(1000)
    p[8:12] = le32(10000)
    p[27] = 1
    p[28] = ord("p")
    body += p
    body += bytes([0xee]) * 12 + bytes([0x99]) * 12
    for i in range(n):
        body += le32(8 | i << 10)
    body += bytes([0x77]) * 4
    return bytes(h + body)


def fnv(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


class EngineState:
    """What one engine was told: programs being joined and joined, by
    filter index; the deletes, resets and questions; faults of order."""

    def __init__(self, conn, number):
        self.conn, self.number = conn, number
        self.partial = {}      # index -> (next sequence, total, bytes)
        self.programs = {}     # index -> bytes
        self.history = []      # ("add" | "change" | "delete", index)
        self.resets = []       # (subtype, index, all)
        self.questions = []    # (subtype, request id, filter index)
        self.faults = []
        self.seen = 0
        self.late = []         # (when, request id, data blocks) answered later

    def run(self):
        now = time.monotonic()
        for item in [l for l in self.late if l[0] <= now]:
            self.late.remove(item)
            self.sub = COUNTERS
            self.answer(item[1], item[2])
        self.seen = pfe_engine.apply_units(self.conn.records, self.seen, IPC_DFW, self.apply,
                                           self.faults)

    def block(self, st, pl):
        seq, total, offset, n, index = struct.unpack("!IIIHH", pl[:16])
        data = pl[16:16 + n]
        if not 1 <= n <= BLOCK_MAX or len(data) != n:
            self.faults.append("block of %d bytes (%d carried)" % (n, len(data)))
        if seq == 0:
            self.partial[index] = (0, total, bytearray())
        if index not in self.partial:
            self.faults.append("block %d of filter %d without its first" % (seq, index))
            return
        want, t, got = self.partial[index]
        if seq != want or total != t or offset != len(got):
            self.faults.append("filter %d: block %d at %d, want block %d at %d" %
                               (index, seq, offset, want, len(got)))
            del self.partial[index]
            return
        got += data
        if len(got) > total:
            self.faults.append("filter %d: %d bytes of %d" % (index, len(got), total))
        if len(got) == total:
            self.programs[index] = bytes(got)
            self.history.append(("add" if st == ADD else "change", index))
            del self.partial[index]
        else:
            self.partial[index] = (seq + 1, total, got)

    def answer(self, rid, blocks):
        """The reply as blocks of the given data pieces."""
        total = sum(len(d) for d in blocks)
        off = 0
        for seq, d in enumerate(blocks):
            head = struct.pack("!HHIIIHH", rid, 0, seq, total, off, len(d), 5)
            self.conn.send_record(pfe_engine.ipc_unit(pfe_engine.ipc_msg(IPC_DFW, self.sub,
                                                                          head + d)))
            off += len(d)

    def apply(self, st, pl):
        if st in (ADD, CHANGE):
            self.block(st, pl)
        elif st == DELETE:
            index = struct.unpack("!H", pl[:2])[0]
            self.programs.pop(index, None)
            self.history.append(("delete", index))
        elif st in (RESET, PSA_RESET):
            index, nlen, every = struct.unpack("!HHB", pl[:5])
            self.resets.append((st, index, every))
        elif st == COUNTERS:
            rid, index = struct.unpack("!H", pl[8:10])[0], struct.unpack("!H", pl[20:22])[0]
            self.questions.append((st, rid, index))
            data = b""
            for r in range(2):
                rec = bytearray(COUNTER_REC)
                rec[0:3] = b"c%d" % r
                rec[136:152] = struct.pack("!QQ", 100 * (self.number + 1) + r,
                                           1000 * (self.number + 1) + r)
                data += rec
            if index == 3:
                # Filter 3's counters come late: the daemon's second
                # thread writes meanwhile.
                self.late.append((time.monotonic() + 0.4, rid, [data[:200], data[200:]]))
                return
            self.sub = COUNTERS
            self.answer(rid, [data[:200], data[200:]])
        elif st == LOG:
            rid = struct.unpack("!H", pl[8:10])[0]
            self.questions.append((st, rid, struct.unpack("!H", pl[20:22])[0]))
            self.sub = LOG
            self.answer(rid, [bytes([self.number + 1]) * (64 * (self.number + 1))])
        else:
            self.faults.append("unexpected subtype %d" % st)


def engine(g, mux, eng, guest_mac, index, sport):
    conn = mux.add(pfe_engine.RdpConn(eng, guest_mac, GUEST_ADDR, sport=sport, iss=sport * 7))
    check(conn.connect(60), g, "engine %d did not connect" % index)
    identify(conn, index, dfw_rules())
    return conn


def test_filters_reach_the_engines(m):
    g = boot_with_program(m, "selftest=pfe,pfedfw")
    guest_mac = em_peer.mac_bytes(MAC0)
    try:
        eng, mux = engine_at_guest(g)
        states = [EngineState(engine(g, mux, eng, guest_mac, i, 0x4600 + 0x100 * i), i)
                  for i in (0, 1)]

        def pump_until(pred, seconds):
            def step():
                for s in states:
                    s.run()
                return pred()
            return mux.run(seconds, until=step)

        done = re.compile(r"^selftest: pfedfw program status \S+\r?$", re.M)
        check(pump_until(lambda: done.search(g.text()) is not None, 400), g,
              "the program did not finish")
        check(g.program_status("pfedfw") == "0", g, "program status")
        check("upfedfw: configured errors 0" in g.text(), g, "the daemon's requests failed")
        lines = [l.strip() for l in g.text().splitlines() if l.startswith("upfedfw: ")]
        # The daemon built what is built here (its hash of each program).
        want = {}
        for l in lines:
            mm = re.match(r"upfedfw: (add|change) (\d+) counters (\d+) flavor (\d+) length "
                          r"(\d+) fnv ([0-9a-f]+)", l)
            if mm:
                index, n, flav = int(mm.group(2)), int(mm.group(3)), int(mm.group(4))
                prog = build(n, flav, index)
                check(len(prog) == int(mm.group(5)) and fnv(prog) == mm.group(6), g,
                      "program %d differs from the daemon's: %s" % (index, l))
                if flav & 253:
                    want[index] = prog
        want.pop(1, None)      # deleted
        check(len(want) == 2 and len(want[3]) > 300000, g, "programs %r" %
              {k: len(v) for k, v in want.items()})

        def engines_hold():
            return all(s.programs == want and not s.partial and (RESET, 2, 1) in s.resets
                       and (PSA_RESET, 2, 1) in s.resets for s in states)
        pump_until(engines_hold, 120)
        for s in states:
            check(not s.faults, g, "engine %d faults: %r" % (s.number, s.faults[:5]))
            check(engines_hold(), g, "engine %d holds %r, the kernel %r" % (
                s.number, {k: len(v) for k, v in s.programs.items()},
                {k: len(v) for k, v in want.items()}))
            check(("delete", 1) in s.history and 4 not in [i for _, i in s.history], g,
                  "engine %d history %r" % (s.number, s.history))
            check(any(q[0] == COUNTERS and q[2] == 2 for q in s.questions), g,
                  "engine %d questions %r" % (s.number, s.questions))
            check((RESET, 2, 1) in s.resets and (PSA_RESET, 2, 1) in s.resets, g,
                  "engine %d resets %r" % (s.number, s.resets))
        check("upfedfw: counters of 2 type 22 records 2" in lines, g, "counters %r" %
              [l for l in lines if "counters of" in l])
        # Summed over both engines: 100 + 200 and 1000 + 2000, plus the
        # record number from each.
        check("upfedfw: record 0: 300 3000" in lines and "upfedfw: record 1: 302 3002" in lines,
              g, "sums %r" % [l for l in lines if "record" in l])
        # Two threads on one socket: the second request waited for the
        # first, which slept for the engines, and both were answered.
        check("upfedfw: concurrent replies 2 3 lengths 356 356" in lines, g, "concurrent %r" %
              [l for l in lines if "concurrent" in l or "thread" in l])
        check("upfedfw: log type 22 entries 3 data 192" in lines, g, "log %r" %
              [l for l in lines if "log" in l])
        check("upfedfw: clear 0" in lines, g, "clear %r" % [l for l in lines if "clear" in l])
        # The kernel's account of engine 1 (type 24); past the last engine
        # there is none (2).
        check("upfedfw: info length 48712 type 11 index 1 block 48684 adds sent" in lines, g,
              "info %r" % [l for l in lines if "info" in l])
        check("upfedfw: info next error 2" in lines, g, "info next %r" %
              [l for l in lines if "info" in l])
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_filters_reach_the_engines])
