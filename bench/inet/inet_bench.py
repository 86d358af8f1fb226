#!/usr/bin/env python3
"""IPv4 on the wire against the Linux guest, in the same run and on the
same emulated machine: echo round trips, flood-ping replies per second,
and the forwarding rate between two e1000 ports.

One bench (tests/system/lib/netbench.py) holds three machines and two
network namespaces of the host, each machine on cores of its own: our
kernel r running uifaddr (em0 10.1.0.1/24 to s, em1 10.5.0.1/24 from gen,
em2 10.6.0.1/24 to sink), a Linux forwarder lf with ip_forward=1 (eth0
10.3.0.1/24 to s, eth1 10.7.0.1/24 from gen, eth2 10.8.0.1/24 to sink),
a Linux guest s (eth0 to r, eth1 to lf), the namespace gen (a tap to each
forwarder, on a core of its own) and the namespace sink (a tap from each).
So each figure of ours and its Linux reference are taken by the same
peers over the same kind of link:

- echo round trip: s runs `ping -i 0 -c N` to r's address and to lf's;
  the median and 99th percentile of the N replies' times (guest time);
- flood ping: `ping -f -q -c N`, replies received per second of the
  ping's own time; our replies draw on ICMP's token bucket, as any
  generated ICMP message does: once at its default rate (1000 a second,
  5 seconds deep, shared with the round trips before it), and once
  ("no_bucket") with the rate raised so far that it never runs dry;
- forwarding: Debian's trafgen in gen sends 64- and 1518-byte frames (60
  and 1514 without the CRC; UDP in IPv4 packets of 46 and 1500 bytes) to
  the forwarder's port as fast as one host core can, far beyond what an
  emulated forwarder passes; the rate is the frames sink's tap received a
  second of host time, beside the frames offered a second (what gen's tap
  queued for QEMU and what it dropped when QEMU's queue was full) and the
  share lost. A load that the forwarder kept up with (under 1% lost)
  fails the bench: the figure would be the generator's speed.

Both sides run --rounds times (3), the other first every other round,
and more rounds, up to --max-rounds (9), while a ratio spreads over 15%;
each figure is the median of its rounds. The links keep no
captures (a flood would fill them). Ratios are ours over Linux's: above 1 is better for us for
rates, below 1 for times.
Run by hand (tools/bench.sh runs it too):

    bench/inet/inet_bench.py [--count 10000] [--seconds 10] [--rounds N] [--no-linux]
"""
import json
import os
import re
import signal
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
sys.path.insert(0, os.path.join(TOP, "tests", "system", "lib"))
import netbench  # noqa: E402
import wire_bench  # noqa: E402

# Each forwarder's addresses: toward s, from gen, toward sink; the far
# end of each link has .2 of the same /24.
OURS = ("10.1.0.1", "10.5.0.1", "10.6.0.1")
LF = ("10.3.0.1", "10.7.0.1", "10.8.0.1")
S = ("10.1.0.2", "10.3.0.2")
SIZES = (60, 1514)
# Host seconds of flood before the counted window, for the forwarder's
# queues to fill.
WARM_UP = 2.0
# Less lost than this, and the forwarder kept up with the generator.
LEAST_LOSS = 0.01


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


def far(addr):
    """The far end's address of a forwarder's /24."""
    return addr.rsplit(".", 1)[0] + ".2"


def net(addr):
    return addr.rsplit(".", 1)[0] + ".0/24"


def namespace_up(ns, tap, addr, routes):
    ns.run("ip", "link", "set", tap, "up")
    ns.run("ip", "addr", "add", addr + "/24", "dev", tap)
    for dst, gw in routes:
        ns.run("ip", "route", "add", dst, "via", gw)


def link_counters(ns):
    """{tap: (rx packets, tx packets, tx dropped)} of a namespace's links."""
    r = subprocess.run(["ip", "-n", ns.name, "-s", "-j", "link", "show"],
                       capture_output=True, text=True, timeout=30, check=True)
    out = {}
    for link in json.loads(r.stdout):
        st = link.get("stats64", {})
        out[link["ifname"]] = (st["rx"]["packets"], st["tx"]["packets"], st["tx"]["dropped"])
    return out


def mac_of(ns, tap):
    r = subprocess.run(["ip", "-n", ns.name, "-j", "link", "show", "dev", tap],
                       capture_output=True, text=True, timeout=30, check=True)
    return json.loads(r.stdout)[0]["address"]


def frame_config(dmac, smac, src, dst, size):
    """trafgen's description of one UDP-in-IPv4 frame of size bytes (no
    CRC) to the discard port, its IPv4 header checksum computed by trafgen."""
    ip_len, udp_len = size - 14, size - 34

    def octets(text, sep):
        return ", ".join(str(int(x, 16 if sep == ":" else 10)) for x in text.split(sep))
    return ("{ %s, %s, c16(0x0800), 0x45, 0x00, c16(%d), c16(0), c16(0), 64, 17, "
            "csumip(14, 33), %s, %s, c16(1024), c16(9), c16(%d), c16(0), fill(0x00, %d) }\n"
            % (octets(dmac, ":"), octets(smac, ":"), ip_len, octets(src, "."),
               octets(dst, "."), udp_len, size - 42))


