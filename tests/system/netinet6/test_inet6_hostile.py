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
other counter; the fragment left incomplete times out as the reassembly
says, its first fragment answered with time exceeded."""
import re
import time

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
import hostile_load  # noqa: E402
from frames import Ether  # noqa: E402
from scapy.layers.inet6 import IPv6, ICMPv6ND_NS, ICMPv6ND_NA, ICMPv6NDOptDstLLAddr  # noqa: E402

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
    """(name, frames, counters and how much each rises): the IPv6 rows of
    hostile_load, which the load test repeats as well."""
    t = hostile_load.Target(mac, ip6=OURS, sender_mac=WIRE_MAC, sender_ip6=WIRE_GLOBAL,
                            sender_ll6=WIRE_LL)
    return [(row.name, row.build(t, 0), row.counters()) for row in hostile_load.IPV6]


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
    """The queue left (the never-completed one; the overlapping one went
    whole) times out within the reassembly's 60 seconds; its first
    fragment is answered with time exceeded in reassembly."""
    before = snapshot(r)
    answer_solicitations(w, r.port(0).mac, 70)
    ask(r, "wait ip6stat ip6s_fragtimeout %d 90" % (before.get("ip6s_fragtimeout", 0) + 1),
        r"^uifaddr: wait ip6s_fragtimeout \d+ ok", 120)
    rose = rise(before, snapshot(r))
    wrong = wrong_counters(rose, {"ip6s_fragtimeout": 1, "icp6s_error": 1, "icp6s_out3": 1})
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
