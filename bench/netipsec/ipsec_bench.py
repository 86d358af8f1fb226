#!/usr/bin/env python3
"""UDP through ESP (3DES-CBC with HMAC-SHA1-96) and AH (HMAC-SHA1-96) in
transport mode against the Linux guest's xfrm, in the same run and on the
same emulated machine: datagrams and Mbit/s our kernel sends protected to
a Linux peer and receives protected from it, against a second Linux guest
in our kernel's place doing the same with xfrm.

The machines are udp_bench.py's: our kernel r (uifaddr, em0 10.1.0.1/24),
the Linux reference lf (eth0 10.3.0.1/24) and the Linux peer p (eth0
10.1.0.2, eth1 10.3.0.2) joined to both. Each side has one SA pair of
each protocol with p, keyed by hand: Linux with `ip xfrm` and policies
that require the ESP pair for UDP to port 5001 and the AH pair for UDP to
port 5002, both ways (p's inbound policies drop a datagram that comes in
clear, so what p counts went through the SA); our kernel through the
routing socket (uesp load, SAs named c5001 and c5002), our udpperf's
sockets bound to the pair of their port by name (udpperf -sa). Every side runs bench/inet/
udpperf.c as udp_bench.py does:

- send: the side blasts N datagrams of 1400 bytes at p's sink on the
  protocol's port; the rate is what arrived, over the sink's own time
  ("*_sender" figures: what the side's sends took, over its own time);
- recv: p blasts N datagrams at the side's sink; the rate is what the sink
  counted per second of p's blast (p's clock: the one both sides share;
  a sink's own first-to-last time would hide what a side drops while it
  cannot keep up, then reads from its full socket buffer in a burst);
- share: the part of the N datagrams the sink counted.

After the rounds our own IPsec counters must show every datagram our
sinks counted authenticated under its protocol, none refused. The two sides share the
peer, so they take turns, in the opposite order every other round; the
peer's own ESP and AH work is in both sides' figures alike. Ratios are
ours over Linux's: above 1 is better for us. With KERN_COUNTED=1 the
figures are guest instruction counts (docs/bench.md), the CPU cost of the
protection paths rather than the emulated wire's. Run by hand:

    bench/netipsec/ipsec_bench.py [--count 5000] [--rounds N] [--no-linux]
"""
import os
import re
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.path.insert(0, os.path.join(TOP, "bench", "inet"))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
import netbench  # noqa: E402
import wire_bench  # noqa: E402
from udp_bench import PERF, IDLE_MS, BLAST, Ours, Guest, rate, sent_rate  # noqa: E402

# The guests' ESP and AH, the AEAD wrapper and IV generators with the
# random source they draw on (which wants SHA-512), and 3DES.
KMODS = ["esp4", "ah4", "xfrm_user", "authenc", "echainiv", "seqiv", "sha512_generic",
         "jitterentropy_rng", "drbg", "ecb", "des_generic"]

(OURS, P0, LF, P1), _ = wire_bench.FAMILIES[4]
SIZE = 1400
CASES = "/etc/bench.cases"
DES3_KEY = "0123456789abcdef23456789abcdef01456789abcdef0123"
SHA1_KEY = "0b" * 20
# Per protocol: its port (and SA pair), uesp's cipher word and SA numbers,
# the SPIs a side receives and sends under.
PROTOS = [
    ("esp", 5001, "3 " + DES3_KEY, 0x5001, 0x6001),
    ("ah", 5002, "ah -", 0x5002, 0x6002),
]


def xfrm(side, peer, at_side):
    """The ip xfrm lines of one side's SA pairs with the peer, for the
    side's end (at_side) or the peer's."""
    cmds = []
    for proto, port, _, spi_in, spi_out in PROTOS:
        algs = "auth-trunc 'hmac(sha1)' 0x%s 96" % SHA1_KEY
        if proto == "esp":
            algs += " enc 'cbc(des3_ede)' 0x%s" % DES3_KEY
        for src, dst, spi in ((peer, side, spi_in), (side, peer, spi_out)):
            cmds.append("ip xfrm state add src %s dst %s proto %s spi 0x%x reqid %d mode "
                        "transport replay-window 32 %s" % (src, dst, proto, spi, port, algs))
        me, other = (side, peer) if at_side else (peer, side)
        for d, src, dst in (("out", me, other), ("in", other, me)):
            cmds.append("ip xfrm policy add src %s dst %s proto 17 dport %d dir %s tmpl src %s "
                        "dst %s proto %s reqid %d mode transport" % (src, dst, port, d, src,
                                                                     dst, proto, port))
    return " && ".join(cmds)


def case_file(tmp):
    path = os.path.join(tmp, "bench.cases")
    with open(path, "w") as f:
        for _, port, enc, spi_in, spi_out in PROTOS:
            f.write("%d 4 tr %x %x %s 3 %s %s %s\n" % (port, spi_in, spi_out, enc, SHA1_KEY,
                                                        OURS, P0))
    return path


