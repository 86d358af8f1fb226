#!/usr/bin/env python3
"""A listener under more SYNs than it keeps: the listen queue and the SYN
cache overflow, with and without SYN cookies. Our kernel boots with a SYN
cache of two buckets of four entries and six entries in all (loader
tunables), runs uifaddr (em0 10.8.0.1/24) and utcp; the test is the
other end of em0's link, with scapy. With two buckets, source ports that
agree in bits 0 and 8 share a bucket whatever the hash secret is (bit 8
is bit 0 of a port read in network order), and ports that differ in
both are in different buckets.

- A listener of backlog 1 that accepts its first connection and no more:
  after that one, three SYNs are answered, the first two ACKs make
  connections that stay queued, the third finds the queue full
  (tcps_listendrop, tcps_sc_aborted) and draws nothing; a fifth SYN is
  not answered at all.
- Five SYNs of one bucket: the fifth evicts the first from it
  (tcps_sc_bucketoverflow); the first's ACK then finds no entry and draws
  a reset (tcps_badsyn). Three SYNs of the other bucket then fill the
  cache, the third evicting the oldest entry (tcps_sc_cacheoverflow).
- With net.inet.tcp.syncookies 1 the same eviction happens, and the
  evicted SYN's ACK still makes a connection from its cookie
  (tcps_sc_recvcookie) to our echo listener: the SYN offered MSS 1000,
  so the echoed data comes back in segments of at most 536 bytes."""
import time

from systest import main  # noqa: E402
import netbench  # noqa: E402
import tcpkit  # noqa: E402
from tcpkit import TCP, Conn, data, flags  # noqa: E402
from vfs.test_fifo import root_with_program  # noqa: E402

OURS, WIRE_IP = "10.8.0.1", "10.8.0.2"
WIRE_MAC = "02:00:00:00:77:08"
READY = r"^uifaddr: ready 1$"
TUNABLES = ("net.inet.tcp.syncache.hashsize=2 net.inet.tcp.syncache.bucketlimit=4 "
            "net.inet.tcp.syncache.cachelimit=7")
QUEUE_PORT, CACHE_PORT, ECHO_PORT = 6000, 6001, 6007
QUIET = 4


def expect_counters(b, before, after, want, what):
    d = tcpkit.delta(before, after)
    wrong = {k: d.get(k, 0) for k, v in want.items() if d.get(k, 0) != v}
    b.check(not wrong, "%s: counters rose by %r, not %r (all: %r)" % (what, wrong, want, d))


def syns(b, peer, port, sports, mss=1460):
    """A SYN from each port, each answered; the connections."""
    conns = []
    for sport in sports:
        c = Conn(peer, port, sport=sport, iss=2000000 + sport)
        b.check(c.syn(options=(("MSS", mss),)) is not None,
                "no SYN-ACK to the SYN from port %d" % sport)
        conns.append(c)
    return conns


def quiet(peer, c):
    return peer.segments(c.sport, QUIET)


def queue_overflow(b, r, peer):
    before = tcpkit.tcpstat(r)
    taken = Conn(peer, QUEUE_PORT, sport=41001)
    b.check(taken.open(), "no connection to the listener of backlog 1")
    # Its program accepts it meanwhile: the queue is empty again.
    time.sleep(3)
    conns = syns(b, peer, QUEUE_PORT, (41003, 41005, 41007))
    for c in conns[:2]:
        c.send("A")
    conns[2].send("A")
    got = quiet(peer, conns[2])
    b.check(not got, "the ACK past the full queue drew %s" % [flags(f) for f in got])
    late = Conn(peer, QUEUE_PORT, sport=41009)
    b.check(late.syn(timeout=QUIET) is None, "a SYN to the full queue was answered")
    expect_counters(b, before, tcpkit.tcpstat(r),
                    {"tcps_accepts": 3, "tcps_sc_completed": 3, "tcps_listendrop": 1,
                     "tcps_sc_aborted": 1}, "the listen queue's overflow")
    for c in [taken] + conns[:2]:
        c.reset()


def bucket_and_cache(b, r, peer, port, evens, odds):
    """Five SYNs of one bucket, then ones of the other until the cache
    overflows; the connections."""
    before = tcpkit.tcpstat(r)
    conns = syns(b, peer, port, evens)
    expect_counters(b, before, tcpkit.tcpstat(r),
                    {"tcps_sc_added": 5, "tcps_sc_bucketoverflow": 1}, "five SYNs in a bucket")
    if odds:
        before = tcpkit.tcpstat(r)
        conns += syns(b, peer, port, odds)
        expect_counters(b, before, tcpkit.tcpstat(r),
                        {"tcps_sc_added": 3, "tcps_sc_cacheoverflow": 1}, "a full cache")
    return conns


