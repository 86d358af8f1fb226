#!/usr/bin/env python3
"""A static label-switched path between our kernel and the Linux guest
(mpls_router, mpls_iptunnel) on one segment, both ways. Our side: the
MPLS family on em0.0 and, through the routing socket (ulsp run by
uifaddr), a next hop that pushes label 100 toward the guest, asked for by
the guest's address and a label descriptor before the guest's address is
resolved, and a route to the guest's loopback address 10.8.0.2 through
it. The guest pops label 100 to its loopback (`ip -M route add 100 dev
lo`) and sends to our address under the IPv4 explicit-null label. A UDP
datagram crosses the path each way (uudp on both sides) and the guest
pings us over it. Then the guest sends a ping under label 3000 with label
TTL 1: our kernel answers with a time-exceeded error that carries the
received stack as an RFC 4950 extension, which the guest's ping reports.
tshark checks every labelled frame we sent (Ethertype 0x8847, label 100,
bottom of stack, the label TTL the inner packet's), that the guest's
labelled frames reached us, and the extension: label 3000, TTL 1, its
checksum."""
import os
import re

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from netinet.test_tunnel_linux import udp_both_ways  # noqa: E402

OURS, LINUX, LOOP = "10.1.0.1", "10.1.0.2", "10.8.0.2"
TOWARD_LINUX, EXPIRING = 100, 3000
READY = r"^uifaddr: ready 1$"
UUDP_C = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "user", "bin", "net",
                      "uudp.c")


def ulsp(r, args, *patterns):
    """Runs ulsp through uifaddr; the matches of its result lines."""
    r.send("run /sbin/ulsp %s\n" % args)
    got = [r.expect(p + r"\r?\n", 60) for p in patterns]
    r.expect(r"^uifaddr: run /sbin/ulsp status -?\d+\r?\n", 60)
    return got


def our_path(b, r):
    m, = ulsp(r, "family em0 0", r"^ulsp: family em0 0 error (\d+)")
    b.check(m.group(1) == "0", "the MPLS family on em0.0: error %s" % m.group(1))
    m, rt = ulsp(r, "push em0 0 %s %d %s/32" % (LINUX, TOWARD_LINUX, LOOP),
                 r"^ulsp: push %d nh (\d+) type (\d+) error (\d+)" % TOWARD_LINUX,
                 r"^ulsp: route %s/32 error (\d+)" % LOOP)
    b.check(m.group(3) == "0" and int(m.group(1)) != 0,
            "the pushing next hop: %r" % m.group(0))
    # Asked for before the guest's address was resolved: held until it is.
    b.check(m.group(2) == "6", "the pushing next hop is of type %s, not held (6)" % m.group(2))
    b.check(rt.group(1) == "0", "the route through it: error %s" % rt.group(1))


def guest_path(h):
    h.run("sysctl -qw net.mpls.platform_labels=1024 && "
          "sysctl -qw net.mpls.conf.eth0.input=1 && sysctl -qw net.mpls.conf.lo.input=1")
    h.run("ip link set lo up && ip addr add %s/32 dev lo" % LOOP)
    h.run("ip -M route add %d dev lo" % TOWARD_LINUX)
    # To our address under the IPv4 explicit null; to a far address under
    # a label whose TTL runs out on us.
    h.run("ip route add %s/32 encap mpls 0 via inet %s dev eth0" % (OURS, OURS))
    h.run("ip route add 10.7.0.1/32 encap mpls %d ttl 1 via inet %s dev eth0" % (
        EXPIRING, OURS))


def pings(b, r, h):
    out = h.run("ping -c 3 -W 5 %s" % OURS, timeout=90, status=None)
    got = re.search(r"(\d+) packets transmitted, (\d+) (packets )?received", out)
    b.check(got is not None and got.group(2) == "3", "the guest's pings to us: %r" % out)
    out = h.run("ping -c 1 -W 10 10.7.0.1", timeout=90, status=None)
    b.check(re.search(r"From %s.*(Time to live exceeded|Time exceeded)" %
                      re.escape(OURS), out) is not None,
            "the guest's ping under an expiring label: %r" % out)


def our_frames(b, pcap, mac):
    rows = frames.decode(pcap, ["mpls.label", "mpls.bottom", "mpls.ttl", "ip.ttl",
                                "ip.src", "ip.dst"],
                         "eth.src == %s && eth.type == 0x8847" % mac)
    b.check(rows, "no labelled frame of ours")
    for label, bottom, ttl, ipttl, src, dst in rows:
        b.check(label == str(TOWARD_LINUX) and bottom in ("1", "True") and
                ttl == ipttl and src == OURS and dst == LOOP,
                "a labelled frame of ours: label %s bottom %s ttl %s (inner %s) %s -> %s" % (
                    label, bottom, ttl, ipttl, src, dst))
    theirs = frames.decode(pcap, ["mpls.label"], "eth.src != %s && eth.type == 0x8847" % mac)
    labels = {row[0] for row in theirs}
    b.check(labels == {"0", str(EXPIRING)}, "the guest's labels: %r" % labels)
    rows = frames.decode(pcap, ["icmp.mpls.label", "icmp.mpls.ttl", "icmp.mpls.s",
                                "icmp.ext.checksum.status", "icmp.length", "ip.dst", "ip.ttl"],
                         "eth.src == %s && icmp.type == 11" % mac)
    b.check(len(rows) == 1, "our time-exceeded errors: %r" % rows)
    for label, ttl, s, csum, length, dst, ipttl in rows:
        b.check(label == str(EXPIRING) and ttl == "1" and s in ("1", "True"),
                "the extension's stack: label %s ttl %s s %s" % (label, ttl, s))
        b.check(csum in ("1", "Good", "good"), "the extension's checksum: %r" % csum)
        # RFC 4884: the quoted datagram (84 bytes) padded to 128, in words.
        b.check(length == "32", "the original datagram's length field: %r" % length)
        # To the guest, quoting its packet with the label's TTL.
        b.check(dst.split(",")[0] == LINUX and ipttl.split(",")[-1] == "1",
                "the error goes to %s quoting TTL %s" % (dst, ipttl))
    bad = frames.not_well_formed(pcap, [mac])
    b.check(not bad, "frames we sent that tshark rejects: %r" % bad)


def test_lsp_to_linux(m):
    with netbench.Bench(m) as b:
        r = b.ours("r1", program="uifaddr", ports=1, programs=["ulsp", "uudp"],
                   append="uifaddr.0=em0,0,%s/24" % OURS, ready=READY)
        h = b.linux("h1", programs=[UUDP_C], kmods=["mpls_router", "mpls_iptunnel"])
        seg = b.segment("s1", [r.port(0), h.port(0)])
        b.start()
        b.ready()
        h.run("ip link set eth0 up && ip addr add %s/24 dev eth0" % LINUX)
        guest_path(h)
        our_path(b, r)
        # Ours under label 100 to the guest's loopback; the guest's from its
        # own address under the explicit null.
        udp_both_ways(b, r, h, "the path", 7100, OURS, LOOP, their_source=LINUX)
        pings(b, r, h)
        mac = r.port(0).mac
    our_frames(b, seg.pcap, mac)


if __name__ == "__main__":
    main([test_lsp_to_linux])
