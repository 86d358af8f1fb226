#!/usr/bin/env python3
"""GRE and IP-IP tunnels between our kernel and the Linux guest on one
segment. For each kind of the table the guest makes its tunnel to our
address (`ip tunnel add ... mode gre|ipip`), we make the matching unit
with ugre (run by uifaddr) and give it its inner address; the guest pings
our inner address through the tunnel, small and fragmented, so that our
kernel decapsulates its requests and encapsulates the replies, and a UDP
datagram crosses the tunnel each way (uudp on both sides). tshark
checks every outer frame we sent: protocol 47 or 4, our outer addresses,
the GRE flags, checksum and protocol type the kind asks for, and the inner
echo reply. A GRE key is refused on our own GRE device (the key belongs to
tunnel-services cards). A crafted GRE echo request (scapy, from an end on
the segment) from the plain unit's far end is answered through the tunnel;
the same from an outer source no unit names reaches no unit: raw IPv4
input counts it (ips_noproto, no socket wants protocol 47) and no answer
comes back. A PIM encapsulation unit (ugre on "pime") whose rendezvous
point is the guest's address sends a datagram routed through its family
inside a PIM Register, which tshark decodes as one: version 2, type 1, a
right checksum, the datagram inside."""
import os
import re

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from frames import Ether, IP, ICMP  # noqa: E402
from scapy.layers.l2 import GRE  # noqa: E402

OURS, LINUX = "10.1.0.1", "10.1.0.2"
# Each kind's tunnel ends at an address of its own on the guest: one
# outer pair takes one unit.
FAR = "10.1.0.%d"
SPOOF, WIRE_MAC = "10.1.0.77", "02:00:00:00:77:01"
READY = r"^uifaddr: ready 1$"
UUDP_C = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "user", "bin", "net",
                      "uudp.c")

# name, our device, the selector's GRE header (hex, "" for none), the
# guest's tunnel options, our refusal (0 when the unit is made), tshark's
# view of our GRE header: checksum flag, key flag, sequence flag.
KINDS = [
    ("gre", "gre", "", "mode gre", 0, ("0", "0", "0")),
    ("gre checksum", "gre", "80000000", "mode gre csum", 0, ("1", "0", "0")),
    ("gre sequence", "gre", "10000000", "mode gre seq", 0, ("0", "0", "1")),
    ("gre key", "gre", "2000000000000007", "mode gre key 7", 22, None),
    ("ipip", "ipip", "", "mode ipip", 0, None),
]


def ask(r, line, pattern, timeout=60):
    r.send(line + "\n")
    return r.expect(pattern + r"\r?\n", timeout)


def inner(i):
    """Our and the guest's inner addresses of the table's row i."""
    return "10.9.%d.1" % i, "10.9.%d.2" % i


def ping(h, dst, size, count):
    out = h.run("ping -c %d -s %d -w 60 %s" % (count, size, dst), timeout=90, status=None)
    got = re.search(r"(\d+) packets transmitted, (\d+) (packets )?received", out)
    return (int(got.group(2)) if got else 0), out


def tunnel_case(b, r, h, i, kind):
    name, dev, sel, opts, refusal, _ = kind
    unit = i + 1
    mine, theirs = inner(i)
    far = FAR % (10 + i)
    args = "add %s %d %s %s" % (dev, unit, far, sel)
    m = ask(r, "run /sbin/ugre " + args.strip(),
            r"^ugre: add %s %d error (\d+)" % (dev, unit))
    b.check(int(m.group(1)) == refusal, "%s: ugre %s: error %s, not %d" % (
        name, args, m.group(1), refusal))
    r.expect(r"^uifaddr: run /sbin/ugre status -?\d+\r?\n", 60)
    if refusal:
        return
    m = ask(r, "port %s,%d,%s/30" % (dev, unit, mine),
            r"^uifaddr: %s\.%d \S+ device \d+ unit \d+ family (\d+) address (\d+)" % (
                dev, unit))
    b.check(m.group(1) == "0" and m.group(2) == "0", "%s: inner address: %r" % (
        name, m.group(0)))
    h.run("ip addr add %s/24 dev eth0 && "
          "ip tunnel add t%d %s remote %s local %s ttl 64 && ip addr add %s/30 dev t%d && "
          "ip link set t%d up" % (far, unit, opts, OURS, far, theirs, unit, unit))
    for size, count in ((56, 3), (1400, 2), (3000, 2)):
        got, out = ping(h, mine, size, count)
        b.check(got == count, "%s: ping -s %d %s through the tunnel: %r" % (
            name, size, mine, out))
    udp_both_ways(b, r, h, name, 7000 + unit, mine, theirs)


