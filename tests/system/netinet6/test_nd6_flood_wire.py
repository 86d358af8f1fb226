#!/usr/bin/env python3
"""The IPv6 neighbour cache's bound on the wire. Our kernel runs uifaddr
with 2001:db8:1::1/64 on em0, whose other end is a Python end of a link
(scapy frames). With net.inet6.icmp6.nd6_cache_max_size set low, a flood
of neighbour solicitations for our address, each from another random
source of the /64 with another link address (every third to our
solicited-node group, the rest to our address), leaves the cache at the
bound: the oldest entries go and are counted in nd6_cache_max_drops,
every solicitation that reached neighbour discovery is still answered to
its own sender, the newest senders are in the neighbour dump and the
first are not, and a solicitation after the flood is answered and learnt
too. Before the bound every solicitation left an entry, a host route and
an engine next hop behind. Router advertisements from link-local
neighbours then carry hop limit 1 and an endless retransmission interval:
the neighbours they make keep the bound, and this router takes neither
(our echo reply still leaves with hop limit 64, where it left with 1)."""
import random
import re

from systest import main, user_program  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
import uifaddr_console  # noqa: E402
from frames import Ether  # noqa: E402
from uifaddr_console import ask  # noqa: E402
from vfs.test_fifo import root_with_program  # noqa: E402
from scapy.layers.inet6 import (IPv6, ICMPv6ND_NS, ICMPv6ND_NA, ICMPv6ND_RA,  # noqa: E402
                                ICMPv6NDOptSrcLLAddr, ICMPv6EchoRequest, ICMPv6EchoReply)

OURS = "2001:db8:1::1"
SOLICITED, SOLICITED_MAC = "ff02::1:ff00:1", "33:33:ff:00:00:01"
READY = r"^uifaddr: ready 1$"
BOUND = 24
FLOOD = 96
NODE = "net.inet6.icmp6."
# Random interface identifiers of the subnet, the same each run.
_rng = random.Random(7)
SOURCES = ["2001:db8:1:0:%x:%x:%x:%x" % tuple(_rng.randrange(1, 0x10000) for _ in range(4))
           for _ in range(FLOOD + 2)]
RAS = 16


def sysctl(r, name, value=None):
    return uifaddr_console.sysctl(r, NODE + name, value)


def icmp6stat(r, name):
    return uifaddr_console.counter(r, "icmp6stat", name)


def entry(r, addr):
    """Whether our neighbour dump lists addr."""
    m = ask(r, "run /bin/uneigh6 show %s" % addr,
            r"^uneigh6: %s (unit \d+ state -?\d+ expire \d+|none)" % re.escape(addr))
    r.expect(r"^uifaddr: run /bin/uneigh6 status -?\d+\r?\n", 60)
    return m.group(1) != "none"


def mac_of(i):
    return "02:00:00:00:%02x:%02x" % (i >> 8, i & 0xff)


def solicitation(i, ours_mac):
    """Every third to our solicited-node group, the rest to our address."""
    mac = mac_of(i)
    dst, dst_mac = (SOLICITED, SOLICITED_MAC) if i % 3 == 0 else (OURS, ours_mac)
    return (Ether(src=mac, dst=dst_mac) / IPv6(src=SOURCES[i], dst=dst, hlim=255) /
            ICMPv6ND_NS(tgt=OURS) / ICMPv6NDOptSrcLLAddr(lladdr=mac))


def answers(w, ours_mac, timeout):
    """The (destination, destination MAC) of every advertisement of ours for
    our address read off the link until it stays quiet for timeout seconds."""
    got = []
    while True:
        f = frames.recv(w, timeout)
        if f is None:
            return got
        if (f.src == ours_mac and ICMPv6ND_NA in f and f[ICMPv6ND_NA].tgt == OURS and
                f[ICMPv6ND_NA].S == 1):
            got.append((f[IPv6].dst, f.dst))


def retune(b, r, w, ours_mac):
    """Advertisements that would retune us, then an echo from a neighbour."""
    ras0 = icmp6stat(r, "icp6s_in134")
    for i in range(RAS):
        mac = mac_of(0x200 + i)
        frames.send(w, Ether(src=mac, dst=ours_mac) /
                    IPv6(src="fe80::%x" % (0x100 + i), dst=OURS, hlim=255) /
                    ICMPv6ND_RA(chlim=1, retranstimer=0xffffffff) /
                    ICMPv6NDOptSrcLLAddr(lladdr=mac))
    got = ask(r, "wait icmp6stat icp6s_in134 %d 60" % (ras0 + RAS),
              r"^uifaddr: wait icp6s_in134 (\d+) (ok|timeout)", 90)
    b.check(int(got.group(1)) - ras0 >= RAS - 2, "only %d of %d advertisements arrived" % (
        int(got.group(1)) - ras0, RAS))
    entries = sysctl(r, "nd6_cache_size")
    b.check(entries == BOUND, "%d neighbours after the advertisements, bound %d" % (
        entries, BOUND))
    i = FLOOD + 1
    back = frames.exchange(w, solicitation(i, ours_mac), lambda f: ICMPv6ND_NA in f and
                           f[IPv6].dst == SOURCES[i], 30)
    b.check(back is not None, "no advertisement to the echo's sender")
    echo = (Ether(src=mac_of(i), dst=ours_mac) / IPv6(src=SOURCES[i], dst=OURS, hlim=64) /
            ICMPv6EchoRequest(id=0x6e64, seq=1))
    reply = frames.exchange(w, echo, lambda f: ICMPv6EchoReply in f and
                            f[IPv6].dst == SOURCES[i], 30)
    b.check(reply is not None, "no echo reply")
    b.check(reply[IPv6].hlim == 64,
            "our echo reply left with hop limit %d: an advertisement retuned us" %
            reply[IPv6].hlim)


