#!/usr/bin/env python3
"""TCP against the Linux guest, in the same run and on the same emulated
machine: bulk Mbit/s received and sent over one connection and over four,
connections opened and closed per second, one-byte request-response
exchanges per second, and the retransmissions each side made meanwhile.

One bench (tests/system/lib/netbench.py) holds three machines: our kernel r
(uifaddr, em0 10.1.0.1/24), a Linux reference lf (eth0 10.3.0.1/24) and
a Linux peer p joined to both (eth0 10.1.0.2, eth1 10.3.0.2). Every side
runs the same program, user/bin/net/utcp.c, built with our runtime for r and
with gcc -m32 -static for the guests:

- received: p's source sends N bytes on each of 1 or 4 connections to the
  side's sink; the rate is all bytes over the longest connection's time
  at the sink;
- sent: the side's source sends to p's sink, timed the same at p;
- connections: p opens and closes N connections to the side's listener,
  one after another; per second of p's time;
- request-response: p sends N one-byte requests, each answered by the
  side's echo before the next; per second of p's time;
- retransmits: the segments the side retransmitted over its share of the
  run (sndrexmitpack and sack_rexmits of net.inet.tcp.stats; RetransSegs of Linux's
  /proc/net/snmp);
- the CPU split of the side over each bulk transfer (user, system,
  interrupt, idle: utcp's cpu line), printed as it comes;
- resets after data: bulk connections whose sink got all the data intact
  and then a reset instead of the end (see bulk()); any other error, or a
  stream that differs from what its source sent, fails the bench.

With --rounds N both sides run N times, taking turns with the peer, the
other side first every other round; a connection leaves its estimates on
the route to its peer (Linux in its metrics cache), so the first round's
figures, the only ones from none, are reported apart ("_round1") and
each figure is the median of the later rounds. Ratios are ours over Linux's: above 1 is better for
us, except for retransmits and resets. --profile runs the kernel profiler on our side
over each bulk receive and send (user/bin/proc/ukprof.c) and prints its functions by
share of the ticks (tools/kprof_map.py); --sysctl sets an integer node on
our side first, for trying a setting out against the same run's Linux
figures. --no-offload switches the Linux reference's segmentation offload
(TSO, GSO), receive coalescing (GRO) and transmit checksum offload off, so
that it too builds, checksums and acknowledges segments one by one as ours
does (the peer keeps its own). --buffer BYTES adds the bulk figures again with SO_RCVBUF and
SO_SNDBUF set to BYTES by utcp on every side (Linux doubles what it is
given, for its bookkeeping, and stops growing the buffer); --capture FILE
keeps the pcap of our side's link. --inet6 runs it all over IPv6 (our
em0 2001:db8:1::1/64, Linux's eth0 2001:db8:3::1/64, the peer ::2 of each;
figures tcp6_*): their ratio to the IPv4 run's tcp_* figures of the same
side shows what IPv6 costs. Run by hand (never from ctest):

    bench/inet/tcp_bench.py [--bytes 4000000] [--conns 200] [--rr 2000] [--rounds N]
                            [--only recv,send,conn,rr] [--profile] [--sysctl NAME=VALUE]
                            [--buffer BYTES] [--capture FILE] [--no-offload] [--inet6]
"""
import os
import re
import shutil
import sys

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
sys.path.insert(0, os.path.join(TOP, "tests", "system", "lib"))
import kprof_map  # noqa: E402
import netbench  # noqa: E402
import wire_bench  # noqa: E402

PERF = os.path.join(TOP, "user", "bin", "net", "utcp.c")
SINK = r"utcp: sink \d+ bytes (\d+) crc ([0-9a-f]+) ms (\d+) error (\d+)"
SOURCE = r"utcp: source \d+ bytes (\d+) crc ([0-9a-f]+) ms \d+ error (\d+)"
ECONNRESET = "54"
COUNTERS = ["rexmttimeo", "sack_recovery_episode", "sack_rexmits", "sndrexmitpack",
            "rcvdupack", "usedssthresh", "cachedssthresh"]


