#!/usr/bin/env python3
"""IPv4 forwarding refuses martian sources. Our kernel runs uifaddr with
em0 10.1.0.1/24 and em1 10.2.0.1/24, a GRE unit and an IP-IP unit (ugre)
whose far ends are on em0's segment; a Python end on each segment crafts
frames with scapy. Echo requests for the host behind em1 from sources on
network 0, loopback, multicast, class E and the limited broadcast, sent
plain on em0 and inside GRE and IP-IP from the units' far ends, never
leave em1, while the same request from a valid source, sent right behind
them each way, does; ips_cantforward counts every dropped one."""
import time

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from frames import Ether, ARP, IP, ICMP, Raw  # noqa: E402
from scapy.layers.l2 import GRE  # noqa: E402
from uifaddr_console import ask, counter  # noqa: E402

OURS0, OURS1 = "10.1.0.1", "10.2.0.1"
PEER0, HOST = "10.1.0.2", "10.2.0.2"
GRE_FAR, IPIP_FAR = "10.1.0.10", "10.1.0.11"
MAC0, MAC1 = "02:00:00:00:7a:01", "02:00:00:00:7a:02"
READY = r"^uifaddr: ready 2$"
MARTIANS = ["0.0.0.0", "0.1.2.3", "127.0.0.1", "127.9.9.9", "224.0.0.5", "239.1.1.1",
            "240.0.0.1", "255.255.255.255"]


def answer_arp(w, data, mac, addr):
    """Answers our kernel's ARP request for addr; whether the frame was ARP."""
    if data[12:14] != b"\x08\x06":
        return False
    f = Ether(data)
    if ARP in f and f[ARP].op == 1 and f[ARP].pdst == addr:
        frames.send(w, Ether(src=mac, dst=f.src) / ARP(
            op=2, hwsrc=mac, psrc=addr, hwdst=f[ARP].hwsrc, pdst=f[ARP].psrc))
    return True


def echo(src, seq):
    return IP(src=src, dst=HOST, ttl=64) / ICMP(type=8, id=0x4d41, seq=seq) / Raw(b"martian!")


def plain(r, inner):
    return Ether(src=MAC0, dst=r.port(0).mac) / inner


def in_gre(r, inner):
    return Ether(src=MAC0, dst=r.port(0).mac) / IP(src=GRE_FAR, dst=OURS0) / \
        GRE(proto=0x0800) / inner


def in_ipip(r, inner):
    return Ether(src=MAC0, dst=r.port(0).mac) / IP(src=IPIP_FAR, dst=OURS0, proto=4) / inner


def forwarded_until(w0, w1, last_seq, timeout=60):
    """The (source, sequence) of the echo requests that leave em1 until the
    one of last_seq, answering ARP on both segments; None when that one
    does not come within the bound."""
    seen = []
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        while (data := w0.recv(0.01)) is not None:
            answer_arp(w0, data, MAC0, PEER0)
        data = w1.recv(0.2)
        if data is None or answer_arp(w1, data, MAC1, HOST) or data[12:14] != b"\x08\x00":
            continue
        f = Ether(data)
        if ICMP not in f or f[ICMP].type != 8 or f[ICMP].id != 0x4d41:
            continue
        seen.append((f[IP].src, f[ICMP].seq))
        if f[ICMP].seq == last_seq:
            return seen
    return None


def unit(b, r, dev, far, inner):
    m = ask(r, "run /sbin/ugre add %s 1 %s" % (dev, far), r"^ugre: add %s 1 error (\d+)" % dev)
    b.check(m.group(1) == "0", "ugre add %s: error %s" % (dev, m.group(1)))
    r.expect(r"^uifaddr: run /sbin/ugre status -?\d+\r?\n", 60)
    m = ask(r, "port %s,1,%s/30" % (dev, inner),
            r"^uifaddr: %s\.1 \S+ device \d+ unit \d+ family (\d+) address (\d+)" % dev)
    b.check(m.group(1) == "0" and m.group(2) == "0", "%s inner address: %r" % (dev, m.group(0)))


def test_martian_sources_not_forwarded(m):
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="uifaddr", ports=2, programs=["ugre"], ready=READY,
                   append="uifaddr.0=em0,0,%s/24 uifaddr.1=em1,0,%s/24" % (OURS0, OURS1))
        w0, w1 = b.wire("w0"), b.wire("w1")
        b.link(r.port(0), w0)
        b.link(r.port(1), w1)
        b.start()
        b.ready()
        unit(b, r, "gre", GRE_FAR, "10.9.0.1")
        unit(b, r, "ipip", IPIP_FAR, "10.9.1.1")
        w0.drain(0.5)
        w1.drain(0.5)
        seq = 0
        for name, wrap in (("plain", plain), ("GRE", in_gre), ("IP-IP", in_ipip)):
            before = counter(r, "ipstat", "ips_cantforward")
            for src in MARTIANS:
                seq += 1
                frames.send(w0, wrap(r, echo(src, seq)))
            seq += 1
            frames.send(w0, wrap(r, echo(PEER0, seq)))
            seen = forwarded_until(w0, w1, seq)
            b.check(seen == [(PEER0, seq)], "%s: requests forwarded: %r" % (name, seen))
            dropped = counter(r, "ipstat", "ips_cantforward") - before
            b.check(dropped == len(MARTIANS), "%s: ips_cantforward rose by %d, not %d" % (
                name, dropped, len(MARTIANS)))


if __name__ == "__main__":
    main([test_martian_sources_not_forwarded])
