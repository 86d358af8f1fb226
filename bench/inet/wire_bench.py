"""What the wire benchmarks against Linux guests share: the command line
(kernel, loader, QEMU, rounds, bound, --no-linux and the accelerator),
the three machines of the UDP, TCP, GRE, MPLS and IPsec benches with
their addresses, the run, and the table of our figures beside Linux's
with their ratios."""
import argparse
import os
import re
import shutil
import sys

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
sys.path.insert(0, os.path.join(TOP, "tests", "system", "lib"))
sys.path.insert(0, os.path.join(TOP, "bench"))
import bench_rounds  # noqa: E402
import netbench  # noqa: E402
import guestbench  # noqa: E402
import qemu_run  # noqa: E402
import systest  # noqa: E402


# Each family's addresses of the three machines (ours, the peer toward
# us, Linux's, the peer toward Linux) and their prefix length.
FAMILIES = {
    4: (("10.1.0.1", "10.1.0.2", "10.3.0.1", "10.3.0.2"), 24),
    6: (("2001:db8:1::1", "2001:db8:1::2", "2001:db8:3::1", "2001:db8:3::2"), 64),
}


def three_machines(b, a, programs, guest_programs, kmods=(), files=(), family=4,
                   capture=False):
    """Our kernel r (uifaddr, em0 at our address of the family, the
    programs of user/ in /sbin, files in its root), a Linux peer p on its
    link and, but with --no-linux, a Linux reference lf on p's second
    port; the guests run guest_programs and load kmods. Boots them, stops
    our watchdog and puts the family's addresses on the guests' ports.
    Returns (r, p, lf), lf None with --no-linux; capture keeps the pcap
    of our link."""
    (ours, p0, lf_addr, p1), plen = FAMILIES[family]
    r = b.ours("r", program="uifaddr", ports=1, programs=programs, files=files,
               append="uifaddr.0=em0,0,%s/%d" % (ours, plen), ready=r"^uifaddr: ready 1$")
    p = b.linux("p", programs=guest_programs, ports=2, kmods=kmods)
    lf = None if a.no_linux else b.linux("lf", programs=guest_programs, ports=1, kmods=kmods)
    b.link(r.port(0), p.port(0), capture=capture)
    if lf:
        b.link(lf.port(0), p.port(1), capture=False)
    b.start()
    # Rounds added for a wide spread outlast the watchdog the PC's bridge
    # arms; in the counted mode our guest's idle clock outruns it while the
    # Linux guests boot, so it stops as soon as our kernel is up.
    r.expect(r.ready_pattern, netbench.BOOT_BOUND)
    print("netbench: r (ours) ready")
    stop_watchdog(r)
    pattern, r.ready_pattern = r.ready_pattern, None
    b.ready()
    r.ready_pattern = pattern
    addr_up(p, 0, p0, plen)
    if lf:
        addr_up(p, 1, p1, plen)
        addr_up(lf, 0, lf_addr, plen)
    return r, p, lf


def addr_up(h, port, addr, plen):
    """A Linux guest's eth<port> up with addr/plen (an IPv6 one without
    duplicate detection, so that it answers at once)."""
    if ":" in addr:
        h.run("sysctl -qw net.ipv6.conf.eth%d.accept_dad=0 && ip link set eth%d up && "
              "ip -6 addr add %s/%d dev eth%d nodad" % (port, port, addr, plen, port))
    else:
        h.run("ip link set eth%d up && ip addr add %s/%d dev eth%d" % (port, addr, plen, port))


def answers(b, h, addr, what):
    """Fails the bench unless h's pings reach addr before anything is
    timed (an IPv6 address of ours answers once its duplicate detection
    is over)."""
    b.check(h.reaches(addr), "%s does not answer %s at %s" % (what, h.name, addr))


def more_rounds(a, done, figures, skip=0):
    """Whether a bench that has done `done` rounds takes another: below
    --rounds, or while some ratio of ours to Linux (each round's own, less
    the first skip rounds) spreads wider than the bound, up to --max-rounds."""
    if done < a.rounds:
        return True
    if done >= a.max_rounds:
        return False
    for (side, fig), (ov, _) in figures.items():
        lv = figures.get(("linux", fig), ([], ""))[0]
        if side == "ours" and bench_rounds.spread(
                [o / l for o, l in list(zip(ov, lv))[skip:] if l]) > bench_rounds.WIDE:
            print("%s: ratio spreads over %d%% after %d rounds: another round" % (
                fig, bench_rounds.WIDE * 100, done))
            return True
    return False


def turns(a, figures, sides, skip=0):
    """The bench's rounds, until more_rounds says enough: each side's turn,
    the other first every other round (the sides share the peer), as
    (round, side, put); put(fig, value, unit) adds the round's value to
    the figure of the side (named by its first item)."""
    i = 0
    while more_rounds(a, i, figures, skip):
        i += 1
        for side in (sides if i % 2 == 1 else sides[::-1]):
            def put(fig, value, unit, name=side[0]):
                figures.setdefault((name, fig), ([], unit))[0].append(value)
            yield i, side, put


