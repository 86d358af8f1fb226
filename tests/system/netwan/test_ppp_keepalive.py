#!/usr/bin/env python3
"""Cisco HDLC keepalives of the kernel, through the test engine. The
guest's port program makes so-0/0/2 with Cisco HDLC (6) and its IPv4
address and pings the far end once; the engine then answers no
keepalive. It must see SLARP keepalives (type 2, sequences counting up)
every 0.75 to 1.25 of the default 10-second interval, and the kernel
says the link is down after the down count (3) of missed answers. scapy
then sends, through the engine's port relay, a SLARP address request
(answered with the unit's point-to-point address and mask), a SLARP
packet shorter than its 12 bytes (dropped) and keepalives that
reflect the kernel's sequence: the link comes up again and the kernel's
keepalives carry the peer's sequence. tshark's
Cisco HDLC dissector reads every SLARP frame the kernel sent, and every
other frame it sent there is a well-formed ping."""
import logging
import re
import time

from systest import main, check, timer_spacing_ok
import wan_link
import wan_ping

logging.getLogger("scapy.runtime").setLevel(logging.ERROR)
from scapy.contrib.chdlc import CHDLC, SLARP  # noqa: E402

PORT = wan_ping.Port("so-0/0/2", 13, 6, None, "10.22.2.1", "10.22.2.2", wan_link.CHDLC_IP)
DOWN = "so-0/0/2.0 down: no keepalive."
UP = "so-0/0/2.0 up: received keepalive"


def slarp_frames(relay, dev):
    return [f for f in relay.frames.get(dev, []) if f.startswith(wan_link.SLARP_HDR)]


def test_cisco_hdlc_keepalives_and_slarp(m):
    got = {}

    def after(g, relay, devices):
        dev = devices[PORT.name]
        unit = relay.ports[dev][0]
        stamps = []

        def watch():
            n = len([f for f in slarp_frames(relay, dev) if wan_link.keepalive(f)])
            while len(stamps) < n:
                stamps.append(time.time())

        # No answers: three keepalives, then the link goes down.
        relay.run(180, until=lambda: DOWN in g.text() and len(stamps) >= 3, each=watch)
        check(DOWN in g.text(), g, "no %r after %d keepalives" % (DOWN, len(stamps)))
        gaps = [b - a for a, b in zip(stamps, stamps[1:])]
        # The spread is 7.5 to 12.5 s; the relay's own steps add a little.
        check(len(gaps) >= 2 and timer_spacing_ok(gaps, 6.5, 10), g,
              "keepalive gaps %r" % gaps)
        check(g.text().count(DOWN) == 1, g, "link reported down more than once")
        # An address request is answered with the unit's address and mask.
        before = len(slarp_frames(relay, dev))
        relay.hand_up(unit, bytes(CHDLC(address=0x8f, proto=0x8035) / SLARP(type=0)))
        relay.run(30, until=lambda: any(f[4:8] == b"\0\0\0\1"
                                        for f in slarp_frames(relay, dev)[before:]))
        # Short SLARP, then a keepalive reflecting the last sequence sent.
        relay.hand_up(unit, bytes(CHDLC(address=0x8f, proto=0x8035)) + b"\0\0\0\2\0\0\0\1")
        last = [f for f in slarp_frames(relay, dev) if wan_link.keepalive(f)][-1]
        mine = int.from_bytes(last[8:12], "big")
        relay.hand_up(unit, bytes(CHDLC(address=0x8f, proto=0x8035) /
                                  SLARP(type=2, mysequence=1000, yoursequence=mine)))
        relay.run(30, until=lambda: UP in g.text())
        check(UP in g.text(), g, "no %r after a good keepalive" % UP)
        # Coming up starts the sequences afresh; the next keepalive of the
        # peer is the one the kernel reflects.
        relay.hand_up(unit, bytes(CHDLC(address=0x8f, proto=0x8035) /
                                  SLARP(type=2, mysequence=1001, yoursequence=mine)))
        relay.run(30, until=lambda: any(wan_link.keepalive(f) and f[12:16] == b"\0\0\x03\xe9"
                                        for f in slarp_frames(relay, dev)))
        check("panic" not in g.text(), g, "panic")
        got["frames"] = slarp_frames(relay, dev)
        got["all"] = list(relay.frames.get(dev, []))

    wan_ping.ping_ports(m, [PORT], 1, "chdlc-ka", after=after)
    frames = got["frames"]
    rows = wan_ping.tshark_rows(m, "chdlc-slarp", frames, wan_link.LT_C_HDLC,
                                ["frame.protocols", "slarp.ptype", "slarp.mysequence",
                                 "slarp.yoursequence", "slarp.address", "slarp.netmask",
                                 "slarp.reliability"])
    kas = [r for r in rows if r[1] == "2"]
    replies = [r for r in rows if r[1] == "1"]
    wan_ping.verify(all(r[0] == "chdlc:slarp" for r in rows), "tshark read %r" % rows[:3])
    wan_ping.verify(len(kas) >= 3 and all(r[6] == "0xffff" for r in kas),
                    "keepalives as tshark reads them: %r" % kas[:4])
    seqs = [int(r[2]) for r in kas]
    wan_ping.verify(seqs == list(range(seqs[0], seqs[0] + len(seqs))),
                    "my sequences do not count up by one: %r" % seqs)
    wan_ping.verify(replies and replies[0][4:6] == ("10.22.2.1", "255.255.255.252"),
                    "address reply as tshark reads it: %r" % replies)
    wan_ping.verify(any(r[3] == "1001" for r in kas),
                    "the peer's sequence never came back: %r" % kas[-3:])
    # Every frame the kernel sent on the port, its pings too.
    rows = wan_ping.tshark_rows(m, "chdlc-all", got["all"], wan_link.LT_C_HDLC,
                                ["frame.protocols", "_ws.malformed"])
    kinds = {r[0] for r in rows}
    wan_ping.verify(len(rows) == len(got["all"]) and
                    kinds == {"chdlc:slarp", "chdlc:ip:icmp:data"} and
                    not any(r[1] for r in rows if len(r) > 1),
                    "tshark read the kernel's %d frames as %r" % (len(got["all"]), rows[:4]))
    print("cisco hdlc: %d keepalives, down and up, address %s/%s" %
          (len(kas), replies[0][4], replies[0][5]))


if __name__ == "__main__":
    main([test_cisco_hdlc_keepalives_and_slarp])
