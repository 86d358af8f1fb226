#!/usr/bin/env python3
"""IPv4 over a PPPoE session, through the test engine. The guest's port
program makes the PPPoE unit pp0.0 on session 0x1234 with the
concentrator 00:90:1a:42:00:01, carried by em0.0, with the IPv4 family
and an address, then pings the far end. Every echo request leads with
the whole session header of RFC 2516: the concentrator's MAC, em0's MAC,
ethertype 0x8864, version and type 0x11, code 0, the session id, the
length of the PPP frame, then PPP's protocol 0x0021, as tshark's
Ethernet, PPPoE and PPP dissectors read it. The engine answers behind the
same header the other way, but no PPP daemon has reported the session's
LCP and IPCP open: the kernel takes none of the answers.

And PPP over the session: our PPP daemon (upppd) makes the same unit
and runs LCP and IPCP through the kernel's control path against a peer
of scapy's PPP layers behind the concentrator's session header; the
kernel's control frames leave behind the whole session header without
address and control bytes, its LCP Echo-Requests keep the link, pings
pass once IPCP is open, and tshark reads every frame of both ways as
PPPoE session frames carrying LCP, IPCP or IPv4."""
import os
import struct

from systest import check, main, user_program
import em_peer
import ppp_peer
import wan_link
import wan_ping
from dev.test_em import Guest, MAC0
from pfe.test_pfe import GUEST_ADDR, start_peer, neighbour_engine

PINGS = 4
SESSION = 0x1234
PEER = bytes([0x00, 0x90, 0x1a, 0x42, 0x00, 0x01])
OURS_MAC = em_peer.mac_bytes(MAC0)
IP_LEN = 20 + 8 + 56


def test_ping_over_pppoe_needs_the_daemons_report(m):
    ll = wan_link.sdl(wan_link.SDL_PPPOE, struct.pack("!H", SESSION) + PEER, name=b"em0.0")
    out_hdr = wan_link.pppoe_session(PEER, OURS_MAC, SESSION, IP_LEN)
    in_hdr = wan_link.pppoe_session(OURS_MAC, PEER, SESSION, IP_LEN)
    port = wan_ping.Port("pp0", 0, 0, ll, "10.23.1.1", "10.23.1.2", out_hdr, in_hdr)
    prog = user_program(m, "uping")
    append = "selftest=pfe,pfewan pfewan.ports=%s uping.cmd.0=ping,%s,%d,56" % (
        port.word, port.theirs, PINGS)
    g = Guest(m, append, [(MAC0, os.path.join(m.tmp, "em0-wan-pppoe.pcap"))],
              modules=[prog + " type=exec_image"])
    try:
        eng = neighbour_engine(g)
        conn = start_peer(g, eng, em_peer.mac_bytes(MAC0), 0x4100)
        relay = wan_link.WanRelay(conn, em_peer.mac_bytes(MAC0), GUEST_ADDR)
        devices = {}

        def learn():
            for name, dev, unit in wan_ping.PORT.findall(g.text()):
                if name == port.name and name not in devices:
                    devices[name] = int(dev)
                    relay.add_port(int(dev), int(unit), out_hdr, in_hdr)

        relay.run(300, until=lambda: wan_ping.DONE.search(g.text()) is not None, each=learn)
        out = g.text()
        check("uping: pp0.0 10.23.1.1/30 device 0 unit 0 family 0 address 0" in out.splitlines(),
              g, "pp0 was not set up")
        done = wan_ping.DONE.search(out)
        check(done is not None and done.groups() == (str(PINGS), "0"), g,
              "pings over a session no daemon reported open: %r" %
              (done.group(0) if done else None))
        check(port.name in devices, g, "pp0's indexes were not printed")
        requests = [f for f in relay.frames.get(devices[port.name], []) if f.startswith(out_hdr)]
        replies = relay.replies[devices[port.name]]
        check(len(requests) >= PINGS and len(replies) >= PINGS, g,
              "echo requests %d, answers handed up %d" % (len(requests), len(replies)))
        check(not any("panic" in l for l in out.splitlines()), g, "panic")
    finally:
        g.stop()
    for way, frames, src, dst, icmp in (("out", requests, port.ours, port.theirs, "8"),
                                        ("in", replies, port.theirs, port.ours, "0")):
        rows = wan_ping.tshark_rows(m, "pppoe-%s" % way, frames, wan_link.LT_EN10MB,
                                    ["frame.protocols", "pppoe.session_id",
                                     "pppoe.payload_length", "ip.src", "ip.dst", "icmp.type"])
        want = ("eth:ethertype:pppoes:ppp:ip:icmp:data", "0x%04x" % SESSION, str(IP_LEN + 2), src,
                dst, icmp)
        wan_ping.verify(len(rows) >= PINGS and all(r == want for r in rows),
                        "pppoe %s: tshark read %r, not %r" % (way, rows[:2], want))
    print("pppoe: %d pings, none of the %d answers taken before the daemon's report" %
          (PINGS, len(replies)))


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
    main([test_ping_over_pppoe_needs_the_daemons_report, test_ppp_runs_over_the_session])
