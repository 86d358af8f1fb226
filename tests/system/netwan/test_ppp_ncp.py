#!/usr/bin/env python3
"""The ISO and MPLS families on a PPP unit, each brought up by its own
network control protocol, through the test engine. The guest's PPP
daemon (upppd) makes so-0/0/1 with the PPP encapsulation (4), its unit
with the IPv4 family and address, then the ISO family with the router's
NET (or the MPLS family) on the same unit; scapy on the engine's side
plays the peer (ppp_peer.py), which runs IPCP beside RFC 1377 OSINLCP
(or RFC 3032 MPLSCP) once LCP is open.

CLNP: while the peer holds the daemon's OSINLCP request, an echo request
to the router's NET gets no answer; once OSINLCP is open, echo requests
built here from ISO 8473 (test_clnp.py) come back as echo replies with
good checksums carrying the request, one in two segments is answered
once, and a PDU of lifetime 1 for the peer's area (routed back through
the unit) brings back an error report. The daemon's raw CLNP socket sends
an echo request to the peer's NSAP through the same route, and the
peer's echo reply reaches it with the receiving unit. When the peer ends
OSINLCP with a Terminate-Request, the family goes down (an echo request
goes unanswered) until a new negotiation opens it again.

MPLS: once MPLSCP is open, the daemon makes a next hop pushing label 1000
toward the peer with the route 10.8.0.0/16 through it, and its pings to
10.8.0.1 leave behind PPP protocol 0x0281 and one label-stack entry; the
engine answers them as plain IPv4.

tshark's PPP dissector reads every frame that went either way: the new
control protocols, CLNP with good checksums, labelled pings."""
import re
import time

from systest import main, check  # noqa: E402
import ppp_peer  # noqa: E402
from netiso import test_clnp as iso  # noqa: E402
import wan_link  # noqa: E402
import wan_ping  # noqa: E402

NAME = "so-0/0/1"
PORT = wan_ping.Port(NAME, 13, 4, None, "10.22.1.1", "10.22.1.2", wan_link.PPP_IP)
ISO_FAMILY = "upppd: so-0/0/1.0 iso/72 family 0 address 0"
OSINLCP_OPEN = "upppd: so-0/0/1.0 osinlcp open error 0"
OSINLCP_DOWN = "upppd: so-0/0/1.0 osinlcp terminated by the peer error 0"
IPCP_OPEN = "upppd: so-0/0/1.0 ipcp open peer 10.22.1.2 error 0"
ISOROUTE = "upppd: isoroute %s error 0" % iso.AREA
RAW_GOT = re.compile(r"upppd: clnp got type (\d+) from ([0-9a-f]+) unit (\d+) bytes (\d+)")


def pdus(frames):
    """The CLNP PDUs among PPP frames."""
    return [f[4:] for f in frames if f.startswith(ppp_peer.PPP_ISO)]


