#!/usr/bin/env python3
"""PPP on a serial port with our user-space daemon, through the test
engine. The guest's PPP daemon (upppd) makes so-0/0/1 with the PPP
encapsulation (4), its unit, the IPv4 family and address through the
routing socket, sets the device's keepalives (interval 4 s, up count 1,
down count 2) and opens its raw interface socket of protocol 4; scapy
on the engine's side plays the peer (ppp_peer.py). LCP and IPCP
negotiate through the kernel's control path, the daemon writes the
state TLVs that open them (the unit is hard down until LCP opens), and
only then do IPv4 packets pass: an echo
request handed up while the peer still holds IPCP gets no answer, one
after it does, and two pings of the daemon are answered. The kernel's LCP Echo-Requests then come every 0.75 to
1.25 of the configured interval, carrying the magic number the daemon
reported, and the peer answers them; with the answers stopped the
kernel says the link is down after the down count of misses, and one
answer brings it up again. The peer's own Echo-Requests are answered with
the kernel's magic number, one carrying that number is taken for a loop,
one whose LCP length passes the frame is answered within the bytes
received and one shorter than its header is dropped. tshark's PPP dissector reads every
frame that went either way."""
import re
import struct
import time

from systest import main, check, timer_spacing_ok
import ppp_peer
import wan_link
import wan_ping

from scapy.layers.inet import ICMP, IP  # noqa: E402
from scapy.layers.ppp import HDLC, PPP  # noqa: E402

PORT = wan_ping.Port("so-0/0/1", 13, 4, None, "10.22.1.1", "10.22.1.2", wan_link.PPP_IP)
LCP_OPEN = re.compile(r"upppd: so-0/0/1\.0 lcp open magic 0x([0-9a-f]+) mru (\d+) error (-?\d+)")
IPCP_OPEN = "upppd: so-0/0/1.0 ipcp open peer 10.22.1.2 error 0"
DOWN = "so-0/0/1.0 down: no keepalive."
UP = "so-0/0/1.0 up: received keepalive."
LOOP = "PPPU so-0/0/1.0: loopback suspected"
GATE_ID = 0x4242
INTERVAL, DOWN_COUNT = 4, 2
KA_SET = "upppd: keepalive %d 1 %d error 0" % (INTERVAL, DOWN_COUNT)


def echo_request(seq):
    return bytes(HDLC() / PPP(proto=0x0021) / IP(src=PORT.theirs, dst=PORT.ours) /
                 ICMP(type=8, id=GATE_ID, seq=seq) / b"ipcp gate")


def gate_replies(frames):
    """The sequence numbers of the guest's echo replies to echo_request."""
    seqs = []
    for f in frames:
        if f.startswith(wan_link.PPP_IP):
            p = HDLC(f)
            if ICMP in p and p[ICMP].type == 0 and p[ICMP].id == GATE_ID:
                seqs.append(p[ICMP].seq)
    return seqs


