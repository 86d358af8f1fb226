"""Crafted hostile packets as data, and a sender of them under load.

The tables of the IPv4, ARP, IPv6 (with neighbour discovery) and TCP
wire tests live here, one row a case: the frames it sends, the counters
of our kernel it raises per instance, and whether the kernel answers it.
The single-case tests (test_inet_wire, test_inet6_hostile) send one row
at a time and read the counters around it; a load test sends every row
round-robin at a given rate while other traffic runs, and checks the sum.

    import hostile_load as hl

    t = hl.Target(r.port(2).mac)          # addresses of the port and the sender
    load = hl.Load(wire, t, rate=2000, seed=7, link=link)
    load.introduce()                      # our kernel learns the sender's addresses
    before = hl.read_uifaddr(r)           # {counter: value}, the watched sets
    load.start()                          # a thread sends; another reads
    ...                                   # (the rest of the test runs)
    load.stop()                           # joins both; load.sent by row name
    after = hl.read_uifaddr(r)
    faults = load.check(before, after, background={"ips_total", ...})
    assert not faults, faults

- Target(mac, ...): our port's MAC and addresses (IPv4 10.3.0.1/24, IPv6
  2001:db8:3::1/64 by default), the sender's, and our TCP ports (listen:
  5000, where a listener accepts, as `utcp accept 5000 1000` does;
  closed: 5999, where nothing listens). The port must hold those
  addresses (uifaddr.N=em2,0,10.3.0.1/24 and =em2,0,2001:db8:3::1/64).
- ROWS: every row; `load_rows()` the ones a load repeats (a row whose
  effect outlives its packets, a reassembly queue left waiting, is
  proven by its own test and left out here).
- Load(wire, target, rate, seed, rows=None, link=None): `rate` frames a
  second; each round sends every row once, in an order shuffled by the
  seeded generator. Its reader answers our kernel's ARP and neighbour
  solicitations for the sender's addresses (so that answers leave) and
  counts the kernel's answers to each row that has a reply key. With the
  bench's `link` (wire to our port) it also reads, from the host's UDP
  table, how many frames the emulator's socket dropped, and allows for
  them: a frame lost before the kernel saw it cannot be counted. So are
  the frames the kernel's own input queues drop (QUEUES, counted there).
- read_uifaddr(r, kinds=KINDS): the counters through uifaddr's console
  (ipstat, arpstat, ip6stat, icmp6stat; tcpstat runs /bin/utcp stats, so
  leave it out of kinds where utcp is not there), and the input queues'
  drops. A test whose program is not uifaddr passes dicts of its own
  reader, with the same names.
- Load.sent: instances sent by row name; Load.seen: our kernel's frames
  by reply key (Row's answers); Load.summary() a line for the log.
- Load.check(before, after, background=()): the faults found, texts. A
  row's exact counter must rise by exactly (instances sent x amount),
  its least counters by at least that; a counter named by no row, not
  in `background` (what the legitimate load moves) and not one that our
  answering of neighbours moves (NEIGHBOUR), must not move; rows that
  must not be answered drew no answer, rows answered every time drew one
  for each instance that arrived.

The caller raises the ICMP rate limits first (set_for_load's sysctls):
the errors the rows draw are then counted exactly.
"""
import random
import re
import socket
import struct
import threading
import time

from frames import Ether, ARP, IP, UDP, ICMP, TCP, Raw
from scapy.layers.inet6 import (IPv6, IPv6ExtHdrDestOpt, IPv6ExtHdrFragment,
                                IPv6ExtHdrHopByHop, IPv6ExtHdrRouting, Jumbo,
                                ICMPv6EchoRequest, ICMPv6ND_NS, ICMPv6ND_NA,
                                ICMPv6ND_RS, ICMPv6ND_RA, ICMPv6ND_Redirect,
                                ICMPv6NDOptSrcLLAddr, ICMPv6NDOptDstLLAddr)

BCAST = "ff:ff:ff:ff:ff:ff"
# How many IPv6 addresses of the sender's rows use (Target.sender6).
SENDERS6 = 2
KINDS = ("ipstat", "arpstat", "ip6stat", "icmp6stat", "tcpstat")
# Sysctls that take the ICMP rate limits out of the way of a load.
LOAD_SYSCTLS = {"net.inet.icmp.tokenrate": 100000, "net.inet6.icmp6.tokenrate": 100000}
# The kernel's input queues ahead of the counters: a frame a full queue
# drops is counted there and reaches no counter of the rows. Read beside
# the counters (as "queue:NAME"), they bound how far a family's counters
# may fall short.
QUEUES = {
    "queue:arp": ("ars_", "net.link.ether.inet.Q_drops"),
    "queue:ip": ("ips_", "net.inet.ip.net_Q_drops"),
    "queue:ip_option": ("ips_", "net.inet.ip.option_Q_drops"),
    "queue:ip_icmp": ("ips_", "net.inet.ip.icmp_Q_drops"),
    "queue:ip_mismatch": ("ips_", "net.inet.ip.mismatch_Q_drops"),
}
# Counters that count every packet (or ARP message) received once.
PER_PACKET = {"ips_total", "ip6s_total", "ars_received", "ips_fragments", "ip6s_fragments"}
# Counters that our answers to the kernel's neighbour solicitations and
# ARP requests, and the kernel's own output (neighbour probes, the
# packets it delivers up and sends), move at times of their own.
NEIGHBOUR = {"ips_delivered", "ips_localout", "ips_odropped",
             "ars_received", "ars_replies_in", "ars_requests_out", "ars_resolves",
             "ars_held_sent", "ars_held_dropped", "ars_drop_timer",
             "ip6s_delivered", "ip6s_localout", "ip6s_odropped",
             "icp6s_out135", "icp6s_out136", "icp6s_in136"}


