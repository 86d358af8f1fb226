#!/usr/bin/env python3
"""IPv4 options on the wire. Our kernel runs uifaddr with em0 10.1.0.1/24
and em1 10.2.0.1/24, each joined to a Python end of a link. scapy crafts
the packets: echo requests to our address with record-route and
timestamp options come back with our address and a time filled in; a
loose source route to our address is refused with source route failed
while net.inet.ip.sourceroute and accept_sourceroute are 0; a malformed
option draws a parameter problem pointing at its length byte; a packet
with record route forwarded from em0's link to em1's arrives with em1's
address recorded and its TTL one lower, and one with a loose source
route passes through unchanged. tshark decodes every reply in the
captures and finds what scapy found, and nothing we sent malformed."""
import time

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from frames import Ether, ARP, ICMP, UDP, Raw  # noqa: E402
from netinet.test_inet_wire import ask, counters  # noqa: E402

OURS = ("10.1.0.1", "10.2.0.1")
PEERS = ("10.1.0.2", "10.2.0.2")
MACS = ("02:00:00:00:77:01", "02:00:00:00:77:02")
READY = r"^uifaddr: ready 2$"


def append():
    return " ".join("uifaddr.%d=em%d,0,%s/24" % (i, i, OURS[i]) for i in range(2))


def answer_arp(w, i, data):
    """Answers our kernel's ARP request for the link's peer address."""
    if data[12:14] != b"\x08\x06":
        return False
    f = Ether(data)
    if ARP in f and f[ARP].op == 1 and f[ARP].pdst == PEERS[i]:
        frames.send(w, Ether(src=MACS[i], dst=f.src) / ARP(
            op=2, hwsrc=MACS[i], psrc=PEERS[i], hwdst=f[ARP].hwsrc, pdst=f[ARP].psrc))
    return True


class Ip4:
    """The fields of a received IPv4 frame, read from its bytes: scapy
    cannot read the quoted header of an error about a malformed option."""

    def __init__(self, data):
        h = data[14:]
        hl = (h[0] & 0xf) * 4
        self.ttl, self.proto = h[8], h[9]
        self.src = ".".join(str(x) for x in h[12:16])
        self.dst = ".".join(str(x) for x in h[16:20])
        self.options = bytes(h[20:hl])
        self.body = bytes(h[hl:])


def await_ip(w, i, match, timeout=30):
    """The first IPv4 frame off link i that match(Ip4) accepts, answering
    ARP on the way; None after the bound."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        data = w.recv(max(0.1, end - time.monotonic()))
        if data is None or answer_arp(w, i, data) or data[12:14] != b"\x08\x00":
            continue
        p = Ip4(data)
        if match(p):
            return p
    return None


def checksum(b):
    s = sum((b[i] << 8) + (b[i + 1] if i + 1 < len(b) else 0) for i in range(0, len(b), 2))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return (~s) & 0xffff


def ip4(src, dst, options, body, proto, ttl=64, ident=1):
    """An IPv4 datagram built byte by byte, so that an option says what
    the test wants whatever its length byte claims."""
    options = bytes(options) + bytes(-len(options) % 4)
    hl = 20 + len(options)
    h = bytearray(bytes([0x40 | hl // 4, 0]) + (hl + len(body)).to_bytes(2, "big") +
                  ident.to_bytes(2, "big") + bytes([0, 0, ttl, proto, 0, 0]) +
                  bytes(int(x) for x in src.split(".")) + bytes(int(x) for x in dst.split(".")) +
                  options)
    h[10:12] = checksum(bytes(h)).to_bytes(2, "big")
    return bytes(h) + bytes(body)


def echo(ident):
    return bytes(ICMP(type=8, id=0x4f50, seq=ident) / Raw(b"options!"))


def to_us(r, i, options, ident):
    """An echo request from link i's peer carrying the options."""
    return Ether(src=MACS[i], dst=r.port(i).mac, type=0x0800) / Raw(
        ip4(PEERS[i], OURS[i], options, echo(ident), 1, ident=ident))