def generator(b, gen, tap, config, rate=None):
    """trafgen flooding tap from one process on gen's cores, as fast as it
    can or at rate frames a second. It pins its sending process to a core
    of its own choosing (the first) once started, so that process is put
    back on gen's cores."""
    cmd = gen.command("trafgen", "--dev", tap, "--conf", config, "--cpus", "1",
                      # Leave the host's socket memory settings and
                      # interrupt affinities alone.
                      "--no-sock-mem", "--notouch-irq", "--no-cpu-stats",
                      *(["--rate", "%dpps" % rate] if rate else []))
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)
    end = time.monotonic() + 10
    pinned = False
    while time.monotonic() < end and proc.poll() is None:
        kids = []
        for task in os.listdir("/proc/%d/task" % proc.pid):
            try:
                with open("/proc/%d/task/%s/children" % (proc.pid, task)) as f:
                    kids += [int(k) for k in f.read().split()]
            except OSError:
                pass
        if kids:
            for k in kids:
                # Unpinned, it may still run anywhere this bench may.
                os.sched_setaffinity(k, gen.cpus or os.sched_getaffinity(0))
            pinned = True
            break
        time.sleep(0.05)
    if not pinned:
        out = stop_generator(proc)
        b.fail("trafgen did not start its sender on %s:\n%s" % (tap, out))
    return proc


def stop_generator(proc):
    """Stops trafgen (its process group, which holds only it and the
    sender it forked) and returns what it printed."""
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGINT)
        except ProcessLookupError:
            pass
    try:
        out, _ = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate()
    return out.decode("latin-1", "replace")


def forward_rate(b, gen, sink, intap, outtap, dmac, src, dst, size, seconds,
                 frame=frame_config, rate=None, clock=None):
    """Frames per second of host time that reached sink's outtap while gen
    flooded intap (flat out, or at rate frames a second) with frames from
    src to dst through a forwarder whose port is dmac: (forwarded/s,
    offered/s), and with clock (a function reading the forwarder's own
    clock, in microseconds) a third value: the frames sink took over the
    counted window per microsecond of the forwarder's clock, read just
    inside the window. frame(dmac, smac, src,
    dst, size) describes the frame to trafgen."""
    config = os.path.join(b.dir, "flood-%s-%d.cfg" % (intap, size))
    with open(config, "w") as f:
        f.write(frame(dmac, mac_of(gen, intap), src, dst, size))
    proc = generator(b, gen, intap, config, rate)
    try:
        time.sleep(WARM_UP)
        t0, g0, k0 = time.monotonic(), link_counters(gen)[intap], link_counters(sink)[outtap]
        c0 = clock() if clock else None
        time.sleep(seconds)
        c1 = clock() if clock else None
        t1, g1, k1 = time.monotonic(), link_counters(gen)[intap], link_counters(sink)[outtap]
    finally:
        out = stop_generator(proc)
    dt = t1 - t0
    forwarded = (k1[0] - k0[0]) / dt
    offered = ((g1[1] - g0[1]) + (g1[2] - g0[2])) / dt
    b.check(forwarded > 0 and offered > 0,
            "no frames forwarded from %s to %s: offered %.0f/s, forwarded %.0f/s; trafgen:\n%s"
            % (intap, outtap, offered, forwarded, out))
    if clock:
        return forwarded, offered, (k1[0] - k0[0]) / max(1, c1 - c0)
    return forwarded, offered


class Family:
    """What the IPv4 and IPv6 forwarding benches differ in: the
    forwarders' addresses and prefix length, how a Linux port and a
    namespace's tap come up, the far end and network of an address, the
    Linux forwarder's switch, what a namespace runs first, the figures'
    suffix and the generator's frame."""
    def __init__(self, ours, lf, s, plen, up, namespace_up, far, net, forwarding, prepare,
                 suffix, frame):
        self.ours, self.lf, self.s, self.plen = ours, lf, s, plen
        self.up, self.namespace_up, self.far, self.net = up, namespace_up, far, net
        self.forwarding, self.prepare, self.suffix, self.frame = (forwarding, prepare, suffix,
                                                                  frame)


