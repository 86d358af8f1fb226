#!/usr/bin/env python3
"""UDP datagrams against the Linux guest, in the same run and on the same
emulated machine: datagrams and Mbit/s received and sent for 64-, 512-
and 1472-byte payloads, and the round trip of one datagram.

One bench (tests/system/lib/netbench.py) holds three machines: our kernel r
(uifaddr, em0 10.1.0.1/24), a Linux reference lf (eth0 10.3.0.1/24) and
a Linux peer p joined to both (eth0 10.1.0.2, eth1 10.3.0.2). Every side
runs the same program, bench/inet/udpperf.c, built with our runtime for r
and with gcc -m32 -static for the guests:

- received: p blasts N datagrams at the side's sink; the rate is what the
  sink counted over its own time from first to last datagram;
- sent: the side blasts N datagrams at p's sink; counted twice, at the
  sender (what its sends took, over its own time: "send_*_sender") and
  at p's sink (what arrived, over the sink's time);
- round trip: p runs N request-response exchanges against the side's
  echo; median and 99th percentile of the program's own times.

Every socket asks for the same receive buffer (udpperf's RCVBUF, within
what both kernels grant); a side that refuses it or grants less fails the
run, and the size each side has is printed. The two sides share the peer,
so they take turns, in the opposite order every other round.
With --rounds N both sides run N times, and each figure is the median of
its rounds. Ratios are ours over Linux's: above 1 is
better for us for rates, below 1 for times.
With --inet6 every address is IPv6 (our em0 2001:db8:1::1/64, Linux's
eth0 2001:db8:3::1/64, the peer ::2 of each) and the largest payload
1452 bytes (what fits a 1500-byte packet after the IPv6 and UDP headers);
its figures are named udp6_*, and the ratio of each to the IPv4 run's
udp_* figure of the same side shows what IPv6 costs.
Run by hand (tools/bench.sh runs it too):

    bench/inet/udp_bench.py [--count 20000] [--rr 2000] [--rounds N] [--no-linux] [--inet6]
"""
import os
import re
import sys

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
sys.path.insert(0, os.path.join(TOP, "tests", "system", "lib"))
import netbench  # noqa: E402
import wire_bench  # noqa: E402

PERF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "udpperf.c")
# Each family's payload sizes: the largest fills a 1500-byte packet.
SIZES = {4: (64, 512, 1472), 6: (64, 512, 1452)}
PORT = 5001
IDLE_MS = 3000
SINK = r"udpperf: sink (\d+) datagrams (\d+) bytes (\d+) us"
BLAST = r"udpperf: blast (\d+) sent (\d+) errors (\d+) us"
RCVBUF = r"udpperf: rcvbuf asked (\d+) has (\d+)"


class Ours:
    """Our side: udpperf run through uifaddr's console."""

    def __init__(self, b, r):
        self.b, self.r = b, r
        self.head = ""

    def start(self, args):
        begin = self.r.pos
        self.r.send("run /sbin/udpperf %s\n" % args)
        m = self.r.expect(r"^udpperf: (sink|echo) ready", 60)
        self.b.check(m, "udpperf on our side did not start (a refused buffer?): %r"
                     % self.r.text()[begin:])
        # What it printed before it was ready (its buffer) joins the end.
        self.head = self.r.text()[begin:m.end()]

    def finish(self, timeout):
        begin = self.r.pos
        m = self.r.expect(r"^uifaddr: run /sbin/udpperf status (-?\d+)", timeout)
        out, self.head = self.head + self.r.text()[begin:m.end()], ""
        self.b.check(m.group(1) == "0", "udpperf on our side: %r" % out)
        return out

    def run(self, args, timeout):
        self.r.send("run /sbin/udpperf %s\n" % args)
        return self.finish(timeout)


class Guest:
    """A Linux side: udpperf in the background, its output in a file."""

    def __init__(self, b, h):
        self.b, self.h = b, h

    def start(self, args):
        self.h.run("rm -f /tmp/perf.txt; (udpperf %s > /tmp/perf.txt 2>&1 &)" % args)
        out = self.h.run("i=0; until grep -q -E 'ready|udpperf: SO_' /tmp/perf.txt || "
                         "[ $i -ge 300 ]; do sleep 0.2; i=$((i+1)); done; cat /tmp/perf.txt",
                         timeout=90)
        self.b.check("ready" in out, "udpperf on a Linux side did not start: %r" % out)

    def finish(self, timeout):
        return self.h.run("i=0; until grep -q -E 'datagrams|answered' /tmp/perf.txt || "
                          "[ $i -ge %d ]; do sleep 0.2; i=$((i+1)); done; cat /tmp/perf.txt"
                          % (timeout * 5), timeout=timeout + 30)

    def run(self, args, timeout):
        return self.h.run("udpperf %s" % args, timeout=timeout)


def rate(b, out, what):
    m = re.search(SINK, out)
    b.check(m and int(m.group(1)) > 1 and int(m.group(3)) > 0, "%s: %r" % (what, out))
    n, nbytes, us = int(m.group(1)), int(m.group(2)), int(m.group(3))
    return n * 1e6 / us, nbytes * 8.0 / us, n


