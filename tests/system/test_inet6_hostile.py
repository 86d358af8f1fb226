#!/usr/bin/env python3
"""Crafted IPv6 frames on the wire. Our kernel runs uifaddr with
2001:db8:3::1/64 on em0; a scapy end of the link sends each frame of a
table: neighbour discovery with a hop limit other than 255, options of
length 0 or running past the end, more than ten options; router and
redirect messages with a hop limit other than 255 or a source that is not
link-local; IPv4-mapped and loopback sources; a hop-by-hop header that is
not first; a header chain deeper than the nest limit; a type-0 routing
header; overlapping, tiny and never-completed fragments; a jumbo payload
option of length 0. Each raises the IPv6 and ICMPv6 counters its row
gives (read through uifaddr as a user program reads them) and changes no
other counter; the fragments left incomplete time out as the reassembly
says, each first fragment answered with time exceeded."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from frames import Ether, Raw  # noqa: E402
from scapy.layers.inet6 import (IPv6, IPv6ExtHdrDestOpt, IPv6ExtHdrFragment,  # noqa: E402
                                IPv6ExtHdrHopByHop, IPv6ExtHdrRouting, Jumbo,
                                ICMPv6EchoRequest, ICMPv6ND_NS, ICMPv6ND_NA,
                                ICMPv6ND_RS, ICMPv6ND_RA, ICMPv6ND_Redirect,
                                ICMPv6NDOptSrcLLAddr, ICMPv6NDOptDstLLAddr)

OURS = "2001:db8:3::1"
WIRE_GLOBAL = "2001:db8:3::2"
WIRE_LL = "fe80::77:1"
WIRE_MAC = "02:00:00:00:77:01"
READY = r"^uifaddr: ready 1$"
KINDS = ("ip6stat", "icmp6stat")
# Counters our own traffic moves at times of its own: the neighbour
# solicitations and advertisements we send to reach the wire's address for
# an answer, the wire's advertisements back, and the packets we make for
# them.
BACKGROUND = {"ip6s_total", "ip6s_delivered", "ip6s_localout", "ip6s_odropped",
              "icp6s_out135", "icp6s_out136", "icp6s_in136"}


def ask(r, line, pattern, timeout=60):
    r.send(line + "\n")
    return r.expect(pattern + r"\r?\n", timeout)


def counters(r, kind):
    m = ask(r, kind, r"^uifaddr: %s all([^\r\n]*)" % kind)
    return {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", m.group(1))}


def snapshot(r):
    out = {}
    for k in KINDS:
        out.update(counters(r, k))
    return out


def kind_of(name):
    return "icmp6stat" if name.startswith("icp6s_") else "ip6stat"


def table(mac):
    """(name, frames, counters and how much each rises)."""
    def eth(pkt, dst=mac):
        return Ether(src=WIRE_MAC, dst=dst) / pkt

    def v6(src=WIRE_LL, dst=OURS, **f):
        return IPv6(src=src, dst=dst, **f)

    sll = ICMPv6NDOptSrcLLAddr(lladdr=WIRE_MAC)
    echo = ICMPv6EchoRequest(id=0x77, seq=1, data=b"e" * 8)
    unknown_opt = b"\xfa\x01" + bytes(6)
    dests = IPv6ExtHdrDestOpt()
    for _ in range(59):
        dests = IPv6ExtHdrDestOpt() / dests
    payload = bytes(echo)

    def frag(ident, offset, data, more):
        return eth(v6(src=WIRE_GLOBAL, nh=44) /
                   IPv6ExtHdrFragment(nh=58, id=ident, offset=offset // 8, m=int(more)) /
                   Raw(data))

    return [
        ("NS with hop limit 64", [eth(v6(hlim=64) / ICMPv6ND_NS(tgt=OURS) / sll)],
         {"ip6s_total": 1, "icp6s_in135": 1, "icp6s_badns": 1}),
        ("NA with hop limit 64", [eth(v6(hlim=64) / ICMPv6ND_NA(tgt=WIRE_LL, R=0, S=1, O=1))],
         {"ip6s_total": 1, "icp6s_in136": 1, "icp6s_badna": 1}),
        ("RS with hop limit 64", [eth(v6(hlim=64) / ICMPv6ND_RS() / sll)],
         {"ip6s_total": 1, "icp6s_in133": 1, "icp6s_badrs": 1}),
        ("RA with hop limit 64", [eth(v6(hlim=64) / ICMPv6ND_RA())],
         {"ip6s_total": 1, "icp6s_in134": 1, "icp6s_badra": 1}),
        ("RA from a global source", [eth(v6(src=WIRE_GLOBAL, hlim=255) / ICMPv6ND_RA())],
         {"ip6s_total": 1, "icp6s_in134": 1, "icp6s_badra": 1}),
        # A router takes no redirect at all: counted by type and dropped.
        ("redirect with hop limit 64",
         [eth(v6(hlim=64) / ICMPv6ND_Redirect(tgt="fe80::9", dst="2001:db8:9::9"))],
         {"ip6s_total": 1, "icp6s_in137": 1}),
        ("redirect from a global source",
         [eth(v6(src=WIRE_GLOBAL, hlim=255) /
              ICMPv6ND_Redirect(tgt="fe80::9", dst="2001:db8:9::9"))],
         {"ip6s_total": 1, "icp6s_in137": 1}),
        ("NS option of length 0",
         [eth(v6(hlim=255) / ICMPv6ND_NS(tgt=OURS) / Raw(b"\x01\x00" + bytes(6)))],
         {"ip6s_total": 1, "icp6s_in135": 1, "icp6s_nd_badopt": 1}),
        ("NS option past the end",
         [eth(v6(hlim=255) / ICMPv6ND_NS(tgt=OURS) / Raw(b"\x01\x02" + bytes(6)))],
         {"ip6s_total": 1, "icp6s_in135": 1, "icp6s_nd_badopt": 1}),
        # Counted, the rest unread; the solicitation itself is answered.
        ("NS with eleven options",
         [eth(v6(hlim=255) / ICMPv6ND_NS(tgt=OURS) / Raw(unknown_opt * 11))],
         {"ip6s_total": 1, "icp6s_in135": 1, "icp6s_nd_toomanyopt": 1}),
        ("IPv4-mapped source", [eth(v6(src="::ffff:10.3.0.2") / echo)],
         {"ip6s_total": 1, "ip6s_badscope": 1}),
        ("loopback source", [eth(v6(src="::1") / echo)],
         {"ip6s_total": 1, "ip6s_badscope": 1}),
        ("hop-by-hop header not first",
         [eth(v6(src=WIRE_GLOBAL) / IPv6ExtHdrDestOpt() / IPv6ExtHdrHopByHop() / echo)],
         {"ip6s_total": 1, "ip6s_badoptions": 1, "icp6s_error": 1, "icp6s_out4": 1}),
        ("sixty destination-options headers", [eth(v6(src=WIRE_GLOBAL) / dests / echo)],
         {"ip6s_total": 1, "ip6s_toomanyhdr": 1}),
        # Dropped silently whatever its segments left, while not allowed.
        ("type-0 routing header",
         [eth(v6(src=WIRE_GLOBAL) /
              IPv6ExtHdrRouting(type=0, segleft=1, addresses=["2001:db8:3::7"]) / echo)],
         {"ip6s_total": 1}),
        # Parameter problem pointing at the option's value.
        ("jumbo payload option of length 0",
         [eth(v6(src=WIRE_GLOBAL, plen=0) /
              IPv6ExtHdrHopByHop(options=[Jumbo(jumboplen=0)]) / echo)],
         {"ip6s_total": 1, "ip6s_badoptions": 1, "icp6s_error": 1, "icp6s_out4": 1}),
        # A fragment short of a multiple of 8 bytes that is not the last.
        ("tiny fragment", [frag(201, 0, payload[:12], True)],
         {"ip6s_total": 1, "icp6s_error": 1, "icp6s_out4": 1}),
        # The second overlaps the first and is dropped; the first stays.
        ("overlapping fragments", [frag(202, 0, payload, True), frag(202, 8, b"o" * 16, False)],
         {"ip6s_total": 2, "ip6s_fragments": 2, "ip6s_fragdropped": 1}),
        ("a fragment never completed", [frag(203, 0, payload, True)],
         {"ip6s_total": 1, "ip6s_fragments": 1}),
    ]


def rise(before, after):
    return {c: after.get(c, 0) - before.get(c, 0) for c in set(after) | set(before)}


def wrong_counters(rose, want):
    wrong = {c: d for c, d in rose.items() if c not in BACKGROUND and d != want.get(c, 0)}
    wrong.update({c: rose.get(c, 0) for c, n in want.items()
                  if c in BACKGROUND and rose.get(c, 0) < n})
    return wrong


def answer_solicitations(w, mac, seconds):
    """The wire's side of neighbour discovery for a while: our
    solicitations of its addresses get their advertisements, so that the
    errors we owe it leave instead of waiting on a neighbour that never
    answers."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        f = frames.recv(w, max(0.05, end - time.monotonic()))
        if f is None:
            break
        if f.src != mac or ICMPv6ND_NS not in f or f[ICMPv6ND_NS].tgt not in (WIRE_LL,
                                                                              WIRE_GLOBAL):
            continue
        tgt = f[ICMPv6ND_NS].tgt
        frames.send(w, Ether(src=WIRE_MAC, dst=mac) /
                    IPv6(src=tgt, dst=f[IPv6].src, hlim=255) /
                    ICMPv6ND_NA(tgt=tgt, R=0, S=1, O=1) / ICMPv6NDOptDstLLAddr(lladdr=WIRE_MAC))


