#!/usr/bin/env python3
"""IPv4 over a PPPoE session, through the test engine. The guest's port
program makes the PPPoE unit pp0.0 on session 0x1234 with the
concentrator 00:90:1a:42:00:01, carried by em0.0, with the IPv4 family
and an address, then pings the far end. The engine checks that every
echo request leads with the whole session header of RFC 2516: the
concentrator's MAC, em0's MAC, ethertype 0x8864, version and type 0x11,
code 0, the session id, the length of the PPP frame, then PPP's
protocol 0x0021; it answers behind the same header the other way.
tshark's Ethernet, PPPoE and PPP dissectors read both directions, the
session and each frame's payload length."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main
import em_peer
import wan_link
import wan_ping
from test_em import MAC0

PINGS = 4
SESSION = 0x1234
PEER = bytes([0x00, 0x90, 0x1a, 0x42, 0x00, 0x01])
OURS_MAC = em_peer.mac_bytes(MAC0)
IP_LEN = 20 + 8 + 56


def test_ping_over_pppoe(m):
    ll = wan_link.sdl(wan_link.SDL_PPPOE, struct.pack("!H", SESSION) + PEER, name=b"em0.0")
    out_hdr = wan_link.pppoe_session(PEER, OURS_MAC, SESSION, IP_LEN)
    in_hdr = wan_link.pppoe_session(OURS_MAC, PEER, SESSION, IP_LEN)
    port = wan_ping.Port("pp0", 0, 0, ll, "10.23.1.1", "10.23.1.2", out_hdr, in_hdr)
    seen = wan_ping.ping_ports(m, [port], PINGS, "pppoe")
    requests, replies = seen["pp0"]
    for way, frames, src, dst, icmp in (("out", requests, port.ours, port.theirs, "8"),
                                        ("in", replies, port.theirs, port.ours, "0")):
        rows = wan_ping.tshark_rows(m, "pppoe-%s" % way, frames, wan_link.LT_EN10MB,
                                    ["frame.protocols", "pppoe.session_id",
                                     "pppoe.payload_length", "ip.src", "ip.dst", "icmp.type"])
        want = ("eth:ethertype:pppoes:ppp:ip:icmp:data", "0x%04x" % SESSION, str(IP_LEN + 2), src,
                dst, icmp)
        wan_ping.verify(len(rows) >= PINGS and all(r == want for r in rows),
                        "pppoe %s: tshark read %r, not %r" % (way, rows[:2], want))
    print("pppoe: %d pings answered on session 0x%04x" % (PINGS, SESSION))


if __name__ == "__main__":
    main([test_ping_over_pppoe])
