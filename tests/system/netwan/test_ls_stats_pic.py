#!/usr/bin/env python3
"""Bundle statistics end to end, with a link-services PIC behind the test
engine answering the kernel's statistics questions (ls_pic.py). The
reader (ulsstat, with the argument "engine") makes the redundant device
rlsq0 with the lsq devices lsq-0/0/0 and lsq-0/1/0 as its children and
bundle unit 1 on each, then reads, clears and reads again the bundle
lsq-0/0/0.1 and the redundant bundle rlsq0.1, printing the figures of
each read, current and cleared. Every question the PIC is asked gets
counters that move from one answer to the next, so each read must show
exactly the answers of its own round:
- the child lsq-0/0/0.1: each read the PIC's latest answer, as the reply
  layouts place it (bundle counters summed into a fresh image, link
  counters in their slot order, the hello count's low 16 bits, 8 of the
  12 classes announced, the error words and the 2 error records
  counted, a link record naming no member left out); the child's clear
  is its redundant device's, so it asks nothing and clears nothing;
- the redundant bundle rlsq0.1: each query asks both children; its
  figures are the active child's with the summed fields (input
  fragments and packets, output packets, the first two link counters and
  the hellos, every other class counter, the detailed counters, the
  error counters and the first error records' counters) added from the
  other child; the clear asks once more and keeps that round as the
  baseline, so the second read shows the next round beside it;
- the multilink dialer bundle dl2.1: its read asks the PIC for the
  seconds to disconnect with the request id of its round, and shows the
  PIC's answer (TLV 140);
- the bundle of lsq-0/3/0, whose PIC reports queue statistics: its read
  asks the PIC for the queues (a question naming no request) and carries
  the PIC's answer, its word and queue records;
- the MFR bundle unit ls-0/2/0:1.1: its clear asks the PIC first, so the
  read after it has a round after the first read's as its baseline."""
import re

from systest import main, check, user_program
import em_peer
import ls_pic
from dev.test_em import Guest, MAC0
from pfe.test_pfe import start_peer, neighbour_engine

READ = re.compile(r"^ulsstat: (\S+)\.1 read (\d) (cur|clr)((?: \w+=0x[0-9a-f]+)*)\r?$", re.M)
M64 = (1 << 64) - 1
M32 = (1 << 32) - 1


def shown(f, unit):
    """The printed figures of a bundle image holding one answer f to unit."""
    cls = f["cls"]
    return {
        "a": unit, "ifrags": f["c"][0], "c1": f["c"][1], "ofrags": f["c"][4],
        "ipkts": f["c"][8], "opkts": f["c"][12],
        # The slot holds L0, L2, L4, L6, L1, L3, L5, L7.
        "l0idx": f["member"], "l0c0": f["L"][0], "l0c1": f["L"][2], "l0c4": f["L"][1],
        "l0hello": f["hello"] & 0xffff, "l1idx": 0, "l1c0": 0,
        "ncls": 8, "cls0w": cls[0][0], "cls0c0": cls[0][1][0], "cls0c1": cls[0][1][1],
        "cls7c15": cls[7][1][15], "det0": f["d"][0], "det23": f["d"][23],
        "e0": unit, "e1": f["w"][1], "e10": f["w"][10], "e13": f["w"][13],
        "e19": ls_pic.ERR_RECORDS, "r0c3": f["rec"][0][3], "r1c17": f["rec"][1][17], "r2c3": 0,
    }


# The figures a redundant bundle sums from its children; the others are
# the active child's.
SUMMED = {"ifrags": M64, "ipkts": M64, "opkts": M64, "l0c0": M64, "l0c1": M64,
          "l0hello": 0xffff, "cls0c0": M64, "det0": M64, "det23": M64, "e1": M32, "e13": M32,
          "r0c3": M32}


def summed(active, other):
    return {k: (v + other[k]) & SUMMED[k] if k in SUMMED else v for k, v in active.items()}


ZERO = {k: 0 for k in shown(ls_pic.figures(1, 1), 0)}


# The self-test's own lines (a peer's state, as it resynchronises) are
# the kernel's, and one can land in the middle of a long line of the
# reader: taken out there, the reader's line is whole again.
SPLICED = re.compile(r"(?<=[^\n])selftest: [^\n]*\n")


def parse_reads(out):
    reads = {}
    for name, k, which, fields in READ.findall(out):
        reads[(name, int(k), which)] = {kv.split("=")[0]: int(kv.split("=")[1], 16)
                                        for kv in fields.split()}
    return reads


def differences(got, want):
    return {k: (got.get(k), v) for k, v in want.items() if got.get(k) != v}