def clean(conns):
    """Resets every SYN-cache entry of the connections."""
    for c in conns:
        c.send("R", seq=c.iss + 1, ack=0)


def without_cookies(b, r, peer):
    # 0xa410... and 0xa511...: bits 0 and 8 clear in one, set in the other.
    conns = bucket_and_cache(b, r, peer, CACHE_PORT, range(0xa410, 0xa41a, 2),
                             range(0xa511, 0xa517, 2))
    before = tcpkit.tcpstat(r)
    first = conns[0]
    first.send("A")
    got = quiet(peer, first)
    want = (first.rcv_nxt) & 0xffffffff
    b.check(len(got) == 1 and flags(got[0]) == "R" and got[0][TCP].seq == want,
            "the evicted SYN's ACK drew %s, not a reset at %d" % (
                [(flags(f), f[TCP].seq) for f in got], want))
    expect_counters(b, before, tcpkit.tcpstat(r), {"tcps_badsyn": 1, "tcps_sc_recvcookie": 0},
                    "the evicted SYN's ACK without cookies")
    clean(conns[1:])


def echoed(b, c, size):
    """Sends size bytes to our echo; the sizes of the segments they come
    back in, every one acknowledged."""
    sent = bytes(i % 251 for i in range(size))
    c.send("PA", data=sent)
    c.snd_nxt += size
    back, sizes = b"", []
    while len(back) < size:
        f = c.expect(lambda f: len(data(f)) > 0, 30)
        if f is None:
            break
        if f[TCP].seq == (c.rcv_nxt + len(back)) & 0xffffffff:
            back += data(f)
            sizes.append(len(data(f)))
            c.send("A", ack=c.rcv_nxt + len(back))
    b.check(back == sent, "our echo sent back %d of %d bytes" % (len(back), size))
    return sizes


def with_cookies(b, r, peer):
    tcpkit.sysctl(b, r, "net.inet.tcp.syncookies", 1)
    before = tcpkit.tcpstat(r)
    # The first SYN offers MSS 1000: the cookie keeps 536 of it.
    conns = syns(b, peer, ECHO_PORT, [0xa900], mss=1000) + \
        syns(b, peer, ECHO_PORT, range(0xa902, 0xa90a, 2))
    first = conns[0]
    first.send("A")
    b.check(not quiet(peer, first), "the cookie's ACK drew an answer")
    expect_counters(b, before, tcpkit.tcpstat(r),
                    {"tcps_sc_added": 5, "tcps_sc_bucketoverflow": 1, "tcps_sc_recvcookie": 1,
                     "tcps_sc_completed": 1, "tcps_accepts": 1},
                    "the evicted SYN's ACK with cookies")
    clean(conns[1:])
    sizes = echoed(b, first, 2000)
    b.check(sizes and max(sizes) <= 536, "the cookie's connection sent segments of %r bytes"
            % sizes)
    first.reset()
    tcpkit.sysctl(b, r, "net.inet.tcp.syncookies", 0)


def test_tcp_listen(m):
    with netbench.Bench(m, bound=900) as b:
        img = root_with_program(m, "uifaddr", files=[tcpkit.utcp_file(m)])
        r = b.ours("r1", modules=[img], ports=1, ready=READY,
                   append="init_path=/sbin/uifaddr uifaddr.0=em0,0,%s/24 %s" % (OURS, TUNABLES))
        w = b.wire("w1")
        b.link(r.port(0), w)
        b.start()
        b.ready()
        peer = tcpkit.Peer(w, WIRE_MAC, WIRE_IP, r.port(0).mac, OURS)
        b.check(peer.introduce(), "our kernel does not answer ARP")
        # The tunables took (the cache limit reads as the zone's or one fewer).
        for name, want in (("net.inet.tcp.syncache.hashsize", ("2",)),
                           ("net.inet.tcp.syncache.bucketlimit", ("4",)),
                           ("net.inet.tcp.syncache.cachelimit", ("6", "7"))):
            got = tcpkit.ask(r, "sysctl %s" % name, r"^uifaddr: (sysctl \S+ (\d+)|refused.*)")
            b.check(got.group(2) in want, "%s: %r" % (name, got.group(0)))
        tcpkit.utcp(r, "hold", port=QUEUE_PORT, seconds=3600)
        tcpkit.utcp(r, "sink", port=CACHE_PORT, conns=64)
        tcpkit.utcp(r, "echo", port=ECHO_PORT)
        queue_overflow(b, r, peer)
        without_cookies(b, r, peer)
        with_cookies(b, r, peer)


if __name__ == "__main__":
    main([test_tcp_listen])
