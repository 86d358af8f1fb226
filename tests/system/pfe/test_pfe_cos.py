#!/usr/bin/env python3
"""Class of service reaches a forwarding engine. A test engine outside the
guest connects as forwarding engine 0, asking for every class-of-service
message (IPC type 15); a user program acting as the CoS daemon then adds
the global settings, drop profiles, classifier, rewrite and
fragmentation-map tables and the fabric table, binds them and the fixed
classification to em0's unit 0, gives it a policer, a shaper and a
scheduler policy naming both drop profiles, changes a classifier table and
the shaper, and deletes the rewrite binding, its table and an unbound
classifier table; last it asks for the engines' capability, which the
engine answers. The engine decodes every type-15 message: the global
settings come before everything else, no binding arrives before its
table, no policy before its drop profiles, no table delete while a binding
the engine holds uses it, and every change or delete names an object the
engine holds. At the end the engine holds exactly what the program reads
back from the kernel."""
import os
import re
import struct

from systest import main, check
import em_peer
import pfe_engine
from dev.test_em import Guest, MAC0, program_module, PEER_MAC
from pfe.test_pfe import engine_at_guest, identify

ENGINE_ADDR = 0x10
GUEST_ADDR = 4
PFPC = 11
IPC_COS = 15
ADD, DELETE, CHANGE = 0, 1, 2
CAPABILITY = 0x1234


def boot_with_program(m, append):
    return Guest(m, append, [(MAC0, None)], modules=[program_module(m, "upfecos")])


def cos_rules():
    base = 12 + IPC_COS * 41
    return [(base + st, 4) for st in range(1, 31)]


class CosState:
    """What the engine was told: tables by kind and number, bindings by
    interface, limiters, policies and the global settings; faults of
    order and of unknown objects."""

    def __init__(self):
        self.tables = {}       # (kind, number) -> entry count
        self.bindings = {}     # (kind, ifl, type, slot) -> number
        self.limiters = {}     # (kind, ifl) -> (bandwidth, burst)
        self.policies = {}     # policy id -> queues
        self.global_count = None
        self.fabric = None
        self.faults = []
        self.counts = {}
        self.seen = 0

    def held(self):
        """What it holds, in the form kernel_cos reads the kernel's."""
        return dict(tables={k: (None if k[0] == "rewrite" else c)
                            for k, c in self.tables.items()},
                    bindings=dict(self.bindings), limiters=dict(self.limiters),
                    policies=dict(self.policies), global_count=self.global_count,
                    fabric=self.fabric)

    def apply_records(self, records):
        self.seen = pfe_engine.apply_units(records, self.seen, IPC_COS, self.apply, self.faults)

    def fault(self, text):
        self.faults.append(text)

    def table(self, kind, number, action, count):
        k = (kind, number)
        if self.global_count is None and action != DELETE:
            self.fault("%s %d before the global settings" % (kind, number))
        if action == ADD:
            if k in self.tables:
                self.fault("add of %s %d held" % k)
            self.tables[k] = count
        elif action == CHANGE:
            if k not in self.tables:
                self.fault("change of %s %d not held" % k)
            self.tables[k] = count
        else:
            if k not in self.tables:
                self.fault("delete of %s %d not held" % k)
            if any(b[0] == kind and n == number for b, n in self.bindings.items()):
                self.fault("delete of %s %d while bound" % k)
            self.tables.pop(k, None)

    def binding(self, kind, ifl, typ, slot, number, action, table_kind):
        k = (kind, ifl, typ, slot)
        if action == DELETE:
            if self.bindings.pop(k, None) is None:
                self.fault("delete of binding %r not held" % (k,))
            return
        if table_kind is not None and (table_kind, number) not in self.tables:
            self.fault("binding %r to %d before its table" % (k, number))
        if action == ADD and k in self.bindings:
            self.fault("add of binding %r held" % (k,))
        self.bindings[k] = number

    def apply(self, st, pl):
        self.counts[st] = self.counts.get(st, 0) + 1
        u16 = lambda o: struct.unpack("!H", pl[o:o + 2])[0]
        u32 = lambda o: struct.unpack("!I", pl[o:o + 4])[0]
        if st == 3:     # classifier table
            self.table("class", u16(0), u16(4), u16(6))
        elif st == 7:   # rewrite table
            self.table("rewrite", u16(0), u16(4), u16(6))
        elif st == 25:  # fragmentation map
            self.table("fragmap", u16(0), u16(2), u16(4))
            if len(pl) < 6 + 10 * u16(4):
                self.fault("fragmap of %d bytes for %d entries" % (len(pl), u16(4)))
        elif st == 6:   # drop profile
            self.table("red", u16(0), u16(2), u16(4))
        elif st == 4:   # classifier binding
            self.binding("class", u32(0), u16(4), 0, u16(6), u16(10), "class")
        elif st == 9:   # fixed classification
            self.binding("class", u32(0), 5, 0, u16(4), u16(6), None)
        elif st == 8:   # rewrite binding
            self.binding("rewrite", u32(4), u16(8), u16(12), u16(10), u16(16), "rewrite")
        elif st == 26:  # fragmentation-map binding
            self.binding("fragmap", u32(0), 0, 0, u16(4), u16(6), "fragmap")
        elif st in (12, 13):
            k = ("policer" if st == 12 else "shaper", u32(0))
            if u16(16) == DELETE:
                self.limiters.pop(k, None)
            else:
                if u16(16) == CHANGE and k not in self.limiters:
                    self.fault("change of %r not held" % (k,))
                self.limiters[k] = (u32(8), u32(12))
        elif st == 5:   # scheduler policy
            pid, action, q = u32(0), u16(60), u32(24)
            if action == DELETE:
                self.policies.pop(pid, None)
                return
            for i in range(q):
                for j in range(8):
                    red = u16(144 + 56 * i + 40 + 2 * j)
                    if red and ("red", red) not in self.tables:
                        self.fault("policy %d before drop profile %d" % (pid, red))
            self.policies[pid] = q
        elif st == 22:  # global settings
            if u32(0) == DELETE:
                self.global_count = None
            else:
                self.global_count = u32(4)
        elif st == 10:  # fabric
            self.fabric = None if u16(0) == DELETE else u16(2)
        elif st in (1, 27, 29):   # questions: answered by the test
            pass
        else:
            self.fault("unexpected subtype %d" % st)


