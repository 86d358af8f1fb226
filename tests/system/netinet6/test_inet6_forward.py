#!/usr/bin/env python3
"""IPv6 forwarding between two ports against two Debian Linux guests. Our
kernel runs uifaddr with 2001:db8:1::1/64 on em0 and 2001:db8:2::1/64 on
em1; one guest sits on each, its default route through our address. Pings
between the guests of sizes up to 4000 bytes (fragmented by the sender)
cross our kernel both ways with the hop limit lowered by one, as the
captures of both links show; a ping with hop limit 1 draws a time exceeded
(transit) from our em0 address, which the sender's capture shows well
formed, with a right checksum, quoting the sender's packet; a ping towards
an address no route of ours leads to meets the table's reject next hop,
which answers address unreachable."""
import re

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402

OURS = ("2001:db8:1::1", "2001:db8:2::1")
H1, H2 = "2001:db8:1::2", "2001:db8:2::2"
NOWHERE = "2001:db8:9::9"
READY = r"^uifaddr: ready %d$"


def ask(r, line, pattern, timeout=60):
    """Types a command on our console; the match of its answer line."""
    r.send(line + "\n")
    return r.expect(pattern + r"\r?\n", timeout)


def counters(r, kind):
    """Every counter of the record that is not zero, by name."""
    m = ask(r, kind, r"^uifaddr: %s all([^\r\n]*)" % kind)
    return {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", m.group(1))}


def linux_up(h, addr, gw):
    h.run("ip link set eth0 up && ip -6 addr add %s/64 dev eth0 nodad && "
          "ip -6 route add default via %s" % (addr, gw))


def bench(b):
    append = " ".join("uifaddr.%d=em%d,0,%s/64" % (i, i, a) for i, a in enumerate(OURS))
    r = b.ours("r1", program="uifaddr", ports=2, append=append, ready=READY % 2)
    h1 = b.linux("h1")
    h2 = b.linux("h2")
    links = [b.link(r.port(0), h1.port(0)), b.link(r.port(1), h2.port(0))]
    b.start()
    b.ready()
    linux_up(h1, H1, OURS[0])
    linux_up(h2, H2, OURS[1])
    return r, h1, h2, links


def reachable(h, addr):
    """Our addresses answer once their DAD is done: ping until one does."""
    for _ in range(30):
        out = h.run("ping -6 -c 1 -W 2 %s" % addr, timeout=60, status=None)
        if re.search(r"1 packets transmitted, 1 (packets )?received", out):
            return True
    return False


def forwarded(b, r, h1, h2):
    """Pings between the guests cross our kernel both ways, fragmented ones
    too; the replies come back with hop limit 63 (64 less our hop). The
    statistics keep no forwarding count: the captures show what we sent."""
    b.check(reachable(h1, OURS[0]) and reachable(h2, OURS[1]), "our addresses never answered")
    sent = 0
    for size, count in ((56, 3), (1452, 2), (4000, 2)):
        out = h1.run("ping -6 -c %d -s %d -w 60 %s" % (count, size, H2), timeout=90,
                     status=None)
        got = re.search(r"(\d+) packets transmitted, (\d+) (packets )?received", out)
        b.check(got and int(got.group(2)) == count,
                "ping -6 -s %d %s through our kernel: %r" % (size, H2, out))
        hops = re.findall(r"(?:ttl|hlim)=(\d+)", out)
        b.check(hops and all(int(h) == 63 for h in hops), "the replies' hop limit: %r" % hops)
        # Linux fragments at its 1500-byte MTU: 1448 bytes of payload a
        # fragment after the IPv6 and fragment headers.
        frags = 1 if size <= 1452 else (size + 8 + 1447) // 1448
        sent += count * frags
    return sent


def forwarded_seen(b, link, mac, src, dst, sent):
    """The far link's capture: every packet we passed on from src to dst
    left our port with hop limit 63, and all of them did."""
    rows = frames.decode(link["pcap"], ["ipv6.hlim"],
                         "eth.src == %s && ipv6.src == %s && ipv6.dst == %s" % (mac, src, dst))
    hops = [row[0].split(",")[0] for row in rows]
    b.check(len(hops) >= sent and all(h == "63" for h in hops),
            "%s to %s as we forwarded it on %s: %d frames, hop limits %r (want %d)" % (
                src, dst, link["name"], len(hops), sorted(set(hops)), sent))


def hop_limit_one(b, r, h1):
    """Hop limit 1 towards the far guest: our em0 address answers time
    exceeded in transit, and Linux shows it."""
    before = counters(r, "icmp6stat").get("icp6s_out3", 0)
    out = h1.run("ping -6 -c 1 -t 1 -w 20 %s" % H2, timeout=60, status=None)
    b.check(re.search(r"From %s.*Time exceeded: Hop limit" % re.escape(OURS[0]), out),
            "ping -6 -t 1: %r" % out)
    after = counters(r, "icmp6stat").get("icp6s_out3", 0)
    b.check(after - before == 1, "icp6s_out3 rose by %d, not 1" % (after - before))
    out = h1.run("ping -6 -c 1 -w 20 %s" % NOWHERE, timeout=60, status=None)
    b.check(re.search(r"From %s.*Destination unreachable: Address unreachable" % re.escape(OURS[0]), out),
            "ping -6 %s: %r" % (NOWHERE, out))


def time_exceeded_seen(b, link, mac):
    """The sender's capture: our time exceeded, from em0's address to the
    sender, hop limit 255 or less, checksum right, quoting the echo request
    with hop limit 1."""
    rows = frames.decode(link["pcap"], ["ipv6.src", "ipv6.dst", "icmpv6.code",
                                        "icmpv6.checksum.status", "ipv6.hlim",
                                        "icmpv6.type"],
                         "eth.src == %s && icmpv6.type == 3" % mac)
    b.check(len(rows) == 1, "our time-exceeded messages: %r" % rows)
    for src, dst, code, status, hlim, types in rows:
        # The outer header first, then the quoted one (hop limit 1).
        b.check(src.split(",")[0] == OURS[0] and dst.split(",")[0] == H1 and
                code.split(",")[0] == "0" and status.split(",")[0] == "1" and hlim.split(",")[1:] == ["1"] and
                types.split(",")[1:] == ["128"],
                "a time exceeded of ours: %r" % ((src, dst, code, status, hlim, types),))
    bad = frames.not_well_formed(link["pcap"], [mac])
    b.check(not bad, "frames we sent that tshark rejects: %r" % bad)


def test_forwarding_between_ports(m):
    with netbench.Bench(m) as b:
        r, h1, h2, links = bench(b)
        sent = forwarded(b, r, h1, h2)
        hop_limit_one(b, r, h1)
        mac = r.port(0).mac
        mac1 = r.port(1).mac
    forwarded_seen(b, links[1], mac1, H1, H2, sent)
    forwarded_seen(b, links[0], mac, H2, H1, sent)
    time_exceeded_seen(b, links[0], mac)
    bad = frames.not_well_formed(links[1]["pcap"], [mac1])
    b.check(not bad, "frames we sent on em1 that tshark rejects: %r" % bad)


if __name__ == "__main__":
    main([test_forwarding_between_ports])