class Ours:
    """Our side: utcp run through uifaddr's console."""

    def __init__(self, b, r):
        self.b, self.r = b, r
        self.port = 6000

    def start(self, args, ready):
        self.r.send("run /sbin/utcp %s\n" % args)
        self.r.expect(ready, 60)

    def spawn(self, args, ready):
        self.r.send("spawn /sbin/utcp %s\n" % args)
        self.r.expect(ready, 60)

    def finish(self, timeout, program="utcp"):
        begin = self.r.pos
        m = self.r.expect(r"^uifaddr: run /sbin/%s status (-?\d+)" % program, timeout)
        out = self.r.text()[begin:m.end()]
        self.b.check(m.group(1) == "0", "%s on our side: %r" % (program, out))
        return out

    def tool(self, program, args, timeout):
        """Another program of /sbin, waited for: its console text."""
        self.r.send("run /sbin/%s %s\n" % (program, args))
        return self.finish(timeout, program)

    def run(self, args, timeout):
        self.r.send("run /sbin/utcp %s\n" % args)
        return self.finish(timeout)

    def retransmits(self):
        out = self.run("stats sndrexmitpack sack_rexmits", 60)
        m = re.search(r"utcp: stats(.*)", out)
        return sum(int(v) for v in re.findall(r" \w+ (\d+)", m.group(1))) if m else 0


class Guest:
    """A Linux side: utcp in the background, its output in a file."""

    def __init__(self, b, h):
        self.b, self.h = b, h

    def start(self, args, ready):
        self.h.run("rm -f /tmp/perf.txt; (utcp %s > /tmp/perf.txt 2>&1 &)" % args)
        self.h.run("i=0; until grep -q ready /tmp/perf.txt || [ $i -ge 300 ]; do "
                   "sleep 0.2; i=$((i+1)); done; grep ready /tmp/perf.txt", timeout=90)

    def spawn(self, args, ready):
        self.h.run("(utcp %s > /tmp/spawn.txt 2>&1 &)" % args)
        self.h.run("i=0; until grep -q ready /tmp/spawn.txt || [ $i -ge 300 ]; do "
                   "sleep 0.2; i=$((i+1)); done", timeout=90)

    def finish(self, timeout):
        return self.h.run("i=0; until grep -q -E 'done|got' /tmp/perf.txt || "
                          "[ $i -ge %d ]; do sleep 0.2; i=$((i+1)); done; cat /tmp/perf.txt"
                          % (timeout * 5), timeout=timeout + 30)

    def run(self, args, timeout):
        return self.h.run("utcp %s" % args, timeout=timeout)

    def retransmits(self):
        out = self.h.run("grep '^Tcp:' /proc/net/snmp")
        head, values = [l.split() for l in out.splitlines()[:2]]
        return int(values[head.index("RetransSegs")])


def bulk(b, out, sent, conns, what):
    """Mbit/s of the sinks' lines in out, whose streams must be those the
    sources sent (sent: their output), byte for byte by length and CRC.

    A sink may end with a reset instead of the end of the stream when all
    its data arrived: the Linux peer destroys a connection that its FIN has
    closed once its table of time-wait sockets is full (the crr figures fill
    it: tcp_max_tw_buckets), and answers our next window update with a RST.
    Such a connection is counted, not failed."""
    rows = re.findall(SINK, out)
    sources = re.findall(SOURCE, sent)
    b.check(len(sources) == conns and all(e == "0" for _, _, e in sources),
            "%s, the sources: %r" % (what, sent))
    b.check(len(rows) == conns and all(e in ("0", ECONNRESET) for _, _, _, e in rows) and
            sorted((n, c) for n, c, _, _ in rows) == sorted((n, c) for n, c, _ in sources),
            "%s: %r (sent: %r)" % (what, out, sent))
    resets = sum(1 for _, _, _, e in rows if e == ECONNRESET)
    if resets:
        print("%s: %d of %d connections reset by the peer after all their data arrived "
              "intact" % (what, resets, conns))
    nbytes = sum(int(n) for n, _, _, _ in rows)
    ms = max(int(t) for _, _, t, _ in rows) or 1
    return nbytes * 8.0 / (ms * 1000.0), resets


def measure(a, m):
    figures = {}
    with netbench.Bench(m, bound=a.bound, pin=True) as b:
        try:
            return rounds(a, b, figures)
        finally:
            if a.capture and b.links and b.pcap(b.links[0]) and \
                    os.path.exists(b.pcap(b.links[0])):
                shutil.copyfile(b.pcap(b.links[0]), a.capture)
                print("capture of our link: %s" % a.capture)