def crafted(b, r, w):
    mac = r.port(0).mac
    for name, pkts, want in table(mac):
        before = snapshot(r)
        for p in pkts:
            frames.send(w, p)
        answer_solicitations(w, mac, 1.5)
        # The row's last counter tells the frames were handled.
        last = sorted(want, key=lambda c: (c in BACKGROUND, c))[0]
        ask(r, "wait %s %s %d 30" % (kind_of(last), last, before.get(last, 0) + want[last]),
            r"^uifaddr: wait %s \d+ ok" % last, 60)
        rose = rise(before, snapshot(r))
        wrong = wrong_counters(rose, want)
        b.check(not wrong, "crafted %s: counters rose %s, not %s" % (
            name, {c: d for c, d in rose.items() if d}, want))


def fragments_expire(b, r, w):
    """The two queues left (the overlapping and the never-completed ones)
    time out within the reassembly's 60 seconds; each first fragment is
    answered with time exceeded in reassembly."""
    before = snapshot(r)
    answer_solicitations(w, r.port(0).mac, 70)
    ask(r, "wait ip6stat ip6s_fragtimeout %d 90" % (before.get("ip6s_fragtimeout", 0) + 2),
        r"^uifaddr: wait ip6s_fragtimeout \d+ ok", 120)
    rose = rise(before, snapshot(r))
    wrong = wrong_counters(rose, {"ip6s_fragtimeout": 2, "icp6s_error": 2, "icp6s_out3": 2})
    b.check(not wrong, "fragments timed out: counters rose %s" % (
        {c: d for c, d in rose.items() if d}))


