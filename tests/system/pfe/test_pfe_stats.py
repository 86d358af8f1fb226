#!/usr/bin/env python3
"""A statistics reader (user program upfestats) asks, through the routing
socket, for the counters of a device of the test media module (the
preloaded kldtest_pfe, "kt-") and of its unit, while two test forwarding
engines outside the guest hold both. Every question goes to both
engines; the unit's answer is the sum of their replies. With one engine
answering late and the other never, the answer comes once
net.pfe.pfestat_timo_lifetime (set by the reader to 2000 ticks) has run
out, with what arrived: the late engine's counters only. Then the reader
asks many times in a row for the benchmark line, asks for the unit's MAC
statistics (the engines of the device's slot are asked, with the layout
of the question, and the answer is an engine's record field by field) and
clears them, and finally changes the router-wide settings with a
system-configuration message (type 48): the new redirect setting reaches
both engines once, and a delete of the settings is refused. Last, a
sampling instance (type 40) is added, added again (a change), read,
refused in a class requests may not name, and deleted: each engine gets
the parameters as IPC type 13 add, change and delete, a sampling listener
of the program that hears its own messages is told of each, and an
ifstate-mode reader reads the instance's record at each step. Last, the
program writes a kernel-synchronisation point (type 69) with a kernel-sync
listener and an ifstate-mode reader open: both are told the point is done
(the listener once, and not of the write itself, which is its own
process's), a get echoes its number with the point and the open gate, and
a delete is refused with EINVAL."""
import re
import struct

from systest import main, check, built, user_program
import em_peer
import pfe_engine as P
from dev.test_em import Guest, MAC0, PEER_MAC
from pfe.test_pfe import ENGINE_ADDR, GUEST_ADDR, become_neighbour, control_msgs, wait_has, identify

DEV = "kt-11/0/0"
REDIRECT_CONTROL = 58
RULES = P.ifm_rules(tuple(P.IFM_CFG_SIZES) + (P.IFD_STATS, P.IFL_STATS, P.IFD_MAC_STATS,
                                              P.CLEAR_IFDMACSTATS, REDIRECT_CONTROL))
IPC_SAMPLE = 13
RULES += [(12 + IPC_SAMPLE * 41 + st, 4) for st in (1, 2, 3)]
BENCH = 200


def boot(m, bench=BENCH):
    mods = [built(m, "modules", "kldtest_pfe.ko"),
            user_program(m, "upfestats") + " type=exec_image"]
    return Guest(m, "selftest=pfe,pfestats pfestats.bench=%d" % bench, [(MAC0, None)],
                 modules=mods)


def engine(g, mux, eng, guest_mac, index, sport):
    """Engine `index` on the multiplexer, taking the IF-management
    messages and the statistics questions; identified, resync asked."""
    conn = mux.add(P.RdpConn(eng, guest_mac, GUEST_ADDR, sport=sport, iss=sport * 7))
    check(conn.connect(60), g, "engine %d: RDP to port 1020 did not open" % index)
    identify(conn, index, RULES, slot=11)
    return conn


def unit_counters(engine_no):
    """Engine n answers 1000 n + 1000 + i in counter i."""
    return lambda q: [1000 * (engine_no + 1) + i for i in range(12)]


LIFETIME = 2000    # ticks, as the reader sets it for the late phase
LATE = 0.2         # seconds: well inside the lifetime however loaded


def answer_when(g, engine_no):
    """The first question of each kind: both at once; the second: engine
    0 late, engine 1 never; the rest (the benchmark): both at once."""
    def when(n, q):
        if n == 2:
            return LATE if engine_no == 0 else None
        return 0.0
    return when


def line(g, prefix):
    got = [l for l in g.text().splitlines() if l.startswith(prefix)]
    return got


def setup(m, bench=BENCH):
    """Boots, brings two engines online with answerers; (guest, mux,
    answerers)."""
    g = boot(m, bench)
    g.wait_line("selftest: pfe ready", 240)
    check("kldtest_pfe: media kt- registered" in g.text(), g, "module not registered")
    eng = P.Engine(g.peers[0], PEER_MAC, ENGINE_ADDR)
    become_neighbour(g, eng)
    guest_mac = em_peer.mac_bytes(MAC0)
    mux = P.RdpMux(eng, GUEST_ADDR)
    conns = [engine(g, mux, eng, guest_mac, i, 0x5300 + 0x100 * i) for i in (0, 1)]
    answers = [P.IfmStatsAnswers(c, answer_when(g, i), unit_counters(i))
               for i, c in enumerate(conns)]
    return g, mux, answers