def udp_both_ways(b, r, h, name, port, mine, theirs, their_source=None):
    """A datagram of ours to the guest's inner address, and one of the
    guest's to ours, through the tunnel (uudp on both sides); the guest's
    comes from their_source when it sends from another address."""
    text = "tunnel-%d" % port
    h.background("uudp recvone %d 120" % port, "/tmp/u%d.txt" % port)
    h.wait_file("/tmp/u%d.txt" % port, "ready", 30)
    r.send("spawn /sbin/uudp sendto %s %d %s\n" % (theirs, port, text))
    r.expect(r"^uudp: sendto %d sent %d error 0\r?\n" % (port, len(text) + 1), 60)
    out = h.wait_file("/tmp/u%d.txt" % port, "text", 60)
    b.check(("from %s:" % mine) in out and ("text %s" % text) in out,
            "%s: our datagram through the tunnel: %r" % (name, out))
    r.send("spawn /sbin/uudp recvone %d 120\n" % port)
    r.expect(r"^uudp: recvone %d ready\r?\n" % port, 60)
    out = h.run("uudp sendto %s %d %s" % (mine, port, text), timeout=60, status=None)
    m = r.expect(r"^uudp: recvone %d (from ([0-9.]+):\d+ len \d+ text (\S*)|timeout)\r?\n" %
                 port, 180)
    b.check(m.group(2) == (their_source or theirs) and m.group(3) == text,
            "%s: the guest's datagram through the tunnel: %r (%r)" % (name, m.group(0), out))


def noproto(r):
    m = ask(r, "ipstat ips_noproto", r"^uifaddr: ipstat ips_noproto (\d+)")
    return int(m.group(1))


def crafted_echo(r, outer_src, seq):
    """A GRE-encapsulated echo request to our inner address of the plain
    GRE unit, from outer_src."""
    mine, theirs = inner(0)
    return (Ether(src=WIRE_MAC, dst=r.port(0).mac) /
            IP(src=outer_src, dst=OURS) / GRE(proto=0x0800) /
            IP(src=theirs, dst=mine) / ICMP(type=8, id=77, seq=seq))


def spoofed(b, r, w):
    """The crafted request from the unit's far end is answered through the
    tunnel; from an outer source no unit names it reaches no unit: it goes
    to raw IPv4 input, where no socket wants protocol 47 (ips_noproto),
    and draws no answer."""
    w.drain(0.5)
    back = frames.exchange(w, crafted_echo(r, FAR % 10, 1),
                           lambda f: IP in f and f[IP].src == OURS and GRE in f and
                           ICMP in f[GRE] and f[GRE][ICMP].type == 0, 30)
    b.check(back is not None and back[IP].dst == FAR % 10,
            "the crafted request from the far end drew %r" % back)
    before = noproto(r)
    w.drain(0.5)
    back = frames.exchange(w, crafted_echo(r, SPOOF, 2),
                           lambda f: IP in f and f[IP].src == OURS and
                           (f[IP].dst == SPOOF or GRE in f), 10)
    b.check(back is None, "a GRE packet from %s drew %r" % (SPOOF, back))
    m = ask(r, "wait ipstat ips_noproto %d 30" % (before + 1),
            r"^uifaddr: wait ips_noproto (\d+) (ok|timeout)", 60)
    b.check(int(m.group(1)) == before + 1,
            "ips_noproto went from %d to %s for one spoofed packet" % (before, m.group(1)))


REGISTER_INNER = "10.9.30.%d"


def pim_register(b, r):
    """A datagram through a PIM encapsulation unit whose rendezvous point
    is the guest: it leaves inside a Register."""
    m = ask(r, "run /sbin/ugre add pime 1 %s" % LINUX, r"^ugre: add pime 1 error (\d+)")
    b.check(m.group(1) == "0", "ugre add pime: error %s" % m.group(1))
    r.expect(r"^uifaddr: run /sbin/ugre status -?\d+\r?\n", 60)
    m = ask(r, "port pime,1,%s/30" % (REGISTER_INNER % 1),
            r"^uifaddr: pime\.1 \S+ device \d+ unit \d+ family (\d+) address (\d+)")
    b.check(m.group(1) == "0" and m.group(2) == "0", "pime: inner address: %r" % m.group(0))
    text = "pim-register"
    r.send("spawn /sbin/uudp sendto %s 7390 %s\n" % (REGISTER_INNER % 2, text))
    r.expect(r"^uudp: sendto 7390 sent %d error 0\r?\n" % (len(text) + 1), 60)