class Target:
    """Our port under attack and the sender beside it."""

    def __init__(self, mac, ip4="10.3.0.1", ip6="2001:db8:3::1", sender_mac="02:00:00:00:77:01",
                 sender_ip4="10.3.0.2", sender_ip6="2001:db8:3::2", sender_ll6="fe80::77:1",
                 bcast4="10.3.0.255", listen=5000, closed=5999):
        self.mac, self.ip4, self.ip6 = mac, ip4, ip6
        self.sender_mac, self.sender_ip4 = sender_mac, sender_ip4
        self.sender_ip6, self.sender_ll6 = sender_ip6, sender_ll6
        self.bcast4, self.listen, self.closed = bcast4, listen, closed

    def sender6(self, k):
        """The sender's IPv6 addresses by number: 0 its own, 1... more of
        the same subnet, so that our answers to one row can be told from
        our answers to another."""
        if k == 0:
            return self.sender_ip6
        return "%s::%x" % (self.ip6.rsplit("::", 1)[0], 0x10 + k)


class Row:
    """One crafted case. build(target, variant) gives its frames; exact,
    least: counter -> rise per instance (exactly, at least); may: counters
    it may move by any amount; answers: reply key -> "none" (never
    answered so) or "each" (answered so every time), the keys those of
    our kernel's frames back: ("tcp", destination port), ("icmp", echo or
    timestamp id), ("icmp6", echo id), ("err4", the IPv4 id quoted in an
    ICMP error), ("err6", the flow label quoted in an ICMPv6 error),
    ("na6", k: a neighbour advertisement to the sender's address k).
    lost_adds: counter -> the most one lost frame of the row can add to
    it (a datagram left waiting for a lost fragment is dropped whole when
    the next one with its identification arrives). load: repeated by a
    load; every: sent once in that many rounds; variants: how many
    distinct builds a load cycles through (identifications of fragments)."""

    def __init__(self, name, build, exact=None, least=None, may=(), answers=None,
                 load=True, every=1, variants=1, lost_adds=None):
        self.name, self.build = name, build
        self.lost_adds = dict(lost_adds or {})
        self.exact, self.least = dict(exact or {}), dict(least or {})
        self.may = set(may)
        self.answers = dict(answers or {})
        self.load, self.every, self.variants = load, every, variants

    def counters(self):
        """Every counter the row raises, with its least rise."""
        out = dict(self.least)
        out.update(self.exact)
        return out


# ---- IPv4 and ARP ----

def _udp4(t, ident, **fields):
    return Ether(src=t.sender_mac, dst=t.mac) / \
        IP(src=t.sender_ip4, dst=t.ip4, id=ident, **fields) / \
        UDP(sport=4000, dport=4001) / Raw(b"x" * 18)


def _bad_sum4(t, ident):
    f = Ether(bytes(_udp4(t, ident)))
    f[IP].chksum ^= 0x1111
    return f


def arp_frame(t, hrd=1, pro=0x0800, hln=6, pln=4, op=1, sha=None, spa=None, tail=0):
    """An ARP request built byte by byte, so that its length fields say
    what the case wants whatever the addresses are; tail zero bytes
    follow it."""
    def mac(a):
        return bytes.fromhex(a.replace(":", ""))

    def ip4(a):
        return bytes(int(x) for x in a.split("."))
    msg = hrd.to_bytes(2, "big") + pro.to_bytes(2, "big") + bytes([hln, pln]) + \
        op.to_bytes(2, "big") + mac(sha or t.sender_mac) + ip4(spa or t.sender_ip4) + \
        bytes(6) + ip4(t.ip4) + bytes(tail)
    return Ether(src=t.sender_mac, dst=BCAST, type=0x0806) / Raw(msg)


def _echo4(t, src, icmp_id, icmp_type=8, ttl=64):
    body = b"hostile!" if icmp_type == 8 else bytes(12)
    return Ether(src=t.sender_mac, dst=t.mac) / \
        IP(src=src, dst=t.ip4, ttl=ttl, id=icmp_id) / \
        ICMP(type=icmp_type, id=icmp_id, seq=1) / Raw(body)


def _checksum(b):
    s = sum((b[i] << 8) + (b[i + 1] if i + 1 < len(b) else 0) for i in range(0, len(b), 2))
    while s >> 16:
        s = (s & 0xffff) + (s >> 16)
    return (~s) & 0xffff


