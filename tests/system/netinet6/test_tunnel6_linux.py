#!/usr/bin/env python3
"""IPv6 through IPv4 tunnels between our kernel and the Linux guest on one
segment: IPv6 over GRE (protocol type 0x86DD) and IPv6 in IPv4 (protocol
41, the guest's `sit`). For each kind the guest makes its tunnel to our
address, we make the matching unit with ugre (run by uifaddr) and give it
an IPv6 family and address; the guest pings our inner address, small and
fragmented, a TCP stream crosses the tunnel each way (usock6 on our side,
nc and crc32 on the guest's) and the checksums of both ends agree. A
crafted IPv6 echo request inside the tunnel's outer header (scapy, from an
end on the segment) from the unit's far end is answered through the
tunnel; the same from an outer source no unit names reaches no unit and
is counted by raw IPv4 input (ips_noproto). tshark checks every outer
frame we sent: protocol 47 with GRE protocol type 0x86DD or protocol 41,
our outer addresses, IPv6 inside between the inner addresses, and no
frame it finds malformed."""
import ipaddress
import os
import re

from systest import main  # noqa: E402
import netbench  # noqa: E402
import frames  # noqa: E402
from frames import Ether, IP  # noqa: E402
from netinet.test_tunnel_linux import ask, noproto, tunnel_peers  # noqa: E402
from scapy.layers.l2 import GRE  # noqa: E402
from scapy.layers.inet6 import IPv6, ICMPv6EchoRequest, ICMPv6EchoReply  # noqa: E402

OURS, LINUX = "10.1.0.1", "10.1.0.2"
SPOOF, WIRE_MAC = "10.1.0.77", "02:00:00:00:77:01"
BYTES = 200000
UTCP_C = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "user", "bin", "net",
                      "utcp.c")

# name, our device, the guest's tunnel mode, the far end's outer address,
# our and the guest's inner addresses, the outer protocol.
KINDS = [
    ("IPv6 over GRE", "gre", "gre", "10.1.0.20", "2001:db8:a1::1", "2001:db8:a1::2", 47),
    ("IPv6 in IPv4", "ipip", "sit", "10.1.0.21", "2001:db8:a2::1", "2001:db8:a2::2", 41),
]


def crc(text):
    m = re.search(r"\b([0-9a-f]{1,8})\s*$", text or "")
    return int(m.group(1), 16) if m else None


def ping6(h, dst, size, count):
    out = h.run("ping -6 -c %d -s %d -w 60 %s" % (count, size, dst), timeout=90, status=None)
    got = re.search(r"(\d+) packets transmitted, (\d+) (packets )?received", out)
    return (int(got.group(2)) if got else 0), out


def make_tunnel(b, r, h, i, kind):
    name, dev, mode, far, mine, theirs, _ = kind
    unit = i + 1
    m = ask(r, "run /sbin/ugre add %s %d %s" % (dev, unit, far),
            r"^ugre: add %s %d error (\d+)" % (dev, unit))
    b.check(m.group(1) == "0", "%s: ugre add: error %s" % (name, m.group(1)))
    r.expect(r"^uifaddr: run /sbin/ugre status -?\d+\r?\n", 60)
    m = ask(r, "port %s,%d,%s/64" % (dev, unit, mine),
            r"^uifaddr: %s\.%d inet6/64 device \d+ unit \d+ family (\d+) address (\d+)" % (
                dev, unit))
    b.check(m.group(1) == "0" and m.group(2) == "0", "%s: inner address: %r" % (
        name, m.group(0)))
    h.run("ip addr add %s/24 dev eth0 && "
          "ip tunnel add t%d mode %s remote %s local %s ttl 64 && "
          "ip -6 addr add %s/64 dev t%d nodad && ip link set t%d up" % (
              far, unit, mode, OURS, far, theirs, unit, unit))


def pings(b, h, kind):
    name, _, _, _, mine, _, _ = kind
    # The first may go before the guest's tunnel has its route.
    ping6(h, mine, 56, 2)
    for size, count in ((56, 3), (1400, 2), (3000, 2)):
        got, out = ping6(h, mine, size, count)
        b.check(got == count, "%s: ping -6 -s %d %s through the tunnel: %r" % (
            name, size, mine, out))


def spawn6(r, args, ready=None):
    r.send("spawn /sbin/usock6 %s\n" % args)
    if ready:
        r.expect(ready + r"\r?\n", 60)