def take_round(i, label, got, put, prefix=""):
    """Round i's (figure, value, unit) rows of one side (label): each put
    as figure prefix + figure, and the round printed as one line."""
    for fig, value, unit in got:
        put(prefix + fig, int(value), unit)
    print("round %d %s: %s" % (i, label, " ".join("%s %s %s" % g for g in got)))
    sys.stdout.flush()


def run(name, doc, add_arguments, measure, linux_role, image="kernel"):
    """Parses the command line (add_arguments adds the bench's own), runs
    measure(args, machine) -> {(side, figure): (every round's value, unit)}
    and prints the table (the medians, the median of each round's ratio
    with its spread, every round's ratio) and one "bench: NAME_SIDE_FIGURE
    MEDIAN UNIT" line each."""
    ap = argparse.ArgumentParser(description=doc.split("\n")[0])
    build = os.path.join(TOP, "build", "default")
    # A bench whose kernel runs a boot self-test names the test image.
    ap.add_argument("--kernel", default=os.path.join(build, image))
    ap.add_argument("--loader", default=os.path.join(build, "boot", "loader"))
    ap.add_argument("--qemu", default=shutil.which("qemu-system-i386"))
    add_arguments(ap)
    ap.add_argument("--rounds", type=int, default=3,
                    help="rounds of both sides at least, alternated; each figure the median")
    ap.add_argument("--max-rounds", type=int, default=9,
                    help="rounds at most while a ratio spreads over %d%%%%" % (
                        bench_rounds.WIDE * 100))
    ap.add_argument("--bound", type=int, default=3000, help="the whole bench's bound (s)")
    ap.add_argument("--no-linux", action="store_true", help="leave out the " + linux_role)
    ap.add_argument("--json", help="write every figure's rounds here (tools/bench.py's rows)")
    qemu_run.add_accel_argument(ap)
    a = ap.parse_args()
    if a.rounds < 1:
        ap.error("--rounds must be at least 1")
    a.max_rounds = max(a.max_rounds, a.rounds)
    print("accelerator: %s (%s)" % qemu_run.choose_accel("qemu-system-i386"))
    m = systest.Machine(a)
    try:
        figures = measure(a, m)
    except systest.Failure as e:
        print("%s bench failed: %s" % (name, e))
        return 1
    finally:
        shutil.rmtree(m.tmp, ignore_errors=True)
    print("| Figure | Ours | Linux (reference) | Ratio (ours / Linux) | Spread | Rounds |")
    print("|---|---|---|---|---|---|")
    for fig in sorted({f for _, f in figures}):
        ov, unit = figures.get(("ours", fig), ([], ""))
        lv, _ = figures.get(("linux", fig), ([], ""))
        # Each round's own ratio: the sides of a round ran minutes apart.
        ratios = [o / l for o, l in zip(ov, lv) if l]
        s = bench_rounds.summary(ratios)
        print("| %s | %s %s | %s %s | %s | %s | %s |" % (
            fig, "%.4g" % bench_rounds.median(ov) if ov else "-", unit,
            "%.4g" % bench_rounds.median(lv) if lv else "-", unit,
            "-" if s["median"] is None else "%.3f" % s["median"],
            "-" if s["spread"] is None else "%.1f%%%s" % (s["spread"] * 100,
                                                        " WIDE" if s["wide"] else ""),
            " ".join("%.3f" % r for r in ratios) if ratios else
            " ".join("%.4g" % v for v in ov or lv)))
    for (side, fig), (values, unit) in sorted(figures.items()):
        if values:
            print("bench: %s_%s_%s %.6g %s" % (name, side, fig, bench_rounds.median(values),
                                               unit))
    guestbench.write_rows(a.json, json_rows(name, figures))
    return 0


def our_sysctls(r, settings):
    """Sets each NAME=VALUE of settings, an integer sysctl, on our kernel."""
    for setting in settings:
        node, _, value = setting.partition("=")
        r.send("sysctl %s %s\n" % (node, value))
        r.expect(r"^uifaddr: sysctl %s %s$" % (re.escape(node), re.escape(value)), 60)


def stop_watchdog(r):
    """Our kernel under the uifaddr program stops its watchdog: the PC's
    bridge arms it for 180 s at boot and no daemon of a bench image pats
    it, so a run longer than that ended in "Loss of soft watchdog"."""
    r.send("sysctl machdep.watchdog 0\n")
    r.expect(r"^uifaddr: sysctl machdep.watchdog 0\r?$", 60)


def json_rows(name, figures):
    """The figures as rows of tools/bench.py's table: each side's value in
    every round, and ours with each round's ratio to Linux's."""
    labels = [side for side in ("ours", "linux") if any(s == side for s, _ in figures)]
    rows = []
    for fig in sorted({f for _, f in figures}):
        per_side = [figures.get((side, fig), ([], "")) for side in labels]
        unit = next(u for _, u in per_side if u)
        count = max(len(v) for v, _ in per_side)
        got = [[{fig: (v[i],)} if i < len(v) else {} for i in range(count)]
               for v, _ in per_side]
        rows += guestbench.round_rows(name, fig, unit, labels, got)
    return rows
