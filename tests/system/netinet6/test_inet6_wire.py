#!/usr/bin/env python3
"""IPv6 neighbour discovery on the wire against the Debian Linux guest.
Our kernel runs uifaddr, which makes the IPv6 family on em0 and the
address 2001:db8:1::1/64 through the routing socket. The capture holds our
duplicate address detection: solicitations from the unspecified address to
the address's solicited-node group, with the target and hop limit 255 and
no link-layer option. Linux, on the same subnet, resolves our address: its
neighbour table then holds our MAC, learnt from our solicited
advertisement. Linux claiming our address for itself (its own DAD) is
answered by an advertisement to all nodes, so Linux marks the address
failed; and an address Linux holds already, given to us as a second
address, is found a duplicate by our DAD and logged. tshark finds every
frame we sent well formed, each ND message with hop limit 255 and a right
checksum. Linux then pings us with echo requests of up to 65000 bytes,
which our reassembly takes in and our fragmentation answers."""
import re

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402

OURS = "2001:db8:1::1"
PEER = "2001:db8:1::2"
DUP = "2001:db8:1::9"
# The solicited-node group of each address we try.
SOLICITED = {OURS: "ff02::1:ff00:1", DUP: "ff02::1:ff00:9"}
READY = r"^uifaddr: ready 1$"


def bench(b):
    r = b.ours("r1", program="uifaddr", ports=1, append="uifaddr.0=em0,0,%s/64" % OURS,
               ready=READY)
    h1 = b.linux("h1")
    link = b.link(r.port(0), h1.port(0))
    b.start()
    b.ready()
    return r, h1, link


def our_dad(b, link, mac):
    """Our DAD solicitations: from ::, to the solicited-node group of the
    address, for the address, hop limit 255, no source link-layer option."""
    rows = frames.decode(link["pcap"], ["ipv6.src", "ipv6.dst", "ipv6.hlim",
                                        "icmpv6.nd.ns.target_address", "icmpv6.opt.type"],
                         "eth.src == %s && icmpv6.type == 135" % mac)
    dad = [row for row in rows if row[0] == "::"]
    b.check(any(row[3] == OURS for row in dad), "no DAD solicitation of ours: %r" % rows)
    for src, dst, hlim, target, opt in dad:
        b.check(dst == SOLICITED.get(target) and hlim == "255" and opt == "",
                "a DAD solicitation of ours: %r" % ((src, dst, hlim, target, opt),))


def linux_resolves_us(b, r, h1):
    """Linux solicits our address; our solicited advertisement puts our MAC
    in its neighbour table."""
    h1.run("ip link set eth0 up && ip -6 addr add %s/64 dev eth0 nodad" % PEER)
    # Our address answers once its DAD is done (some 11 s after it was
    # made). Linux resolves before it sends; the echo is not what counts.
    neigh = ""
    for _ in range(20):
        h1.run("ping -6 -c 1 -W 2 %s" % OURS, timeout=60, status=None)
        neigh = h1.run("ip -6 neigh show %s dev eth0" % OURS)
        if "lladdr" in neigh:
            break
        h1.run("ip -6 neigh flush dev eth0; sleep 1", status=None)
    b.check(("lladdr %s" % r.port(0).mac) in neigh.lower(), "ip -6 neigh: %r" % neigh)


def claim_defended(b, h1):
    """Linux tries our address with its own DAD: our advertisement to all
    nodes makes it give the address up."""
    h1.run("ip -6 addr add %s/64 dev eth0" % OURS)
    out = ""
    for _ in range(10):
        out = h1.run("sleep 1; ip -6 addr show dev eth0", timeout=30)
        if "dadfailed" in out:
            break
    b.check(re.search(r"%s/64.*dadfailed" % re.escape(OURS), out, re.S) is not None,
            "Linux kept our address: %r" % out)


def duplicate_found(b, r, h1):
    """An address Linux already has: our DAD hears Linux's advertisement,
    logs the duplicate and gives the address up."""
    dup = DUP
    h1.run("ip -6 addr add %s/64 dev eth0 nodad" % dup)
    r.send("port em0,0,%s/64\n" % dup)
    r.expect(r"^uifaddr: em0\.0 inet6/64 device \d+ unit \d+ family \d+ address 0\r?$", 60)
    # The address as the kernel writes it: every group in four digits.
    text = "2001:0db8:0001::0009"
    r.expect(r"em0: DAD detected duplicate IPv6 address %s: NS in/out=0/\d+, NA in=1" %
             re.escape(text), 60)
    r.expect(r"DAD complete - duplicate found %s: manual intervention required" %
             re.escape(text), 60)


def our_nd_well_formed(b, link, mac):
    bad = frames.not_well_formed(link["pcap"], [mac])
    b.check(not bad, "frames we sent that tshark rejects: %r" % bad)
    rows = frames.decode(link["pcap"], ["icmpv6.type", "ipv6.hlim", "icmpv6.checksum.status"],
                         "eth.src == %s && icmpv6" % mac)
    nd = [row for row in rows if row[0] in ("135", "136")]
    b.check(any(row[0] == "136" for row in nd), "no advertisement of ours: %r" % rows)
    # tshark: checksum status 1 is a good checksum.
    bad = [row for row in nd if row[1] != "255" or row[2] != "1"]
    b.check(not bad, "ND messages we sent with a bad hop limit or checksum: %r" % bad)


def test_nd_on_the_wire(m):
    with netbench.Bench(m) as b:
        r, h1, link = bench(b)
        linux_resolves_us(b, r, h1)
        claim_defended(b, h1)
        duplicate_found(b, r, h1)
        mac = r.port(0).mac
    our_dad(b, link, mac)
    our_nd_well_formed(b, link, mac)


def test_ping6_from_linux(m):
    """Linux pings our address, sizes up to 65000 bytes (our reassembly and
    fragmentation); the replies carry hop limit 64."""
    with netbench.Bench(m) as b:
        r, h1, link = bench(b)
        h1.run("ip link set eth0 up && ip -6 addr add %s/64 dev eth0 nodad" % PEER)
        for size, count in ((56, 5), (1452, 2), (1453, 2), (8000, 2), (65000, 1)):
            out = h1.run("ping -6 -c %d -s %d -w 90 %s" % (count, size, OURS), timeout=120,
                         status=None)
            got = re.search(r"(\d+) packets transmitted, (\d+) (packets )?received", out)
            b.check(got and int(got.group(2)) == count, "ping -6 -s %d: %r" % (size, out))
            hops = re.findall(r"(?:ttl|hlim)=(\d+)", out)
            b.check(hops and all(int(h) == 64 for h in hops), "the replies' hop limit: %r" % hops)
        mac = r.port(0).mac
    bad = frames.not_well_formed(link["pcap"], [mac])
    b.check(not bad, "echo replies that tshark rejects: %r" % bad)


if __name__ == "__main__":
    main([test_nd_on_the_wire, test_ping6_from_linux])
