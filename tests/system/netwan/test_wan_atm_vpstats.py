#!/usr/bin/env python3
"""A virtual path's counters from a user program, through the routing
socket, with the test engine's ATM PIC model as the card. The reader
(uatmvp) makes the second-generation ATM port at-0/0/0 (paths are that
generation's objects; the model answers the unit's VC open) with its
unit on VPI 1 VCI 32, the IPv4 family and an address, adds the virtual path of
VPI 1, and asks for the path until the engine's counters have come,
clears them and asks again; then it asks for VPI 2, which the device
does not have. Each question of a get or a clear reaches the PIC model
as a VP statistics question (ATM ioctl 10) for that device and VPI; the
model answers the n-th with eight counters of its own in a path
statistics reply (written here from the reply's layout). The reply's
counters at 16, 48, 8 and 40 are the path's four, which the answer sets
(a path reply carries the totals). So the first read shows some answer
n and no baseline; the clear asks once more and keeps answer n + 1 as
the baseline; the second read shows answer n + 2 beside that baseline.
The missing path is refused with ENOENT (2) and asks the card nothing."""
import re

from systest import main, check, user_program
import em_peer
import pfe_engine as P
import wan_link
import wan_ping
from dev.test_em import Guest, MAC0
from pfe.test_pfe import GUEST_ADDR, start_peer, neighbour_engine

DEV = "at-0/0/0"
# An OC12 port on the second-generation PIC model.
PORT_TYPE, PIC = 12, 549
VC = bytes([0, wan_link.VPI, 0, wan_link.VCI])
READ = re.compile(r"^uatmvp: read (\d) error (-?\d+) vpi (\d+) stats (\S+) (\S+) (\S+) (\S+) "
                  r"base (\S+) (\S+) (\S+) (\S+)\r?$", re.M)
# Where the reply carries the path's four counters, in the block's order.
PATH_SLOTS = (1, 5, 0, 4)


def counters(n):
    """The eight counters of the model's n-th answer (n from 1)."""
    return [1000 * n + i + 1 for i in range(8)]


def path(n):
    """The path's four counters after answer n, as the reader prints them."""
    return tuple(str(counters(n)[i]) for i in PATH_SLOTS)


def test_path_counters_read_cleared_and_read_again(m):
    word = wan_ping.wan_port(DEV, PORT_TYPE, 8, wan_link.sdl(wan_link.SDL_ATM, VC),
                             "10.81.0.1/30", pic=PIC)
    append = ("selftest=pfe,pfewan pfewan.program=/bin/uatmvp pfewan.ports=%s;-vp=%s,%d"
              % (word, DEV, wan_link.VPI))
    g = Guest(m, append, [(MAC0, None)],
              modules=[user_program(m, "uatmvp") + " type=exec_image"])
    try:
        eng = neighbour_engine(g)
        pic = P.AtmPic(vp_counters=counters)
        conn = start_peer(g, eng, em_peer.mac_bytes(MAC0), 0x4890, rules=pic.RULES)
        done = "selftest: pfewan program status"

        def step():
            pic.tick(conn)
            return done in g.text()
        conn.run(300, until=step)
        out = g.text()
        lines = out.splitlines()
        check(not any("panic" in l for l in lines), g, "panic")
        check("selftest: pfewan program status 0" in out, g, "the reader failed")
        check("uatmvp: %s.0 10.81.0.1/30 device 0 unit 0 family 0 address 0" % DEV in lines,
              g, "the ATM port was not set up")
        check("uatmvp: add %s %d error 0" % (DEV, wan_link.VPI) in lines, g,
              "the path was not added")
        check(not pic.faults, g, "PIC model faults %r" % pic.faults[:4])
        dev = [d for d, name in pic.devices.items() if name == DEV]
        check(len(dev) == 1, g, "devices %r" % pic.devices)
        check(all(q[:2] == (dev[0], wan_link.VPI) for q in pic.vpstats), g,
              "questions for another path: %r" % pic.vpstats)
        # A reader's line cut by a kernel message shows here, not as a
        # missing read.
        cut = [l for l in lines if l.startswith("uatmvp: read ") and not READ.match(l)]
        check(not cut, g, "reader lines cut: %r" % cut)
        reads = {int(r[0]): r[1:] for r in READ.findall(out)}
        check(sorted(reads) == [1, 2], g, "reads %r" % reads)
        first, second = reads[1], reads[2]
        for r in (first, second):
            check(r[0] == "0" and r[1] == str(wan_link.VPI), g, "read %r" % (r,))
        # The first read: some answer n, a zero baseline (no clear yet).
        n = next((k for k in range(1, len(pic.vpstats) + 1) if path(k) == first[2:6]), None)
        check(n is not None and first[6:] == ("0",) * 4, g,
              "first read %r; the model answered %d questions" % (first, len(pic.vpstats)))
        check("uatmvp: clear error 0" in lines, g, "the clear was refused")
        # The clear asked once and kept that answer; the second read asked
        # once more.
        check(second[2:6] == path(n + 2) and second[6:] == path(n + 1), g,
              "second read %r after answer %d" % (second, n))
        check(len(pic.vpstats) == n + 2, g, "questions %r" % pic.vpstats)
        check("uatmvp: missing %d error 2" % (wan_link.VPI + 1) in lines, g,
              "the missing path was not refused")
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_path_counters_read_cleared_and_read_again])
