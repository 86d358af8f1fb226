#!/usr/bin/env python3
"""ICMPv6 answers and limits on the wire. Our kernel runs uifaddr with
2001:db8:3::1/64 and fe80::1/64 on em0; the scapy end of the link speaks
for 2001:db8:3::2 and fe80::77:1 (answering our neighbour solicitations)
and sends: echo requests from its link-local address to our global
address, our link-local address and all nodes, and a datagram from it to
a closed port, each answered back to the link-local source (from the
address asked, or our link-local one for the group); an echo request from a group
address, seen and never answered; 200 datagrams to a closed port of our
global address at once, which draw only a few unreachables (the rest
counted as rate limited). Then our utcp connects to the wire's port 7300
and the wire, never acknowledging, reports packets too big: ones quoting
a sequence number outside the flight or a connection we do not have
change nothing, one of 1400 in flight makes the segments 1340 bytes, and
one of 1000 brings them to 1220 (the 1280 minimum) and no lower. tshark
finds every frame we sent well formed."""
import re
import time

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from frames import Ether, UDP, TCP, Raw  # noqa: E402
from scapy.layers.inet6 import (IPv6, ICMPv6EchoRequest, ICMPv6EchoReply,  # noqa: E402
                                ICMPv6DestUnreach, ICMPv6PacketTooBig, ICMPv6ND_NS,
                                ICMPv6ND_NA, ICMPv6NDOptDstLLAddr)

OURS = "2001:db8:3::1"
OURS_LL = "fe80::1"
WIRE_GLOBAL = "2001:db8:3::2"
WIRE_LL = "fe80::77:1"
ROUTER = "2001:db8:3::fe"
WIRE_MAC = "02:00:00:00:77:01"
ALL_NODES = "ff02::1"
READY = r"^uifaddr: ready 1$"
PORT = 7300


def ask(r, line, pattern, timeout=60):
    r.send(line + "\n")
    return r.expect(pattern + r"\r?\n", timeout)


