#!/usr/bin/env python3
"""IPv6 reassembly against hostile fragment trains on the wire. Our kernel
runs uifaddr with 2001:db8:3::1/64 on em0; a scapy end of the link sends
fragmented echo requests. As many tiny fragments of one packet as the
queues held before do not keep eleven good two-fragment echo requests
from being reassembled and answered. An overlap drops the whole packet,
even when the rest of it follows; a repeated first fragment cannot turn a
packet that came as UDP into an echo request; a first fragment that ends
inside its header chain is dropped; an atomic fragment is answered while
a fragment of its identification waits. Each train is followed by an
echo request in one packet through the same input queue, whose answer
tells the train was handled."""
import re
import time

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from frames import Ether, Raw  # noqa: E402
from scapy.layers.inet6 import (IPv6, IPv6ExtHdrDestOpt, IPv6ExtHdrFragment, PadN,  # noqa: E402
                                ICMPv6EchoRequest, ICMPv6EchoReply, ICMPv6ND_NS,
                                ICMPv6ND_NA, ICMPv6NDOptDstLLAddr)

OURS = "2001:db8:3::1"
PEER = "2001:db8:3::2"
PEER_MAC = "02:00:00:00:78:01"
READY = r"^uifaddr: ready 1$"
GOOD = 11


def ask(r, line, pattern, timeout=60):
    r.send(line + "\n")
    return r.expect(pattern + r"\r?\n", timeout)


def counter(r, name):
    m = ask(r, "ip6stat", r"^uifaddr: ip6stat all([^\r\n]*)")
    return dict((k, int(v)) for k, v in re.findall(r"(\w+)=(\d+)", m.group(1))).get(name, 0)


def upper(ident, seq, size=40, opts=False):
    """The bytes after the IPv6 header of an echo request from the peer,
    its checksum made (behind 16 bytes of destination options with opts)."""
    ip = IPv6(src=PEER, dst=OURS)
    echo = ICMPv6EchoRequest(id=ident, seq=seq, data=bytes(range(size)))
    pkt = ip / IPv6ExtHdrDestOpt(nh=58, options=[PadN(optdata=b"\0" * 12)]) / echo \
        if opts else ip / echo
    return bytes(pkt)[40:]