def forwarders(a, b, fam):
    """The bench's machines, linked and addressed: ours r (and the Linux
    forwarder lf unless --no-linux) between s, the generator's namespace
    and the sink's. Returns s, gen, sink and the sides, (name, node,
    addresses) each."""
    r = b.ours("r", program="uifaddr", ports=3, append=" ".join(
        "uifaddr.%d=em%d,0,%s/%d" % (i, i, fam.ours[i], fam.plen) for i in range(3)),
        ready=r"^uifaddr: ready 3$")
    s = b.linux("s", ports=2)
    lf = b.linux("lf", ports=3) if not a.no_linux else None
    gen = b.namespace("gen", cores=1)
    sink = b.namespace("sink")
    b.link(r.port(0), s.port(0), capture=False)
    b.link(r.port(1), gen, capture=False)
    b.link(r.port(2), sink, capture=False)
    if lf:
        b.link(lf.port(0), s.port(1), capture=False)
        b.link(lf.port(1), gen, capture=False)
        b.link(lf.port(2), sink, capture=False)
    b.start()
    b.ready()
    # A run of three rounds outlasts the watchdog the PC's bridge arms.
    wire_bench.stop_watchdog(r)
    fam.up(s, 0, fam.s[0])
    sides = [("ours", r, fam.ours)]
    if lf:
        for i in range(3):
            fam.up(lf, i, fam.lf[i])
        lf.run(fam.forwarding)
        fam.up(s, 1, fam.s[1])
        sides.append(("linux", lf, fam.lf))
    for ns in (gen, sink):
        for cmd in fam.prepare:
            ns.run(*cmd)
        ns.run("ip", "link", "set", "lo", "up")
    for name, node, addr in sides:
        fam.namespace_up(gen, node.port(1).tap, fam.far(addr[1]),
                         [(fam.net(addr[2]), addr[1])])
        fam.namespace_up(sink, node.port(2).tap, fam.far(addr[2]),
                         [(fam.net(addr[1]), addr[2])])
    return r, s, gen, sink, sides


def forward_figures(a, b, fam, gen, sink, name, node, addr, put):
    """The forwarding rate of one side at each frame size: what was offered
    and forwarded a second and the share lost, which must show that the
    generator outran the forwarder."""
    for size in SIZES:
        fwd, offered = forward_rate(
            b, gen, sink, node.port(1).tap, node.port(2).tap, node.port(1).mac,
            fam.far(addr[1]), fam.far(addr[2]), size, a.seconds, frame=fam.frame)
        loss = max(0.0, 1 - fwd / offered)
        print("forward%s %s %d: offered %.0f frames/s, forwarded %.0f, lost %.1f%%"
              % (fam.suffix, name, size + 4, offered, fwd, loss * 100))
        b.check(loss >= LEAST_LOSS,
                "%s forwarded %.1f%% of %.0f %d-byte frames/s: the generator did "
                "not outrun it, so the rate is the generator's"
                % (name, 100 * fwd / offered, offered, size + 4))
        put("forward%s_%d" % (fam.suffix, size + 4), fwd, "frames/s")
        put("offered%s_%d" % (fam.suffix, size + 4), offered, "frames/s")
        # What the forwarder dropped of what it was offered at that load.
        put("loss%s_%d" % (fam.suffix, size + 4), loss, "fraction")


INET = Family(OURS, LF, S, 24, up, namespace_up, far, net,
              "echo 1 > /proc/sys/net/ipv4/ip_forward",
              [("sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1"),
               ("sysctl", "-qw", "net.ipv6.conf.default.disable_ipv6=1")], "", frame_config)


def measure(a, m):
    figures = {}
    with netbench.Bench(m, bound=a.bound, pin=True) as b:
        r, s, gen, sink, sides = forwarders(a, b, INET)
        for name, node, addr in sides:
            # Neighbours resolved on every hop before anything is timed.
            s.run("ping -c 2 -W 5 %s" % addr[0], timeout=60)
            gen.run("ping", "-c", "2", "-W", "5", far(addr[2]), timeout=60)
        # The sides share s and the generator, so they take turns, the
        # other first every other round: the emulation's speed follows the
        # shared machine's load.
        for _, (name, node, addr), put in wire_bench.turns(a, figures, sides):
            med, p99, n = echo_times(b, s, addr[0], a.count)
            put("echo_rtt_median", med, "ms")
            put("echo_rtt_p99", p99, "ms")
            put("echo_replies", n, "replies")
            rate, n = flood_rate(b, s, addr[0], a.count)
            put("flood_replies", rate, "replies/s")
            put("flood_replied", n, "replies")
            # Again with a bucket that never runs dry: our own speed
            # (Linux has no such bucket; its figure is taken again).
            if name == "ours":
                token_rate(b, r, 1000000)
            rate, n = flood_rate(b, s, addr[0], a.count)
            if name == "ours":
                token_rate(b, r, 1000)
            put("flood_replies_no_bucket", rate, "replies/s")
            forward_figures(a, b, INET, gen, sink, name, node, addr, put)
    return figures


def arguments(ap):
    ap.add_argument("--count", type=int, default=10000, help="pings per figure")
    ap.add_argument("--seconds", type=float, default=10.0,
                    help="counted flood seconds per size and side")


def main():
    return wire_bench.run("inet", __doc__, arguments, measure, "Linux forwarder")


if __name__ == "__main__":
    sys.exit(main())
