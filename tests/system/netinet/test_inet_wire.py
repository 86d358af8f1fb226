#!/usr/bin/env python3
"""IPv4 and ARP on the wire. Our kernel runs uifaddr, which sets an IPv4
address on each port through the routing socket; a Debian Linux guest
sits on em0, another on em1, and a Python end of a link (crafted frames)
on em2. Linux's arping gets our MAC for our address, Linux's neighbour
table learns it once Linux talks to us, and our ARP table lists the
guest's MAC; a gratuitous ARP claiming our address is logged as a
duplicate and answered with our own; pings between the two guests are
forwarded by our kernel, fragments included, with the TTL lowered by one;
tracepath from one guest to the other names our em0 address as its
first hop, and towards an address we have no route for draws host
unreachable from it; a ping to em0's subnet broadcast address is
answered (not with bmcastecho 0); crafted IPv4 and ARP frames each raise the counter they should,
and crafted fragments (overlapping, duplicate, too many, reassembled past
65535 bytes) each raise the fragment counters they should and draw no
answer; with an ARP cache threshold, requests from more neighbours than
it allows are learnt only up to it, the rest counted as over threshold; tshark finds every frame we sent well formed, every ARP frame we
sent a valid request or reply of ours, and the IPv4 and ICMP checksums
of every ICMP frame we sent right.

A second boot has Linux ping our address: counts, sizes up to 65507 bytes
(reassembly and fragmentation both ways) and the replies' TTL."""
import re
import time

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
import hostile_load  # noqa: E402
from frames import Ether, ARP, IP  # noqa: E402

OURS = ("10.1.0.1", "10.2.0.1", "10.3.0.1")
H1, H2, WIRE_IP = "10.1.0.2", "10.2.0.2", "10.3.0.2"
WIRE_MAC = "02:00:00:00:77:01"
BCAST = "ff:ff:ff:ff:ff:ff"
READY = r"^uifaddr: ready %d$"


def uifaddr_append(ports):
    return " ".join("uifaddr.%d=em%d,0,%s/24" % (i, i, OURS[i]) for i in range(ports))


def ask(r, line, pattern, timeout=60):
    """Types a command on our console; the match of its answer, a whole
    line (the console may hand over half a line first)."""
    r.send(line + "\n")
    return r.expect(pattern + r"\r?\n", timeout)