def rounds(a, b, figures):
    """The bench's machines, then every round: the medians of the figures."""
    family = 6 if a.inet6 else 4
    (OURS, P0, LF, P1), _ = wire_bench.FAMILIES[family]
    # utcp's listening modes take the family; its connecting modes see it
    # in the address.
    listen = "-6 " if a.inet6 else ""
    r, p, lf = wire_bench.three_machines(b, a, ["utcp", "ukprof"], [PERF], family=family,
                                         capture=bool(a.capture))
    sides = [("ours", Ours(b, r), OURS, P0)]
    if lf:
        if a.no_offload:
            # Segments built, checksummed and acknowledged one by one, as ours are.
            lf.run("ethtool -K eth0 tso off gso off gro off tx off sg off")
        sides.append(("linux", Guest(b, lf), LF, P1))
    peer = Guest(b, p)
    # What the Linux guests hand their e1000: with segmentation or checksum
    # offload on, their per-segment costs are not ours.
    for guest, dev in [(p, "eth0")] + ([(lf, "eth0")] if lf else []):
        out = guest.run("ethtool -k %s | grep -E '^(tcp-segmentation-offload|"
                        "tx-checksumming|rx-checksumming|generic-segmentation-offload|"
                        "generic-receive-offload|scatter-gather):'; true" % dev)
        print("offloads of %s %s: %s" % (guest.name, dev, "; ".join(
            l.strip() for l in out.splitlines() if ":" in l)))
    wire_bench.our_sysctls(r, a.sysctl)
    for _, _, addr, _ in sides:
        wire_bench.answers(b, p, addr, addr)
    bound = max(300, a.bytes // 20000)
    # The bulk figures at the defaults, then (--buffer) again with equal
    # explicit buffers on every side; the guests' caps are set to the size.
    variants = [("", "")]
    if a.buffer:
        variants.append(("_buf%d" % a.buffer, "-b%d " % a.buffer))
        for guest in [p] + ([lf] if lf else []):
            guest.run("sysctl -q -w net.core.rmem_max=%d net.core.wmem_max=%d"
                      % (a.buffer, a.buffer))
    port = 6000
    for _, (name, side, addr, paddr), put in wire_bench.turns(a, figures, sides, skip=1):
        rexmt = side.retransmits()
        reset_conns = 0
        for tag, opt in variants:
            # Received: p's source to the side's sink; sent: the other way.
            for figure, what, sink, source, to in (("recv", "receiving", side, peer, addr),
                                                    ("send", "sending", peer, side, paddr)):
                for conns in (1, 4) if figure in a.only else ():
                    port += 1
                    profiling = a.profile and name == "ours" and not tag
                    sink.start("%s%ssink %d %d" % (listen, opt, port, conns),
                               r"utcp: sink %d ready" % port)
                    if profiling:
                        side.tool("ukprof", "on", 60)
                    sent = source.run("%ssource %s %d %d 1 %d" % (opt, to, port, a.bytes, conns),
                                      bound)
                    got = sink.finish(bound)
                    rate, resets = bulk(b, got, sent, conns, "%s %s" % (name, what))
                    # The CPU split is the side's own program's.
                    cpu(got if sink is side else sent,
                        "%s %s, %d connection(s)%s" % (name, what, conns, tag))
                    put("%s_%dconn%s_mbit" % (figure, conns, tag), rate, "Mbit/s")
                    reset_conns += resets
                    if profiling:
                        profile(a, side.tool("ukprof", "dump", 600),
                                "%s, %d connection(s)" % (what, conns))
        port += 1
        if "conn" in a.only:
            side.start("%saccept %d %d" % (listen, port, a.conns),
                       r"utcp: accept %d ready" % port)
            out = peer.run("crr %s %d %d" % (addr, port, a.conns), bound)
            side.finish(bound)
            mm = re.search(r"crr (\d+) done (\d+) ms (\d+)", out)
            b.check(mm and mm.group(2) == mm.group(1), "%s connections: %r" % (name, out))
            put("conn_per_s", int(mm.group(2)) * 1000.0 / max(1, int(mm.group(3))),
                "conn/s")
        port += 1
        if "rr" in a.only:
            side.spawn("%secho %d" % (listen, port), r"utcp: echo %d ready" % port)
            out = peer.run("rr %s %d %d" % (addr, port, a.rr), bound)
            mm = re.search(r"rr (\d+) done (\d+) ms (\d+) error", out)
            b.check(mm and mm.group(2) == mm.group(1), "%s round trips: %r" % (name, out))
            put("rr_per_s", int(mm.group(2)) * 1000.0 / max(1, int(mm.group(3))),
                "rr/s")
        put("retransmits", side.retransmits() - rexmt, "segments")
        if name == "ours":
            # The recovery and the cached-estimate counters so far.
            out = side.run("stats " + " ".join(COUNTERS), 60)
            m = re.search(r"utcp: stats(.*)", out)
            print("counters of ours after round %d:%s" % (
                len(figures[(name, "retransmits")][0]), m.group(1) if m else " ?"))
            sys.stdout.flush()
        elif name == "linux":
            # What Linux keeps of its peers between connections.
            out = side.h.run("ip tcp_metrics show; true")
            print("Linux's cached metrics after round %d: %s" % (
                len(figures[(name, "retransmits")][0]),
                "; ".join(l.strip() for l in out.splitlines() if l.strip()) or "none"))
            sys.stdout.flush()
        put("resets_after_data", reset_conns, "connections")
    return apart_first(figures)


def apart_first(figures):
    """The rounds after the first, and the first round's figures apart
    ("_round1"): a connection leaves its estimates (the slow-
    start threshold, the round trip) on the route to the peer, and Linux in
    its metrics cache, so only the first round starts from none; with one
    round, that round."""
    out = {}
    for (side, fig), (values, unit) in figures.items():
        if len(values) > 1:
            out[(side, fig + "_round1")] = (values[:1], unit)
            values = values[1:]
        out[(side, fig)] = (values, unit)
    return out


def cpu(out, what):
    """Prints the side's CPU split over a bulk transfer (utcp's cpu line)
    and a source's windows at the end."""
    m = re.search(r"utcp: cpu \w+ \d+ (user \d+ sys \d+ intr \d+ idle \d+)", out)
    if m:
        print("cpu %s: %s (%%)" % (what, m.group(1)))
    # A source's congestion window at each connection's end.
    windows = re.findall(r"utcp: window \d+ (cwnd \d+ ssthresh \d+)", out)
    if windows:
        print("windows %s: %s" % (what, "; ".join(windows)))
    sys.stdout.flush()


def profile(a, out, what):
    rows, total = kprof_map.top(a.kernel, out, 25)
    print("profile of our kernel %s: %d ticks" % (what, total))
    for share, ticks, function in rows:
        print("  %5.1f%% %6d %s" % (share * 100, ticks, function))
    sys.stdout.flush()


def arguments(ap):
    ap.add_argument("--bytes", type=int, default=4000000, help="bytes per bulk connection")
    ap.add_argument("--sysctl", action="append", default=[], metavar="NAME=VALUE",
                    help="set an integer sysctl on our side first")
    ap.add_argument("--buffer", type=int, default=0, metavar="BYTES",
                    help="also the bulk figures with SO_RCVBUF = SO_SNDBUF = BYTES everywhere")
    ap.add_argument("--capture", metavar="FILE",
                    help="keep a pcap of our side's link in FILE (the whole run)")
    ap.add_argument("--no-offload", action="store_true",
                    help="the Linux reference without segmentation, receive coalescing and "
                    "checksum offload on its e1000 (the peer keeps them)")
    ap.add_argument("--profile", action="store_true",
                    help="profile our kernel over each bulk receive and send")
    ap.add_argument("--conns", type=int, default=200, help="connections per rate figure")
    ap.add_argument("--rr", type=int, default=2000, help="request-responses per figure")
    ap.add_argument("--only", type=lambda v: set(v.split(",")),
                    default={"recv", "send", "conn", "rr"},
                    help="the figures to measure: some of recv,send,conn,rr")
    ap.add_argument("--inet6", action="store_true", help="over IPv6 (figures tcp6_*)")


def main():
    name = "tcp6" if "--inet6" in sys.argv[1:] else "tcp"
    return wire_bench.run(name, __doc__, arguments, measure, "Linux reference")


if __name__ == "__main__":
    sys.exit(main())
