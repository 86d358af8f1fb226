#!/usr/bin/env python3
"""IPv4 forwarding under loads set by our own no-loss rate, ours against
the Linux forwarder's, 64-byte frames (60 without the CRC) between two
e1000 ports.

The bench of inet_bench.py without the echo peer: our kernel r running
uifaddr (em0 10.5.0.1/24 from gen, em1 10.6.0.1/24 to sink), a Linux
forwarder lf (eth0 10.7.0.1/24 from gen, eth1 10.8.0.1/24 to sink), the
namespaces gen (Debian's trafgen on a core of its own) and sink. First
our no-loss rate is found: the highest rate trafgen is held to
(`--rate`) at which ours loses under 1%, from the flat-out figure down by
a fifth until under 1% and up by a fifth while still under 1%. Then each
round offers both forwarders 1x, 2x and 10x that rate, in turns (the
other first every other round): `forward_Nx` is the frames a second of
host time sink took, `offered_Nx` what trafgen tried to put on gen's link
(sent and dropped by the tap, each failed retry counted again) and
`loss_Nx` the share of the rate trafgen was held to that sink did not
get (held to a rate, trafgen keeps it to within 2% at the rates below
ours: sink got 99-101% of it).

In the counted mode (--counted: TCG with -icount, one guest instruction
one nanosecond) each side's own clock is read at both ends of the 10x
window (ours: uifaddr's `clock`; Linux: /proc/uptime, 10 ms steps over
a window of seconds), and `forward_10x_per_minsn` is the frames sink took
per million guest instructions: at that load both forwarders are busy all
the time, so it is the instructions a forwarded frame costs, whatever the
host's speed. The lower loads are set on the host's clock, which under
instruction counting says nothing about the guest's.

    bench/inet/forward_bench.py [--seconds 10] [--rounds N] [--no-linux] [--counted]
                                [--ours-append VAR=VALUE]...
"""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
sys.path.insert(0, os.path.join(TOP, "tests", "system", "lib"))
import inet_bench  # noqa: E402
import netbench  # noqa: E402
import qemu_run  # noqa: E402
import wire_bench  # noqa: E402

OURS = ("10.5.0.1", "10.6.0.1")
LF = ("10.7.0.1", "10.8.0.1")
SIZE = 60
LOADS = (1, 2, 10)
# Less lost than this is no loss.
NO_LOSS = 0.01
# Steps of the no-loss search, each way.
STEPS = 8


def our_clock(r):
    """Our guest's time of day in microseconds."""
    r.send("clock\n")
    m = r.expect(r"^uifaddr: clock (\d+) (\d+)\r?$", 120)
    return int(m.group(1)) * 1000000 + int(m.group(2))


def linux_clock(lf):
    """The Linux guest's uptime in microseconds (10 ms steps)."""
    out = lf.run("cat /proc/uptime")
    m = re.search(r"^(\d+)\.(\d+) ", out, re.M)
    return int(m.group(1)) * 1000000 + int(m.group(2)) * 10000


def offer(b, gen, sink, node, addr, seconds, rate, clock=None):
    """(forwarded/s, offered/s, loss, frames forwarded per guest
    microsecond or None) of one load on one forwarder (flat out when rate
    is None)."""
    got = inet_bench.forward_rate(
        b, gen, sink, node.port(0).tap, node.port(1).tap, node.port(0).mac,
        inet_bench.far(addr[0]), inet_bench.far(addr[1]), SIZE, seconds, rate=rate,
        clock=clock)
    fwd, offered = got[0], got[1]
    # Held to a rate, trafgen's failed sends into a full tap queue count
    # as drops again at each retry, so the tap's figure overstates the
    # load: the loss is then against the rate it was held to.
    return fwd, offered, max(0.0, 1 - fwd / (rate or offered)), got[2] if clock else None


