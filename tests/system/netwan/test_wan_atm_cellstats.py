#!/usr/bin/env python3
"""A cell-relay unit's counter pair from a user program, through the
routing socket, with the test engine's ATM PIC model as the card. The
reader (uatmcell) makes the second-generation ATM port at-0/0/0 in
cell-relay VPI mode with the cell-relay unit 0 on VPI 1 VCI 32 (the model
answers the unit's VC open), reads the unit's statistics until the card's
pair has come, clears them and reads again. Each read of a confirmed
cell-mode unit asks the card for the unit's circuit (ATM ioctl 6, for that
device, unit and circuit); the model answers the n-th question with a
per-VC statistics reply whose flags say it carries the unit's pair and
whose two counters (at 152 and at 32) it sets from n. The unit statistics
reply carries that pair in TLV 39 and the pair kept at the last clear in
TLV 40. So the first read shows some answer n and a zero baseline; the
clear asks nothing and keeps answer n as the baseline; the second read
asks once more and shows answer n + 1 beside it."""
import re

from systest import main, check, user_program
import em_peer
import pfe_engine as P
from dev.test_em import Guest, MAC0
from pfe.test_pfe import start_peer, neighbour_engine

DEV = "at-0/0/0"
# An OC12 port on the second-generation PIC model.
PORT_TYPE, PIC = 12, 555
VPI, VCI = 1, 32
READ = re.compile(r"^uatmcell: read (\d) error (-?\d+) pair (\S+) (\S+) base (\S+) (\S+)\r?$",
                  re.M)


def pair(n):
    """The two counters of the model's n-th answer (n from 1)."""
    return (7000 * n + 11, 7000 * n + 22)


def shown(n):
    return tuple(str(c) for c in pair(n))


def test_cell_relay_unit_pair_read_cleared_and_read_again(m):
    append = ("selftest=pfe,pfewan pfewan.program=/bin/uatmcell pfewan.ports=-cell=%s,%d,%d,%d,%d"
              % (DEV, PORT_TYPE, PIC, VPI, VCI))
    g = Guest(m, append, [(MAC0, None)],
              modules=[user_program(m, "uatmcell") + " type=exec_image"])
    try:
        eng = neighbour_engine(g)
        pic = P.AtmPic(vc_pair=pair)
        rules = pic.RULES + P.ifm_rules((P.IFL_STATS,))
        conn = start_peer(g, eng, em_peer.mac_bytes(MAC0), 0x48b0, rules=rules)
        units = P.IfmStatsAnswers(conn, lambda n, q: 0.0 if q[0] == P.IFL_STATS else None,
                                  lambda q: [100 + i for i in range(12)])
        done = "selftest: pfewan program status"

        def step():
            pic.tick(conn)
            units.run()
            return done in g.text()
        conn.run(300, until=step)
        out = g.text()
        lines = out.splitlines()
        check(not any("panic" in l for l in lines), g, "panic")
        check("selftest: pfewan program status 0" in out, g, "the reader failed")
        check("uatmcell: port %s device 0 state 0 unit 0" % DEV in lines, g,
              "the cell-relay port was not set up")
        check(not pic.faults, g, "PIC model faults %r" % pic.faults[:4])
        dev = [d for d, name in pic.devices.items() if name == DEV]
        check(len(dev) == 1, g, "devices %r" % pic.devices)
        opened = [o for o in pic.opens if o[0] == dev[0]]
        check(len(opened) == 1 and opened[0][2:4] == (VPI, VCI), g, "opens %r" % pic.opens)
        handle = opened[0][1]
        check(pic.vcstats and all(q[0] == dev[0] and q[2] == handle for q in pic.vcstats), g,
              "circuit questions %r" % pic.vcstats)
        check(len({q[1] for q in pic.vcstats}) == 1, g,
              "questions for more than one unit: %r" % pic.vcstats)
        reads = {int(r[0]): r[1:] for r in READ.findall(out)}
        check(sorted(reads) == [1, 2], g, "reads %r" % reads)
        first, second = reads[1], reads[2]
        check(first[0] == "0" and second[0] == "0", g, "reads %r" % reads)
        # The first read: some answer n, a zero baseline (no clear yet).
        n = next((k for k in range(1, len(pic.vcstats) + 1) if shown(k) == first[1:3]), None)
        check(n is not None and first[3:] == ("0", "0"), g,
              "first read %r; the model answered %d questions" % (first, len(pic.vcstats)))
        check("uatmcell: clear error 0" in lines, g, "the clear was refused")
        # The clear kept answer n and asked nothing; the second read asked
        # once more.
        check(second[1:3] == shown(n + 1) and second[3:] == shown(n), g,
              "second read %r after answer %d" % (second, n))
        check(len(pic.vcstats) == n + 1, g, "questions %r" % pic.vcstats)
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_cell_relay_unit_pair_read_cleared_and_read_again])