def test_forged_solicitation_flood_keeps_the_bound(m):
    with netbench.Bench(m) as b:
        img = root_with_program(m, "uifaddr", files=[(user_program(m, "uneigh6"), "bin/uneigh6")])
        r = b.ours("r1", modules=[img], ports=1, ready=READY,
                   append="init_path=/sbin/uifaddr uifaddr.0=em0,0,%s/64" % OURS)
        w = b.wire("w1")
        link = b.link(r.port(0), w)
        b.start()
        b.ready()
        ours_mac = r.port(0).mac
        # Our address answers once its DAD is done, which it announces.
        m_dad = ask(r, "wait icmp6stat icp6s_out136 1 60",
                    r"^uifaddr: wait icp6s_out136 \d+ (ok|timeout)", 90)
        b.check(m_dad.group(1) == "ok", "our address was never announced")
        b.check(sysctl(r, "nd6_cache_max_size", BOUND) == BOUND,
                "nd6_cache_max_size did not take %d" % BOUND)
        drops0 = sysctl(r, "nd6_cache_max_drops")
        refused0 = sysctl(r, "nd6_cache_refused")
        received0 = icmp6stat(r, "icp6s_in135")
        answered0 = icmp6stat(r, "icp6s_out136")
        before = sysctl(r, "nd6_cache_size")
        seen = []
        # In bursts the emulated link takes whole; each burst is waited
        # for at ICMPv6 input before the next.
        for start in range(0, FLOOD, 16):
            end = min(start + 16, FLOOD)
            for i in range(start, end):
                frames.send(w, solicitation(i, ours_mac))
            ask(r, "wait icmp6stat icp6s_in135 %d 60" % (received0 + end),
                r"^uifaddr: wait icp6s_in135 \d+ (ok|timeout)", 90)
            seen += answers(w, ours_mac, 1)
        seen += answers(w, ours_mac, 3)
        # A frame between the emulators is lost now and then on a loaded
        # host: what counts is what reached ICMPv6 input.
        arrived = icmp6stat(r, "icp6s_in135") - received0
        b.check(arrived >= FLOOD - 2, "only %d of %d solicitations reached ICMPv6 input" % (
            arrived, FLOOD))
        entries = sysctl(r, "nd6_cache_size")
        drops = sysctl(r, "nd6_cache_max_drops") - drops0
        refused = sysctl(r, "nd6_cache_refused") - refused0
        answered = icmp6stat(r, "icp6s_out136") - answered0
        counts = "%d entries before, %d arrived, %d after, %d dropped, %d refused, " \
            "%d answered, bound %d" % (before, arrived, entries, drops, refused, answered, BOUND)
        b.check(entries == BOUND, "not at the bound: " + counts)
        b.check(drops == before + arrived - BOUND, "drops miscounted: " + counts)
        b.check(refused == 0, "a neighbour was refused: " + counts)
        b.check(answered == arrived, "not every solicitation answered: " + counts)
        wanted = {(SOURCES[i], mac_of(i)) for i in range(FLOOD)}
        b.check(len(seen) >= arrived - 2 and set(seen) <= wanted,
                "%d advertisements of ours on the wire for %d solicitations, or to the wrong "
                "sender: %r" % (len(seen), arrived, sorted(set(seen) - wanted)))
        b.check(not entry(r, SOURCES[0]), "the first sender outlived the flood")
        b.check(entry(r, SOURCES[FLOOD - 1]), "the last sender was not learnt")
        # Still answering after the flood, within the bound.
        late = solicitation(FLOOD, ours_mac)
        back = frames.exchange(w, late, lambda f: ICMPv6ND_NA in f and
                               f[IPv6].dst == SOURCES[FLOOD], 30)
        b.check(back is not None and back.src == ours_mac and back.dst == mac_of(FLOOD),
                "no advertisement to a solicitation after the flood")
        b.check(sysctl(r, "nd6_cache_size") == BOUND,
                "the late solicitation grew the cache past the bound")
        b.check(entry(r, SOURCES[FLOOD]), "the late sender was not learnt")
        retune(b, r, w, ours_mac)
        sysctl(r, "nd6_cache_max_size", 4096)
    bad = frames.not_well_formed(link["pcap"], [ours_mac])
    b.check(not bad, "frames of ours that tshark rejects: %r" % bad)


if __name__ == "__main__":
    main([test_forged_solicitation_flood_keeps_the_bound])
