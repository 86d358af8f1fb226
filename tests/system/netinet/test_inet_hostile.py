#!/usr/bin/env python3
"""IPv4 and ICMP against a hostile neighbour. Our kernel runs uifaddr with
em0 10.1.0.1/24, joined to a Python end of a link that crafts frames with
scapy. Echo and timestamp requests whose source names no single host (a
multicast group, the subnet's broadcast, a class E or loopback address)
draw no answer, while the neighbour's own echo right behind them does; an
echo request with TTL 0 addressed to us is received and answered; and a
flood of 8-byte fragments of one datagram, each touching the one before
and each taking a receive cluster, more of them than our kernel has
clusters, leaves it receiving: a ping after every batch of the flood is
answered. tshark finds nothing we sent malformed."""
import time

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from frames import Ether, ARP, IP, ICMP, Raw  # noqa: E402
from netinet.test_inet_wire import ask, counters  # noqa: E402

OURS, PEER = "10.1.0.1", "10.1.0.2"
PEER_MAC = "02:00:00:00:79:01"
READY = r"^uifaddr: ready 1$"


def answer_arp(w, data):
    """Answers our kernel's ARP request for the peer's address; whether
    the frame was ARP."""
    if data[12:14] != b"\x08\x06":
        return False
    f = Ether(data)
    if ARP in f and f[ARP].op == 1 and f[ARP].pdst == PEER:
        frames.send(w, Ether(src=PEER_MAC, dst=f.src) / ARP(
            op=2, hwsrc=PEER_MAC, psrc=PEER, hwdst=f[ARP].hwsrc, pdst=f[ARP].psrc))
    return True


def icmp_until(w, mac, last_seq, timeout=30):
    """The ICMP messages our kernel sends until the echo reply of
    last_seq, as (type, sequence) in order, answering ARP on the way;
    None when that reply does not come within the bound."""
    seen = []
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        data = w.recv(max(0.1, end - time.monotonic()))
        if data is None or answer_arp(w, data) or data[12:14] != b"\x08\x00":
            continue
        f = Ether(data)
        if f.src != mac or ICMP not in f:
            continue
        seen.append((f[ICMP].type, f[ICMP].seq))
        if f[ICMP].type == 0 and f[ICMP].seq == last_seq:
            return seen
    return None


def request(r, src, seq, icmp_type=8, ttl=64):
    """An echo (or timestamp) request to em0 from src, carried by the peer."""
    body = b"hostile!" if icmp_type == 8 else bytes(12)
    return Ether(src=PEER_MAC, dst=r.port(0).mac) / IP(src=src, dst=OURS, ttl=ttl) / \
        ICMP(type=icmp_type, id=0x4854, seq=seq) / Raw(body)


def ping(b, r, w, seq, what, timeout=30):
    """The peer's own echo request is answered."""
    frames.send(w, request(r, PEER, seq))
    seen = icmp_until(w, r.port(0).mac, seq, timeout)
    b.check(seen is not None, "no echo reply to the peer %s" % what)
    return seen


def no_single_host_unanswered(b, r, w):
    """Requests from sources of no single host are dropped silently; the
    peer's echo sent right behind them is answered, and nothing before it."""
    bad = [("224.0.0.5", 8), ("224.0.0.5", 13), ("10.1.0.255", 8), ("240.0.0.1", 8),
           ("127.0.0.1", 8)]
    for i, (src, icmp_type) in enumerate(bad):
        frames.send(w, request(r, src, 10 + i, icmp_type))
    seen = ping(b, r, w, 20, "behind the hostile requests")
    b.check(seen == [(0, 20)], "answers to sources of no single host: %r" % seen)


def ttl_zero_received(b, r, w):
    """An echo request with TTL 0 to us is received and answered."""
    frames.send(w, request(r, PEER, 30, ttl=0))
    seen = icmp_until(w, r.port(0).mac, 30)
    b.check(seen == [(0, 30)], "the answers to a TTL-0 echo request: %r" % seen)


def fragment(r, offset):
    """Eight bytes of datagram 0x5151 at offset (in 8-byte units), more to come."""
    return Ether(src=PEER_MAC, dst=r.port(0).mac) / IP(
        src=PEER, dst=OURS, id=0x5151, proto=1, flags="MF", frag=offset) / Raw(b"f" * 8)


def flood_leaves_us_receiving(b, r, w):
    """More touching fragments than our kernel has clusters, in batches;
    after each batch has arrived, a ping is still answered."""
    got = ask(r, "sysctl kern.ipc.nmbclusters", r"^uifaddr: sysctl \S+ (-?\d+)")
    clusters = int(got.group(1))
    total = min(clusters + 1000, 8190)
    before = counters(r, "ipstat").get("ips_fragments", 0)
    batch, sent = 500, 0
    while sent < total:
        n = min(batch, total - sent)
        for k in range(sent + 1, sent + n + 1):
            frames.send(w, fragment(r, k))
        sent += n
        # The frames a loaded host loses between the emulators aside,
        # the batch reached reassembly.
        want = before + sent - sent // 50
        ask(r, "wait ipstat ips_fragments %d 60" % want,
            r"^uifaddr: wait ips_fragments \d+ (ok|timeout)", 90)
        if ping(b, r, w, 100 + sent // batch, "after %d of %d fragments" % (sent, total)) is None:
            break
    rose = counters(r, "ipstat").get("ips_fragments", 0) - before
    print("flood: %d fragments sent against %d clusters, %d reached reassembly" % (
        sent, clusters, rose))
    b.check(rose >= total - total // 50, "%d of %d fragments reached reassembly" % (rose, total))
    ping(b, r, w, 99, "after the flood")


def test_hostile_neighbour(m):
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="uifaddr", ports=1, append="uifaddr.0=em0,0,%s/24" % OURS,
                   ready=READY)
        w = b.wire("w0")
        link = b.link(r.port(0), w)
        b.start()
        b.ready()
        w.drain(0.5)
        ping(b, r, w, 1, "at the start")
        no_single_host_unanswered(b, r, w)
        ttl_zero_received(b, r, w)
        flood_leaves_us_receiving(b, r, w)
        macs = [r.port(0).mac]
    bad = frames.not_well_formed(link["pcap"], macs)
    b.check(not bad, "frames we sent that tshark rejects: %r" % bad)


if __name__ == "__main__":
    main([test_hostile_neighbour])
