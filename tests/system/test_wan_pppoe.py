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
session and each frame's payload length.

And PPP over the session: our PPP daemon (upppd) makes the same unit
and runs LCP and IPCP through the kernel's control path against a peer
of scapy's PPP layers behind the concentrator's session header; the
kernel's control frames leave behind the whole session header without
address and control bytes, its LCP Echo-Requests keep the link, pings
pass once IPCP is open, and tshark reads every frame of both ways as
PPPoE session frames carrying LCP, IPCP or IPv4."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import check, main
import em_peer
import ppp_peer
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
    seen = wan_ping.ping_ports(m, [port], PINGS, "pppoe", asked=True)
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


def test_ppp_runs_over_the_session(m):
    ll = wan_link.sdl(wan_link.SDL_PPPOE, struct.pack("!H", SESSION) + PEER, name=b"em0.0")
    out_hdr = wan_link.pppoe_session(PEER, OURS_MAC, SESSION, IP_LEN)
    in_hdr = wan_link.pppoe_session(OURS_MAC, PEER, SESSION, IP_LEN)
    # Encapsulation 4: the daemon runs PPP on the port.
    port = wan_ping.Port("pp0", 0, 4, ll, "10.23.2.1", "10.23.2.2", out_hdr, in_hdr)
    peers = {}
    start = ppp_peer.starter({port.name: port.theirs}, peers,
                             framing=wan_link.PppoeFraming(OURS_MAC, PEER, SESSION))
    got = {}

    def after(g, relay, devices):
        peer = got["peer"] = peers[port.name]
        out = g.text().splitlines()
        check(any(l.startswith("upppd: pp0.0 lcp open magic") and l.endswith("error 0")
                  for l in out), g, "LCP was not reported open")
        check("upppd: pp0.0 ipcp open peer 10.23.2.2 error 0" in out, g, "IPCP was not open")
        check(peer.opened(ppp_peer.LCP) and peer.opened(ppp_peer.IPCP), g,
              "the peer's LCP/IPCP: acked %r acking %r" % (peer.acked, peer.acking))
        # The kernel's keepalives: LCP Echo-Requests behind the session header.
        relay.run(60, until=lambda: len(peer.echoes) >= 2)
        check(len(peer.echoes) >= 2, g, "echo requests: %d" % len(peer.echoes))
        sent = relay.frames.get(devices[port.name], [])
        control = [f for f in sent if wan_link.ppp_control(f)]
        check(control and all(f.startswith(PEER + OURS_MAC + b"\x88\x64\x11\x00" +
                                           struct.pack("!H", SESSION)) and
                              struct.unpack("!H", f[18:20])[0] == len(f) - 20 for f in control),
              g, "control frames %r" % [f[:24].hex() for f in control[:3]])
        check("panic" not in g.text(), g, "panic")
        got["frames"] = sent + peer.sent

    seen = wan_ping.ping_ports(m, [port], 2, "pppoe-ppp", after=after, program="upppd",
                               on_port=start)
    requests, replies = seen[port.name]
    frames = got["frames"] + replies
    rows = wan_ping.tshark_rows(m, "pppoe-ppp", frames, wan_link.LT_EN10MB,
                                ["frame.protocols", "pppoe.session_id", "_ws.malformed"])
    kinds = {r[0] for r in rows}
    want = {"eth:ethertype:pppoes:ppp:lcp", "eth:ethertype:pppoes:ppp:ipcp",
            "eth:ethertype:pppoes:ppp:ip:icmp:data"}
    wan_ping.verify(len(rows) == len(frames) and kinds == want,
                    "tshark read %d of %d frames, protocols %r" % (len(rows), len(frames),
                                                                  sorted(kinds)))
    wan_ping.verify(all(r[1] == "0x%04x" % SESSION for r in rows), "sessions %r" %
                    sorted({r[1] for r in rows}))
    wan_ping.verify(not any(len(r) > 2 and r[2] for r in rows), "malformed frames")
    print("pppoe: lcp and ipcp open over session 0x%04x, %d pings, %d echo requests" %
          (SESSION, len(requests), len(got["peer"].echoes)))


if __name__ == "__main__":
    main([test_ping_over_pppoe, test_ppp_runs_over_the_session])