def no_loss_rate(b, gen, sink, r, seconds):
    """Our highest rate (frames/s trafgen is held to) with under 1% lost."""
    fwd, offered, loss, _ = offer(b, gen, sink, r, OURS, seconds, None)
    print("no-loss search: flat out offered %.0f/s, forwarded %.0f/s, lost %.1f%%"
          % (offered, fwd, loss * 100))
    b.check(loss >= NO_LOSS, "ours kept up with trafgen flat out (%.0f/s): no overload"
            % offered)
    rate, best = max(1000, int(fwd)), None
    for _ in range(STEPS):
        fwd, offered, loss, _ = offer(b, gen, sink, r, OURS, seconds, rate)
        print("no-loss search: rate %d, offered %.0f/s, forwarded %.0f/s, lost %.2f%%"
              % (rate, offered, fwd, loss * 100))
        if loss < NO_LOSS:
            best = rate
            break
        rate = int(rate * 0.8)
    b.check(best is not None, "ours lost 1%% or more at every rate down to %d/s" % rate)
    for _ in range(STEPS):
        up = int(best * 1.2)
        fwd, offered, loss, _ = offer(b, gen, sink, r, OURS, seconds, up)
        print("no-loss search: rate %d, offered %.0f/s, forwarded %.0f/s, lost %.2f%%"
              % (up, offered, fwd, loss * 100))
        if loss >= NO_LOSS:
            break
        best = up
    print("no-loss rate of ours: %d frames/s" % best)
    return best


def measure(a, m):
    figures = {}
    with netbench.Bench(m, bound=a.bound, pin=True) as b:
        r = b.ours("r", program="uifaddr", ports=2, append=" ".join(
            a.ours_append + ["uifaddr.%d=em%d,0,%s/24" % (i, i, OURS[i]) for i in range(2)]),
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
        sides = [("ours", r, OURS, lambda: our_clock(r))]
        if lf:
            for i in range(2):
                inet_bench.up(lf, i, LF[i])
            lf.run("echo 1 > /proc/sys/net/ipv4/ip_forward")
            sides.append(("linux", lf, LF, lambda: linux_clock(lf)))
        for ns in (gen, sink):
            ns.run("sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1")
            ns.run("sysctl", "-qw", "net.ipv6.conf.default.disable_ipv6=1")
            ns.run("ip", "link", "set", "lo", "up")
        for name, node, addr, _ in sides:
            inet_bench.namespace_up(gen, node.port(0).tap, inet_bench.far(addr[0]),
                                    [(inet_bench.net(addr[1]), addr[0])])
            inet_bench.namespace_up(sink, node.port(1).tap, inet_bench.far(addr[1]),
                                    [(inet_bench.net(addr[0]), addr[1])])
            gen.run("ping", "-c", "2", "-W", "5", inet_bench.far(addr[1]), timeout=60)
        counted = qemu_run.counted()
        rate = no_loss_rate(b, gen, sink, r, a.seconds)
        i = 0
        while wire_bench.more_rounds(a, i, figures):
            i += 1
            turn = sides if i % 2 == 1 else sides[::-1]
            for name, node, addr, clock in turn:
                def put(fig, value, unit):
                    figures.setdefault((name, fig), ([], unit))[0].append(value)
                put("no_loss_rate", rate, "frames/s")
                for load in LOADS:
                    top = counted and load == LOADS[-1]
                    fwd, offered, loss, per_us = offer(
                        b, gen, sink, node, addr, a.seconds, rate * load,
                        clock if top else None)
                    print("forward %s %dx (%d/s): offered %.0f/s, forwarded %.0f/s, "
                          "lost %.1f%%" % (name, load, rate * load, offered, fwd, loss * 100))
                    put("forward_%dx" % load, fwd, "frames/s")
                    put("offered_%dx" % load, offered, "frames/s")
                    put("loss_%dx" % load, loss, "fraction")
                    if top:
                        # A guest microsecond is a thousand instructions.
                        put("forward_%dx_per_minsn" % load, per_us * 1000, "frames/Minsn")
    return figures


def arguments(ap):
    ap.add_argument("--seconds", type=float, default=10.0,
                    help="counted seconds of each load and side")
    ap.add_argument("--ours-append", action="append", default=[], metavar="VAR=VALUE",
                    help="a loader variable for our kernel (hw.em.rx_process_limit=-1: "
                    "every waiting frame taken at each interrupt, as before the bound)")
    qemu_run.add_counted_argument(ap)


def main():
    return wire_bench.run("forward", __doc__, arguments, measure, "Linux forwarder")


if __name__ == "__main__":
    sys.exit(main())
