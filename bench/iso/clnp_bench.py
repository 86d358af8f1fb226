#!/usr/bin/env python3
"""CLNP forwarding between two e1000 ports, beside IPv4 forwarding of the
same run on the same ports, and the Linux forwarder's IPv4 forwarding of
the same run as the reference (Linux has no CLNP: IPv4 is the yardstick).

Our kernel r runs uifaddr with em0 10.5.0.1/24 from gen and em1
10.6.0.1/24 to sink, then the ISO family with the NET 49.0001.1111.1111.1111
on both units and an ISO route to the area 49.0003 through sink's tap MAC
on em1. A Linux forwarder lf (eth0 10.7.0.1/24 from gen, eth1 10.8.0.1/24
to sink, ip_forward=1) stands beside it, booted with the same QEMU
command. The namespace gen (a tap to each forwarder, on a core of its own)
floods with Debian's trafgen, an AF_PACKET sender far faster than the
forwarders; the namespace sink (a tap from each) counts what comes out.
Per size, 64 and 1518 bytes on the wire (60 and 1514 without the CRC):

- forward_clnp_N: 802.3 frames with LLC FE FE 03 holding a CLNP data PDU
  (ISO 8473, no segmentation part, checksum field 0, lifetime 64) from
  49.0005... to 49.0003..., forwarded a second of host time;
- forward_ipv4_N: UDP-in-IPv4 frames from 10.5.0.2 to 10.6.0.2 (on lf
  from 10.7.0.2 to 10.8.0.2), the same, ours and Linux's;
- clnp_over_ipv4_N: each round's CLNP rate over our IPv4 rate;
- clnp_over_linux_ipv4_N: each round's CLNP rate over Linux's IPv4 rate.

Both loads are some ten times what the forwarder passes; one that it kept
up with (under 1% lost) fails the bench, as the figure would be the
generator's. --rounds rounds (3), the kinds and sides in turns (the other
first every other round), and more, up to --max-rounds (9), while the
ratio of our IPv4 rate to Linux's spreads over 15%; each figure the
median of its rounds. Run by hand:

    bench/iso/clnp_bench.py [--seconds 10] [--rounds N] [--no-linux]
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
import inet_bench  # noqa: E402

OURS = ("10.5.0.1", "10.6.0.1")
LF = ("10.7.0.1", "10.8.0.1")
NET = "49000111111111111111"
FAR_AREA = "490003"
FAR_NSAP = bytes.fromhex("49000344444444444400")
SRC_NSAP = bytes.fromhex("49000555555555555500")
LLC_LEN, CLNP_FIXED = 3, 9
LIFETIME = 64
CLNP_DT = 0x1c


def clnp_frame(dmac, smac, src, dst, size):
    """trafgen's description of one LLC frame of size bytes (no CRC)
    holding a CLNP data PDU to FAR_NSAP (src and dst, IPv4 addresses of
    the IPv4 frames, are not used)."""
    hlen = CLNP_FIXED + 1 + len(FAR_NSAP) + 1 + len(SRC_NSAP)
    pdu_len = size - 14 - LLC_LEN

    def macs(text):
        return ", ".join(str(int(x, 16)) for x in text.split(":"))

    def octets(b):
        return ", ".join(str(x) for x in b)
    return ("{ %s, %s, c16(%d), 0xfe, 0xfe, 0x03, 0x81, %d, 1, %d, %d, c16(%d), 0, 0, "
            "%d, %s, %d, %s, fill(0x00, %d) }\n"
            % (macs(dmac), macs(smac), pdu_len + LLC_LEN, hlen, LIFETIME, CLNP_DT, pdu_len,
               len(FAR_NSAP), octets(FAR_NSAP), len(SRC_NSAP), octets(SRC_NSAP),
               pdu_len - hlen))


def ask(b, r, line, pattern, what):
    r.send(line + "\n")
    m = r.expect(pattern, 60)
    b.check(m is not None, "%s: no answer" % what)
    return m


def flood(b, gen, sink, node, addr, kind, frame, size, seconds):
    """One flood of one kind through one forwarder: frames forwarded a
    second; a load the forwarder kept up with fails the bench."""
    intap, outtap = node.port(0).tap, node.port(1).tap
    fwd, offered = inet_bench.forward_rate(
        b, gen, sink, intap, outtap, node.port(0).mac, inet_bench.far(addr[0]),
        inet_bench.far(addr[1]), size, seconds, frame=frame)
    loss = max(0.0, 1 - fwd / offered)
    print("forward %s %s %d: offered %.0f frames/s, forwarded %.0f, lost %.1f%%"
          % (node.name, kind, size + 4, offered, fwd, loss * 100))
    b.check(loss >= inet_bench.LEAST_LOSS,
            "%s %s: %.1f%% of %.0f %d-byte frames/s forwarded: the generator did not "
            "outrun the forwarder" % (node.name, kind, 100 * fwd / offered, offered, size + 4))
    return fwd


def measure(a, m):
    figures = {}
    with netbench.Bench(m, bound=a.bound, pin=True) as b:
        r = b.ours("r", program="uifaddr", ports=2, append=" ".join(
            "uifaddr.%d=em%d,0,%s/24" % (i, i, OURS[i]) for i in range(2)),
            ready=r"^uifaddr: ready 2$")
        lf = b.linux("lf", ports=2) if not a.no_linux else None
        gen = b.namespace("gen", cores=1)
        sink = b.namespace("sink")
        for node in [r] + ([lf] if lf else []):
            b.link(node.port(0), gen, capture=False)
            b.link(node.port(1), sink, capture=False)
        b.start()
        b.ready()
        wire_bench.stop_watchdog(r)
        for ns in (gen, sink):
            ns.run("sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1")
            ns.run("sysctl", "-qw", "net.ipv6.conf.default.disable_ipv6=1")
            ns.run("ip", "link", "set", "lo", "up")
        sides = [("ours", r, OURS)]
        if lf:
            for i in range(2):
                inet_bench.up(lf, i, LF[i])
            lf.run("echo 1 > /proc/sys/net/ipv4/ip_forward")
            sides.append(("linux", lf, LF))
        for _, node, addr in sides:
            inet_bench.namespace_up(gen, node.port(0).tap, inet_bench.far(addr[0]),
                                    [(inet_bench.net(addr[1]), addr[0])])
            inet_bench.namespace_up(sink, node.port(1).tap, inet_bench.far(addr[1]),
                                    [(inet_bench.net(addr[0]), addr[1])])
        # The ISO family on both units, and the far area through sink.
        for i in range(2):
            ask(b, r, "port em%d,0,iso:%s" % (i, NET),
                r"^uifaddr: em%d\.0 iso/\d+ device \d+ unit \d+ family 0 address 0\r?$" % i,
                "ISO on em%d" % i)
        sink_mac = inet_bench.mac_of(sink, r.port(1).tap)
        ask(b, r, "isoroute %s %s em1" % (FAR_AREA, sink_mac),
            r"^uifaddr: isoroute \S+ error 0\r?$", "the ISO route")
        # Neighbours resolved on every hop before anything is timed.
        for _, node, addr in sides:
            gen.run("ping", "-c", "2", "-W", "5", inet_bench.far(addr[1]), timeout=60)
        # Linux has no CLNP: it floods IPv4 alone.
        runs = [("clnp", clnp_frame, "ours", r, OURS)] + [
            ("ipv4", inet_bench.frame_config, name, node, addr) for name, node, addr in sides]
        i = 0
        while wire_bench.more_rounds(a, i, figures):
            i += 1
            for kind, frame, name, node, addr in (runs if i % 2 == 1 else runs[::-1]):
                for size in inet_bench.SIZES:
                    fwd = flood(b, gen, sink, node, addr, kind, frame, size, a.seconds)
                    figures.setdefault((name, "forward_%s_%d" % (kind, size + 4)),
                                       ([], "frames/s"))[0].append(fwd)
        for size in inet_bench.SIZES:
            clnp = figures[("ours", "forward_clnp_%d" % (size + 4))][0]
            for name, fig in (("ours", "clnp_over_ipv4"), ("linux", "clnp_over_linux_ipv4")):
                ipv4 = figures.get((name, "forward_ipv4_%d" % (size + 4)), ([], ""))[0]
                if ipv4:
                    figures[("ours", "%s_%d" % (fig, size + 4))] = (
                        [c / v for c, v in zip(clnp, ipv4) if v], "ratio")
    return figures


def arguments(ap):
    ap.add_argument("--seconds", type=float, default=10.0,
                    help="counted flood seconds per size and protocol")


def main():
    return wire_bench.run("clnp", __doc__, arguments, measure, "Linux forwarder")


if __name__ == "__main__":
    sys.exit(main())