def streams(b, r, h, i, kind):
    """A TCP stream from the guest to us and one from us to the guest,
    through the tunnel; both ends' CRC-32 agree."""
    name, _, _, _, mine, theirs, _ = kind
    port = 7600 + i
    want = crc(h.run("utcp pattern %d %d | crc32" % (BYTES, 40 + i), timeout=120))
    spawn6(r, "accept %d 120" % port, r"^usock6: accept %d ready" % port)
    h.run("utcp pattern %d %d | busybox nc %s %d" % (BYTES, 40 + i, mine, port), timeout=300,
          status=None)
    m = r.expect(r"^usock6: accept %d from (\S+) family (\d+) len (\d+) bytes (\d+) "
                 r"crc ([0-9a-f]+) error (\d+)\r?\n" % port, 300)
    b.check(ipaddress.ip_address(m.group(1)) == ipaddress.ip_address(theirs) and
            m.group(4) == str(BYTES) and int(m.group(5), 16) == want and m.group(6) == "0",
            "%s: the guest's stream to us: %r, crc32 there %x" % (name, m.group(0), want or 0))
    port += 10
    h.background("timeout 120 nc.openbsd -6 -l %d > /tmp/t%d.bin" % (port, port),
                 "/tmp/nc%d.txt" % port)
    h.run("for i in $(seq 30); do ss -ltn | grep -q ':%d ' && break; sleep 1; done" % port,
          timeout=90, status=None)
    spawn6(r, "tsend %s %d %d" % (theirs, port, BYTES))
    m = r.expect(r"^usock6: tsend %d bytes (\d+) crc ([0-9a-f]+) error (\d+)\r?\n" % port, 300)
    got = ""
    for _ in range(30):
        got = h.run("wc -c < /tmp/t%d.bin" % port, status=None).strip()
        if got == str(BYTES):
            break
        h.run("sleep 1")
    out = h.run("crc32 < /tmp/t%d.bin" % port, status=None)
    b.check(m.group(3) == "0" and m.group(1) == str(BYTES) and got == str(BYTES) and
            crc(out) == int(m.group(2), 16),
            "%s: our stream to the guest: %r, the guest got %s bytes, crc32 %r" % (
                name, m.group(0), got, out))


def crafted(r, kind, outer_src, seq):
    """An IPv6 echo request to our inner address inside the kind's outer
    header, from outer_src."""
    _, _, _, _, mine, theirs, proto = kind
    outer = Ether(src=WIRE_MAC, dst=r.port(0).mac) / IP(src=outer_src, dst=OURS, proto=proto)
    if proto == 47:
        outer = outer / GRE(proto=0x86DD)
    return outer / IPv6(src=theirs, dst=mine) / ICMPv6EchoRequest(id=78, seq=seq)


def spoofed(b, r, w, kind):
    name, _, _, far = kind[:4]
    w.drain(0.5)
    back = frames.exchange(w, crafted(r, kind, far, 1),
                           lambda f: IP in f and f[IP].src == OURS and ICMPv6EchoReply in f, 30)
    b.check(back is not None and back[IP].dst == far,
            "%s: the crafted request from the far end drew %r" % (name, back))
    before = noproto(r)
    w.drain(0.5)
    back = frames.exchange(w, crafted(r, kind, SPOOF, 2),
                           lambda f: IP in f and f[IP].src == OURS and
                           (f[IP].dst == SPOOF or ICMPv6EchoReply in f), 10)
    b.check(back is None, "%s: a packet from %s drew %r" % (name, SPOOF, back))
    m = ask(r, "wait ipstat ips_noproto %d 30" % (before + 1),
            r"^uifaddr: wait ips_noproto (\d+) (ok|timeout)", 60)
    b.check(int(m.group(1)) == before + 1,
            "%s: ips_noproto went from %d to %s for one spoofed packet" % (
                name, before, m.group(1)))


def outer_frames(b, pcap, mac):
    rows = frames.decode(pcap, ["ip.proto", "ip.src", "ip.dst", "gre.proto", "ipv6.src",
                                "ipv6.dst"],
                         "eth.src == %s && (ip.proto == 47 || ip.proto == 41)" % mac)
    seen = {}
    by_far = {k[3]: k for k in KINDS}
    for proto, src, dst, gproto, s6, d6 in rows:
        kind = by_far.get(dst.split(",")[0])
        b.check(src.split(",")[0] == OURS and kind is not None,
                "an outer frame of ours from %s to %s" % (src, dst))
        if kind is None:
            continue
        first = proto.split(",")[0]
        b.check(first == str(kind[6]), "%s: outer protocol %r" % (kind[0], proto))
        if first == "47":
            b.check(gproto in ("0x86dd", "0x000086dd", "34525"),
                    "%s: GRE protocol type %r" % (kind[0], gproto))
        b.check(s6 and ipaddress.ip_address(s6.split(",")[0]) == ipaddress.ip_address(kind[4]),
                "%s: inner source %r" % (kind[0], s6))
        seen[kind[0]] = seen.get(kind[0], 0) + 1
    for kind in KINDS:
        b.check(seen.get(kind[0], 0) > 0, "%s: no outer frame of ours" % kind[0])
    bad = frames.not_well_formed(pcap, [mac])
    b.check(not bad, "frames we sent that tshark rejects: %r" % bad)


def test_ipv6_tunnels_to_linux(m):
    with netbench.Bench(m) as b:
        r, h, w, seg = tunnel_peers(b, ["ugre", "usock6"], [UTCP_C], ["ip_gre", "sit"])
        for i, kind in enumerate(KINDS):
            make_tunnel(b, r, h, i, kind)
            pings(b, h, kind)
            streams(b, r, h, i, kind)
            spoofed(b, r, w, kind)
        mac = r.port(0).mac
    outer_frames(b, seg.pcap, mac)


if __name__ == "__main__":
    main([test_ipv6_tunnels_to_linux])
