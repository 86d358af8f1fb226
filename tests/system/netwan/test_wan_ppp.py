#!/usr/bin/env python3
"""IPv4 over PPP and Cisco HDLC serial units, through the test engine.
The guest's PPP daemon (upppd) makes so-0/0/1 with the PPP encapsulation
(4) and so-0/0/2 with Cisco HDLC (6), each unit with the IPv4 family and
an address; scapy plays the PPP peer of so-0/0/1, and the daemon pings
the far end of each once IPCP is open (IPv4 on PPP waits for it). The
engine checks that every echo request leads with PPP's FF 03 00 21 (RFC
1661/1662: address, control, protocol 0x0021) or Cisco HDLC's unicast
0F 00 08 00, and answers behind the same header. tshark's PPP and Cisco
HDLC dissectors read both directions."""

from systest import main
import ppp_peer
import wan_link
import wan_ping

PINGS = 4
PORTS = [
    wan_ping.Port("so-0/0/1", 13, 4, None, "10.22.1.1", "10.22.1.2", wan_link.PPP_IP),
    wan_ping.Port("so-0/0/2", 13, 6, None, "10.22.2.1", "10.22.2.2", wan_link.CHDLC_IP),
]
DISSECT = {"so-0/0/1": (wan_link.LT_PPP_HDLC, "ppp:ip:icmp:data"),
           "so-0/0/2": (wan_link.LT_C_HDLC, "chdlc:ip:icmp:data")}


def test_ping_over_ppp_and_cisco_hdlc(m):
    peers = {}
    seen = wan_ping.ping_ports(m, PORTS, PINGS, "ppp", program="upppd", asked=True,
                               on_port=ppp_peer.starter({PORTS[0].name: PORTS[0].theirs}, peers))
    wan_ping.verify(peers[PORTS[0].name].opened(ppp_peer.IPCP), "IPCP of so-0/0/1 not open")
    for p in PORTS:
        linktype, protocols = DISSECT[p.name]
        requests, replies = seen[p.name]
        for way, frames, src, dst, icmp in (("out", requests, p.ours, p.theirs, "8"),
                                            ("in", replies, p.theirs, p.ours, "0")):
            rows = wan_ping.tshark_rows(m, "ppp-%s-%s" % (p.name.replace("/", "_"), way), frames,
                                        linktype, ["frame.protocols", "ip.src", "ip.dst",
                                                   "icmp.type"])
            want = (protocols, src, dst, icmp)
            wan_ping.verify(len(rows) >= PINGS and all(r == want for r in rows),
                  "%s %s: tshark read %r, not %r" % (p.name, way, rows[:2], want))
    print("ppp and cisco hdlc: %d pings answered on each" % PINGS)


if __name__ == "__main__":
    main([test_ping_over_ppp_and_cisco_hdlc])