def learn_peers(b, r, ws):
    """Each peer's ARP request teaches our kernel its MAC, and gets our reply."""
    for i, w in enumerate(ws):
        w.drain(0.5)
        req = Ether(src=MACS[i], dst="ff:ff:ff:ff:ff:ff") / ARP(
            op=1, hwsrc=MACS[i], psrc=PEERS[i], hwdst="00:00:00:00:00:00", pdst=OURS[i])
        back = frames.exchange(ws[i], req, lambda f: ARP in f and f[ARP].op == 2, 30)
        b.check(back is not None and back[ARP].psrc == OURS[i], "no ARP reply on em%d" % i)


def icmp_from_us(w, icmp_type, seq=None):
    """Our ICMP message of the type (an echo reply: of that sequence)."""
    return await_ip(w, 0, lambda p: p.proto == 1 and p.src == OURS[0] and
                    p.body[0] == icmp_type and
                    (seq is None or int.from_bytes(p.body[6:8], "big") == seq))


def record_route_echo(b, r, w):
    """Record route: the reply carries our address in the first slot."""
    rr = bytes([7, 11, 4]) + bytes(8) + b"\x00"
    frames.send(w, to_us(r, 0, rr, 1))
    p = icmp_from_us(w, 0, 1)
    b.check(p is not None, "no echo reply to a record-route request")
    opts = p.options if p is not None else b""
    b.check(opts[:3] == bytes([7, 11, 8]) and opts[3:7] == bytes([10, 1, 0, 1]),
            "record route in the reply: %r" % opts)


def timestamp_echo(b, r, w):
    """Timestamp (time only): the reply carries a time where the pointer was."""
    ts = bytes([68, 12, 5, 0]) + bytes(8)
    frames.send(w, to_us(r, 0, ts, 2))
    p = icmp_from_us(w, 0, 2)
    b.check(p is not None, "no echo reply to a timestamp request")
    opts = p.options if p is not None else b""
    stamp = int.from_bytes(opts[4:8], "big") if len(opts) >= 8 else -1
    # Milliseconds since midnight UT.
    b.check(opts[:2] == bytes([68, 12]) and opts[2] == 9 and 0 < stamp < 86400000,
            "timestamp in the reply: %r" % opts)


def source_route_refused(b, r, w):
    """With both switches 0, a loose source route to us fails the route."""
    for name in ("sourceroute", "accept_sourceroute"):
        got = ask(r, "sysctl net.inet.ip.%s" % name, r"^uifaddr: sysctl \S+ (-?\d+)")
        b.check(got.group(1) == "0", "net.inet.ip.%s is %s" % (name, got.group(1)))
    lsrr = bytes([131, 7, 4, 10, 2, 0, 2, 1])
    frames.send(w, to_us(r, 0, lsrr, 3))
    p = icmp_from_us(w, 3)
    b.check(p is not None and p.body[1] == 5 and p.dst == PEERS[0],
            "the answer to a loose source route: %r" % (p.body[:8] if p else None))


def malformed_refused(b, r, w):
    """Record route whose length runs past the header: parameter problem
    at the length byte (offset 21)."""
    before = counters(r, "ipstat").get("ips_badoptions", 0)
    frames.send(w, to_us(r, 0, bytes([7, 40, 4, 0]), 4))
    p = icmp_from_us(w, 12)
    b.check(p is not None and p.body[4] == 21,
            "the answer to a malformed option: %r" % (p.body[:8] if p else None))
    bad = counters(r, "ipstat").get("ips_badoptions", 0)
    b.check(bad == before + 1, "ips_badoptions %d -> %d" % (before, bad))


def forwarded_recorded(b, r, ws):
    """From em0's link to em1's: em1's address is recorded, TTL one lower."""
    rr = bytes([7, 11, 4]) + bytes(8) + b"\x00"
    udp = bytes(UDP(sport=4000, dport=4002, len=15, chksum=0) / Raw(b"transit"))
    frames.send(ws[0], Ether(src=MACS[0], dst=r.port(0).mac, type=0x0800) / Raw(
        ip4(PEERS[0], PEERS[1], rr, udp, 17, ttl=9, ident=5)))
    p = await_ip(ws[1], 1, lambda p: p.proto == 17 and p.body[2:4] == b"\x0f\xa2")
    b.check(p is not None, "the record-route packet was not forwarded")
    if p is not None:
        b.check(p.options[:3] == bytes([7, 11, 8]) and p.options[3:7] == bytes([10, 2, 0, 1]),
                "record route of the forwarded packet: %r" % p.options)
        b.check(p.ttl == 8, "forwarded with TTL %d" % p.ttl)