def counters(r, kind):
    """Every counter of ipstat or arpstat that is not zero, by name."""
    m = ask(r, kind, r"^uifaddr: %s all([^\r\n]*)" % kind)
    return {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", m.group(1))}


def arp_table(r):
    """The lines of our ARP dump."""
    r.send("arp\n")
    begin = r.pos
    end = r.expect(r"^uifaddr: arp end$", 60)
    return re.findall(r"^uifaddr: arp (.*?)\r?$", r.text()[begin:end.start()], re.M)


def linux_up(h, addr, gw):
    h.run("ip link set eth0 up && ip addr add %s/24 dev eth0 && "
          "ip route add default via %s" % (addr, gw))


def arp_from_linux(b, r, h1):
    """arping our address: the replies carry em0's MAC."""
    out = h1.run("arping -c 3 -w 60 -I eth0 %s" % OURS[0], timeout=90, status=None)
    replies = re.findall(r"reply from %s \[([0-9A-Fa-f:]+)\]" % re.escape(OURS[0]), out)
    b.check(replies and all(mac.lower() == r.port(0).mac for mac in replies),
            "arping %s: %r" % (OURS[0], out))


def neighbours_learnt(b, r, h1):
    """Once Linux sends us a packet, its neighbour table holds our MAC, and
    ours holds the guest's."""
    h1.run("ping -c 1 -W 5 %s" % OURS[0], timeout=60, status=None)
    neigh = h1.run("ip neigh show %s dev eth0" % OURS[0])
    b.check(("lladdr %s" % r.port(0).mac) in neigh.lower(), "ip neigh: %r" % neigh)
    table = arp_table(r)
    mine = [line for line in table if line.startswith("Addr %s " % H1)]
    # The entry's link header starts with the neighbour's MAC, then ours.
    want = "L2[14]%s:%s:08:00:" % (h1.port(0).mac, r.port(0).mac)
    b.check(len(mine) == 1 and mine[0].endswith(want),
            "our ARP table has no entry for %s at %s: %r" % (H1, h1.port(0).mac, table))


def duplicate_claimed(b, r, w):
    """A gratuitous request claiming em2's address is logged and answered
    with our own MAC."""
    w.drain(0.5)
    claim = Ether(src=WIRE_MAC, dst=BCAST) / ARP(
        op=1, hwsrc=WIRE_MAC, psrc=OURS[2], hwdst="00:00:00:00:00:00", pdst=OURS[2])
    back = frames.exchange(w, claim, lambda f: ARP in f and f[ARP].op == 2, 30)
    b.check(back is not None and back[ARP].hwsrc == r.port(2).mac and
            back[ARP].psrc == OURS[2] and back[ARP].hwdst == WIRE_MAC and
            back.dst == WIRE_MAC, "our defence against the claim: %r" % back)
    r.expect(r"KERN_ARP_DUPLICATE_ADDR: duplicate IP address %s! sent from address: %s "
             r"\(error count = 1\)" % (re.escape(OURS[2]), WIRE_MAC), 30)
    b.check(counters(r, "arpstat").get("ars_dup_addr") == 1, "ars_dup_addr is not 1")


def forwarded(b, r, h1, h2):
    """Pings between the guests cross our kernel both ways, fragmented
    ones too; the replies come back with the TTL one lower."""
    before = counters(r, "ipstat").get("ips_forward", 0)
    sent = 0
    for size, count in ((56, 3), (1472, 2), (4000, 2)):
        out = h1.run("ping -c %d -s %d -w 60 %s" % (count, size, H2), timeout=90, status=None)
        got = re.search(r"(\d+) packets transmitted, (\d+) (packets )?received", out)
        b.check(got and int(got.group(2)) == count,
                "ping -s %d %s through our kernel: %r" % (size, H2, out))
        b.check(re.search(r"ttl=63 ", out), "the replies' TTL is not 63: %r" % out)
        frags = 1 if size <= 1472 else (size + 8 + 1479) // 1480
        sent += 2 * count * frags
    after = counters(r, "ipstat").get("ips_forward", 0)
    b.check(after - before >= sent, "ips_forward rose by %d, not %d" % (after - before, sent))
    # ARP resolved the far guest for us.
    b.check(any(line.startswith("Addr %s " % H2) and h2.port(0).mac in line
                for line in arp_table(r)), "no ARP entry for %s" % H2)
    out = h1.run("ping -c 1 -t 1 -w 20 %s" % H2, timeout=60, status=None)
    b.check("Time to live exceeded" in out, "ping -t 1: %r" % out)
    out = h1.run("ping -c 1 -w 20 10.9.9.9", timeout=60, status=None)
    b.check("Unreachable" in out, "ping 10.9.9.9: %r" % out)


def traced(b, r, h1):
    """tracepath from one guest to the other: the first hop answers from
    our em0 address (time exceeded), the second is the far guest; towards
    an address no route of ours leads to, our kernel answers unreachable."""
    out = h1.run("tracepath -n -m 4 %s" % H2, timeout=120, status=None)
    b.check(re.search(r"^ *1: +%s " % re.escape(OURS[0]), out, re.M) and
            re.search(r"^ *2: +%s .*reached" % re.escape(H2), out, re.M),
            "tracepath %s through our kernel: %r" % (H2, out))
    # Hop 1 draws time exceeded from us, hop 2 host unreachable ("!H").
    out = h1.run("tracepath -n -m 3 10.9.9.9", timeout=120, status=None)
    b.check(re.search(r"^ *1: +%s " % re.escape(OURS[0]), out, re.M) and
            re.search(r"^ *2: +%s .*!H" % re.escape(OURS[0]), out, re.M),
            "tracepath 10.9.9.9: no unreachable from %s: %r" % (OURS[0], out))


def broadcast_echo(b, r, h1):
    """With bmcastecho 1, a ping to em0's subnet broadcast address is
    answered by em0's address, every one of a few (well inside the
    token bucket); with 0 it is not."""
    got = ask(r, "sysctl net.inet.icmp.bmcastecho", r"^uifaddr: sysctl \S+ (-?\d+)")
    b.check(got.group(1) == "1", "net.inet.icmp.bmcastecho is %s" % got.group(1))
    out = h1.run("ping -b -c 4 -i 0.2 -w 30 10.1.0.255", timeout=60, status=None)
    replies = re.findall(r"bytes from ([0-9.]+):", out)
    b.check(len(replies) == 4 and set(replies) == {OURS[0]},
            "ping -b 10.1.0.255: %r" % out)
    # bmcastecho 0: broadcast echoes are ignored, unicast ones still answered.
    ask(r, "sysctl net.inet.icmp.bmcastecho 0", r"^uifaddr: sysctl \S+ 0")
    out = h1.run("ping -b -c 2 -i 0.2 -w 4 10.1.0.255", timeout=60, status=None)
    b.check(not re.search(r"bytes from", out), "ping -b with bmcastecho 0: %r" % out)
    out = h1.run("ping -c 1 -w 20 %s" % OURS[0], timeout=60, status=None)
    b.check(re.search(r"bytes from %s:" % re.escape(OURS[0]), out),
            "ping %s with bmcastecho 0: %r" % (OURS[0], out))
    ask(r, "sysctl net.inet.icmp.bmcastecho 1", r"^uifaddr: sysctl \S+ 1")


def command_lines_bounded(b, r):
    """A run line of more words than uifaddr passes on is refused whole,
    not cut to a shorter command."""
    words = " ".join(str(i) for i in range(16))
    m = ask(r, "run /sbin/absent " + words,
            r"^uifaddr: (run refused: more than 16 words|run \S+ status -?\d+)")
    b.check(m.group(1).startswith("run refused"), "a 17-word line ran: %r" % m.group(0))


def cache_bounded(b, r, w):
    """With arp_cache_size_threshold set, requests from more neighbours of
    em2's subnet than the threshold allows teach only up to it: every
    request is either learnt or counted in ars_over_threshold."""
    def entries():
        return [line for line in arp_table(r) if line.startswith("Addr ")]
    limit = len(entries()) + 4
    ask(r, "sysctl net.link.ether.inet.arp_cache_size_threshold %d" % limit,
        r"^uifaddr: sysctl \S+ %d" % limit)
    before = counters(r, "arpstat")
    scanned = ["10.3.0.%d" % i for i in range(100, 124)]
    for i, addr in enumerate(scanned):
        mac = "02:00:00:00:78:%02x" % i
        frames.send(w, Ether(src=mac, dst=BCAST) / ARP(
            op=1, hwsrc=mac, psrc=addr, hwdst="00:00:00:00:00:00", pdst=OURS[2]))
        # Paced: a burst into the emulator's socket is what a loaded host
        # drops, and the scan is about the cache, not the link.
        time.sleep(0.02)
    # On a loaded host a frame between the emulators is lost now and then:
    # what counts is the requests that reached ARP input (the port's only
    # ARP traffic meanwhile), each of which is learnt or refused.
    want = before.get("ars_received", 0) + len(scanned)
    ask(r, "wait arpstat ars_received %d 30" % want,
        r"^uifaddr: wait ars_received \d+ (ok|timeout)", 60)
    arrived = min(len(scanned), counters(r, "arpstat").get("ars_received", 0) -
                  before.get("ars_received", 0))
    b.check(arrived >= len(scanned) - 2, "only %d of %d ARP requests reached ARP input" % (
        arrived, len(scanned)))
    # Learning stops one past the threshold: the rest should be refused.
    refusals = arrived - (limit + 1 - (limit - 4))
    want = before.get("ars_over_threshold", 0) + refusals
    ask(r, "wait arpstat ars_over_threshold %d 60" % want,
        r"^uifaddr: wait ars_over_threshold \d+ (ok|timeout)", 90)
    table = entries()
    learnt = [line for line in table if line.split()[1] in scanned]
    refused = counters(r, "arpstat").get("ars_over_threshold", 0) - \
        before.get("ars_over_threshold", 0)
    # The cache may reach one past the threshold before learning stops.
    b.check(len(table) <= limit + 1 and 0 < len(learnt) < len(scanned),
            "threshold %d: %d entries, %d of the scanned: %r" % (
                limit, len(table), len(learnt), table))
    b.check(refused == arrived - len(learnt),
            "ars_over_threshold rose by %d for %d refused of %d arrived" % (
                refused, arrived - len(learnt), arrived))
    ask(r, "sysctl net.link.ether.inet.arp_cache_size_threshold 0",
        r"^uifaddr: sysctl \S+ 0")


# The IPv4 and ARP rows of the crafted tables this test sends one at a
# time (hostile_load keeps them, for the load test as well).
CRAFTED = ("bad header checksum", "header length 16", "version 6",
           "total length past the frame", "total length below the header", "TTL 0 to us",
           "ARP lengths past the frame", "ARP hardware length 200", "ARP hardware type 6",
           "ARP operation 3", "ARP protocol length 3", "ARP broadcast sender",
           "ARP zero sender", "ARP sender off every subnet")
FRAGMENTS = ("overlapping fragments", "a duplicate fragment", "seventeen fragments",
             "reassembly past 65535 bytes")


def target(dst):
    return hostile_load.Target(dst, ip4=OURS[2], sender_mac=WIRE_MAC, sender_ip4=WIRE_IP)


def crafted_table(dst):
    """(name, frame, the counters it raises by set)."""
    out = []
    for row in hostile_load.by_name(CRAFTED, hostile_load.IPV4 + hostile_load.ARP_ROWS):
        sets = {}
        for c in row.counters():
            sets.setdefault(hostile_load.kind_of(c), set()).add(c)
        out.append((row.name, row.build(target(dst), 0)[0], sets))
    return out


# Counters the peers' own traffic may raise meanwhile (Linux re-checks its
# neighbours, our entries are refreshed, the wire's end never answers the
# ARP requests for the error a TTL-0 datagram draws, so that entry gives up and drops
# the error at a time of its own): each must rise at least as the table
# says; every other counter exactly.
BACKGROUND = {"ips_total", "ips_delivered", "ips_noproto", "ips_forward", "ips_localout",
              "ars_received", "ars_replies_out", "ars_replies_in", "ars_requests_out",
              "ars_reply_sent", "ars_resolves", "ars_drop_timer", "ars_held_dropped"}


def crafted_frames(b, r, w):
    """Each crafted frame into em2 raises its counters by one, and no other
    error counter."""
    for name, pkt, want in crafted_table(r.port(2).mac):
        before = {k: counters(r, k) for k in ("ipstat", "arpstat")}
        frames.send(w, pkt)
        # The frame's own counter says it was handled.
        kind = "arpstat" if "arpstat" in want else "ipstat"
        first = sorted(want[kind] - BACKGROUND or want[kind])[0]
        ask(r, "wait %s %s %d 30" % (kind, first, before[kind].get(first, 0) + 1),
            r"^uifaddr: wait %s \d+ ok" % first, 60)
        for k in ("ipstat", "arpstat"):
            after = counters(r, k)
            rose = {c: after.get(c, 0) - before[k].get(c, 0) for c in set(after) | set(before[k])}
            expected = want.get(k, set())
            wrong = {c: d for c, d in rose.items()
                     if (c in expected and (d < 1 if c in BACKGROUND else d != 1)) or
                     (c not in expected and c not in BACKGROUND and d != 0)}
            wrong.update({c: 0 for c in expected if c not in rose})
            b.check(not wrong, "crafted %s: %s counters %s, not %s" % (
                name, k, {c: d for c, d in rose.items() if d}, sorted(expected)))


def fragment_table(dst):
    """(name, frames, the counters they raise by how much; ips_total,
    which the peers' traffic moves too, left out). None of them makes a
    datagram we deliver: each would draw an echo reply if it did."""
    return [(row.name, row.build(target(dst), 0),
             {c: n for c, n in row.exact.items() if c != "ips_total"})
            for row in hostile_load.by_name(FRAGMENTS, hostile_load.FRAGMENTS4)]


def crafted_fragments(b, r, w):
    """Crafted fragments into em2 are counted as their case says, and not
    one draws an answer. Entries left incomplete time out later."""
    w.drain(0.5)
    for name, pkts, want in fragment_table(r.port(2).mac):
        before = counters(r, "ipstat")
        for p in pkts:
            frames.send(w, p)
        ask(r, "wait ipstat ips_fragments %d 60" % (before.get("ips_fragments", 0) +
                                                     want["ips_fragments"]),
            r"^uifaddr: wait ips_fragments \d+ ok", 90)
        after = counters(r, "ipstat")
        rose = {c: after.get(c, 0) - before.get(c, 0) for c in set(after) | set(before)}
        wrong = {c: d for c, d in rose.items() if d != want.get(c, 0) and
                 c not in BACKGROUND | {"ips_fragtimeout"}}
        wrong.update({c: rose.get(c, 0) for c, n in want.items() if rose.get(c, 0) != n})
        b.check(not wrong, "crafted %s: ipstat rose %s, not %s" % (
            name, {c: d for c, d in rose.items() if d}, want))
    answers = []
    while True:
        f = frames.recv(w, 2)
        if f is None:
            break
        if IP in f and f.src == r.port(2).mac:
            answers.append(f.summary())
    b.check(not answers, "crafted fragments drew answers: %r" % answers)


def our_frames_well_formed(b, links, macs):
    """tshark: nothing we sent is malformed, and every ARP frame we sent
    is a request or reply for IPv4 over Ethernet from one of our ports'
    addresses and MACs."""
    arp_sent = 0
    icmp_types = set()
    for link in links:
        bad = frames.not_well_formed(link["pcap"], macs)
        b.check(not bad, "frames we sent that tshark rejects on %s: %r" % (link["name"], bad))
        senders = " || ".join("eth.src == %s" % m for m in macs)
        rows = frames.decode(link["pcap"], ["eth.src", "arp.hw.type", "arp.proto.type",
                                            "arp.hw.size", "arp.proto.size", "arp.opcode",
                                            "arp.src.hw_mac", "arp.src.proto_ipv4"],
                             "(%s) && arp" % senders)
        for src, hw, proto, hs, ps, op, sha, spa in rows:
            b.check(hw == "1" and proto in ("0x0800", "0x00000800", "2048") and hs == "6" and
                    ps == "4" and op in ("1", "2") and sha == src and spa in OURS,
                    "an ARP frame we sent on %s: %r" % (link["name"], (src, hw, proto, hs,
                                                                       ps, op, sha, spa)))
        arp_sent += len(rows)
        icmp = frames.icmp_checksums(link["pcap"], macs)
        bad = [row for row in icmp if row[2:] != ("1", "1")]
        b.check(not bad, "ICMP frames we sent on %s with a checksum tshark rejects "
                "(frame, type, IPv4, ICMP): %r" % (link["name"], bad))
        icmp_types |= {row[1] for row in icmp}
    b.check(arp_sent > 0, "no ARP frame of ours in the captures")
    # Echo replies, unreachables and time exceeded, each checked above.
    b.check({"0", "3", "11"} <= icmp_types, "ICMP types we sent: %r" % sorted(icmp_types))


def test_arp_and_forwarding_on_the_wire(m):
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="uifaddr", ports=3, append=uifaddr_append(3),
                   ready=READY % 3)
        h1 = b.linux("h1")
        h2 = b.linux("h2")
        w = b.wire("w1")
        links = [b.link(r.port(0), h1.port(0)), b.link(r.port(1), h2.port(0)),
                 b.link(r.port(2), w)]
        b.start()
        b.ready()
        linux_up(h1, H1, OURS[0])
        linux_up(h2, H2, OURS[1])
        arp_from_linux(b, r, h1)
        neighbours_learnt(b, r, h1)
        duplicate_claimed(b, r, w)
        forwarded(b, r, h1, h2)
        traced(b, r, h1)
        broadcast_echo(b, r, h1)
        crafted_frames(b, r, w)
        crafted_fragments(b, r, w)
        cache_bounded(b, r, w)
        command_lines_bounded(b, r)
        macs = [p.mac for p in r.ports]
    our_frames_well_formed(b, links, macs)