def pump(g, mux, answers, until, seconds):
    def step():
        for a in answers:
            a.run()
        return until()
    return mux.run(seconds, until=step)


def test_statistics_are_the_engines_sum(m):
    g, mux, answers = setup(m)
    try:
        done = "selftest: pfestats program status"
        check(pump(g, mux, answers, lambda: done in g.text(), 400), g, "the phases did not end")
        check(g.program_status("pfestats") == "0", g, "program status")
        check("upfestats: add %s error 0 0" % DEV in g.text(), g, "device add")
        dev = line(g, "upfestats: device ")
        unit = line(g, "upfestats: unit ")
        check(len(dev) == 2 and len(unit) == 2, g, "answers %r %r" % (dev, unit))
        # Both engines were asked every question of the first two phases.
        for a in answers:
            check(len(a.ids.get(P.IFD_STATS, [])) >= 2 and
                  len(a.ids.get(P.IFL_STATS, [])) >= 2, g, "questions %r" % a.ids)
        num = lambda text, key: int(re.search(r"\b%s (\d+)" % key, text).group(1))
        # Both answer at once: the unit's counters are their sums (c2 is
        # reply offset 8, c0 offset 16, c9 offset 88).
        check(num(unit[0], "error") == 0 and num(unit[0], "blocks") == 1, g, unit[0])
        check((num(unit[0], "c0"), num(unit[0], "c2"), num(unit[0], "c9")) ==
              (1001 + 2001, 1000 + 2000, 1011 + 2011), g, "sum %s" % unit[0])
        check(num(dev[0], "error") == 0, g, dev[0])
        check("upfestats: lifetime error 0 old 1000 new %d" % LIFETIME in g.text(), g,
              "sysctl set")
        # The kernel's own account of each run: its ticks and the blocking
        # waits that timed out.
        runs = re.findall(r"selftest: pfestats (\w+) done (\d+) ticks (\d+) timeouts (\d+)",
                          g.text())
        gets = [(int(t), int(n)) for ph, _, t, n in runs if ph == "get"]
        check(len(gets) == 2, g, "get runs %r" % runs)
        check(gets[0][1] == 0 and gets[0][0] < LIFETIME, g, "prompt answers waited %r" % runs)
        # One late, one never: both waits (device, unit) ran out the
        # lifetime, and the answer is what arrived.
        check(gets[1][1] == 2 and gets[1][0] >= 2 * LIFETIME, g, "late phase %r" % runs)
        check(num(dev[1], "error") == 0 and num(unit[1], "error") == 0, g,
              "late answers %s %s" % (dev[1], unit[1]))
        check((num(unit[1], "c0"), num(unit[1], "c2"), num(unit[1], "c9")) ==
              (1001, 1000, 1011), g, "late sum %s" % unit[1])
        check(all(int(n) == 0 for ph, _, _, n in runs if ph == "bench"), g,
              "bench timed out %r" % runs)
        bench = line(g, "upfestats: bench ")
        check(len(bench) == 1 and num(bench[0], "errors") == 0, g, "bench %r" % bench)
        # Every benchmark question went to both engines, and each answered
        # (the MAC phase asks once more, for the unit's index).
        for a in answers:
            asked = a.ids.get(P.IFL_STATS, [])
            check(len(asked) == 3 + BENCH and len(set(asked)) == len(asked), g,
                  "unit questions %d" % len(asked))
            check(sum(1 for q in a.answered if q[0] == P.IFL_STATS) >= 2 + BENCH, g,
                  "unit answers %d" % len(a.answered))
        check_mac(g, answers, num)
        # The engines may still be reading the last messages.
        pump(g, mux, answers, lambda: all(len(ifm_messages(a.conn, REDIRECT_CONTROL)) >= 2
                                          for a in answers), 60)
        check_sysconf(g, answers)
        pump(g, mux, answers, lambda: all(len(sample_messages(a.conn)) >= 3 for a in answers), 60)
        check_sample(g, answers)
        check_ksync(g)
        check("upfestats: delete %s error 0 0" % DEV in g.text(), g, "delete")
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
    finally:
        g.stop()


def ifm_messages(conn, subtype):
    return [pl for rec in conn.records for (t, st, err, pl) in P.parse_unit(rec) or []
            if t == P.IPC_IFM and st == subtype]