def transit_route_untouched(b, r, ws):
    """A loose source route in transit is the destination's business: it
    is forwarded unchanged, whatever the switches say."""
    lsrr = bytes([131, 7, 4, 10, 2, 0, 2, 0])
    udp = bytes(UDP(sport=4000, dport=4003, len=15, chksum=0) / Raw(b"transit"))
    frames.send(ws[0], Ether(src=MACS[0], dst=r.port(0).mac, type=0x0800) / Raw(
        ip4(PEERS[0], PEERS[1], lsrr, udp, 17, ttl=9, ident=6)))
    p = await_ip(ws[1], 1, lambda p: p.proto == 17 and p.body[2:4] == b"\x0f\xa3")
    b.check(p is not None and p.options == lsrr and p.ttl == 8,
            "the transit source-routed packet: %r" % (((p.options, p.ttl) if p else None),))


def decoded_replies(b, links, macs):
    """tshark reads the captures as scapy did: the option fields of our
    echo replies and errors, and nothing we sent malformed."""
    ours = " || ".join("eth.src == %s" % m for m in macs)
    em0 = links[0]["pcap"]
    rows = frames.decode(em0, ["icmp.type", "icmp.code", "ip.rec_rt", "ip.opt.time_stamp",
                               "icmp.pointer"], "(%s) && icmp" % ours)
    # An error quotes the request: its ICMP fields come second.
    rows = [[v.split(",")[0] for v in row] for row in rows]
    b.check(any(t == "0" and rec.startswith("10.1.0.1") for t, c, rec, ts, ptr in rows),
            "tshark: no echo reply with our address recorded: %r" % rows)
    b.check(any(t == "0" and ts not in ("", "0") for t, c, rec, ts, ptr in rows),
            "tshark: no echo reply with a timestamp: %r" % rows)
    b.check(any(t == "3" and c == "5" for t, c, rec, ts, ptr in rows),
            "tshark: no source-route-failed error: %r" % rows)
    b.check(any(t == "12" and ptr == "21" for t, c, rec, ts, ptr in rows),
            "tshark: no parameter problem at 21: %r" % rows)
    fwd = frames.decode(links[1]["pcap"], ["ip.rec_rt", "ip.ttl"],
                        "(%s) && udp.dstport == 4002" % ours)
    b.check(any(rec.startswith("10.2.0.1") and ttl == "8" for rec, ttl in fwd),
            "tshark: the forwarded packet: %r" % fwd)
    for link in links:
        bad = frames.not_well_formed(link["pcap"], macs)
        b.check(not bad, "frames we sent that tshark rejects on %s: %r" % (link["name"], bad))
        icmp = frames.icmp_checksums(link["pcap"], macs)
        wrong = [row for row in icmp if row[2:] != ("1", "1")]
        b.check(not wrong, "ICMP checksums tshark rejects on %s: %r" % (link["name"], wrong))


def test_options_on_the_wire(m):
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="uifaddr", ports=2, append=append(), ready=READY)
        ws = [b.wire("w0"), b.wire("w1")]
        links = [b.link(r.port(0), ws[0]), b.link(r.port(1), ws[1])]
        b.start()
        b.ready()
        learn_peers(b, r, ws)
        record_route_echo(b, r, ws[0])
        timestamp_echo(b, r, ws[0])
        source_route_refused(b, r, ws[0])
        malformed_refused(b, r, ws[0])
        forwarded_recorded(b, r, ws)
        transit_route_untouched(b, r, ws)
        macs = [p.mac for p in r.ports]
    decoded_replies(b, links, macs)


if __name__ == "__main__":
    main([test_options_on_the_wire])