def test_crafted_ipv6(m):
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="uifaddr", ports=1, append="uifaddr.0=em0,0,%s/64" % OURS,
                   ready=READY)
        w = b.wire("w1")
        link = b.link(r.port(0), w)
        b.start()
        b.ready()
        # Errors in a row: no rate limit in the way.
        ask(r, "sysctl net.inet6.icmp6.tokenrate 10000",
            r"^uifaddr: sysctl net.inet6.icmp6.tokenrate 10000")
        # Our address is ours once its DAD is done (some 11 s).
        time.sleep(12)
        w.drain(0.5)
        crafted(b, r, w)
        fragments_expire(b, r, w)
        mac = r.port(0).mac
    # Our parameter problems quote the packets they are about, whose faults
    # tshark flags inside the quote: those are as they must be.
    quoted = {
        "IPv6 Hop-by-Hop extension header must appear immediately after IPv6 header",
        "IPv6 payload length equals 0 and Hop-By-Hop present and Jumbo Payload option "
        "missing",
    }
    bad = [row for row in frames.not_well_formed(link["pcap"], [mac])
           if not ("icmpv6:ipv6" in row[1] and row[2] in quoted)]
    b.check(not bad, "frames we sent that tshark rejects: %r" % bad)


if __name__ == "__main__":
    main([test_crafted_ipv6])