def run_ours(r, cmd, timeout=120):
    """Runs one of our programs from the console: its lines."""
    begin = r.pos
    r.send("run %s\n" % cmd)
    r.expect(r"^uifaddr: run %s status -?\d+\r?$" % re.escape(cmd.split()[0]), timeout)
    return [l.rstrip("\r") for l in r.text()[begin:].splitlines()]


def our_stats(r):
    for line in run_ours(r, "/sbin/uesp stats"):
        m = re.match(r"^uesp: stats 4 (.*)$", line)
        if m:
            return {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", m.group(1))}
    return {}


def measure(a, m):
    figures = {}
    tmp = tempfile.mkdtemp(prefix="ipsec-", dir=m.tmp)
    with netbench.Bench(m, bound=a.bound, pin=True) as b:
        r, p, lf = wire_bench.three_machines(b, a, ["udpperf", "uesp"], [PERF], kmods=KMODS,
                                             files=[(case_file(tmp), CASES[1:])])
        sides = [("ours", Ours(b, r), OURS, P0)]
        if lf:
            sides.append(("linux", Guest(b, lf), LF, P1))
        for _, _, addr, _ in sides:
            wire_bench.answers(b, p, addr, addr)
        p.run(xfrm(OURS, P0, False))
        if lf:
            p.run(xfrm(LF, P1, False))
            lf.run(xfrm(LF, P1, True))
        lines = "\n".join(run_ours(r, "/sbin/uesp load %s" % CASES))
        b.check(len(re.findall(r"^uesp: sa c\d+ in 0 out 0$", lines, re.M)) == len(PROTOS),
                "our SAs: %s" % lines)
        before, sunk = our_stats(r), {}
        peer = Guest(b, p)
        bound = max(120, a.count // 20)
        for _, (name, side, addr, paddr), put in wire_bench.turns(a, figures, sides):
            for proto, port, _, _, _ in PROTOS:
                bind = "-sa c%d %s " % (port, P0) if name == "ours" else ""
                side.start("%ssink %d %d" % (bind, port, IDLE_MS))
                sent = re.search(BLAST, peer.run("blast %s %d %d %d" % (
                    addr, port, SIZE, a.count), bound))
                _, _, n = rate(b, side.finish(bound), "%s receiving %s" % (name, proto))
                b.check(sent and int(sent.group(3)) > 0, "the peer's blast: %r" % sent)
                us = int(sent.group(3))
                put("%s_recv_dgrams" % proto, n * 1e6 / us, "datagrams/s")
                put("%s_recv_mbit" % proto, n * SIZE * 8.0 / us, "Mbit/s")
                put("%s_recv_share" % proto, n / a.count, "of sent")
                if name == "ours":
                    sunk[proto] = sunk.get(proto, 0) + n
                peer.start("sink %d %d" % (port, IDLE_MS))
                out = side.run("%sblast %s %d %d %d" % (bind, paddr, port, SIZE, a.count),
                               bound)
                put("%s_send_sender_dgrams" % proto,
                    sent_rate(b, out, "%s sending %s" % (name, proto)), "datagrams/s")
                out = peer.finish(bound)
                if re.search(r"sink [01] datagrams", out):
                    # What refused them, for the failure below.
                    print(p.run("grep -v ' 0$' /proc/net/xfrm_stat; grep Udp: /proc/net/snmp; ip -s xfrm state | grep -A1 -E '^src|current'", status=None))
                    print(our_stats(r))
                dps, mbit, n = rate(b, out, "%s sending %s" % (name, proto))
                put("%s_send_share" % proto, n / a.count, "of sent")
                put("%s_send_dgrams" % proto, dps, "datagrams/s")
                put("%s_send_mbit" % proto, mbit, "Mbit/s")
        after = our_stats(r)
        print("our IPv4 IPsec counters after the rounds: %s" % " ".join(
            "%s=%d" % (k, v - before.get(k, 0)) for k, v in sorted(after.items())))
        # Every datagram our sinks counted came through its SA.
        for proto in ("esp", "ah"):
            got = after.get("in_%s_auth_ok" % proto, 0) - before.get("in_%s_auth_ok" % proto, 0)
            b.check(got >= sunk.get(proto, 1) and after.get("in_%s_auth_fail" % proto) ==
                    before.get("in_%s_auth_fail" % proto), "our %s counters: %r -> %r" % (
                        proto, before, after))
    return figures


def arguments(ap):
    ap.add_argument("--count", type=int, default=5000, help="datagrams per rate figure")


def main():
    return wire_bench.run("ipsec", __doc__, arguments, measure, "Linux reference")


if __name__ == "__main__":
    sys.exit(main())
