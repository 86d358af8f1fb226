#!/usr/bin/env python3
"""IPv4 on the wire against the Linux guest, in the same run and on the
same emulated machine: echo round trips, flood-ping replies per second,
and the forwarding rate between two e1000 ports.

One bench (tests/system/netbench.py) holds four machines: our kernel r
running uifaddr (em0 10.1.0.1/24, em1 10.2.0.1/24), a Linux forwarder lf
with ip_forward=1 (eth0 10.3.0.1/24, eth1 10.4.0.1/24), a Linux sender s
(eth0 to r's em0, eth1 to lf's eth0) and a Linux receiver d (eth0 to r's
em1, eth1 to lf's eth1). So each figure of ours and its Linux reference
are taken by the same guests over the same kind of link:

- echo round trip: s runs `ping -i 0 -c N` to r's address and to lf's;
  the median and 99th percentile of the N replies' times (guest time);
- flood ping: `ping -f -q -c N`, replies received per second of the
  ping's own time; our replies draw on ICMP's token bucket, as any
  generated ICMP message does: once at its default rate (1000 a second,
  5 seconds deep, shared with the round trips before it), and once
  ("no_bucket") with the rate raised so far that it never runs dry;
- forwarding: s sends 64- and 1518-byte frames (60 and 1514 without the
  CRC; IPv4 packets of 46 and 1500 bytes) to d through a packet socket
  as fast as it can (bench/inet/linux_flood.c), d counts what eth0 (or
  eth1) received once a guest second; the rate is the median of the busy
  seconds, beside the rate offered and the share lost. The sender is a
  guest: where the loss is near zero, the figure is the sender's speed.

With --rounds N both sides run N times, the other first every other
round, and each figure is the median of its rounds. The links keep no captures (a flood would
fill them). Ratios are ours over Linux's: above 1 is better for us for
rates, below 1 for times.
Run by hand (tools/bench.sh runs it too):

    bench/inet/inet_bench.py [--count 10000] [--seconds 10] [--rounds N] [--no-linux]
"""
import os
import re
import statistics
import sys

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
import netbench  # noqa: E402
import wire_bench  # noqa: E402

FLOOD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "linux_flood.c")
OURS = ("10.1.0.1", "10.2.0.1")
LF = ("10.3.0.1", "10.4.0.1")
S = ("10.1.0.2", "10.3.0.2")
D = ("10.2.0.2", "10.4.0.2")
SIZES = (60, 1514)


def up(h, port, addr, *routes):
    cmd = "ip link set eth%d up && ip addr add %s/24 dev eth%d" % (port, addr, port)
    for net, gw in routes:
        cmd += " && ip route add %s via %s" % (net, gw)
    h.run(cmd)