def test_ppp_daemon_negotiates_and_keepalives_run(m):
    got, peers = {}, {}
    start = ppp_peer.starter({PORT.name: PORT.theirs}, peers, hold=[ppp_peer.IPCP])

    def on_port(relay, name, dev, unit):
        start(relay, name, dev, unit)

        def gate():
            # The daemon's IPCP request is held: IPCP is closed in the
            # kernel when this echo request lands, and the ack follows it.
            peer = peers[PORT.name]
            if ppp_peer.IPCP in peer.held and "early" not in got:
                got["early"] = echo_request(1)
                relay.hand_up(unit, got["early"])
                peer.release(ppp_peer.IPCP)
        relay.tickers.append(gate)

    def after(g, relay, devices):
        peer = got["peer"] = peers[PORT.name]
        out = g.text()
        opened = LCP_OPEN.search(out)
        check(opened is not None and opened.group(3) == "0", g, "LCP was not reported open")
        check(IPCP_OPEN in out.splitlines(), g, "no %r" % IPCP_OPEN)
        check(KA_SET in out.splitlines(), g, "no %r" % KA_SET)
        check(peer.opened(ppp_peer.LCP) and peer.opened(ppp_peer.IPCP), g,
              "the peer's LCP/IPCP: acked %r acking %r" % (peer.acked, peer.acking))
        check("early" in got, g, "the IPCP hold never began")
        dev = devices[PORT.name]
        relay.hand_up(relay.ports[dev][0], echo_request(2))
        relay.run(30, until=lambda: 2 in gate_replies(relay.frames[dev]))
        check(gate_replies(relay.frames[dev]) == [2], g,
              "echo replies before and after IPCP opened: %r" % gate_replies(relay.frames[dev]))
        magic = int(opened.group(1), 16)
        check(peer.their_option(ppp_peer.LCP, 5) == magic.to_bytes(4, "big"), g,
              "the daemon's Configure-Request magic %r, reported 0x%x" %
              (peer.their_option(ppp_peer.LCP, 5), magic))
        check(peer.their_option(ppp_peer.IPCP, 3) == bytes([10, 22, 1, 1]), g,
              "the daemon's IPCP address %r" % peer.their_option(ppp_peer.IPCP, 3))
        # Answered keepalives at the interval.
        relay.run(120, until=lambda: len(peer.echoes) >= 5)
        check(len(peer.echoes) >= 5, g, "echo requests: %d" % len(peer.echoes))
        gaps = [b[0] - a[0] for a, b in zip(peer.echoes, peer.echoes[1:])]
        # 3 to 5 s; the relay's own steps add a little.
        check(timer_spacing_ok(gaps, 0.6 * INTERVAL, INTERVAL), g,
              "echo gaps %r" % gaps)
        check(all(e[2] == magic.to_bytes(4, "big") for e in peer.echoes), g,
              "echo magic numbers %r" % [e[2].hex() for e in peer.echoes])
        check(DOWN not in g.text(), g, "link down while the peer answered")
        # No answers: down after the down count of misses, once.
        peer.answer_echo = False
        relay.run(150, until=lambda: DOWN in g.text())
        check(DOWN in g.text(), g, "no %r" % DOWN)
        missed = [e for e in peer.echoes if not e[3]]
        check(DOWN_COUNT <= len(missed) <= DOWN_COUNT + 2, g,
              "down after %d unanswered requests" % len(missed))
        check(g.text().count(DOWN) == 1, g, "link reported down more than once")
        # One answer brings it back.
        peer.answer_echo = True
        relay.run(60, until=lambda: UP in g.text())
        check(UP in g.text(), g, "no %r after an answered request" % UP)
        # The peer's own Echo-Requests: answered with the kernel's magic; one
        # carrying that magic is a loop and goes unanswered; one whose LCP
        # length passes the frame is answered within the bytes received; one
        # shorter than its LCP header is dropped.
        unit = relay.ports[devices[PORT.name]][0]
        mine = magic.to_bytes(4, "big")

        def echo(ident, data, length=None):
            n = 4 + len(data) if length is None else length
            relay.hand_up(unit, ppp_peer.LCP_HDR + struct.pack("!BBH", 9, ident, n) + data)

        def replies():
            return {f[5]: f for _, f in peer.got if len(f) >= 8 and f[4] == 10 and f[5] >= 0x41}

        echo(0x41, peer.magic.to_bytes(4, "big") + b"peer")
        echo(0x42, mine)
        relay.hand_up(unit, ppp_peer.LCP_HDR + bytes([9, 0x44, 0]))
        echo(0x43, peer.magic.to_bytes(4, "big") + b"cut", length=200)
        relay.run(30, until=lambda: 0x43 in replies())
        got_replies = replies()
        check(sorted(got_replies) == [0x41, 0x43], g, "echo replies to %r" % sorted(got_replies))
        check(got_replies[0x41][8:] == mine + b"peer", g,
              "reply %r" % got_replies[0x41].hex())
        check(len(got_replies[0x43]) <= 8 + 4 + 3 and got_replies[0x43][8:12] == mine, g,
              "reply to the long request %r" % got_replies[0x43].hex())
        # The console line may come after the replies are on the wire.
        relay.run(30, until=lambda: LOOP in g.text())
        check(LOOP in g.text(), g, "no %r" % LOOP)
        check("panic" not in g.text(), g, "panic")
        got["frames"] = relay.frames.get(devices[PORT.name], []) + peer.sent

    seen = wan_ping.ping_ports(m, [PORT], 2, "ppp-daemon", after=after, program="upppd",
                               on_port=on_port,
                               boot="upppd.ka=%d,1,%d" % (INTERVAL, DOWN_COUNT))
    requests, replies = seen[PORT.name]
    frames = got["frames"] + replies
    rows = wan_ping.tshark_rows(m, "ppp-daemon", frames, wan_link.LT_PPP_HDLC,
                                ["frame.protocols", "ppp.protocol", "_ws.malformed"])
    wan_ping.verify(len(rows) == len(frames), "tshark read %d of %d frames" %
                    (len(rows), len(frames)))
    kinds = {r[0] for r in rows}
    wan_ping.verify(kinds <= {"ppp:lcp", "ppp:ipcp", "ppp:ip:icmp:data"} and
                    {"ppp:lcp", "ppp:ipcp", "ppp:ip:icmp:data"} <= kinds,
                    "tshark read protocols %r" % sorted(kinds))
    wan_ping.verify(not any(r[2] for r in rows if len(r) > 2), "malformed frames: %r" %
                    [r for r in rows if len(r) > 2 and r[2]][:3])
    print("ppp daemon: lcp and ipcp open, %d pings, %d echo requests, down and up" %
          (len(requests), len(got["peer"].echoes)))