GLOBAL = re.compile(r"^ulsstat: (\S+) device read (\d) cur g0=0x(\w+) g1=0x(\w+) g15=0x(\w+) "
                    r"clr g0=0x(\w+) g1=0x(\w+) g15=0x(\w+)\r?$", re.M)


def check_global_errors(g, pic, out):
    """The MFR bundle device's global errors: each read the PIC's answer
    of some round n (the device index first), the first with nothing
    cleared; after the clear the baseline is a round no later than the
    second read's, which is the PIC's last answer."""
    dev = pic.device_named("ls-0/2/0:1")
    asked = pic.counts.get((dev, ls_pic.GLOBAL_ERR), 0)
    check(dev is not None and asked >= 1, g, "global errors never asked: %r" % pic.asked)
    key = pic.dkeys[dev]
    reads = {int(r[1]): [int(x, 16) for x in r[2:]] for r in GLOBAL.findall(out)
             if r[0] == "ls-0/2/0:1"}
    check(sorted(reads) == [1, 2], g, "global error reads %r" % reads)

    def round_of(words):
        for n in range(1, asked + 1):
            w = ls_pic.global_errors(key, n)
            if words == [dev, w[1], w[15]]:
                return n
        return None
    n1, z = round_of(reads[1][:3]), reads[1][3:]
    m, n2 = round_of(reads[2][3:]), round_of(reads[2][:3])
    check(n1 is not None and z == [0, 0, 0], g, "first read %r" % reads[1])
    check(m is not None and n2 is not None and n1 <= m <= n2 == asked, g,
          "second read %r: rounds %r %r of %d asked" % (reads[2], m, n2, asked))


SECONDS = re.compile(r"^ulsstat: (\S+)\.1 seconds to disconnect (\d+)\r?$", re.M)
QUEUES = re.compile(r"^ulsstat: (\S+)\.1 queues (\d+)\r?$", re.M)
# The bundle figures an MFR unit's read shows of the PIC's answers (its
# errors, classes and details come from elsewhere).
MFR_FIELDS = ("ifrags", "c1", "ofrags", "ipkts", "opkts")


def check_dialer_and_queues(g, pic, out):
    """dl2.1 shows the seconds of the one dialer question its read asked
    (made with a request id: ls_pic faults one without); lsq-0/3/0.1 its
    queue records."""
    units = {u for (u, st, n, rid) in pic.asked if st == ls_pic.DIALER_INFO}
    check(len(units) == 1, g, "dialer questions %r" % pic.asked)
    d = units.pop()
    asked = pic.counts.get((d, ls_pic.DIALER_INFO), 0)
    check(asked == 1, g, "dl2.1 asked %d dialer questions: %r" % (asked, pic.asked))
    shown_s = dict(SECONDS.findall(out))
    check(shown_s.get("dl2") == str(ls_pic.dialer_seconds(1)), g,
          "dl2.1 seconds %r, the PIC said %d" % (shown_s, ls_pic.dialer_seconds(1)))
    check("lsq-0/3/0" in dict(QUEUES.findall(out)), g, "no queue records of lsq-0/3/0.1")
    check_queue_answers(g, pic, out)


QWORD = re.compile(r"^ulsstat: lsq-0/3/0\.1 queue word 0x([0-9a-f]+)\r?$", re.M)
QREC = re.compile(r"^ulsstat: lsq-0/3/0\.1 queue (\d+) c0=0x([0-9a-f]+) c3=0x([0-9a-f]+)\r?$",
                  re.M)


def check_queue_answers(g, pic, out):
    """lsq-0/3/0.1's one read asked its PIC for the queues once, with no
    request id, and shows that answer: the PIC's word (TLV 179) and, for
    each queue the device has, the record's Q2 and Q0 where the array
    keeps them (counters 0 and 3). The answer reaches the bundle only
    when the engines' reply path hands it to the lsq driver."""
    u = pic.unit_named("lsq-0/3/0.1")
    dev = pic.device_named("lsq-0/3/0")
    check(u is not None and dev is not None, g, "units %r" % pic.units)
    asked = pic.counts.get((u, ls_pic.IFL_QSTATS), 0)
    check(asked == 1, g, "lsq-0/3/0.1 asked %d queue questions: %r" % (asked, pic.asked))
    key = pic.keys[u]
    q = next(x for (unit, st, n, x) in pic.asked if unit == u and st == ls_pic.IFL_QSTATS)
    check(q == pic.nqueues.get(dev) or pic.devices.get(dev) != "lsq-0/3/0", g,
          "answered %d queues, the device announced %r" % (q, pic.nqueues.get(dev)))
    words = QWORD.findall(out)
    check(words == ["%x" % ls_pic.queue_word(key, 1)], g,
          "queue word %r, the PIC said %x" % (words, ls_pic.queue_word(key, 1)))
    check(dict(QUEUES.findall(out)).get("lsq-0/3/0") == str(q), g,
          "queue count %r, the device has %d" % (QUEUES.findall(out), q))
    c = lambda j, k: "%x" % ls_pic.counter(key, 1, 0x600 + 0x40 * j + k)
    want = [(str(j), c(j, 2), c(j, 0)) for j in range(q)]
    check(QREC.findall(out) == want, g, "queue records %r, want %r" % (QREC.findall(out), want))