def sent_rate(b, out, what):
    """Datagrams/s a sender's sends took, by its own time."""
    m = re.search(BLAST, out)
    b.check(m and int(m.group(3)) > 0, "%s: %r" % (what, out))
    return int(m.group(1)) * 1e6 / int(m.group(3))


def both_ways(b, a, figures, sides, peer, sizes, out_fig, in_fig):
    """Rounds until wire_bench.more_rounds says enough, the sides taking
    turns (the other first every other round). sides are (name, side, to,
    mine): for each size the side blasts a.count datagrams at peer's sink
    on `to` (figures "<out_fig>_<size>_sender_dgrams" by the side's own
    time, "_dgrams" and "_mbit" by the sink's), then peer blasts at the
    side's sink on `mine` ("<in_fig>_<size>_dgrams" and "_mbit")."""
    bound = max(120, a.count // 50)
    for _, (name, side, to, mine), put in wire_bench.turns(a, figures, sides):
        for size in sizes:
            what = "%s %s %d" % (name, out_fig, size)
            peer.start("sink %d %d" % (PORT, IDLE_MS))
            out = side.run("blast %s %d %d %d" % (to, PORT, size, a.count), bound)
            put("%s_%d_sender_dgrams" % (out_fig, size), sent_rate(b, out, what),
                "datagrams/s")
            dps, mbit, _ = rate(b, peer.finish(bound), what)
            put("%s_%d_dgrams" % (out_fig, size), dps, "datagrams/s")
            put("%s_%d_mbit" % (out_fig, size), mbit, "Mbit/s")
            what = "%s %s %d" % (name, in_fig, size)
            side.start("sink %d %d" % (PORT, IDLE_MS))
            peer.run("blast %s %d %d %d" % (mine, PORT, size, a.count), bound)
            dps, mbit, _ = rate(b, side.finish(bound), what)
            put("%s_%d_dgrams" % (in_fig, size), dps, "datagrams/s")
            put("%s_%d_mbit" % (in_fig, size), mbit, "Mbit/s")
    return figures


def note_rcvbuf(seen, name, out):
    """Prints the receive buffer a side's sockets have, once for each size."""
    for asked, got in re.findall(RCVBUF, out):
        if (name, asked, got) not in seen:
            seen.add((name, asked, got))
            print("%s: SO_RCVBUF asked %s, has %s" % (name, asked, got))


def measure(a, m):
    figures, seen = {}, set()
    family = 6 if a.inet6 else 4
    (OURS, P0, LF, P1), _ = wire_bench.FAMILIES[family]
    # udpperf's listening modes take the family; its sending modes see it
    # in the address.
    listen = "-6 " if a.inet6 else ""
    with netbench.Bench(m, bound=a.bound, pin=True) as b:
        r, p, lf = wire_bench.three_machines(b, a, ["udpperf"], [PERF], family=family)
        sides = [("ours", Ours(b, r), OURS, P0)]
        if lf:
            sides.append(("linux", Guest(b, lf), LF, P1))
        peer = Guest(b, p)
        for _, _, addr, _ in sides:
            wire_bench.answers(b, p, addr, addr)
        bound = max(120, a.count // 50)
        for _, (name, side, addr, paddr), put in wire_bench.turns(a, figures, sides):
            for size in SIZES[family]:
                side.start("%ssink %d %d" % (listen, PORT, IDLE_MS))
                peer.run("blast %s %d %d %d" % (addr, PORT, size, a.count), bound)
                out = side.finish(bound)
                note_rcvbuf(seen, name, out)
                dps, mbit, _ = rate(b, out, "%s receiving %d" % (name, size))
                put("recv_%d_dgrams" % size, dps, "datagrams/s")
                put("recv_%d_mbit" % size, mbit, "Mbit/s")
                peer.start("%ssink %d %d" % (listen, PORT, IDLE_MS))
                out = side.run("blast %s %d %d %d" % (paddr, PORT, size, a.count), bound)
                put("send_%d_sender_dgrams" % size,
                    sent_rate(b, out, "%s sending %d" % (name, size)), "datagrams/s")
                out = peer.finish(bound)
                note_rcvbuf(seen, "peer", out)
                dps, mbit, _ = rate(b, out, "%s sending %d" % (name, size))
                put("send_%d_dgrams" % size, dps, "datagrams/s")
                put("send_%d_mbit" % size, mbit, "Mbit/s")
            side.start("%secho %d %d %d" % (listen, PORT, a.rr, IDLE_MS))
            out = peer.run("rr %s %d 64 %d" % (addr, PORT, a.rr), bound)
            side.finish(bound)
            mm = re.search(r"rr (\d+) done (\d+) lost median (\d+) us p99 (\d+) us", out)
            b.check(mm and int(mm.group(1)) > 0, "%s round trips: %r" % (name, out))
            put("rr_median", int(mm.group(3)), "us")
            put("rr_p99", int(mm.group(4)), "us")
    return figures


def arguments(ap):
    ap.add_argument("--count", type=int, default=20000, help="datagrams per rate figure")
    ap.add_argument("--rr", type=int, default=2000, help="round trips per figure")
    ap.add_argument("--inet6", action="store_true", help="over IPv6 (figures udp6_*)")


def main():
    name = "udp6" if "--inet6" in sys.argv[1:] else "udp"
    return wire_bench.run(name, __doc__, arguments, measure, "Linux reference")


if __name__ == "__main__":
    sys.exit(main())