def register_frames(b, pcap, mac):
    rows = frames.decode(pcap, ["ip.src", "ip.dst", "pim.version", "pim.type",
                                "pim.cksum.status", "udp.dstport"],
                         "eth.src == %s && ip.proto == 103" % mac)
    good = [row for row in rows
            if row[0].split(",")[0] == OURS and row[1].split(",") == [LINUX, REGISTER_INNER % 2]
            and row[2:] == ["2", "1", "1", "7390"]]
    b.check(rows and len(good) == len(rows), "our PIM Registers as tshark reads them: %r" % rows)


def outer_frames(b, pcap, mac):
    """Every tunnel frame we sent: from our outer address to the guest's,
    the kind's protocol and GRE header, an echo reply inside."""
    rows = frames.decode(pcap, ["ip.proto", "ip.src", "ip.dst", "gre.flags.checksum",
                                        "gre.flags.key", "gre.flags.sequence_number",
                                        "gre.proto", "gre.flags.version", "icmp.type",
                                        "gre.checksum.status", "gre.sequence_number"],
                         "eth.src == %s && (ip.proto == 47 || ip.proto == 4)" % mac)
    seen = {"47": set(), "4": 0}
    fars = {FAR % (10 + i) for i in range(len(KINDS))}
    seqs = []
    for proto, src, dst, c, k, s, gproto, ver, icmp, csum, seq in rows:
        first = proto.split(",")[0]
        b.check(src.split(",")[0] == OURS and dst.split(",")[0] in fars,
                "an outer frame of ours from %s to %s" % (src, dst))
        b.check("0" in icmp.split(",") or icmp == "",
                "an inner packet of ours is not an echo reply: %r" % icmp)
        if first == "47":
            b.check(gproto in ("0x0800", "0x00000800", "2048") and ver == "0",
                    "a GRE header of ours: protocol %r version %r" % (gproto, ver))
            b.check(c != "1" or csum in ("1", "Good", "good"),
                    "a GRE checksum of ours tshark rejects: %r" % csum)
            seen["47"].add((c, k, s))
            if s == "1":
                seqs.append(int(seq.split(",")[0]))
        else:
            seen["4"] += 1
    want = {kind[5] for kind in KINDS if kind[5] is not None and not kind[4]}
    b.check(seen["47"] == want, "our GRE headers' flags %r, not %r" % (seen["47"], want))
    b.check(seen["4"] > 0, "no IP-IP frame of ours")
    # RFC 2890: each packet of a sequenced tunnel one number on.
    b.check(seqs and all(n == seqs[0] + i for i, n in enumerate(seqs)),
            "our GRE sequence numbers: %r" % seqs)
    bad = frames.not_well_formed(pcap, [mac])
    b.check(not bad, "frames we sent that tshark rejects: %r" % bad)


def tunnel_peers(b, ours, theirs, kmods):
    """Our router r1 (running the programs ours) and the Linux guest h1
    (compiling theirs, loading kmods) on one segment with a capturing wire,
    started, addressed and reaching each other: (r, h, w, seg)."""
    r = b.ours("r1", program="uifaddr", ports=1, programs=ours,
               append="uifaddr.0=em0,0,%s/24" % OURS, ready=READY)
    h = b.linux("h1", programs=theirs, kmods=kmods)
    w = b.wire("w1")
    seg = b.segment("s1", [r.port(0), h.port(0), w])
    b.start()
    b.ready()
    h.run("ip link set eth0 up && ip addr add %s/24 dev eth0" % LINUX)
    out = h.run("ping -c 1 -W 5 %s" % OURS, timeout=60, status=None)
    b.check(" 0% packet loss" in out, "the guest cannot reach us: %r" % out)
    return r, h, w, seg


def test_tunnels_to_linux(m):
    with netbench.Bench(m) as b:
        r, h, w, seg = tunnel_peers(b, ["ugre", "uudp"], [UUDP_C], ["ip_gre", "ipip"])
        for i, kind in enumerate(KINDS):
            tunnel_case(b, r, h, i, kind)
        spoofed(b, r, w)
        pim_register(b, r)
        mac = r.port(0).mac
    outer_frames(b, seg.pcap, mac)
    register_frames(b, seg.pcap, mac)


if __name__ == "__main__":
    main([test_tunnels_to_linux])
