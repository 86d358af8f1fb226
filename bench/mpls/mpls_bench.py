#!/usr/bin/env python3
"""UDP over a one-label LSP against the Linux guest, in the same run and
on the same emulated machine: datagrams and Mbit/s a side sends under a
label it pushes, and receives under a label it pops, for 64-, 512- and
1472-byte payloads.

One bench (tests/system/lib/netbench.py) holds three machines: our kernel r
(uifaddr, em0 10.1.0.1/24 with its MPLS family), a Linux reference lf
(eth0 10.3.0.1/24, mpls_router and mpls_iptunnel) and a Linux label
switch p joined to both (eth0 10.1.0.2, eth1 10.3.0.2, 10.8.0.2 on its
loopback). Each side reaches 10.8.0.2 through a next hop that pushes
label 100 toward p (ours asked for through the routing socket by ulsp,
Linux's `ip route ... encap mpls 100`); p pops label 100 to its
loopback. p reaches each side's address under one label, which the side
pops to its own address: ours the IPv4 explicit null, Linux label 200
(Linux takes no route for a reserved label, so it pops the explicit
null of no one; `ip -M route add 200 dev lo` is its pop to local
delivery). Every side runs bench/inet/udpperf.c:

- push: the side blasts N datagrams at p's sink on 10.8.0.2; the rate is
  what the sink counted over its own time ("push_*"), and what the
  side's sends took by the side's own time ("push_*_sender");
- pop: p blasts N datagrams at the side's sink under the label; the rate
  is what the side's sink counted over its own time ("pop_*").

The two sides share p, so they take turns, in the opposite order every
other round. Ratios are ours over Linux's; above 1 is better for us.
Run by hand:

    bench/mpls/mpls_bench.py [--count 20000] [--rounds N] [--no-linux]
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

(OURS, P0, LF, P1), _ = wire_bench.FAMILIES[4]
FAR = "10.8.0.2"
LABEL, EXPLICIT_NULL, LINUX_POP = 100, 0, 200
SIZES = (64, 512, 1472)
MPLS_MODULES = ["mpls_router", "mpls_iptunnel"]


def mpls_input(h, *devs):
    h.run("sysctl -qw net.mpls.platform_labels=1024 && " + " && ".join(
        "sysctl -qw net.mpls.conf.%s.input=1" % d for d in devs))


def switch_up(p, with_linux):
    """p: both links, the far address on its loopback, label 100 popped to
    it, each side's address under the label it pops."""
    p.run("ip link set lo up && ip addr add %s/32 dev lo" % FAR)
    mpls_input(p, *(["eth0", "lo"] + (["eth1"] if with_linux else [])))
    p.run("ip -M route add %d dev lo" % LABEL)
    p.run("ip route add %s/32 encap mpls %d via inet %s dev eth0" % (OURS, EXPLICIT_NULL, OURS))
    if with_linux:
        p.run("ip route add %s/32 encap mpls %d via inet %s dev eth1" % (LF, LINUX_POP, LF))


def our_lsp(b, r):
    r.send("run /sbin/ulsp family em0 0\n")
    m = r.expect(r"^ulsp: family em0 0 error (\d+)\r?\n", 60)
    b.check(m.group(1) == "0", "our MPLS family: error %s" % m.group(1))
    r.send("run /sbin/ulsp push em0 0 %s %d %s/32\n" % (P0, LABEL, FAR))
    m = r.expect(r"^ulsp: push %d nh (\d+) type (\d+) error (\d+)\r?\n" % LABEL, 60)
    b.check(m.group(3) == "0", "our pushing next hop: %r" % m.group(0))
    m = r.expect(r"^ulsp: route %s/32 error (\d+)\r?\n" % FAR, 60)
    b.check(m.group(1) == "0", "our route through it: error %s" % m.group(1))


def linux_lsp(lf):
    lf.run("ip link set lo up")
    mpls_input(lf, "eth0", "lo")
    lf.run("ip -M route add %d dev lo" % LINUX_POP)
    lf.run("ip route add %s/32 encap mpls %d via inet %s dev eth0" % (FAR, LABEL, P1))


def measure(a, m):
    figures = {}
    with netbench.Bench(m, bound=a.bound, pin=True) as b:
        r, p, lf = wire_bench.three_machines(b, a, ["udpperf", "ulsp"], [PERF],
                                             kmods=MPLS_MODULES)
        switch_up(p, lf is not None)
        our_lsp(b, r)
        sides = [("ours", Ours(b, r), OURS)]
        if lf:
            linux_lsp(lf)
            sides.append(("linux", Guest(b, lf), LF))
        peer = Guest(b, p)
        for name, _, addr in sides:
            # Both ways over the path: p's ping under the label the side pops,
            # answered through the side's LSP.
            wire_bench.answers(b, p, addr, "%s over its path" % name)
        both_ways(b, a, figures, [(name, side, FAR, addr) for name, side, addr in sides], peer,
                  SIZES, "push", "pop")
    return figures


def arguments(ap):
    ap.add_argument("--count", type=int, default=20000, help="datagrams per rate figure")


def main():
    return wire_bench.run("mpls", __doc__, arguments, measure, "Linux reference")


if __name__ == "__main__":
    sys.exit(main())