def kernel_cos(lines):
    """What the kernel keeps, from upfecos' read-back lines (the drop
    profiles from 1000 on are the engines' own), in CosState.held's form."""
    want = dict(tables={}, bindings={}, limiters={}, policies={}, global_count=None,
                fabric=None)
    rows = (
        (r"class-table (\d+) type \d+ count (\d+)",
         lambda g: want["tables"].__setitem__(("class", g[0]), g[1])),
        (r"red (\d+) count (\d+)",
         lambda g: g[0] < 1000 and want["tables"].__setitem__(("red", g[0]), g[1])),
        (r"fragmap (\d+) count (\d+)",
         lambda g: want["tables"].__setitem__(("fragmap", g[0]), g[1])),
        (r"rewrite (\d+)", lambda g: want["tables"].__setitem__(("rewrite", g[0]), None)),
        (r"class-map (\d+) type (\d+) number (\d+)",
         lambda g: want["bindings"].__setitem__(("class", g[0], g[1], 0), g[2])),
        (r"fragmap-map (\d+) number (\d+)",
         lambda g: want["bindings"].__setitem__(("fragmap", g[0], 0, 0), g[1])),
        (r"policy (\d+) queues (\d+)", lambda g: want["policies"].__setitem__(g[0], g[1])),
        (r"global count (\d+)", lambda g: want.__setitem__("global_count", g[0])),
        (r"fabric count (\d+)", lambda g: want.__setitem__("fabric", g[0])),
    )
    for line in lines:
        mm = re.match(r"upfecos: (policer|shaper) (\d+) bw (\d+) burst (\d+)", line)
        if mm:
            want["limiters"][(mm.group(1), int(mm.group(2)))] = (int(mm.group(3)),
                                                                 int(mm.group(4)))
        for pattern, take in rows:
            mm = re.match("upfecos: " + pattern, line)
            if mm:
                take([int(x) for x in mm.groups()])
    return want