def icmp6stat(r):
    m = ask(r, "icmp6stat", r"^uifaddr: icmp6stat all([^\r\n]*)")
    return {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", m.group(1))}


class Peer:
    """The wire's side: sends frames, answers our solicitations of its
    addresses, and hands back the frames a test waits for."""

    def __init__(self, w, mac):
        self.w, self.mac = w, mac

    def send(self, pkt):
        frames.send(self.w, Ether(src=WIRE_MAC, dst=self.mac) / pkt)

    def _answer(self, f):
        if ICMPv6ND_NS not in f or f[ICMPv6ND_NS].tgt not in (WIRE_LL, WIRE_GLOBAL, ROUTER):
            return False
        tgt = f[ICMPv6ND_NS].tgt
        self.send(IPv6(src=tgt, dst=f[IPv6].src, hlim=255) /
                  ICMPv6ND_NA(tgt=tgt, R=0, S=1, O=1) / ICMPv6NDOptDstLLAddr(lladdr=WIRE_MAC))
        return True

    def collect(self, match, seconds, stop_after=None):
        """Our frames for which match holds, for seconds (or until
        stop_after of them came)."""
        got = []
        end = time.monotonic() + seconds
        while time.monotonic() < end and (stop_after is None or len(got) < stop_after):
            f = frames.recv(self.w, max(0.05, end - time.monotonic()))
            if f is None or f.src != self.mac or self._answer(f):
                continue
            if match(f):
                got.append(f)
        return got

    def first(self, match, seconds):
        got = self.collect(match, seconds, 1)
        return got[0] if got else None


def echo_reply_to(dst, ident):
    return lambda f: (ICMPv6EchoReply in f and f[IPv6].dst == dst and
                      f[ICMPv6EchoReply].id == ident)


def unreachable_to(dst):
    return lambda f: ICMPv6DestUnreach in f and f[IPv6].dst == dst


def our_addresses_answer(b, r, p):
    """Our addresses are ours once their DAD is done (the neighbour
    advertisement each sends then); the global one answers an echo."""
    ask(r, "wait icmp6stat icp6s_out136 2 60", r"^uifaddr: wait icp6s_out136 \d+ ok", 90)
    for i in range(30):
        p.send(IPv6(src=WIRE_GLOBAL, dst=OURS) / ICMPv6EchoRequest(id=0x100, seq=i))
        if p.first(echo_reply_to(WIRE_GLOBAL, 0x100), 2) is not None:
            return True
    return False


def link_local_answered(b, r, p):
    """From our link-local peer: echo requests to our global address, our
    link-local address and all nodes are answered back to it; a datagram
    to a closed port gets its port unreachable."""
    cases = ((OURS, OURS), (OURS_LL, OURS_LL), (ALL_NODES, OURS_LL))
    for ident, (dst, want_src) in enumerate(cases, 0x200):
        p.send(IPv6(src=WIRE_LL, dst=dst) / ICMPv6EchoRequest(id=ident, seq=1, data=b"ll"))
        f = p.first(echo_reply_to(WIRE_LL, ident), 10)
        b.check(f is not None and f[IPv6].src == want_src and
                bytes(f[ICMPv6EchoReply].data) == b"ll",
                "an echo from %s to %s: %r" % (WIRE_LL, dst, f))
    p.send(IPv6(src=WIRE_LL, dst=OURS) / UDP(sport=5000, dport=9) / Raw(b"x" * 8))
    f = p.first(unreachable_to(WIRE_LL), 10)
    b.check(f is not None and f[ICMPv6DestUnreach].code == 4 and f[IPv6].src == OURS,
            "a datagram from %s to a closed port of %s: %r" % (WIRE_LL, OURS, f))


def group_source_unanswered(b, r, p):
    """An echo request from a group address is counted in and never
    answered, to the group or anyone."""
    before = icmp6stat(r)
    p.send(IPv6(src="ff02::2", dst=OURS) / ICMPv6EchoRequest(id=0x300, seq=1))
    ask(r, "wait icmp6stat icp6s_in128 %d 30" % (before.get("icp6s_in128", 0) + 1),
        r"^uifaddr: wait icp6s_in128 \d+ ok")
    got = p.collect(lambda f: ICMPv6EchoReply in f and f[ICMPv6EchoReply].id == 0x300, 3)
    after = icmp6stat(r)
    b.check(not got and after.get("icp6s_reflect", 0) == before.get("icp6s_reflect", 0),
            "an echo from ff02::2 was answered: %r" % got)


def closed_port_burst(b, r, p):
    """200 datagrams to a closed port at once draw a few unreachables: a
    burst of ten and ten a second after; the rest are counted as rate
    limited."""
    # A second without errors so the bucket is full.
    p.collect(lambda f: False, 1.5)
    before = icmp6stat(r)
    start = time.monotonic()
    for i in range(200):
        p.send(IPv6(src=WIRE_GLOBAL, dst=OURS) / UDP(sport=6000 + i, dport=9) / Raw(b"y" * 8))
    sending = time.monotonic() - start
    ask(r, "wait icmp6stat icp6s_error %d 60" % (before.get("icp6s_error", 0) + 200),
        r"^uifaddr: wait icp6s_error \d+ ok", 90)
    handled = time.monotonic() - start
    got = p.collect(unreachable_to(WIRE_GLOBAL), 3)
    after = icmp6stat(r)
    limited = after.get("icp6s_toofreq", 0) - before.get("icp6s_toofreq", 0)
    # Ten a started second while the datagrams were being handled.
    bound = 10 * (int(handled) + 2)
    b.check(1 <= len(got) <= min(bound, 60) and limited >= 200 - len(got) - 1,
            "200 datagrams to a closed port (sent in %.1f s, handled in %.1f s): %d "
            "unreachables, %d rate limited" % (sending, handled, len(got), limited))


def too_big(seg, mtu, seq=None, dport=None):
    """A packet too big from a router quoting our segment seg (its
    sequence number or destination port replaced)."""
    q = seg[IPv6].copy()
    if seq is not None:
        q[TCP].seq = seq
    if dport is not None:
        q[TCP].dport = dport
    del q[TCP].chksum
    return IPv6(src=ROUTER, dst=OURS) / ICMPv6PacketTooBig(mtu=mtu) / Raw(bytes(q)[:1184])


def data_from_us(f):
    return TCP in f and f[IPv6].src == OURS and f[TCP].dport == PORT and len(f[TCP].payload) > 0


def path_mtu(b, r, p):
    """Our TCP source to the wire, which never acknowledges: blind reports
    change nothing; reports quoting data in flight lower the segments,
    never below what the 1280 minimum carries."""
    r.send("spawn /sbin/utcp source %s %d 400000\n" % (WIRE_GLOBAL, PORT))
    syn = p.first(lambda f: TCP in f and f[TCP].dport == PORT and f[TCP].flags == "S", 60)
    b.check(syn is not None, "our SYN to the wire never came")
    if syn is None:
        return
    sport, iss = syn[TCP].sport, syn[TCP].seq
    p.send(IPv6(src=WIRE_GLOBAL, dst=OURS) /
           TCP(sport=PORT, dport=sport, seq=90000, ack=iss + 1, flags="SA", window=65535,
               options=[("MSS", 1440)]))
    first = p.first(lambda f: data_from_us(f) and f[TCP].seq == iss + 1, 30)
    b.check(first is not None and len(first[TCP].payload) == 1440,
            "our first segment: %r" % first)
    if first is None:
        return

    def resent(seconds):
        """The sizes of our segments from the first unacknowledged one
        on, for a while."""
        return [len(f[TCP].payload) for f in p.collect(data_from_us, seconds)]

    # Blind: a sequence number outside the flight, and a connection we do
    # not have. Both would lower the path to 1280 if taken.
    p.send(too_big(first, 1280, seq=(iss + 1 + 10 ** 7) % 2 ** 32))
    p.send(too_big(first, 1280, dport=PORT + 1))
    blind = resent(3)
    b.check(all(n == 1440 for n in blind),
            "segments after blind reports: %r" % sorted(set(blind)))

    def after_first(sizes, n):
        """The sizes from the first of n on (earlier ones may have raced
        the report); the first segment sent again splits in two, the
        rest of it behind."""
        return sizes[sizes.index(n):] if n in sizes else []

    # In flight: 1400 less the headers.
    p.send(too_big(first, 1400))
    lower = after_first(resent(5), 1340)
    b.check(lower and max(lower) == 1340,
            "segments after a report of 1400 in flight: %r" % sorted(set(lower)))
    # Below the minimum: the minimum, never less.
    p.send(too_big(first, 1000))
    least = after_first(resent(5), 1220)
    b.check(least and max(least) == 1220,
            "segments after a report of 1000 in flight: %r" % sorted(set(least)))


def test_icmp6_answers_and_limits(m):
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="uifaddr", ports=1, programs=["utcp"],
                   append="uifaddr.0=em0,0,%s/64 uifaddr.1=em0,0,%s/64" % (OURS, OURS_LL),
                   ready=READY)
        w = b.wire("w1")
        link = b.link(r.port(0), w)
        b.start()
        b.ready()
        mac = r.port(0).mac
        p = Peer(w, mac)
        b.check(our_addresses_answer(b, r, p), "our address never answered an echo")
        link_local_answered(b, r, p)
        group_source_unanswered(b, r, p)
        closed_port_burst(b, r, p)
        path_mtu(b, r, p)
    bad = frames.not_well_formed(link["pcap"], [mac])
    b.check(not bad, "frames we sent that tshark rejects: %r" % bad)


if __name__ == "__main__":
    main([test_icmp6_answers_and_limits])