def check_mfr_unit_clear(g, pic, reads):
    """The MFR unit's reads: the first some answer n1 of the PIC beside a
    zero baseline; the clear asks the PIC, so the second read's baseline is
    an answer m after n1 (not the first read's figures), and beside it the
    PIC's last answer."""
    u = pic.unit_named("ls-0/2/0:1.1")
    check(u is not None, g, "units %r" % pic.units)
    asked = pic.counts.get((u, ls_pic.INFO), 0)
    f = lambda n: {k: v for k, v in shown(ls_pic.figures(pic.keys[u], n), u).items()
                   if k in MFR_FIELDS}

    def round_of(what):
        got = reads.get(("ls-0/2/0:1",) + what)
        check(got is not None, g, "no MFR unit figures for %r" % (what,))
        return next((n for n in range(1, asked + 1) if not differences(got, f(n))), None)
    zero = reads.get(("ls-0/2/0:1", 1, "clr"), {})
    check(not differences(zero, {k: 0 for k in MFR_FIELDS}), g, "first baseline %r" % zero)
    n1, m, n2 = round_of((1, "cur")), round_of((2, "clr")), round_of((2, "cur"))
    check(None not in (n1, m, n2) and n1 < m < n2 == asked, g,
          "MFR unit rounds: first read %r, baseline %r, second read %r of %d asked" %
          (n1, m, n2, asked))


def test_bundle_statistics_from_the_pic(m):
    append = "selftest=pfe,pfewan pfewan.program=/bin/ulsstat pfewan.ports=engine"
    g = Guest(m, append, [(MAC0, None)],
              modules=[user_program(m, "ulsstat") + " type=exec_image"])
    try:
        eng = neighbour_engine(g)
        pic = ls_pic.LsStatsPic()
        conn = start_peer(g, eng, em_peer.mac_bytes(MAC0), 0x4a70, rules=pic.RULES)
        done = "selftest: pfewan program status"

        def step():
            pic.tick(conn)
            return done in g.text()
        conn.run(280, until=step)
        out = SPLICED.sub("", g.text())
        check("ulsstat: 0 failed" in out.splitlines(), g, "the reader failed")
        check(not pic.faults, g, "faults %r" % pic.faults[:5])
        a, b = pic.unit_named("lsq-0/0/0.1"), pic.unit_named("lsq-0/1/0.1")
        check(a is not None and b is not None, g, "units %r" % pic.units)
        # Each round asks every question once: the child's two reads, then
        # the redundant bundle's read, clear and read, each of both
        # children; the child's clear asks nothing.
        for unit, rounds in ((a, 5), (b, 3)):
            for st in ls_pic.QUESTIONS:
                got = pic.counts.get((unit, st), 0)
                check(got == rounds, g, "unit %d asked %d %d times, not %d: %r" %
                      (unit, st, got, rounds, pic.asked))
        fa = lambda n: shown(ls_pic.figures(pic.keys[a], n), a)
        fb = lambda n: shown(ls_pic.figures(pic.keys[b], n), b)
        reads = parse_reads(out)
        want = {
            ("lsq-0/0/0", 1, "cur"): fa(1), ("lsq-0/0/0", 1, "clr"): ZERO,
            ("lsq-0/0/0", 2, "cur"): fa(2), ("lsq-0/0/0", 2, "clr"): ZERO,
        }
        # The active child: the one whose unit leads the redundant image.
        first = reads.get(("rlsq0", 1, "cur"), {})
        active_a = first.get("a") != b
        pair = (lambda n: summed(fa(n + 2), fb(n))) if active_a else \
            (lambda n: summed(fb(n), fa(n + 2)))
        want.update({("rlsq0", 1, "cur"): pair(1), ("rlsq0", 1, "clr"): ZERO,
                     ("rlsq0", 2, "cur"): pair(3), ("rlsq0", 2, "clr"): pair(2)})
        for what, fields in want.items():
            check(what in reads, g, "no figures for %r" % (what,))
            diff = differences(reads[what], fields)
            check(not diff, g, "%r: (got, want) %r" % (what, diff))
        check_global_errors(g, pic, out)
        check_dialer_and_queues(g, pic, out)
        check_mfr_unit_clear(g, pic, reads)
        check(not any("panic" in l for l in out.splitlines()), g, "panic")
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_bundle_statistics_from_the_pic])
