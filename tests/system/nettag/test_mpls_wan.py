#!/usr/bin/env python3
"""MPLS over a Cisco HDLC serial unit, through the test engine. The
guest's port program (uping) makes so-0/0/2 with Cisco HDLC (6), its unit
with the IPv4 family and an address, then through the routing socket the
MPLS family of the unit and a next hop pushing label 1000 toward the far
end of the link, with the route 10.8.0.0/16 through it, and pings
10.8.0.1. Every echo request must leave behind Cisco HDLC's MPLS header
0F 00 88 47 (protocol 0x8847) and one label-stack entry (RFC 3032: label
1000, EXP 0, bottom of stack, the packet's TTL 64); the engine answers as
plain IPv4 behind 0F 00 08 00. tshark's Cisco HDLC and MPLS dissectors
read both directions."""

from systest import main
import wan_link
import wan_ping

PINGS = 4
LABEL = 1000
ENTRY = (LABEL << 12 | 0x100 | 64).to_bytes(4, "big")
CHDLC_MPLS = b"\x0f\x00\x88\x47"
PORT = wan_ping.Port("so-0/0/2", 13, 6, None, "10.22.2.1", "10.8.0.1", CHDLC_MPLS + ENTRY,
                     wan_link.CHDLC_IP)
STEPS = ["lsp,family,so-0/0/2,0",
         "lsp,push,so-0/0/2,0,10.22.2.2,%d,10.8.0.0/16" % LABEL]


def test_labelled_pings_over_cisco_hdlc(m):
    checked = []

    def steps_done(g, relay, devices):
        out = g.text()
        for line in ("uping: family so-0/0/2 0 error 0", "uping: route 10.8.0.0/16 error 0"):
            wan_ping.verify(line in out.splitlines(), "no %r in the guest's output" % line)
        checked.append(True)

    seen = wan_ping.ping_ports(m, [PORT], PINGS, "mpls", after=steps_done, before=STEPS)
    wan_ping.verify(checked, "the guest's steps were not checked")
    requests, replies = seen[PORT.name]
    for way, frames, want in (
            ("out", requests, ("chdlc:mpls:ip:icmp:data", str(LABEL), "1", "10.22.2.1",
                               "10.8.0.1", "8")),
            ("in", replies, ("chdlc:ip:icmp:data", "", "", "10.8.0.1", "10.22.2.1", "0"))):
        rows = wan_ping.tshark_rows(m, "mpls-chdlc-%s" % way, frames, wan_link.LT_C_HDLC,
                                    ["frame.protocols", "mpls.label", "mpls.bottom", "ip.src",
                                     "ip.dst", "icmp.type"])
        wan_ping.verify(len(rows) >= PINGS and all(r == want for r in rows),
                        "%s: tshark read %r, not %r" % (way, rows[:2], want))
    print("mpls over cisco hdlc: %d labelled pings answered" % PINGS)


if __name__ == "__main__":
    main([test_labelled_pings_over_cisco_hdlc])