def frag(mac, ident, offset, data, more, nh=58):
    return Ether(src=PEER_MAC, dst=mac) / IPv6(src=PEER, dst=OURS, nh=44) / \
        IPv6ExtHdrFragment(nh=nh, id=ident, offset=offset // 8, m=int(more)) / Raw(data)


def plain(mac, ident, seq):
    """An echo request in one packet, behind empty destination options so
    that it waits in the queue the fragments wait in, after them."""
    return Ether(src=PEER_MAC, dst=mac) / IPv6(src=PEER, dst=OURS) / \
        IPv6ExtHdrDestOpt(nh=58) / ICMPv6EchoRequest(id=ident, seq=seq, data=b"p" * 8)


def replies_until(w, mac, ident, last_seq, timeout=30):
    """The sequence numbers of the echo replies of ident our kernel sends
    until the one of last_seq, answering its solicitations of the peer on
    the way; None when that reply does not come within the bound."""
    seen = []
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        f = frames.recv(w, max(0.1, end - time.monotonic()))
        if f is None or f.src != mac:
            continue
        if ICMPv6ND_NS in f and f[ICMPv6ND_NS].tgt == PEER:
            frames.send(w, Ether(src=PEER_MAC, dst=mac) /
                        IPv6(src=PEER, dst=f[IPv6].src, hlim=255) /
                        ICMPv6ND_NA(tgt=PEER, R=0, S=1, O=1) /
                        ICMPv6NDOptDstLLAddr(lladdr=PEER_MAC))
            continue
        if ICMPv6EchoReply in f and f[ICMPv6EchoReply].id == ident:
            seen.append(f[ICMPv6EchoReply].seq)
            if f[ICMPv6EchoReply].seq == last_seq:
                return seen
    return None


def hog_then_good(b, r, w, mac):
    """Tiny fragments of one packet, as many as the queues held before,
    then good packets of two fragments each: every one is answered."""
    n = ask(r, "sysctl kern.ipc.nmbclusters", r"^uifaddr: sysctl kern.ipc.nmbclusters (\d+)")
    tiny = int(n.group(1)) // 4
    before = counter(r, "ip6s_fragments")
    # In batches the input queue takes whole.
    for start in range(0, tiny, 32):
        for i in range(start, min(tiny, start + 32)):
            frames.send(w, frag(mac, 0x7001, 8 * (i + 1), b"t" * 8, True))
        ask(r, "wait ip6stat ip6s_fragments %d 60" % (before + min(tiny, start + 32)),
            r"^uifaddr: wait ip6s_fragments \d+ (ok|timeout)", 90)
    for seq in range(GOOD):
        data = upper(0x71, seq)
        frames.send(w, frag(mac, 0x7100 + seq, 0, data[:24], True))
        frames.send(w, frag(mac, 0x7100 + seq, 24, data[24:], False))
    frames.send(w, plain(mac, 0x71, 100))
    seen = replies_until(w, mac, 0x71, 100)
    b.check(seen is not None, "no answer to the plain echo request after the tiny fragments")
    got = sorted(s for s in (seen or []) if s < 100)
    b.check(got == list(range(GOOD)),
            "after %d tiny fragments of one packet, good packets answered: %s" % (tiny, got))


def trains(mac):
    """(what, frames, answered): the train of an echo request of id 0x72
    and sequence seq, and whether our kernel answers it."""
    e = upper(0x72, 1)
    o = upper(0x72, 2, opts=True)
    a = upper(0x72, 3)
    return [
        ("an overlap drops the whole packet, though the rest follows",
         [frag(mac, 0x7201, 0, e[:16], True), frag(mac, 0x7201, 8, e[8:24], True),
          frag(mac, 0x7201, 16, e[16:], False)], 1, False),
        ("a repeated first fragment does not turn UDP into ICMPv6",
         [frag(mac, 0x7202, 0, e[:24], True, nh=17), frag(mac, 0x7202, 0, e[:24], True),
          frag(mac, 0x7202, 24, e[24:], False, nh=17)], 1, False),
        ("a first fragment ending inside its header chain",
         [frag(mac, 0x7203, 0, o[:16], True, nh=60), frag(mac, 0x7203, 16, o[16:], False)],
         2, False),
        ("an atomic fragment beside a waiting fragment of its identification",
         [frag(mac, 0x7204, 0, a[:16], True), frag(mac, 0x7204, 0, a, False)], 3, True),
    ]


def hostile_trains(b, r, w, mac):
    for n, (what, train, seq, answered) in enumerate(trains(mac)):
        for f in train:
            frames.send(w, f)
        last = 200 + n
        frames.send(w, plain(mac, 0x72, last))
        seen = replies_until(w, mac, 0x72, last)
        b.check(seen is not None, "%s: no answer to the plain echo request after it" % what)
        b.check((seq in (seen or [])) == answered, "%s: answered %s, not %s" % (
            what, seq in (seen or []), answered))


def test_inet6_fragments(m):
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="uifaddr", ports=1, append="uifaddr.0=em0,0,%s/64" % OURS,
                   ready=READY)
        w = b.wire("w1")
        link = b.link(r.port(0), w)
        b.start()
        b.ready()
        # Our address is ours once its DAD is done (some 11 s).
        time.sleep(12)
        w.drain(0.5)
        mac = r.port(0).mac
        frames.send(w, plain(mac, 0x70, 1))
        b.check(replies_until(w, mac, 0x70, 1) is not None, "no answer to a plain echo request")
        hog_then_good(b, r, w, mac)
        hostile_trains(b, r, w, mac)
    bad = frames.not_well_formed(link["pcap"], [mac])
    b.check(not bad, "frames we sent that tshark rejects: %r" % bad)


if __name__ == "__main__":
    main([test_inet6_fragments])
