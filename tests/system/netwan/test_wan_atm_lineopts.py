#!/usr/bin/env python3
"""The line options of ATM ports over SONET, T3 and E3, as an engine is
sent them once the port has its configuration. The program (uatmopts)
makes the second-generation ATM ports at-0/0/0 (OC-12, a SONET port),
at-0/0/1 (T3) and at-0/0/2 (E3), each with its unit on VPI 1 VCI 32,
the IPv4 family and an address; then it hands each port its
configuration as the interface daemon does: a device change carrying the
port's ATM option list (TLV 19). From then on each update of the port sends the
engine the whole list of its medium once, in its fixed order, each option
as a media-set message of the medium's subtypes {device index, option,
value}. The SONET port's list is the order of a SONET port's full
update without the options cells have no use for (framing, checksum and
scrambling 17, 18, 30 and 31), the option never sent (32) and the one
that takes the link down (34); its options 3 and 4 follow separately,
after the class-of-service words. The T3 port's is the DS3 leaf order
and then option 115; the E3 port's the E3 order. The options the two
ATM booleans stand for (T3 101-104, E3 11-14) are never among them."""
import struct

from systest import main, check, user_program
import em_peer
import pfe_engine as P
import wan_link
import wan_ping
from dev.test_em import Guest, MAC0
from pfe.test_pfe import start_peer, neighbour_engine

VC = bytes([0, wan_link.VPI, 0, wan_link.VCI])
PIC, ENCAPS = 549, 8
# SONET: byte and boolean options (subtypes 18 and 19); T3: 49, 50 and
# the 16-bit option 301 (122); E3: 74 and 75.
SONET_SUBTYPES, T3_SUBTYPES, E3_SUBTYPES = (18, 19), (49, 50, 122), (74, 75)
SONET_FULL = [109, 1, 2, 105, 32, 106, 101, 103, 104, 102, 107, 108, 110, 7, 8, 9, 11, 34, 14,
              16, 15, 10, 12, 13, 114, 115, 20, 17, 18, 30, 31, 23, 3, 4]
SONET_LATE = [3, 4]
SONET_ATM = [o for o in SONET_FULL if o not in (17, 18, 30, 31, 32, 34) + tuple(SONET_LATE)]
DS3_LEAF = [110, 112, 111, 201, 105, 106, 202, 204, 205, 203, 107, 108, 118, 116, 117, 207, 208,
            206, 209, 301]
T3_ATM = DS3_LEAF + [115]
E3_ATM = [51, 21, 15, 16, 52, 54, 55, 53, 17, 18, 57, 58, 56, 59, 60, 27]
# (name, port type, subtypes, the options in order, those sent after, never sent, address)
PORTS = [("at-0/0/0", 12, SONET_SUBTYPES, SONET_ATM, SONET_LATE, [17, 18, 30, 31, 32, 34],
          "10.81.0.1/30"),
         ("at-0/0/1", 22, T3_SUBTYPES, T3_ATM, [], [101, 102, 103, 104], "10.81.0.5/30"),
         ("at-0/0/2", 21, E3_SUBTYPES, E3_ATM, [], [11, 12, 13, 14], "10.81.0.9/30")]
OPTION_SUBTYPES = SONET_SUBTYPES + T3_SUBTYPES + E3_SUBTYPES


class AtmLinePic(P.AtmPic):
    """The ATM PIC model that also keeps, per device, the line options it
    is sent, as (subtype, option) in order."""

    RULES = P.AtmPic.RULES + P.ifm_rules(OPTION_SUBTYPES)

    def __init__(self):
        super().__init__()
        self.options = {}

    def apply(self, st, pl):
        if st in OPTION_SUBTYPES:
            if len(pl) != 12:
                return self.fault("line option of %d bytes" % len(pl))
            dev, option = struct.unpack_from("!II", pl, 0)
            self.options.setdefault(dev, []).append((st, option))
            return
        super().apply(st, pl)


def runs(options, order):
    """The options split into whole runs of order; None when they are not
    one or more such runs."""
    n = len(order)
    if not options or len(options) % n:
        return None
    chunks = [options[i:i + n] for i in range(0, len(options), n)]
    return chunks if all(c == order for c in chunks) else None


def test_line_options_follow_the_configuration(m):
    words = [wan_ping.wan_port(name, pt, ENCAPS, wan_link.sdl(wan_link.SDL_ATM, VC), addr,
                               pic=PIC) for (name, pt, _, _, _, _, addr) in PORTS]
    append = ("selftest=pfe,pfewan pfewan.program=/bin/uatmopts pfewan.ports=%s"
              % ";".join(words))
    g = Guest(m, append, [(MAC0, None)],
              modules=[user_program(m, "uatmopts") + " type=exec_image"])
    try:
        eng = neighbour_engine(g)
        pic = AtmLinePic()
        conn = start_peer(g, eng, em_peer.mac_bytes(MAC0), 0x4894, rules=pic.RULES)
        done = "selftest: pfewan program status"

        def names():
            return {name: d for d, name in pic.devices.items()}

        def complete():
            byname = names()
            for (name, _, subs, order, late, _, _) in PORTS:
                got = [o for (st, o) in pic.options.get(byname.get(name), []) if st in subs]
                if runs([o for o in got if o not in late], order) is None:
                    return False
            return True

        def step():
            pic.tick(conn)
            return done in g.text() and complete()
        conn.run(300, until=step)
        out = g.text()
        lines = out.splitlines()
        check(not any("panic" in l for l in lines), g, "panic")
        check("selftest: pfewan program status 0" in out, g, "the program failed")
        check("uatmopts: ready 3" in lines, g, "the ports were not set up")
        check(not pic.faults, g, "PIC model faults %r" % pic.faults[:4])
        byname = names()
        for (name, pt, subs, order, late, never, _) in PORTS:
            check("uatmopts: options %s error 0" % name in lines, g,
                  "%s refused its configuration" % name)
            dev = byname.get(name)
            check(dev is not None, g, "the engine does not know %s: %r" % (name, pic.devices))
            got = pic.options.get(dev, [])
            check(all(st in subs for (st, _) in got), g,
                  "%s: options of another medium %r" % (name, got))
            codes = [o for (_, o) in got]
            check(not any(o in never for o in codes), g, "%s: sent %r" % (name, codes))
            main_run = runs([o for o in codes if o not in late], order)
            check(main_run is not None, g,
                  "%s: the options %r are not whole runs of the %d of its medium"
                  % (name, codes, len(order)))
            for o in late:
                check(codes.count(o) == len(main_run), g,
                      "%s: option %d sent %d times in %d updates" % (name, o, codes.count(o),
                                                                     len(main_run)))
                # Each follows the run it belongs to.
                ends = [i for i, c in enumerate(codes) if c == order[-1]]
                at = [i for i, c in enumerate(codes) if c == o]
                check(all(a > e for a, e in zip(at, ends)), g,
                      "%s: option %d before its run %r" % (name, o, codes))
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_line_options_follow_the_configuration])
