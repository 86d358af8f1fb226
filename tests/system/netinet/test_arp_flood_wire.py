#!/usr/bin/env python3
"""The ARP cache's bound on the wire. Our kernel runs uifaddr with
10.1.0.1/24 on em0, whose other end is a Python end of a link (scapy
frames). With net.link.ether.inet.arp_cache_max_size set low, a flood of
ARP requests for our address, each from another spoofed sender of the
subnet and another MAC, leaves the cache at the bound: old entries are
dropped and counted in arp_cache_max_drops, every request that reached
ARP input is still answered to its own sender, and a request after the
flood is answered and learnt too."""
import re

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
import uifaddr_console  # noqa: E402
from frames import Ether, ARP  # noqa: E402
from uifaddr_console import ask  # noqa: E402

OURS = "10.1.0.1"
BCAST = "ff:ff:ff:ff:ff:ff"
BOUND = 24
SPOOFED = ["10.1.0.%d" % i for i in range(100, 180)]
NODE = "net.link.ether.inet."


def sysctl(r, name, value=None):
    return uifaddr_console.sysctl(r, NODE + name, value)


def arpstat(r, name):
    return uifaddr_console.counter(r, "arpstat", name)


def dynamic_entries(r):
    return sysctl(r, "arp_cache_size") - sysctl(r, "arp_cache_perm_size")


def arp_addrs(r):
    """The addresses our ARP dump lists."""
    r.send("arp\n")
    begin = r.pos
    end = r.expect(r"^uifaddr: arp end\r?$", 60)
    return re.findall(r"^uifaddr: arp Addr (\S+)", r.text()[begin:end.start()], re.M)


def mac_of(i):
    return "02:00:00:00:79:%02x" % i


def request(i, addr):
    mac = mac_of(i)
    return Ether(src=mac, dst=BCAST) / ARP(op=1, hwsrc=mac, psrc=addr,
                                           hwdst="00:00:00:00:00:00", pdst=OURS)


def replies(w, ours_mac, timeout):
    """The (target IP, target MAC) of every ARP reply of ours read off the
    link until it stays quiet for timeout seconds."""
    got = []
    while True:
        f = frames.recv(w, timeout)
        if f is None:
            return got
        if ARP in f and f[ARP].op == 2 and f[ARP].hwsrc == ours_mac and f[ARP].psrc == OURS:
            got.append((f[ARP].pdst, f[ARP].hwdst))


def test_spoofed_sender_flood_keeps_the_bound(m):
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="uifaddr", ports=1,
                   append="uifaddr.0=em0,0,%s/24" % OURS, ready=r"^uifaddr: ready 1$")
        w = b.wire("w1")
        link = b.link(r.port(0), w)
        b.start()
        b.ready()
        ours_mac = r.port(0).mac
        b.check(sysctl(r, "arp_cache_max_size", BOUND) == BOUND,
                "arp_cache_max_size did not take %d" % BOUND)
        drops0 = sysctl(r, "arp_cache_max_drops")
        received0 = arpstat(r, "ars_received")
        answered0 = arpstat(r, "ars_replies_out")
        before = dynamic_entries(r)
        seen = []
        # In bursts the emulated link takes whole; each burst is waited
        # for at ARP input before the next.
        for start in range(0, len(SPOOFED), 16):
            for i in range(start, min(start + 16, len(SPOOFED))):
                frames.send(w, request(i, SPOOFED[i]))
            want = received0 + min(start + 16, len(SPOOFED))
            ask(r, "wait arpstat ars_received %d 60" % want,
                r"^uifaddr: wait ars_received \d+ (ok|timeout)", 90)
            seen += replies(w, ours_mac, 1)
        seen += replies(w, ours_mac, 3)
        # A frame between the emulators is lost now and then on a loaded
        # host: what counts is what reached ARP input.
        arrived = arpstat(r, "ars_received") - received0
        b.check(arrived >= len(SPOOFED) - 2, "only %d of %d ARP requests reached ARP input" % (
            arrived, len(SPOOFED)))
        entries = dynamic_entries(r)
        b.check(entries == BOUND, "%d dynamic entries after the flood, bound %d" % (
            entries, BOUND))
        drops = sysctl(r, "arp_cache_max_drops") - drops0
        b.check(drops == before + arrived - BOUND,
                "arp_cache_max_drops rose by %d: %d entries before, %d learnt, bound %d" % (
                    drops, before, arrived, BOUND))
        answered = arpstat(r, "ars_replies_out") - answered0
        b.check(answered == arrived, "%d requests answered of %d arrived" % (answered, arrived))
        wanted = {(SPOOFED[i], mac_of(i)) for i in range(len(SPOOFED))}
        b.check(len(seen) >= arrived - 2 and set(seen) <= wanted,
                "%d replies of ours on the wire for %d requests, or to the wrong sender: %r" % (
                    len(seen), arrived, sorted(set(seen) - wanted)))
        # Still answering after the flood.
        late = request(200, "10.1.0.200")
        back = frames.exchange(w, late, lambda f: ARP in f and f[ARP].op == 2 and
                               f[ARP].pdst == "10.1.0.200", 30)
        b.check(back is not None and back[ARP].hwsrc == ours_mac,
                "no reply to a request after the flood")
        b.check(dynamic_entries(r) == BOUND, "the late request grew the cache past the bound")
        b.check("10.1.0.200" in arp_addrs(r), "the late sender was not learnt")
        sysctl(r, "arp_cache_max_size", 4096)
    bad = frames.not_well_formed(link["pcap"], [ours_mac])
    b.check(not bad, "frames of ours that tshark rejects: %r" % bad)


if __name__ == "__main__":
    main([test_spoofed_sender_flood_keeps_the_bound])