def test_cos_reaches_the_engine(m):
    g = boot_with_program(m, "selftest=pfe,pfecos")
    guest_mac = em_peer.mac_bytes(MAC0)
    try:
        eng, mux = engine_at_guest(g)
        conn = mux.add(pfe_engine.RdpConn(eng, guest_mac, GUEST_ADDR, sport=0x4500,
                                          iss=0x4500 * 7))
        check(conn.connect(60), g, "the engine did not connect")
        identify(conn, 0, cos_rules())
        st = CosState()
        asked = []

        def answer_capability():
            # The engine's capability, once for each question.
            n = sum(1 for rec in conn.records for (t, sub, _, _) in
                    (pfe_engine.parse_unit(rec) or []) if t == IPC_COS and sub == 1)
            while len(asked) < n:
                asked.append(1)
                conn.send_record(pfe_engine.ipc_unit(pfe_engine.ipc_msg(
                    IPC_COS, 1, struct.pack("!I", CAPABILITY))))

        red_asked = []

        def answer_red():
            # The engine keeps drop profile 1500, of two entries.
            qs = [pl for rec in conn.records for (t, sub, _, pl) in
                  (pfe_engine.parse_unit(rec) or []) if t == IPC_COS and sub == 29]
            while len(red_asked) < len(qs):
                q = qs[len(red_asked)]
                red_asked.append(struct.unpack("!HH", q[:4]))
                profile, op = struct.unpack("!HH", q[:4])
                mask, rid = struct.unpack("!IH", q[8:14])
                has = profile == 1500 if op == 4 else profile < 1500
                conn.send_record(pfe_engine.ipc_unit(pfe_engine.ipc_msg(
                    IPC_COS, 29, struct.pack("!HHHHIHH", 1500 if has else profile, op,
                                             2 if has else 0, 0, mask, rid, 0) +
                    (bytes([9, 9, 8, 8]) if has else b""))))

        policy_asked = []

        def answer_policy():
            # The engine's own chassis policy for the device asked: id 77,
            # three queues (drop profiles 5, 6, 7), two adaptive shapers;
            # the reply carries its queues alone, under policy id 0.
            qs = [pl for rec in conn.records for (t, sub, _, pl) in
                  (pfe_engine.parse_unit(rec) or []) if t == IPC_COS and sub == 27]
            while len(policy_asked) < len(qs):
                q = qs[len(policy_asked)]
                dev = struct.unpack("!I", q[8:12])[0]
                policy_asked.append(dev)
                body = bytearray(144 + 3 * 56 + 2 * 24)
                struct.pack_into("!IBBHIIIIII", body, 0, 77, 0, 0, 0, dev, 0xffffffff, 0, 1, 3,
                                 2)
                for i in range(3):
                    struct.pack_into("!H", body, 144 + 56 * i + 40, 5 + i)
                body[64:72] = q[64:72]
                conn.send_record(pfe_engine.ipc_unit(pfe_engine.ipc_msg(IPC_COS, 27,
                                                                        bytes(body))))

        def pump_until(pred, seconds):
            def step():
                st.apply_records(conn.records)
                answer_capability()
                answer_red()
                answer_policy()
                return pred()
            return mux.run(seconds, until=step)

        done = re.compile(r"^selftest: pfecos program status \S+\r?$", re.M)
        check(pump_until(lambda: done.search(g.text()) is not None, 180), g,
              "the program did not finish")
        check(g.program_status("pfecos") == "0", g, "program status")
        check("upfecos: configured errors 0" in g.text(), g, "the daemon's requests failed")
        lines = [l.strip() for l in g.text().splitlines() if l.startswith("upfecos: ")]
        want = kernel_cos(lines)
        check(len(want["tables"]) == 4 and len(want["bindings"]) == 3 and
              len(want["limiters"]) == 2, g, "the kernel keeps %r" % want)

        def engine_matches():
            return st.held() == want
        pump_until(engine_matches, 60)
        check(not st.faults, g, "engine faults: %r" % st.faults[:5])
        check(engine_matches(), g, "the engine holds %r; the kernel %r" % (st.held(), want))
        check(len(asked) == 1, g, "the engine was asked for its capability %d times" %
              len(asked))
        check("upfecos: capability %d" % CAPABILITY in lines, g, "capability answer %r" %
              [l for l in lines if "capability" in l])
        check((1500, 4) in red_asked and (10, 5) in red_asked and (3, 5) not in red_asked, g,
              "drop profiles asked %r" % red_asked)
        for line in ("upfecos: engine red 1500 count 2 first 9",
                     "upfecos: engine next red 1500 count 2", "upfecos: kernel next red 7"):
            check(line in lines, g, "missing %r" % line)
        check(len(policy_asked) == 1, g, "policy questions %r" % policy_asked)
        check("upfecos: engine policy 0 queues 3 shapers 0 length 340 marks 1,1,1 "
              "drops 5,6,7" in lines, g, "the engines' chassis policy %r" %
              [l for l in lines if "policy" in l])
        for sub in (3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 22, 25, 26):
            check(st.counts.get(sub, 0) > 0, g, "no subtype %d: %r" % (sub, st.counts))
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
        if os.environ.get("COS_DEBUG"):
            print(st.counts, st.tables, st.bindings, st.limiters, st.policies, lines)
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_cos_reaches_the_engine])