DOWN_SET = "upppd: so-0/0/1.0 down error 0"


def test_ppp_unit_configured_down_tells_the_peer(m):
    """Once LCP and IPCP are open and a ping went through, the daemon
    configures the unit down as an operator would: the kernel sends the
    peer one LCP Terminate-Request (identifier 1, no data) before the unit
    goes down, which tshark reads as LCP."""
    got, peers = {}, {}
    start = ppp_peer.starter({PORT.name: PORT.theirs}, peers)

    def after(g, relay, devices):
        peer = peers[PORT.name]
        relay.run(60, until=lambda: DOWN_SET in g.text() and peer.terminated)
        check(DOWN_SET in g.text().splitlines(), g, "no %r" % DOWN_SET)
        check(peer.terminated, g, "the peer got no Terminate-Request")
        terms = [f for _, f in peer.got if len(f) >= 8 and f[2:4] == b"\xc0\x21" and f[4] == 5]
        check(terms == [bytes.fromhex("ff03c02105010004")], g,
              "Terminate-Requests %r" % [f.hex() for f in terms])
        check("panic" not in g.text(), g, "panic")
        got["frames"] = terms

    wan_ping.ping_ports(m, [PORT], 1, "ppp-down", after=after, program="upppd",
                        on_port=start, boot="upppd.cmd.1=down,%s" % PORT.name)
    rows = wan_ping.tshark_rows(m, "ppp-down", got["frames"], wan_link.LT_PPP_HDLC,
                                ["frame.protocols", "ppp.code", "_ws.malformed"])
    wan_ping.verify([r[:2] for r in rows] == [("ppp:lcp", "5")],
                    "tshark read the Terminate-Request as %r" % rows)
    print("ppp daemon: unit down, one terminate request")


if __name__ == "__main__":
    main([test_ppp_daemon_negotiates_and_keepalives_run,
          test_ppp_unit_configured_down_tells_the_peer])