def test_ping_from_linux(m):
    """Linux pings our address: counts, sizes up to 65507 bytes (our
    reassembly and fragmentation), and the replies' TTL."""
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="uifaddr", ports=1, append=uifaddr_append(1),
                   ready=READY % 1)
        h1 = b.linux("h1")
        link = b.link(r.port(0), h1.port(0))
        b.start()
        b.ready()
        linux_up(h1, H1, OURS[0])
        for size, count in ((56, 5), (1472, 2), (1473, 2), (8000, 2), (65507, 1)):
            out = h1.run("ping -c %d -s %d -w 90 %s" % (count, size, OURS[0]), timeout=120,
                         status=None)
            got = re.search(r"(\d+) packets transmitted, (\d+) (packets )?received", out)
            b.check(got and int(got.group(2)) == count,
                    "ping -s %d %s: %r" % (size, OURS[0], out))
            ttls = re.findall(r"ttl=(\d+)", out)
            b.check(ttls and all(int(t) in (64, 255) for t in ttls),
                    "the echo replies' TTL: %r" % ttls)
        macs = [r.port(0).mac]
    bad = frames.not_well_formed(link["pcap"], macs)
    b.check(not bad, "echo replies that tshark rejects: %r" % bad)


if __name__ == "__main__":
    main([test_arp_and_forwarding_on_the_wire, test_ping_from_linux])