def test_clnp_over_ppp_with_osinlcp(m):
    got, peers = {}, {}
    start = ppp_peer.starter({NAME: PORT.theirs}, peers, hold=[ppp_peer.OSINLCP],
                             ncps=(ppp_peer.IPCP, ppp_peer.OSINLCP))
    raw_requests = []

    def on_port(relay, name, dev, unit):
        start(relay, name, dev, unit)
        peer = peers[NAME]

        def on_data(proto, payload):
            # The raw socket's echo request to our NSAP: answered as an
            # end system would.
            if proto == 0x0023 and len(payload) > 9 and payload[0] == 0x81:
                kind, dst, src, _, _, _ = iso.parse(payload)
                if kind == iso.ECHO_REQ and dst == iso.THEIRS:
                    raw_requests.append(payload)
                    reply = iso.clnp(kind=iso.ECHO_REP, dst=src, data=payload)
                    relay.hand_up(unit, ppp_peer.PPP_ISO + reply)
        peer.on_data = on_data

        def gate():
            # OSINLCP is still closed in the kernel when this request
            # lands; the daemon's Configure-Request is acknowledged a few
            # seconds after.
            if ppp_peer.OSINLCP not in peer.held:
                return
            if "early" not in got:
                got["early"] = iso.clnp(data=b"before osinlcp", ident=5)
                got["early_t"] = time.time()
                relay.hand_up(unit, ppp_peer.PPP_ISO + got["early"])
            elif time.time() - got["early_t"] > 5:
                peer.release(ppp_peer.OSINLCP)
        relay.tickers.append(gate)

    def after(g, relay, devices):
        dev = devices[NAME]
        peer = got["peer"] = peers[NAME]
        unit = relay.ports[dev][0]
        out = g.text().splitlines()
        for line in (ISO_FAMILY, IPCP_OPEN, OSINLCP_OPEN, ISOROUTE):
            check(line in out, g, "no %r" % line)
        check(peer.opened(ppp_peer.OSINLCP), g,
              "the peer's OSINLCP: acked %r acking %r" % (peer.acked, peer.acking))
        check(peer.their.get(ppp_peer.OSINLCP) == b"", g,
              "the daemon's OSINLCP options %r" % peer.their.get(ppp_peer.OSINLCP))
        check("early" in got, g, "the OSINLCP hold never began")

        def back(after_n, timeout=20):
            """The next CLNP PDU of ours past the first after_n frames."""
            relay.run(timeout, until=lambda: pdus(relay.frames[dev][after_n:]))
            new = pdus(relay.frames[dev][after_n:])
            return new[0] if new else None

        def exchange(pdu):
            n = len(relay.frames[dev])
            relay.hand_up(unit, ppp_peer.PPP_ISO + pdu)
            return back(n)

        # Echo: whole, and a datagram of two segments answered once.
        for what, data in (("an empty echo request", b""),
                           ("a 1 KiB echo request", bytes(range(256)) * 4)):
            req = iso.clnp(data=data, ident=len(data) + 1)
            rep = exchange(req)
            check(rep is not None, g, "no echo reply to %s" % what)
            kind, dst, src, hlen, body, _ = iso.parse(rep)
            check(kind == iso.ECHO_REP and dst == iso.THEIRS and src == iso.OURS and
                  iso.fletcher_ok(rep[:hlen]) and body == req, g,
                  "%s: reply of type %d from %s, checksum %s" %
                  (what, kind, src.hex(), iso.fletcher_ok(rep[:hlen])))
        data = bytes((i * 7) & 0xff for i in range(1200))
        hlen = iso.clnp(data=data, ident=77)[1]
        n = len(relay.frames[dev])
        relay.hand_up(unit, ppp_peer.PPP_ISO + iso.clnp(data=data[:600], ident=77, more=True,
                                                        total=hlen + len(data)))
        relay.hand_up(unit, ppp_peer.PPP_ISO + iso.clnp(data=data[600:], ident=77,
                                                        offset=600, total=hlen + len(data)))
        rep = back(n)
        check(rep is not None, g, "no reply to the segmented request")
        kind, _, _, _, body, _ = iso.parse(rep)
        check(kind == iso.ECHO_REP and body[body[1]:] == data, g,
              "the reply to the segmented request does not carry its data")
        relay.run(3, until=lambda: False)
        check(len(pdus(relay.frames[dev][n:])) == 1, g,
              "%d replies to the segmented request" % len(pdus(relay.frames[dev][n:])))
        # Lifetime 1 for the peer's area: forwarded back through the unit,
        # so it expires in transit (reason 0xa0), the header as the data.
        pdu = iso.clnp(dst=iso.THEIRS[:-1] + b"\x07", ttl=1)
        er = exchange(pdu)
        check(er is not None, g, "no error report for lifetime 1")
        kind, dst, src, hlen, body, reason = iso.parse(er)
        check(kind == iso.ERROR_REPORT and reason == 0xa0 and dst == iso.THEIRS and
              body == pdu[:pdu[1]] and iso.fletcher_ok(er[:hlen]), g,
              "the report: type %d reason %r to %s" % (kind, reason, dst.hex()))
        # The request sent before OSINLCP opened was never answered.
        early = [p for p in pdus(relay.frames[dev]) if iso.parse(p)[4] == got["early"]]
        check(not early, g, "an echo reply before OSINLCP opened")
        # The daemon's raw socket: its request went out and the reply
        # reached it with the receiving unit.
        relay.run(60, until=lambda: RAW_GOT.search(g.text()))
        raw = RAW_GOT.search(g.text())
        check(raw is not None and raw.group(1) == str(iso.ECHO_REP) and
              raw.group(2) == iso.THEIRS.hex() and int(raw.group(3)) != 0, g,
              "the raw socket's echo reply: %r" % (raw and raw.group(0)))
        check(len(raw_requests) == 1 and iso.parse(raw_requests[0])[4] == b"upppd clnp" and
              iso.parse(raw_requests[0])[2] == iso.OURS and
              iso.fletcher_ok(raw_requests[0][:raw_requests[0][1]]), g,
              "the raw socket's requests %r" % raw_requests)
        # The peer ends OSINLCP: the daemon acknowledges, the kernel's ISO
        # family goes down with it and an echo request goes unanswered;
        # a new Configure-Request of the peer opens it again.
        peer.reply(ppp_peer.OSINLCP, ppp_peer.TERM_REQ, 0x71, b"")
        relay.run(30, until=lambda: OSINLCP_DOWN in g.text())
        check(OSINLCP_DOWN in g.text().splitlines(), g, "no %r" % OSINLCP_DOWN)
        acks = [f for _, f in peer.got if f[2:4] == b"\x80\x23" and f[4] == ppp_peer.TERM_ACK]
        check(len(acks) == 1 and acks[0][5] == 0x71, g, "Terminate-Acks %r" % acks)
        n = len(relay.frames[dev])
        quiet = iso.clnp(data=b"osinlcp closed", ident=9)
        relay.hand_up(unit, ppp_peer.PPP_ISO + quiet)
        relay.run(5, until=lambda: False)
        check(not pdus(relay.frames[dev][n:]), g, "an echo reply while OSINLCP was closed")
        peer.acked[ppp_peer.OSINLCP] = peer.acking[ppp_peer.OSINLCP] = False
        peer.request(ppp_peer.OSINLCP)
        relay.run(30, until=lambda: g.text().count(OSINLCP_OPEN) == 2)
        check(g.text().count(OSINLCP_OPEN) == 2 and peer.opened(ppp_peer.OSINLCP), g,
              "OSINLCP did not open again")
        again = exchange(iso.clnp(data=b"osinlcp open again", ident=10))
        check(again is not None and iso.parse(again)[0] == iso.ECHO_REP, g,
              "no echo reply once OSINLCP opened again")
        out = g.text().splitlines()
        check(not any("panic" in line for line in out), g, "panic")
        got["frames"] = relay.frames[dev] + peer.sent

    wan_ping.ping_ports(m, [PORT], 1, "ppp-osinlcp", after=after, program="upppd",
                        on_port=on_port, before=["isoroute,%s,-,%s.0" % (iso.AREA, NAME)],
                        boot="upppd.fam.0=%s,0,iso:%s upppd.cmd.2=clnp,%s,0" %
                        (NAME, iso.NET.hex(), iso.THEIRS.hex()),
                        allow=[ppp_peer.PPP_ISO])
    frames = got["frames"]
    rows = wan_ping.tshark_rows(m, "ppp-osinlcp", frames, wan_link.LT_PPP_HDLC,
                                ["frame.protocols", "clnp.checksum.status", "_ws.malformed"])
    wan_ping.verify(len(rows) == len(frames), "tshark read %d of %d frames" %
                    (len(rows), len(frames)))
    kinds = {r[0] for r in rows}
    # CLNP is "ppp:osi:clnp" and whatever tshark reads in its data.
    wan_ping.verify({"ppp:lcp", "ppp:ipcp", "ppp:osinlcp"} <= kinds and
                    any(k.startswith("ppp:osi:clnp") for k in kinds) and
                    all(k.startswith("ppp:osi:clnp") for k in kinds -
                        {"ppp:lcp", "ppp:ipcp", "ppp:osinlcp", "ppp:ip:icmp:data"}),
                    "tshark read protocols %r" % sorted(kinds))
    ours = len(frames) - len(got["peer"].sent)
    clnp_rows = [r for r in rows[:ours] if r[0].startswith("ppp:osi:clnp")]
    # Four echo replies, the error report, the raw socket's request.
    wan_ping.verify(len(clnp_rows) == 6 and
                    all(r[1].split(",")[0] == "1" for r in clnp_rows),
                    "tshark's checksum status of our CLNP frames: %r" % clnp_rows)
    wan_ping.verify(not any(len(r) > 2 and r[2] for r in rows),
                    "malformed frames: %r" % [r for r in rows if len(r) > 2 and r[2]][:3])
    print("clnp over ppp: osinlcp open, echo whole and in segments, an error report, "
          "the raw socket's echo")