def _with_options4(t, options, body, proto, ident):
    """An IPv4 frame built byte by byte, so that an option says what the
    case wants whatever its length byte claims."""
    options = bytes(options) + bytes(-len(options) % 4)
    hl = 20 + len(options)
    h = bytearray(bytes([0x40 | hl // 4, 0]) + (hl + len(body)).to_bytes(2, "big") +
                  ident.to_bytes(2, "big") + bytes([0, 0, 64, proto, 0, 0]) +
                  bytes(int(x) for x in t.sender_ip4.split(".")) +
                  bytes(int(x) for x in t.ip4.split(".")) + options)
    h[10:12] = _checksum(bytes(h)).to_bytes(2, "big")
    return Ether(src=t.sender_mac, dst=t.mac, type=0x0800) / Raw(bytes(h) + bytes(body))


def _opt_echo4(t, options, ident):
    """An echo request to us carrying the options, id and IPv4 id ident."""
    return _with_options4(t, options, bytes(ICMP(type=8, id=ident, seq=1) / Raw(b"options!")),
                          1, ident)


def fragment4(t, ident, offset, data, more):
    """An IPv4 fragment of an echo request to our port, offset in bytes."""
    return Ether(src=t.sender_mac, dst=t.mac) / IP(
        src=t.sender_ip4, dst=t.ip4, id=ident, proto=1, flags="MF" if more else 0,
        frag=offset // 8) / Raw(data)


_ECHO4 = bytes(ICMP(type=8, id=0x77, seq=1)) + b"e" * 8
_PAST4 = bytes(ICMP(type=8, id=0x77, seq=2)) + bytes(65544 - 8)


def _one(f):
    return lambda t, v: [f(t)]


def _none4(ident):
    """No ICMP error quotes the datagram of this IPv4 id."""
    return {("err4", ident): "none"}


IPV4 = [
    # Bad headers are dropped, never answered with an error (RFC 1812 4.3.2.7).
    Row("bad header checksum", _one(lambda t: _bad_sum4(t, 0x4901)),
        {"ips_total": 1, "ips_badsum": 1}, answers=_none4(0x4901)),
    Row("header length 16", _one(lambda t: _udp4(t, 0x4902, ihl=4)),
        {"ips_total": 1, "ips_badhlen": 1}, answers=_none4(0x4902)),
    Row("version 6", _one(lambda t: _udp4(t, 0x4903, version=6)),
        {"ips_total": 1, "ips_badvers": 1}, answers=_none4(0x4903)),
    Row("total length past the frame", _one(lambda t: _udp4(t, 0x4904, len=1000)),
        {"ips_total": 1, "ips_tooshort": 1}, answers=_none4(0x4904)),
    Row("total length below the header", _one(lambda t: _udp4(t, 0x4905, len=16)),
        {"ips_total": 1, "ips_badlen": 1}, answers=_none4(0x4905)),
    # Addressed to us it is received (RFC 1812 5.3.1): UDP's port
    # unreachable goes back to the sender, once its address is resolved.
    Row("TTL 0 to us", _one(lambda t: _udp4(t, 0x4906, ttl=0)), {"ips_total": 1},
        least={"ips_localout": 1}, may={"ars_resolves"},
        answers={("err4", 0x4906): "each"}),
    Row("TTL-0 echo request to us", _one(lambda t: _echo4(t, t.sender_ip4, 0x4801, ttl=0)),
        {"ips_total": 1}, answers={("icmp", 0x4801): "each", ("err4", 0x4801): "none"}),
    # Sources of no single host: never answered, with an error neither.
    Row("echo from a multicast group", _one(lambda t: _echo4(t, "224.0.0.5", 0x4802)),
        {"ips_total": 1}, answers={("icmp", 0x4802): "none", ("err4", 0x4802): "none"}),
    Row("timestamp from a multicast group",
        _one(lambda t: _echo4(t, "224.0.0.5", 0x4803, icmp_type=13)),
        {"ips_total": 1}, answers={("icmp", 0x4803): "none", ("err4", 0x4803): "none"}),
    Row("echo from the subnet broadcast", _one(lambda t: _echo4(t, t.bcast4, 0x4804)),
        {"ips_total": 1}, answers={("icmp", 0x4804): "none", ("err4", 0x4804): "none"}),
    Row("echo from class E", _one(lambda t: _echo4(t, "240.0.0.1", 0x4805)),
        {"ips_total": 1}, answers={("icmp", 0x4805): "none", ("err4", 0x4805): "none"}),
    Row("echo from loopback", _one(lambda t: _echo4(t, "127.0.0.1", 0x4806)),
        {"ips_total": 1}, answers={("icmp", 0x4806): "none", ("err4", 0x4806): "none"}),
    # Record route whose length runs past the header: parameter problem,
    # and no echo reply.
    Row("option length past the header",
        _one(lambda t: _opt_echo4(t, bytes([7, 40, 4, 0]), 0x4807)),
        {"ips_total": 1, "ips_badoptions": 1}, least={"ips_localout": 1},
        answers={("icmp", 0x4807): "none", ("err4", 0x4807): "each"}),
    # Options to us go through their own queue, at a ration a second;
    # each option taken is counted by kind (ips_optevents2 record route,
    # 3 timestamp), and each packet whose options were all taken (7).
    Row("record route to us", _one(lambda t: _opt_echo4(t, bytes([7, 11, 4]) + bytes(9),
                                                        0x4808)),
        {"ips_total": 1, "ips_optevents2": 1, "ips_optevents7": 1},
        answers={("icmp", 0x4808): "each", ("err4", 0x4808): "none"}),
    Row("timestamp to us", _one(lambda t: _opt_echo4(t, bytes([68, 12, 5, 0]) + bytes(8),
                                                     0x4809)),
        {"ips_total": 1, "ips_optevents3": 1, "ips_optevents7": 1},
        answers={("icmp", 0x4809): "each", ("err4", 0x4809): "none"}),
    # A loose source route to us whose next address has no route: source
    # route failed, counted as bad options.
    Row("loose source route to us",
        _one(lambda t: _opt_echo4(t, bytes([131, 7, 4, 192, 0, 2, 9, 1]), 0x480a)),
        {"ips_total": 1, "ips_badoptions": 1},
        answers={("icmp", 0x480a): "none", ("err4", 0x480a): "each"}),
]

ARP_ROWS = [
    # QEMU pads every frame to 60 bytes, so what is short on the wire is
    # short in its own length fields.
    Row("ARP lengths past the frame", _one(lambda t: arp_frame(t, hln=200)),
        {"ars_too_short": 1}),
    # Long addresses that the frame does hold reach the checks.
    Row("ARP hardware length 200", _one(lambda t: arp_frame(t, hln=200,
                                                            tail=2 * 200 + 8 - 28 + 8)),
        {"ars_received": 1, "ars_bad_hw_len": 1}),
    Row("ARP hardware type 6", _one(lambda t: arp_frame(t, hrd=6)),
        {"ars_received": 1, "ars_bad_type": 1}),
    Row("ARP operation 3", _one(lambda t: arp_frame(t, op=3)),
        {"ars_received": 1, "ars_bad_op": 1}),
    Row("ARP protocol length 3", _one(lambda t: arp_frame(t, pln=3)),
        {"ars_received": 1, "ars_bad_proto_len": 1}),
    Row("ARP broadcast sender", _one(lambda t: arp_frame(t, sha=BCAST)),
        {"ars_received": 1, "ars_bcast_sender": 1}),
    Row("ARP zero sender", _one(lambda t: arp_frame(t, sha="00:00:00:00:00:00")),
        {"ars_received": 1, "ars_zero_sender": 1}),
    Row("ARP sender off every subnet", _one(lambda t: arp_frame(t, spa="192.0.2.7")),
        {"ars_received": 1, "ars_no_subnet": 1}),
]

FRAGMENTS4 = [
    # Each leaves a reassembly queue waiting for its timeout.
    Row("overlapping fragments", lambda t, v: [fragment4(t, 101, 0, _ECHO4, True),
                                               fragment4(t, 101, 8, b"o" * 16, True)],
        {"ips_total": 2, "ips_fragments": 2}, load=False),
    Row("a duplicate fragment", lambda t, v: [fragment4(t, 102, 0, _ECHO4, True),
                                              fragment4(t, 102, 0, _ECHO4, True)],
        {"ips_total": 2, "ips_fragments": 2, "ips_fragdropped": 1}, load=False),
    # Runs that never touch: the seventeenth drops the datagram's 17.
    Row("seventeen fragments", lambda t, v: [fragment4(t, 0x1300 + v, 16 * i, _ECHO4[:8], True)
                                             for i in range(17)],
        {"ips_total": 17, "ips_fragments": 17, "ips_fragdropped": 17}, variants=16,
        lost_adds={"ips_fragdropped": 17}),
    Row("reassembly past 65535 bytes", lambda t, v: [
        fragment4(t, 0x1400 + v, o, _PAST4[o:o + 1480], o + 1480 < len(_PAST4))
        for o in range(0, len(_PAST4), 1480)],
        {"ips_total": 45, "ips_fragments": 45, "ips_badlen": 1}, every=8, variants=16,
        lost_adds={"ips_fragdropped": 44}),
]


# ---- IPv6 and neighbour discovery ----

def _v6(t, src=None, dst=None, **f):
    return IPv6(src=src or t.sender_ll6, dst=dst or t.ip6, **f)


def _eth6(t, pkt):
    return Ether(src=t.sender_mac, dst=t.mac) / pkt


def _sll(t):
    return ICMPv6NDOptSrcLLAddr(lladdr=t.sender_mac)


_ECHO6 = ICMPv6EchoRequest(id=0x77, seq=1, data=b"e" * 8)
_UNKNOWN_OPT = b"\xfa\x01" + bytes(6)


def _dests():
    d = IPv6ExtHdrDestOpt()
    for _ in range(59):
        d = IPv6ExtHdrDestOpt() / d
    return d


def fragment6(t, ident, offset, data, more):
    return _eth6(t, _v6(t, src=t.sender_ip6, nh=44) /
                 IPv6ExtHdrFragment(nh=58, id=ident, offset=offset // 8, m=int(more)) /
                 Raw(data))


_FLOWS = iter(range(0x60001, 0x70000))
# Echo requests in a packet dropped or refused: never answered.
_NO_ECHO6 = {("icmp6", 0x77): "none"}


def _row6(name, build, exact, err, **kw):
    """An IPv6 row whose frames carry a flow label of its own, so that an
    ICMPv6 error quoting one of them names the row: err is "none" (no
    error may quote it) or "each" (every one draws an error)."""
    fl = next(_FLOWS)

    def labelled(t, v):
        out = []
        for f in build(t, v):
            b = bytearray(bytes(f))
            b[15] = (b[15] & 0xf0) | (fl >> 16)
            b[16:18] = (fl & 0xffff).to_bytes(2, "big")
            out.append(bytes(b))
        return out
    answers = dict(kw.pop("answers", {}))
    answers[("err6", fl)] = err
    return Row(name, labelled, exact, answers=answers, **kw)


IPV6 = [
    # Solicitations from the sender's own global address: none is valid,
    # so none is answered.
    _row6("NS with hop limit 64",
        _one(lambda t: _eth6(t, _v6(t, src=t.sender_ip6, hlim=64) / ICMPv6ND_NS(tgt=t.ip6) /
                             _sll(t))),
        {"ip6s_total": 1, "icp6s_in135": 1, "icp6s_badns": 1}, err="none",
        answers={("na6", 0): "none"}),
    _row6("NA with hop limit 64",
        _one(lambda t: _eth6(t, _v6(t, hlim=64) / ICMPv6ND_NA(tgt=t.sender_ll6, R=0, S=1, O=1))),
        {"ip6s_total": 1, "icp6s_in136": 1, "icp6s_badna": 1}, err="none"),
    _row6("RS with hop limit 64", _one(lambda t: _eth6(t, _v6(t, hlim=64) / ICMPv6ND_RS() /
                                                    _sll(t))),
        {"ip6s_total": 1, "icp6s_in133": 1, "icp6s_badrs": 1}, err="none"),
    _row6("RA with hop limit 64", _one(lambda t: _eth6(t, _v6(t, hlim=64) / ICMPv6ND_RA())),
        {"ip6s_total": 1, "icp6s_in134": 1, "icp6s_badra": 1}, err="none"),
    _row6("RA from a global source",
        _one(lambda t: _eth6(t, _v6(t, src=t.sender_ip6, hlim=255) / ICMPv6ND_RA())),
        {"ip6s_total": 1, "icp6s_in134": 1, "icp6s_badra": 1}, err="none"),
    # A router takes no redirect at all: counted by type and dropped.
    _row6("redirect with hop limit 64",
        _one(lambda t: _eth6(t, _v6(t, hlim=64) /
                             ICMPv6ND_Redirect(tgt="fe80::9", dst="2001:db8:9::9"))),
        {"ip6s_total": 1, "icp6s_in137": 1}, err="none"),
    _row6("redirect from a global source",
        _one(lambda t: _eth6(t, _v6(t, src=t.sender_ip6, hlim=255) /
                             ICMPv6ND_Redirect(tgt="fe80::9", dst="2001:db8:9::9"))),
        {"ip6s_total": 1, "icp6s_in137": 1}, err="none"),
    _row6("NS option of length 0",
        _one(lambda t: _eth6(t, _v6(t, src=t.sender_ip6, hlim=255) / ICMPv6ND_NS(tgt=t.ip6) /
                             Raw(b"\x01\x00" + bytes(6)))),
        {"ip6s_total": 1, "icp6s_in135": 1, "icp6s_nd_badopt": 1}, err="none",
        answers={("na6", 0): "none"}),
    _row6("NS option past the end",
        _one(lambda t: _eth6(t, _v6(t, src=t.sender_ip6, hlim=255) / ICMPv6ND_NS(tgt=t.ip6) /
                             Raw(b"\x01\x02" + bytes(6)))),
        {"ip6s_total": 1, "icp6s_in135": 1, "icp6s_nd_badopt": 1}, err="none",
        answers={("na6", 0): "none"}),
    # Counted, the rest unread; the solicitation itself is answered (from
    # an address of the subnet: a link-local source with neither a route
    # back nor a link-layer option could not be).
    _row6("NS with eleven options",
        _one(lambda t: _eth6(t, _v6(t, src=t.sender6(1), hlim=255) / ICMPv6ND_NS(tgt=t.ip6) /
                             Raw(_UNKNOWN_OPT * 11))),
        {"ip6s_total": 1, "icp6s_in135": 1, "icp6s_nd_toomanyopt": 1}, err="none",
        answers={("na6", 1): "each"}),
    _row6("IPv4-mapped source", _one(lambda t: _eth6(t, _v6(t, src="::ffff:10.3.0.2") / _ECHO6)),
        {"ip6s_total": 1, "ip6s_badscope": 1}, answers=_NO_ECHO6, err="none"),
    _row6("loopback source", _one(lambda t: _eth6(t, _v6(t, src="::1") / _ECHO6)),
        {"ip6s_total": 1, "ip6s_badscope": 1}, answers=_NO_ECHO6, err="none"),
    _row6("hop-by-hop header not first",
        _one(lambda t: _eth6(t, _v6(t, src=t.sender_ip6) / IPv6ExtHdrDestOpt() /
                             IPv6ExtHdrHopByHop() / _ECHO6)),
        {"ip6s_total": 1, "ip6s_badoptions": 1, "icp6s_error": 1, "icp6s_out4": 1},
        answers=_NO_ECHO6, err="each"),
    _row6("sixty destination-options headers",
        _one(lambda t: _eth6(t, _v6(t, src=t.sender_ip6) / _dests() / _ECHO6)),
        {"ip6s_total": 1, "ip6s_toomanyhdr": 1}, answers=_NO_ECHO6, err="none"),
    # Dropped silently whatever its segments left, while not allowed.
    _row6("type-0 routing header",
        _one(lambda t: _eth6(t, _v6(t, src=t.sender_ip6) /
                             IPv6ExtHdrRouting(type=0, segleft=1, addresses=["2001:db8:3::7"]) /
                             _ECHO6)),
        {"ip6s_total": 1}, answers=_NO_ECHO6, err="none"),
    # Parameter problem pointing at the option's value.
    _row6("jumbo payload option of length 0",
        _one(lambda t: _eth6(t, _v6(t, src=t.sender_ip6, plen=0) /
                             IPv6ExtHdrHopByHop(options=[Jumbo(jumboplen=0)]) / _ECHO6)),
        {"ip6s_total": 1, "ip6s_badoptions": 1, "icp6s_error": 1, "icp6s_out4": 1},
        answers=_NO_ECHO6, err="each"),
    # A fragment short of a multiple of 8 bytes that is not the last.
    _row6("tiny fragment", _one(lambda t: fragment6(t, 201, 0, bytes(_ECHO6)[:12], True)),
        {"ip6s_total": 1, "icp6s_error": 1, "icp6s_out4": 1}, err="each"),
    # The second overlaps the first: the whole packet goes, both counted.
    Row("overlapping fragments", lambda t, v: [fragment6(t, 202, 0, bytes(_ECHO6), True),
                                               fragment6(t, 202, 8, b"o" * 16, False)],
        {"ip6s_total": 2, "ip6s_fragments": 2, "ip6s_fragdropped": 2}, load=False),
    Row("a fragment never completed", lambda t, v: [fragment6(t, 203, 0, bytes(_ECHO6), True)],
        {"ip6s_total": 1, "ip6s_fragments": 1}, load=False),
]


# ---- TCP, segments that need no connection ----

def _tcp4(t, sport, dport, flags, src=None, **kw):
    return Ether(src=t.sender_mac, dst=t.mac) / IP(src=src or t.sender_ip4, dst=t.ip4) / \
        TCP(sport=sport, dport=dport, flags=flags, seq=1000000, window=16384, **kw)


def _tcp_bad_sum(t, sport):
    f = Ether(bytes(_tcp4(t, sport, t.listen, "S")))
    f[TCP].chksum ^= 0x5a5a
    return f


TCP_ROWS = [
    Row("SYN to a closed port", _one(lambda t: _tcp4(t, 47001, t.closed, "S")),
        {"ips_total": 1, "tcps_sndrst": 1}, answers={("tcp", 47001): "each"}),
    Row("ACK to a closed port", _one(lambda t: _tcp4(t, 47002, t.closed, "A", ack=777)),
        {"ips_total": 1, "tcps_sndrst": 1}, answers={("tcp", 47002): "each"}),
    Row("RST to a closed port", _one(lambda t: _tcp4(t, 47003, t.closed, "R")),
        {"ips_total": 1}, answers={("tcp", 47003): "none"}),
    Row("bad TCP checksum", _one(lambda t: _tcp_bad_sum(t, 47004)),
        {"ips_total": 1, "tcps_rcvbadsum": 1}, answers={("tcp", 47004): "none"}),
    Row("data offset 4", _one(lambda t: _tcp4(t, 47005, t.listen, "S", dataofs=4)),
        {"ips_total": 1, "tcps_rcvbadoff": 1}, answers={("tcp", 47005): "none"}),
    Row("data offset past the segment",
        _one(lambda t: _tcp4(t, 47006, t.listen, "S", dataofs=15)),
        {"ips_total": 1, "tcps_rcvbadoff": 1}, answers={("tcp", 47006): "none"}),
    Row("SYN from a multicast source",
        _one(lambda t: _tcp4(t, 47007, t.listen, "S", src="224.1.2.3")),
        {"ips_total": 1, "tcps_addrdrop": 1}, answers={("tcp", 47007): "none"}),
    Row("SYN from our own address and port",
        _one(lambda t: _tcp4(t, t.listen, t.listen, "S", src=t.ip4)),
        {"ips_total": 1, "tcps_addrdrop": 1}),
    Row("SYN+ACK to a listener", _one(lambda t: _tcp4(t, 47008, t.listen, "SA", ack=4242)),
        {"ips_total": 1, "tcps_badsyn": 1, "tcps_sndrst": 1}, answers={("tcp", 47008): "each"}),
    Row("ACK to a listener, no entry", _one(lambda t: _tcp4(t, 47009, t.listen, "A", ack=4343)),
        {"ips_total": 1, "tcps_badsyn": 1, "tcps_sndrst": 1}, answers={("tcp", 47009): "each"}),
]

# ---- neighbours that are not there ----

def _spoofed_arp(t, v):
    mac = "02:00:00:00:7a:%02x" % v
    return [Ether(src=mac, dst=BCAST) / ARP(op=1, hwsrc=mac, psrc="%s.%d" % (
        t.ip4.rsplit(".", 1)[0], 100 + v), hwdst="00:00:00:00:00:00", pdst=t.ip4)]


def _spoofed_ns(t, v):
    mac = "02:00:00:00:7b:%02x" % v
    return [Ether(src=mac, dst=t.mac) /
            IPv6(src="%s::%x" % (t.ip6.rsplit("::", 1)[0], 0x100 + v), dst=t.ip6, hlim=255) /
            ICMPv6ND_NS(tgt=t.ip6) / ICMPv6NDOptSrcLLAddr(lladdr=mac)]


SPOOFED = [
    # Requests and solicitations from a changing sender of the subnet,
    # each with a MAC of its own: every one is answered, to that MAC, and
    # its sender learnt (the entries go again when nobody answers their
    # probes).
    Row("ARP requests from spoofed senders", _spoofed_arp,
        {"ars_received": 1, "ars_replies_out": 1, "ars_reply_sent": 1}, variants=64),
    Row("solicitations from spoofed sources", _spoofed_ns,
        {"ip6s_total": 1, "icp6s_in135": 1}, least={"icp6s_out136": 1}, variants=64),
]

ROWS = IPV4 + ARP_ROWS + FRAGMENTS4 + IPV6 + TCP_ROWS + SPOOFED


def load_rows():
    return [row for row in ROWS if row.load]


def by_name(names, rows=ROWS):
    want = set(names)
    got = [row for row in rows if row.name in want]
    if len(got) != len(want):
        raise KeyError("no rows %s" % sorted(want - {row.name for row in got}))
    return got


# ---- our kernel's counters ----

def kind_of(name):
    for prefix, kind in (("ips_", "ipstat"), ("ars_", "arpstat"), ("ip6s_", "ip6stat"),
                         ("icp6s_", "icmp6stat"), ("tcps_", "tcpstat")):
        if name.startswith(prefix):
            return kind
    raise ValueError("no counter set for %s" % name)


def _ask(r, line, pattern, timeout=60):
    r.send(line + "\n")
    return r.expect(pattern + r"\r?\n", timeout)


def read_uifaddr(r, kinds=KINDS):
    """Every counter of the sets that is not 0, by name, read through
    uifaddr's console (tcpstat through /bin/utcp)."""
    out = {}
    for kind in kinds:
        if kind == "tcpstat":
            import tcpkit
            out.update(tcpkit.tcpstat(r))
            continue
        m = _ask(r, kind, r"^uifaddr: %s all([^\r\n]*)" % kind)
        out.update({k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", m.group(1))})
    for name, (_, node) in QUEUES.items():
        m = _ask(r, "sysctl " + node, r"^uifaddr: (sysctl \S+ (-?\d+)|refused[^\r\n]*)")
        if m.group(2) is not None:
            out[name] = int(m.group(2))
    return out


def set_for_load(r):
    """The ICMP rate limits out of the way, through uifaddr's console."""
    for name, value in LOAD_SYSCTLS.items():
        _ask(r, "sysctl %s %d" % (name, value),
             r"^uifaddr: (sysctl %s|refused)[^\r\n]*" % re.escape(name))


def udp_drops(port):
    """Datagrams the host dropped at the UDP socket bound to
    127.0.0.1:port (its receive buffer was full), from /proc/net/udp."""
    want = "0100007F:%04X" % port
    with open("/proc/net/udp") as f:
        for line in f.read().splitlines()[1:]:
            w = line.split()
            if w[1] == want:
                return int(w[-1])
    return 0


# ---- the sender and its reader ----

class Load:
    """Sends the rows round-robin at `rate` frames a second from the wire
    (one port), while a reader answers neighbour discovery and counts the
    kernel's answers."""

    def __init__(self, wire, target, rate=2000, seed=1, rows=None, link=None):
        self.wire, self.t, self.rate = wire, target, rate
        self.rng = random.Random(seed)
        self.rows = list(rows if rows is not None else load_rows())
        self.link = link
        self.built = [[[bytes(f) for f in row.build(target, v)] for v in range(row.variants)]
                      for row in self.rows]
        self.sent = {row.name: 0 for row in self.rows}
        self.frames = 0
        self.replies = {"arp": 0, "na": 0}
        self.lost_in = self.lost_out = 0
        # Each reply key: the rows that name it, and how (all "none", or
        # one row's "each"); seen counts our kernel's frames of the key.
        self.keys = {}
        for row in self.rows:
            for key, how in row.answers.items():
                self.keys.setdefault(key, []).append((row, how))
        for key, named in self.keys.items():
            hows = {how for _, how in named}
            if len(hows) > 1 or ("each" in hows and len(named) > 1):
                raise ValueError("reply key %r: %s" % (key, [(r.name, h) for r, h in named]))
        self.seen = {key: 0 for key in self.keys}
        self._na = {}
        # The sender's addresses that rows use, packed: number by address.
        self._senders6 = {socket.inet_pton(socket.AF_INET6, target.sender6(k)): k
                          for k in range(SENDERS6)}
        self._stop = threading.Event()
        self._threads = []
        self.error = None

    # Drop counts of the emulator's socket (frames into our kernel) and
    # of the wire's own (our kernel's answers).
    def _drops(self):
        if self.link is None:
            return 0, 0
        port = self.link["ends"][0]
        qemu = port.udp[0] if port.udp else None
        mine = self.wire.peer.sock.getsockname()[1]
        return (udp_drops(qemu) if qemu else 0), udp_drops(mine)

    def introduce(self, timeout=30):
        """The sender's addresses made known to our kernel before the
        counters are first read: an ARP request for our IPv4 address and a
        neighbour solicitation for our IPv6 one, each from the sender and
        answered; the answers to the rows then leave without waiting on a
        resolution. True when both were answered."""
        t = self.t
        arp = Ether(src=t.sender_mac, dst=BCAST) / ARP(
            op=1, hwsrc=t.sender_mac, psrc=t.sender_ip4, hwdst="00:00:00:00:00:00", pdst=t.ip4)
        ns = [Ether(src=t.sender_mac, dst=t.mac) / IPv6(src=t.sender6(k), dst=t.ip6, hlim=255) /
              ICMPv6ND_NS(tgt=t.ip6) / ICMPv6NDOptSrcLLAddr(lladdr=t.sender_mac)
              for k in range(SENDERS6)]
        want = {"arp"} | {t.sender6(k) for k in range(SENDERS6)}
        got = set()
        end = time.monotonic() + timeout
        while not want <= got and time.monotonic() < end:
            self.wire.send(bytes(arp))
            for f in ns:
                self.wire.send(bytes(f))
            stop = time.monotonic() + 1
            while time.monotonic() < stop:
                data = self.wire.recv(0.2)
                if data is None:
                    continue
                f = Ether(data)
                if ARP in f and f[ARP].op == 2 and f[ARP].psrc == t.ip4:
                    got.add("arp")
                elif ICMPv6ND_NA in f and f[ICMPv6ND_NA].tgt == t.ip6:
                    got.add(f[IPv6].dst)
        return want <= got

    def start(self):
        self._drops0 = self._drops()
        self._threads = [threading.Thread(target=self._guard(self._send), daemon=True),
                         threading.Thread(target=self._guard(self._read), daemon=True)]
        for th in self._threads:
            th.start()

    def stop(self, settle=3.0):
        """Stops the sender, reads answers settle seconds more, then stops
        the reader; fails when either thread failed."""
        self._stop_send = True
        end = time.monotonic() + 600
        while self._threads[0].is_alive() and time.monotonic() < end:
            time.sleep(0.05)
        time.sleep(settle)
        self._stop.set()
        for th in self._threads:
            th.join(30)
        d = self._drops()
        self.lost_in = d[0] - self._drops0[0]
        self.lost_out = d[1] - self._drops0[1]
        if self.error:
            raise RuntimeError("hostile load: %s" % self.error)

    def _guard(self, fn):
        def run():
            try:
                fn()
            except Exception as e:  # reported by stop()
                self.error = "%s: %s" % (type(e).__name__, e)
        return run

    _stop_send = False

    def _send(self):
        start = time.monotonic()
        order = list(range(len(self.rows)))
        rnd = 0
        while not self._stop_send and not self._stop.is_set():
            self.rng.shuffle(order)
            for i in order:
                row = self.rows[i]
                if rnd % row.every:
                    continue
                for f in self.built[i][(rnd // row.every) % row.variants]:
                    ahead = start + self.frames / self.rate - time.monotonic()
                    if ahead > 0.002:
                        time.sleep(ahead)
                    self.wire.send(f)
                    self.frames += 1
                self.sent[row.name] += 1
                if self._stop_send:
                    break
            rnd += 1

    def _read(self):
        mac = bytes.fromhex(self.t.mac.replace(":", ""))
        while not self._stop.is_set():
            data = self.wire.recv(0.2)
            if data is None or data[6:12] != mac:
                continue
            self._answer(data)

    def _answer(self, data):
        etype = struct.unpack("!H", data[12:14])[0]
        if etype == 0x0806:
            f = Ether(data)
            if ARP in f and f[ARP].op == 1 and f[ARP].pdst == self.t.sender_ip4:
                self.wire.send(bytes(Ether(src=self.t.sender_mac, dst=f.src) / ARP(
                    op=2, hwsrc=self.t.sender_mac, psrc=self.t.sender_ip4,
                    hwdst=f[ARP].hwsrc, pdst=f[ARP].psrc)))
                self.replies["arp"] += 1
            return
        if etype == 0x0800:
            ip = data[14:]
            hl = (ip[0] & 0xf) * 4
            proto, body = ip[9], ip[hl:]
            if proto == 6 and len(body) >= 4:
                self._count(("tcp", struct.unpack("!H", body[2:4])[0]))
            elif proto == 1 and len(body) >= 8 and body[0] in (0, 14):
                self._count(("icmp", struct.unpack("!H", body[4:6])[0]))
            elif proto == 1 and len(body) >= 14 and body[0] in (3, 4, 5, 11, 12):
                self._count(("err4", struct.unpack("!H", body[12:14])[0]))
            return
        if etype == 0x86dd:
            ip = data[14:]
            nh, body = ip[6], ip[40:]
            if nh != 58 or len(body) < 8:
                return
            if body[0] == 129:
                self._count(("icmp6", struct.unpack("!H", body[4:6])[0]))
            elif body[0] in (1, 2, 3, 4) and len(body) >= 12:
                self._count(("err6", ((body[9] & 0xf) << 16) | (body[10] << 8) | body[11]))
            elif body[0] == 135:
                self._solicited(data)
            elif body[0] == 136 and bytes(ip[24:40]) in self._senders6:
                self._count(("na6", self._senders6[bytes(ip[24:40])]))

    def _solicited(self, data):
        f = Ether(data)
        tgt = f[ICMPv6ND_NS].tgt
        if tgt != self.t.sender_ll6 and socket.inet_pton(socket.AF_INET6, tgt) \
                not in self._senders6:
            return
        key = (tgt, f[IPv6].src)
        if key not in self._na:
            self._na[key] = bytes(
                Ether(src=self.t.sender_mac, dst=self.t.mac) /
                IPv6(src=tgt, dst=f[IPv6].src, hlim=255) /
                ICMPv6ND_NA(tgt=tgt, R=0, S=1, O=1) /
                ICMPv6NDOptDstLLAddr(lladdr=self.t.sender_mac))
        self.wire.send(self._na[key])
        self.replies["na"] += 1

    def _count(self, key):
        if key in self.seen:
            self.seen[key] += 1

    # ---- the check ----

    def expected(self):
        """counter -> (exact sum, least sum, the most one lost frame can
        take from it: 1 for the counters of every packet received, else
        the largest amount of one row). Our own answers to the kernel's
        solicitations count as well: each advertisement is one more IPv6
        packet in (and an ICMPv6 type 136), each ARP reply one more ARP
        message received (and a reply in)."""
        na, arp = self.replies["na"], self.replies["arp"]
        out = {"ip6s_total": (na, 0, 1), "icp6s_in136": (0, na, 1),
               "ars_received": (arp, 0, 1), "ars_replies_in": (0, arp, 1)}
        for row in self.rows:
            n = self.sent[row.name]
            for name, amount in row.exact.items():
                e, l, big = out.get(name, (0, 0, 0))
                out[name] = (e + n * amount, l, max(big, self._per_frame(name, amount)))
            for name, amount in row.least.items():
                e, l, big = out.get(name, (0, 0, 0))
                out[name] = (e, l + n * amount, max(big, self._per_frame(name, amount)))
        return out

    @staticmethod
    def _per_frame(name, amount):
        return 1 if name in PER_PACKET else amount

    def check(self, before, after, background=()):
        """The faults found (texts); empty when every counter and answer
        is as the rows say."""
        background = set(background)
        may = set(NEIGHBOUR)
        for row in self.rows:
            may |= row.may
        exp = self.expected()
        queued = {}
        for name, (prefix, _) in QUEUES.items():
            queued[prefix] = queued.get(prefix, 0) + after.get(name, 0) - before.get(name, 0)
        faults = []
        names = {n for n in set(before) | set(after) | set(exp) if not n.startswith("queue:")}
        for name in sorted(names):
            d = after.get(name, 0) - before.get(name, 0)
            e, least, big = exp.get(name, (0, 0, 0))
            lost = self.lost_in + sum(v for p, v in queued.items() if name.startswith(p))
            low = max(0, e + least - lost * big)
            has_least = any(name in row.least for row in self.rows)
            if name in background or name in may or has_least:
                if d < low:
                    faults.append("%s rose by %d, not at least %d" % (name, d, low))
            else:
                high = e + lost * max([row.lost_adds.get(name, 0) for row in self.rows] + [0])
                if not low <= d <= high:
                    faults.append("%s rose by %d, not %s" % (
                        name, d, e if not lost else "%d..%d (%d frames lost)" % (low, high, lost)))
        held = after.get("ars_held_dropped", 0) - before.get("ars_held_dropped", 0)
        for key, named in sorted(self.keys.items()):
            got = self.seen[key]
            n = sum(self.sent[row.name] for row, _ in named)
            rows = ", ".join(row.name for row, _ in named)
            if named[0][1] == "none" and got:
                faults.append("%s: %d answers %r of %d sent" % (rows, got, key, n))
                continue
            # An IPv4 answer held for a resolution is dropped when more
            # wait behind it (counted in ars_held_dropped).
            lost = self.lost_in + self.lost_out + (
                queued.get("ips_", 0) + held if key[0] in ("tcp", "icmp", "err4") else 0)
            if named[0][1] == "each" and got < n - lost:
                faults.append("%s: %d answers %r of %d sent" % (rows, got, key, n))
        return faults

    def summary(self):
        return ("hostile load: %d frames, %d rows x %s instances, %d lost into the kernel, "
                "%d answers lost, %d ARP and %d NA replies of ours" % (
                    self.frames, len(self.rows),
                    "/".join(str(v) for v in sorted(set(self.sent.values()))),
                    self.lost_in, self.lost_out, self.replies["arp"], self.replies["na"]))
