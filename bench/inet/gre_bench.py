#!/usr/bin/env python3
"""UDP through a GRE tunnel against the Linux guest, in the same run and
on the same emulated machine: datagrams and Mbit/s a side sends into its
tunnel, and receives out of it, for 64-, 512- and 1400-byte payloads.

One bench (tests/system/lib/netbench.py) holds three machines: our kernel r
(uifaddr, em0 10.1.0.1/24, a GRE unit to p with inner 10.9.1.1/30), a
Linux reference lf (eth0 10.3.0.1/24, a GRE tunnel to p with inner
10.9.2.1/30) and a Linux tunnel end p joined to both (eth0 10.1.0.2,
eth1 10.3.0.2; tunnels back to each side, inner 10.9.1.2 and 10.9.2.2).
Every side runs bench/inet/udpperf.c:

- encap: the side blasts N datagrams at p's sink on p's inner address of
  the side's tunnel; the rate is what the sink counted over its own time
  ("encap_*"), and what the side's sends took by the side's own time
  ("encap_*_sender");
- decap: p blasts N datagrams at the side's sink on the side's inner
  address; the rate is what the side's sink counted ("decap_*").

- tcp: one TCP connection each way through the side's tunnel
  (bench/inet/utcp on every side, its stream checked by length and CRC):
  p's source to the side's sink ("tcp_recv_mbit") and the side's source to
  p's sink ("tcp_send_mbit"), in rounds of their own.

The two sides share p, so they take turns, in the opposite order every
other round. Ratios are ours over Linux's; above 1 is better for us.
Run by hand:

    bench/inet/gre_bench.py [--count 20000] [--tcp-bytes 2000000] [--rounds N] [--no-linux]
"""
import os
import sys

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
sys.path.insert(0, os.path.join(TOP, "tests", "system", "lib"))
sys.path.insert(0, os.path.join(TOP, "bench", "inet"))
import netbench  # noqa: E402
import wire_bench  # noqa: E402
from udp_bench import Ours, Guest, both_ways, PERF  # noqa: E402
import tcp_bench  # noqa: E402

(OURS, P0, LF, P1), _ = wire_bench.FAMILIES[4]
# Each side's inner address and p's across its tunnel.
INNER = {"ours": ("10.9.1.1", "10.9.1.2"), "linux": ("10.9.2.1", "10.9.2.2")}
# Within the tunnel's 1476 bytes: the bench times GRE, not fragments.
SIZES = (64, 512, 1400)


def tunnel(h, name, local, remote, inner):
    h.run("ip tunnel add %s mode gre remote %s local %s ttl 64 && "
          "ip addr add %s/30 dev %s && ip link set %s up" % (name, remote, local, inner, name,
                                                          name))


def p_up(p, with_linux):
    tunnel(p, "t1", P0, OURS, INNER["ours"][1])
    if with_linux:
        tunnel(p, "t2", P1, LF, INNER["linux"][1])


def our_tunnel(b, r):
    r.send("run /sbin/ugre add gre 1 %s\n" % P0)
    m = r.expect(r"^ugre: add gre 1 error (\d+)\r?\n", 60)
    b.check(m.group(1) == "0", "our GRE unit: error %s" % m.group(1))
    r.expect(r"^uifaddr: run /sbin/ugre status -?\d+\r?\n", 60)
    r.send("port gre,1,%s/30\n" % INNER["ours"][0])
    m = r.expect(r"^uifaddr: gre\.1 \S+ device \d+ unit \d+ family (\d+) address (\d+)\r?\n",
                 60)
    b.check(m.group(1) == "0" and m.group(2) == "0", "our inner address: %r" % m.group(0))


def linux_tunnel(lf):
    tunnel(lf, "t1", LF, P1, INNER["linux"][0])


def tcp_both_ways(b, a, sides, peer):
    """TCP bulk through each side's tunnel, in rounds of its own: one
    connection from peer to the side's inner address, one from the side
    to peer's inner address across it."""
    figures = {}
    bound = max(300, a.tcp_bytes // 20000)
    port = 7000
    for _, (name, side, to, mine), put in wire_bench.turns(a, figures, sides):
        for figure, sink, source, addr in (("tcp_recv", side, peer, mine),
                                           ("tcp_send", peer, side, to)):
            port += 1
            sink.start("sink %d 1" % port, r"utcp: sink %d ready" % port)
            sent = source.run("source %s %d %d 1 1" % (addr, port, a.tcp_bytes), bound)
            got = sink.finish(bound)
            rate, _ = tcp_bench.bulk(b, got, sent, 1, "%s %s through its tunnel" % (name, figure))
            put(figure + "_mbit", rate, "Mbit/s")
    return figures


def measure(a, m):
    figures = {}
    with netbench.Bench(m, bound=a.bound, pin=True) as b:
        r, p, lf = wire_bench.three_machines(b, a, ["udpperf", "ugre", "utcp"],
                                             [PERF, tcp_bench.PERF], kmods=["ip_gre"])
        p_up(p, lf is not None)
        our_tunnel(b, r)
        sides = [("ours", Ours(b, r))]
        if lf:
            linux_tunnel(lf)
            sides.append(("linux", Guest(b, lf)))
        peer = Guest(b, p)
        for name, _ in sides:
            # Both ways through the tunnel.
            wire_bench.answers(b, p, INNER[name][0], "%s's tunnel end" % name)
        both_ways(b, a, figures, [(name, side, INNER[name][1], INNER[name][0])
                                  for name, side in sides], peer, SIZES, "encap", "decap")
        tcp_sides = [("ours", tcp_bench.Ours(b, r))] + \
            ([("linux", tcp_bench.Guest(b, lf))] if lf else [])
        figures.update(tcp_both_ways(b, a, [(name, side, INNER[name][1], INNER[name][0])
                                            for name, side in tcp_sides],
                                     tcp_bench.Guest(b, p)))
    return figures


def arguments(ap):
    ap.add_argument("--count", type=int, default=20000, help="datagrams per rate figure")
    ap.add_argument("--tcp-bytes", type=int, default=2000000,
                    help="bytes of each TCP connection through a tunnel")


def main():
    return wire_bench.run("gre", __doc__, arguments, measure, "Linux reference")


if __name__ == "__main__":
    sys.exit(main())