LABEL = 1000
ENTRY = (LABEL << 12 | 0x100 | 64).to_bytes(4, "big")
MPLS_PORT = wan_ping.Port(NAME, 13, 4, None, "10.22.1.1", "10.8.0.1",
                          ppp_peer.PPP_MPLS + ENTRY, wan_link.PPP_IP)
PINGS = 3


def test_labelled_pings_over_ppp_with_mplscp(m):
    got, peers = {}, {}
    start = ppp_peer.starter({NAME: "10.22.1.2"}, peers, ncps=(ppp_peer.IPCP, ppp_peer.MPLSCP))

    def after(g, relay, devices):
        peer = got["peer"] = peers[NAME]
        out = g.text().splitlines()
        for line in ("upppd: family %s 0 error 0" % NAME, "upppd: so-0/0/1.0 mplscp open error 0",
                     "upppd: route 10.8.0.0/16 error 0"):
            check(line in out, g, "no %r" % line)
        check(peer.opened(ppp_peer.MPLSCP), g,
              "the peer's MPLSCP: acked %r acking %r" % (peer.acked, peer.acking))
        check(peer.their.get(ppp_peer.MPLSCP) == b"", g,
              "the daemon's MPLSCP options %r" % peer.their.get(ppp_peer.MPLSCP))
        check(not any("panic" in line for line in out), g, "panic")
        got["control"] = [f for f in relay.frames[devices[NAME]] + peer.sent
                          if wan_link.ppp_control(f)]

    seen = wan_ping.ping_ports(m, [MPLS_PORT], PINGS, "ppp-mplscp", after=after,
                               program="upppd", on_port=start,
                               before=["lsp,push,%s,0,10.22.1.2,%d,10.8.0.0/16" % (NAME, LABEL)],
                               boot="upppd.fam.0=%s,0,mpls" % NAME)
    requests, replies = seen[NAME]
    for way, frames, want in (
            ("out", requests, ("ppp:mpls:ip:icmp:data", str(LABEL), "1", "10.22.1.1",
                               "10.8.0.1", "8")),
            ("in", replies, ("ppp:ip:icmp:data", "", "", "10.8.0.1", "10.22.1.1", "0"))):
        rows = wan_ping.tshark_rows(m, "ppp-mplscp-%s" % way, frames, wan_link.LT_PPP_HDLC,
                                    ["frame.protocols", "mpls.label", "mpls.bottom", "ip.src",
                                     "ip.dst", "icmp.type"])
        wan_ping.verify(len(rows) >= PINGS and all(r == want for r in rows),
                        "%s: tshark read %r, not %r" % (way, rows[:2], want))
    rows = wan_ping.tshark_rows(m, "ppp-mplscp-control", got["control"], wan_link.LT_PPP_HDLC,
                                ["frame.protocols", "_ws.malformed"])
    kinds = {r[0] for r in rows}
    wan_ping.verify(kinds == {"ppp:lcp", "ppp:ipcp", "ppp:mplscp"} and
                    not any(len(r) > 1 and r[1] for r in rows),
                    "tshark read the control frames as %r" % sorted(kinds))
    print("mpls over ppp: mplscp open, %d labelled pings answered" % PINGS)


if __name__ == "__main__":
    main([test_clnp_over_ppp_with_osinlcp, test_labelled_pings_over_ppp_with_mplscp])
