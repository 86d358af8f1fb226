#!/usr/bin/env python3
"""IPv6 on the wire against the Linux guest, in the same run and on the
same emulated machine: ICMPv6 echo round trips and the forwarding rate
between two e1000 ports, the IPv6 twin of inet_bench.py.

The same bench as inet_bench.py, every address IPv6: our kernel r running
uifaddr (em0 2001:db8:1::1/64 to s, em1 2001:db8:5::1/64 from gen, em2
2001:db8:6::1/64 to sink), a Linux forwarder lf with IPv6 forwarding on
(eth0 2001:db8:3::1/64 to s, eth1 2001:db8:7::1/64 from gen, eth2
2001:db8:8::1/64 to sink), a Linux guest s (eth0 to r, eth1 to lf), the
namespace gen (a tap to each forwarder, on a core of its own) and the
namespace sink (a tap from each); the far end of each link holds ::2 of
its /64. So each figure of ours and its Linux reference are taken by the
same peers over the same kind of link:

- echo round trip: s runs `ping -6 -i 0 -c N` to r's address and to lf's;
  the median and 99th percentile of the N replies' times (guest time);
- forwarding: Debian's trafgen in gen sends 64- and 1518-byte frames (60
  and 1514 without the CRC: IPv6 packets of 46 and 1500 bytes with no next
  header, hop limit 64) to the forwarder's port as fast as one host core
  can; the rate is the frames sink's tap received a second of host time,
  beside the frames offered a second and the share lost. A load that the
  forwarder kept up with (under 1% lost) fails the bench. The smallest
  frame carries no UDP header: 14 + 40 + 8 bytes would not fit in 60.

Both sides run --rounds times (3), the other first every other round,
and more rounds, up to --max-rounds (9), while a ratio spreads over 15%;
each figure is the median of its rounds. Ratios are ours over Linux's:
above 1 is better for us for rates, below 1 for times.
Run by hand (tools/bench.sh runs it too):

    bench/inet/inet6_bench.py [--count 10000] [--seconds 10] [--rounds N] [--no-linux]
"""
import os
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
sys.path.insert(0, os.path.join(TOP, "tests", "system", "lib"))
import netbench  # noqa: E402
import wire_bench  # noqa: E402
import inet_bench  # noqa: E402

# Each forwarder's addresses: toward s, from gen, toward sink.
OURS = ("2001:db8:1::1", "2001:db8:5::1", "2001:db8:6::1")
LF = ("2001:db8:3::1", "2001:db8:7::1", "2001:db8:8::1")
S = ("2001:db8:1::2", "2001:db8:3::2")
SIZES = inet_bench.SIZES
NO_NEXT_HEADER = 59
HOP_LIMIT = 64


def far(addr):
    """The far end's address of a forwarder's /64."""
    return addr.rsplit("::", 1)[0] + "::2"


def net(addr):
    return addr.rsplit("::", 1)[0] + "::/64"


def up(h, port, addr):
    h.run("sysctl -qw net.ipv6.conf.eth%d.accept_dad=0 && ip link set eth%d up && "
          "ip -6 addr add %s/64 dev eth%d nodad" % (port, port, addr, port))


def namespace_up(ns, tap, addr, routes):
    ns.run("sysctl", "-qw", "net.ipv6.conf.%s.accept_dad=0" % tap)
    ns.run("sysctl", "-qw", "net.ipv6.conf.%s.accept_ra=0" % tap)
    ns.run("ip", "link", "set", tap, "up")
    ns.run("ip", "-6", "addr", "add", addr + "/64", "dev", tap, "nodad")
    for dst, gw in routes:
        ns.run("ip", "-6", "route", "add", dst, "via", gw)


def octets6(addr):
    """The 16 bytes of an IPv6 address, for trafgen."""
    head, _, tail = addr.partition("::")
    h = [int(x, 16) for x in head.split(":") if x]
    t = [int(x, 16) for x in tail.split(":") if x]
    words = h + [0] * (8 - len(h) - len(t)) + t
    return ", ".join("%d, %d" % (w >> 8, w & 0xff) for w in words)


def frame_config(dmac, smac, src, dst, size):
    """trafgen's description of one IPv6 frame of size bytes (no CRC)."""
    payload = size - 54

    def macs(text):
        return ", ".join(str(int(x, 16)) for x in text.split(":"))
    return ("{ %s, %s, c16(0x86dd), 0x60, 0x00, 0x00, 0x00, c16(%d), %d, %d, %s, %s, "
            "fill(0x00, %d) }\n" % (macs(dmac), macs(smac), payload, NO_NEXT_HEADER, HOP_LIMIT,
                                    octets6(src), octets6(dst), payload))


def reachable(b, node_run, addr, what):
    """Pings addr until it answers: our addresses answer once duplicate
    detection has passed."""
    for _ in range(30):
        out = node_run(addr)
        if " 0% packet loss" in out:
            return
        time.sleep(1)
    b.fail("%s never answered %s" % (addr, what))


INET6 = inet_bench.Family(OURS, LF, S, 64, up, namespace_up, far, net,
                          "sysctl -qw net.ipv6.conf.all.forwarding=1", [], "6", frame_config)


def measure(a, m):
    figures = {}
    with netbench.Bench(m, bound=a.bound, pin=True) as b:
        r, s, gen, sink, sides = inet_bench.forwarders(a, b, INET6)
        for name, node, addr in sides:
            # Neighbours resolved on every hop before anything is timed.
            reachable(b, lambda x: s.run("ping -6 -c 1 -W 2 %s" % x, timeout=60, status=None),
                      addr[0], "s")
            reachable(b, lambda x: gen.run("ping", "-6", "-c", "1", "-W", "2", x, timeout=60,
                                           status=None), far(addr[2]), "gen through " + name)
        for _, (name, node, addr), put in wire_bench.turns(a, figures, sides):
            med, p99, n = inet_bench.echo_times(b, s, addr[0], a.count)
            put("echo6_rtt_median", med, "ms")
            put("echo6_rtt_p99", p99, "ms")
            put("echo6_replies", n, "replies")
            inet_bench.forward_figures(a, b, INET6, gen, sink, name, node, addr, put)
    return figures


def main():
    return wire_bench.run("inet6", __doc__, inet_bench.arguments, measure, "Linux forwarder")


if __name__ == "__main__":
    sys.exit(main())