def echo_times(b, s, addr, count):
    """(median ms, 99th percentile ms, replies) of count pings to addr."""
    s.run("ping -i 0 -W 2 -c %d %s > /tmp/ping.txt" % (count, addr),
          timeout=max(120, count // 10), status=None)
    out = s.run("grep -o 'time=[0-9.]*' /tmp/ping.txt | cut -d= -f2 | sort -n | "
                "awk '{t[NR]=$1} END {p=int(NR*0.99); if (p < NR*0.99) p++; "
                "print \"echo\", NR, t[int((NR+1)/2)], t[p]}'")
    m = re.search(r"echo (\d+) ([0-9.]+) ([0-9.]+)", out)
    b.check(m and int(m.group(1)) > 0, "no echo replies from %s: %r" % (addr, out))
    return float(m.group(2)), float(m.group(3)), int(m.group(1))


def flood_rate(b, s, addr, count):
    """Replies per second of ping -f, and the replies."""
    out = s.run("ping -f -q -W 2 -c %d %s" % (count, addr), timeout=max(180, count // 5),
                status=None)
    m = re.search(r"(\d+) packets transmitted, (\d+) received.*time (\d+)ms", out)
    b.check(m and int(m.group(3)) > 0, "ping -f %s: %r" % (addr, out))
    return int(m.group(2)) * 1000.0 / int(m.group(3)), int(m.group(2))


def token_rate(b, r, rate):
    """Sets net.inet.icmp.tokenrate through uifaddr's console."""
    r.send("sysctl net.inet.icmp.tokenrate %d\n" % rate)
    m = r.expect(r"^uifaddr: (sysctl net.inet.icmp.tokenrate (\d+)|refused .*)\r?\n", 60)
    b.check(m.group(2) == str(rate), "net.inet.icmp.tokenrate: %r" % m.group(0))


def forward_rate(b, s, d, sport, dport, mac, src, dst, size, seconds):
    """Frames per second d received on eth<dport> while s flooded them
    from eth<sport> to mac: (median of the busy seconds, offered frames/s)."""
    d.run("linux_flood count eth%d %d > /tmp/count.txt &" % (dport, int(seconds) + 30))
    out = s.run("linux_flood send eth%d %s %s %s %d %g" % (sport, mac, src, dst, size, seconds),
                timeout=seconds + 120)
    sent = re.search(r"sent (\d+) in ([0-9.]+) s", out)
    d.run("wait", timeout=seconds + 120)
    rx = [int(v) for v in re.findall(r"rx (\d+)", d.run("cat /tmp/count.txt"))]
    busy = [y - x for x, y in zip(rx, rx[1:]) if y > x]
    # The first and last busy seconds are partial.
    whole = busy[1:-1] if len(busy) > 2 else busy
    b.check(whole and sent, "no frames forwarded to %s: sent %r, rx %r" % (dst, out, rx))
    return statistics.median(whole), int(sent.group(1)) / float(sent.group(2))


def measure(a, m):
    figures = {}
    with netbench.Bench(m, bound=a.bound) as b:
        r = b.ours("r", program="uifaddr", ports=2, append=" ".join(
            "uifaddr.%d=em%d,0,%s/24" % (i, i, OURS[i]) for i in range(2)),
            ready=r"^uifaddr: ready 2$")
        s = b.linux("s", programs=[FLOOD], ports=2)
        d = b.linux("d", programs=[FLOOD], ports=2)
        lf = b.linux("lf", ports=2) if not a.no_linux else None
        b.link(r.port(0), s.port(0), capture=False)
        b.link(r.port(1), d.port(0), capture=False)
        if lf:
            b.link(lf.port(0), s.port(1), capture=False)
            b.link(lf.port(1), d.port(1), capture=False)
        b.start()
        b.ready()
        up(s, 0, S[0], ("10.2.0.0/24", OURS[0]))
        up(d, 0, D[0], ("10.1.0.0/24", OURS[1]))
        if lf:
            up(lf, 0, LF[0])
            up(lf, 1, LF[1])
            lf.run("echo 1 > /proc/sys/net/ipv4/ip_forward")
            up(s, 1, S[1], ("10.4.0.0/24", LF[0]))
            up(d, 1, D[1], ("10.3.0.0/24", LF[1]))
        sides = [("ours", OURS[0], 0, r.port(0).mac, S[0], D[0], 0)]
        if lf:
            sides.append(("linux", LF[0], 1, lf.port(0).mac, S[1], D[1], 1))
        for name, addr, _, _, _, dst, _ in sides:
            # Neighbours resolved on every hop before anything is timed.
            s.run("ping -c 2 -W 5 %s && ping -c 2 -W 5 %s" % (addr, dst), timeout=60)
        # The sides share the sender and receiver, so they take turns, the
        # other first every other round: the emulation's speed follows the
        # shared machine's load.
        i = 0
        while wire_bench.more_rounds(a, i, figures):
            i += 1
            turn = sides if i % 2 == 1 else sides[::-1]
            for name, addr, sport, mac, src, dst, dport in turn:
                def put(fig, value, unit):
                    figures.setdefault((name, fig), ([], unit))[0].append(value)
                med, p99, n = echo_times(b, s, addr, a.count)
                put("echo_rtt_median", med, "ms")
                put("echo_rtt_p99", p99, "ms")
                put("echo_replies", n, "replies")
                rate, n = flood_rate(b, s, addr, a.count)
                put("flood_replies", rate, "replies/s")
                put("flood_replied", n, "replies")
                # Again with a bucket that never runs dry: our own speed
                # (Linux has no such bucket; its figure is taken again).
                if name == "ours":
                    token_rate(b, r, 1000000)
                rate, n = flood_rate(b, s, addr, a.count)
                if name == "ours":
                    token_rate(b, r, 1000)
                put("flood_replies_no_bucket", rate, "replies/s")
                for size in SIZES:
                    fwd, offered = forward_rate(b, s, d, sport, dport, mac, src, dst, size,
                                                a.seconds)
                    put("forward_%d" % (size + 4), fwd, "frames/s")
                    put("offered_%d" % (size + 4), offered, "frames/s")
                    # What the forwarder dropped of what it was offered: a
                    # rate is its speed only when this is above zero.
                    put("loss_%d" % (size + 4), max(0.0, 1 - fwd / offered) if offered else 0.0,
                        "fraction")
    return figures


def arguments(ap):
    ap.add_argument("--count", type=int, default=10000, help="pings per figure")
    ap.add_argument("--seconds", type=float, default=10.0, help="flood seconds per size")


def main():
    return wire_bench.run("inet", __doc__, arguments, measure, "Linux forwarder")


if __name__ == "__main__":
    sys.exit(main())
