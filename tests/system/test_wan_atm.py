#!/usr/bin/env python3
"""IPv4 over ATM point-to-point units of both card generations, through
the test engine. The guest's port program makes the ATM ports at-0/1/0
(a first-generation card, port type 9) and at-0/2/0 (second generation,
port type 87), each with its unit on VPI 1 VCI 32 and routed LLC/SNAP
framing (encapsulation 2), the IPv4 family and an address, then pings
the far end of each. The engine checks that every echo request leads
with the unit's ATM header (the 4-byte cell header on the first
generation; the VC word and the cell header on the second) and the
LLC/SNAP header AA AA 03 00 00 00 08 00 (RFC 2684), and answers behind
the same header. tshark's ATM dissector reads both directions of each
port as VPI 1 VCI 32 LLC-encapsulated IPv4."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main
import wan_link
import wan_ping

PINGS = 4
VC = struct.pack("!HH", wan_link.VPI, wan_link.VCI)
PORTS = [
    wan_ping.Port("at-0/1/0", 9, 2, wan_link.sdl(wan_link.SDL_ATM, VC), "10.21.1.1", "10.21.1.2",
                  wan_link.atm_vc_header(1, wan_link.VPI, wan_link.VCI) + wan_link.LLC_SNAP_IP),
    wan_ping.Port("at-0/2/0", 87, 2, wan_link.sdl(wan_link.SDL_ATM, VC), "10.21.2.1", "10.21.2.2",
                  wan_link.atm_vc_header(2, wan_link.VPI, wan_link.VCI) + wan_link.LLC_SNAP_IP),
]


def test_ping_over_atm_of_both_generations(m):
    seen = wan_ping.ping_ports(m, PORTS, PINGS, "atm")
    for p in PORTS:
        vchdr = len(p.header) - len(wan_link.LLC_SNAP_IP)
        requests, replies = seen[p.name]
        for way, frames, src, dst, icmp in (("out", requests, p.ours, p.theirs, "8"),
                                            ("in", replies, p.theirs, p.ours, "0")):
            cells = [wan_link.sunatm(wan_link.VPI, wan_link.VCI, f[vchdr:]) for f in frames]
            rows = wan_ping.tshark_rows(m, "atm-%s-%s" % (p.name.replace("/", "_"), way), cells,
                                        wan_link.LT_SUNATM, ["atm.vpi", "atm.vci",
                                                             "frame.protocols", "ip.src",
                                                             "ip.dst", "icmp.type"])
            want = (str(wan_link.VPI), str(wan_link.VCI), "atm:llc:ip:icmp:data", src, dst, icmp)
            wan_ping.verify(len(rows) >= PINGS and all(r == want for r in rows),
                  "%s %s: tshark read %r, not %r" % (p.name, way, rows[:2], want))
    print("atm: %d pings answered on each card generation" % PINGS)


if __name__ == "__main__":
    main([test_ping_over_atm_of_both_generations])