def check_mac(g, answers, num):
    got = line(g, "upfestats: mac get ")
    check(len(got) == 1 and num(got[0], "error") == 0, g, "mac get %r" % got)
    # The record is one engine's answer (engine n answers base 1000 (n + 1)
    # plus the field's offset), read field by field in host order.
    base = num(got[0], "f0")
    check(base in (1000, 2000), g, "mac record %s" % got[0])
    check((num(got[0], "f12"), num(got[0], "f16"), num(got[0], "f296")) ==
          (base + 12, base + 16, base + 296), g, "mac fields %s" % got[0])
    clear = line(g, "upfestats: mac clear ")
    check(len(clear) == 1 and num(clear[0], "error") == 0, g, "mac clear %r" % clear)
    for a in answers:
        qs = [P.mac_stats_question(pl) for pl in ifm_messages(a.conn, P.IFD_MAC_STATS)]
        check(len(qs) == 1 and qs[0] is not None, g, "mac questions %r" % qs)
        index, rid, sel, chan = qs[0]
        check(sel == 0x5e1ec7 and chan == 0, g, "mac question %r" % (qs[0],))
        clears = [P.mac_clear_question(P.CLEAR_IFDMACSTATS, pl)
                  for pl in ifm_messages(a.conn, P.CLEAR_IFDMACSTATS)]
        check(clears == [(num(clear[0], "unit"), 0)], g, "mac clears %r" % clears)


def sample_messages(conn):
    return [(st, pl) for rec in conn.records for (t, st, err, pl) in P.parse_unit(rec) or []
            if t == IPC_SAMPLE]


def check_sample(g, answers):
    check("upfestats: sample add 0 change 0 get 0 class3 22 delete 0 get 2" in g.text(), g,
          "sample requests")
    check("upfestats: sample listener 1 1 1 ifstate 1 1 1" in g.text(), g, "sample reports")
    # 20 bytes, big-endian: next hop, clip size, rate, spare, pps, protocol,
    # class, run length, capture.
    for a in answers:
        got = [(st,) + struct.unpack("!IIHHHHBBBx", pl[:20]) for st, pl in
               sample_messages(a.conn)]
        want = [(1, 7, 128, 500, 0, 70, 2, 1, 3, 1), (3, 7, 128, 600, 0, 70, 2, 1, 3, 1),
                (2, 7, 128, 600, 0, 70, 2, 1, 3, 1)]
        check(got == want, g, "sample messages %r" % got)


def check_ksync(g):
    got = re.search(r"upfestats: ksync change (\d+) listener done (\d+) early (\d+) "
                    r"seqno (\S+) cookie (\S+) ifstate seen (\d+) done (\d+) seqno (\S+)",
                    g.text())
    check(got is not None, g, "ksync point")
    e, ldone, early, lseq, lcookie, iseen, idone, iseq = got.groups()
    check(e == "0" and ldone == "1" and early == "0", g, "ksync listener %s" % got.group(0))
    check((lseq, lcookie) == ("0x51", "0x77"), g, "ksync done values %s" % got.group(0))
    check(idone == "1" and iseq == "0x51" and int(iseen) >= 2, g,
          "ksync ifstate reader %s" % got.group(0))
    check("upfestats: ksync get 0 echo 1 seqno 0x51 flags 1" in g.text(), g, "ksync get")
    check("upfestats: ksync delete 22" in g.text(), g, "ksync delete")


def check_sysconf(g, answers):
    got = re.search(r"upfestats: sysconf change error (\d+) redirect (\d+) (\d+) "
                    r"transit (\d+) (\d+)", g.text())
    check(got is not None, g, "sysconf change")
    e, r0, r1, t0, t1 = map(int, got.groups())
    check(e == 0 and r1 == int(not r0) and t1 == int(not t0), g, "sysconf %s" % got.group(0))
    check("upfestats: sysconf delete error 45" in g.text(), g, "sysconf delete")
    # Each engine had the setting once at connection, and once more for
    # the change: nothing for the settings that stayed.
    for a in answers:
        vals = [struct.unpack("!I", pl[:4])[0] for pl in ifm_messages(a.conn, REDIRECT_CONTROL)]
        check(vals == [r0, r1], g, "redirect control messages %r" % vals)


if __name__ == "__main__":
    main([test_statistics_are_the_engines_sum])
