#!/usr/bin/env python3
"""UDP through ESP (3DES-CBC with HMAC-SHA1-96, Blowfish-CBC and CAST-128-CBC
with HMAC-SHA-256-96) and AH (HMAC-SHA1-96) in transport mode against the
Linux guest's xfrm, in the same run and on the same emulated machine:
datagrams and Mbit/s our kernel sends protected to a Linux peer and
receives protected from it, against a second Linux guest in our kernel's
place doing the same with xfrm.

The machines are udp_bench.py's: our kernel r (uifaddr, em0 10.1.0.1/24),
the Linux reference lf (eth0 10.3.0.1/24) and the Linux peer p (eth0
10.1.0.2, eth1 10.3.0.2) joined to both. Each side has one SA pair of
each case with p, keyed by hand: Linux with `ip xfrm` and policies that
require the case's pair for UDP to its port (5001 3DES, 5003 Blowfish,
5004 CAST-128, 5002 AH), both ways (p's inbound policies drop a datagram
that comes in clear, so what p counts went through the SA); our kernel
through the routing socket (uesp load, SAs named c<port>), our udpperf's
sockets bound to the pair of their port by name (udpperf -sa). Every side
runs bench/inet/udpperf.c as udp_bench.py does; each sink stops at the
count, or once the sender's end mark (datagrams in clear to the port +
100, sent after the blast) came and what was queued before it was taken,
so that no wait rests on a guest clock that an idle guest runs through:

- send: the side blasts N datagrams of 1400 bytes at p's sink on the
  case's port; "*_send_sender_dgrams" is what the side's sends took, over
  its own time, "*_send_dgrams" what arrived, over the sink's time;
- recv: p blasts N datagrams at the side's sink; "*_recv_dgrams" is what
  the sink counted per second of p's blast (p's clock: the one both sides
  share), "*_recv_sink_dgrams" over the sink's own first-to-last time (a
  side that drops while it cannot keep up and then reads its full buffer
  in a burst shows a high figure here);
- share: the part of the N datagrams the sink counted.

After each of our receives our counters along the path are printed (ICVs
checked, the IPv4 input queue's drops, UDP's datagrams and full sockets),
and after the rounds our IPsec counters must show every datagram our
sinks counted authenticated under its protocol, none refused. The two
sides share the peer, so they take turns, in the opposite order every
other round; the peer's own ESP and AH work is in both sides' figures
alike. Ratios are ours over Linux's: above 1 is better for us.

With KERN_COUNTED=1 (or --counted) every guest clock counts instructions
(docs/bench.md): "*_send_sender_dgrams" is then the CPU cost of a side's
protected sends, the same in every run; the share and "*_recv_dgrams"
stay (the receive figures follow how the two QEMUs' speeds meet, so they
move); the figures timed by a sink's own clock are left out, since an
idle guest's counted clock jumps to its next timer. --profile runs our
kernel's profiler (user/bin/proc/ukprof.c) over each of our receives and sends
and prints its functions by share. With --inet6 every address is IPv6
(udp_bench.py's: our em0 2001:db8:1::1/64, Linux's eth0 2001:db8:3::1/64,
the peer ::2 of each), the SAs and sockets too, and the figures are
named ipsec6_*. Run by hand:

    bench/netipsec/ipsec_bench.py [--count 5000] [--rounds N] [--no-linux] [--counted]
        [--profile] [--inet6] [--case esp_cast128]
"""
import os
import re
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.path.insert(0, os.path.join(TOP, "bench", "inet"))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
sys.path.insert(0, os.path.join(TOP, "tests", "system", "lib"))
import netbench  # noqa: E402
import qemu_run  # noqa: E402
import wire_bench  # noqa: E402
from udp_bench import PERF, IDLE_MS, BLAST, Ours, Guest, rate, sent_rate  # noqa: E402
from tcp_bench import profile  # noqa: E402

# The guests' ESP and AH, the AEAD wrapper and IV generators with the
# random source they draw on (which wants SHA-512), and the ciphers.
KMODS = ["esp4", "ah4", "esp6", "ah6", "xfrm_user", "authenc", "echainiv", "seqiv", "sha512_generic",
         "jitterentropy_rng", "drbg", "ecb", "des_generic", "blowfish_common",
         "blowfish_generic", "cast_common", "cast5_generic"]

SIZE = 1400
CASES = "/etc/bench.cases"
# A sink's end mark comes in clear on its port + 100 (udpperf).
END_PORT = 100
KEYS = {
    "3des": "0123456789abcdef23456789abcdef01456789abcdef0123",
    "blowfish": "00112233445566778899aabbccddeeff",
    "cast128": "0123456712345678234567893456789a",
    "sha1": "0b" * 20,
    "sha256": "0c" * 32,
}
# Our SA numbers and Linux's names of the ciphers and digests.
ENC = {"3des": (3, "cbc(des3_ede)"), "blowfish": (7, "cbc(blowfish)"),
       "cast128": (6, "cbc(cast5)")}
AUTH = {"sha1": (3, "hmac(sha1)"), "sha256": (5, "hmac(sha256)")}
# Per case: its figures' prefix, its port (and SA pair), the protocol, the
# cipher (none for AH) and the digest (every ICV 96 bits), the SPIs a side
# receives and sends under.
PROTOS = [
    ("esp", 5001, "esp", "3des", "sha1", 0x5001, 0x6001),
    ("esp_blowfish", 5003, "esp", "blowfish", "sha256", 0x5003, 0x6003),
    ("esp_cast128", 5004, "esp", "cast128", "sha256", 0x5004, 0x6004),
    ("ah", 5002, "ah", None, "sha1", 0x5002, 0x6002),
]


def addresses(a):
    """Ours, the peer's toward us, Linux's and the peer's toward Linux, of
    the run's family."""
    return wire_bench.FAMILIES[6 if a.inet6 else 4][0]


def xfrm(side, peer, at_side):
    """The ip xfrm lines of one side's SA pairs with the peer, for the
    side's end (at_side) or the peer's."""
    cmds = []
    for _, port, proto, enc, auth, spi_in, spi_out in PROTOS:
        algs = "auth-trunc '%s' 0x%s 96" % (AUTH[auth][1], KEYS[auth])
        if enc:
            algs += " enc '%s' 0x%s" % (ENC[enc][1], KEYS[enc])
        for src, dst, spi in ((peer, side, spi_in), (side, peer, spi_out)):
            cmds.append("ip xfrm state add src %s dst %s proto %s spi 0x%x reqid %d mode "
                        "transport replay-window 32 %s" % (src, dst, proto, spi, port, algs))
        me, other = (side, peer) if at_side else (peer, side)
        for d, src, dst in (("out", me, other), ("in", other, me)):
            cmds.append("ip xfrm policy add src %s dst %s proto 17 dport %d dir %s tmpl src %s "
                        "dst %s proto %s reqid %d mode transport" % (src, dst, port, d, src,
                                                                     dst, proto, port))
    return " && ".join(cmds)


def case_file(tmp, a):
    ours, p0, _, _ = addresses(a)
    path = os.path.join(tmp, "bench.cases")
    with open(path, "w") as f:
        for _, port, _, enc, auth, spi_in, spi_out in PROTOS:
            cipher = "%d %s" % (ENC[enc][0], KEYS[enc]) if enc else "ah -"
            f.write("%d %d tr %x %x %s %d %s %s %s\n" % (
                port, 6 if a.inet6 else 4, spi_in, spi_out, cipher, AUTH[auth][0], KEYS[auth],
                ours, p0))
    return path


def run_ours(r, cmd, timeout=120):
    """Runs one of our programs from the console: its lines."""
    begin = r.pos
    r.send("run %s\n" % cmd)
    r.expect(r"^uifaddr: run %s status -?\d+\r?$" % re.escape(cmd.split()[0]), timeout)
    return [l.rstrip("\r") for l in r.text()[begin:].splitlines()]


def our_stats(r, lines=("4",)):
    """Our counters of uesp's stats lines (IPv4's IPsec ones by default)."""
    got = {}
    for line in run_ours(r, "/sbin/uesp stats"):
        m = re.match(r"^uesp: stats (\w+) (.*)$", line)
        if m and m.group(1) in lines:
            got.update((k, int(v)) for k, v in re.findall(r"(\w+)=(\d+)", m.group(2)))
    return got


def our_path(r, fam):
    """Our counters along the receive path, for the loss of a receive
    figure: the family's ICVs checked, the IPv4 input queue's and IPv6
    option queue's drops, UDP's full sockets."""
    s = our_stats(r, (fam, "path"))
    return " ".join("%s=%d" % (k, s.get(k, 0)) for k in (
        "in_esp_auth_ok", "in_ah_auth_ok", "ip_inq_drops", "ip6_optq_drops", "udp_in",
        "udp_fullsock"))


def end_mark(addr, port):
    """The udpperf arguments of a sink's end mark: three datagrams in
    clear to its port + 100 once the blast is over (the sink stops when
    the last datagram before them has been taken, or at its count)."""
    return "blast %s %d 1 3" % (addr, port + END_PORT)


def cases(a):
    """The cases the run measures: those --case names, or all."""
    return [c for c in PROTOS if not a.case or c[0] in a.case]


def measure(a, m):
    figures = {}
    tmp = tempfile.mkdtemp(prefix="ipsec-", dir=m.tmp)
    OURS, P0, LF, P1 = addresses(a)
    fam = "6" if a.inet6 else "4"
    # udpperf's listening modes take the family; its sending modes see it
    # in the address.
    listen = "-6 " if a.inet6 else ""
    with netbench.Bench(m, bound=a.bound, pin=True) as b:
        r, p, lf = wire_bench.three_machines(b, a, ["udpperf", "uesp", "ukprof"], [PERF],
                                             kmods=KMODS, family=int(fam),
                                             files=[(case_file(tmp, a), CASES[1:])])
        sides = [("ours", Ours(b, r), OURS, P0)]
        if lf:
            sides.append(("linux", Guest(b, lf), LF, P1))
        wire_bench.our_sysctls(r, a.sysctl)
        for _, _, addr, _ in sides:
            wire_bench.answers(b, p, addr, addr)
        p.run(xfrm(OURS, P0, False))
        if lf:
            p.run(xfrm(LF, P1, False))
            lf.run(xfrm(LF, P1, True))
        lines = "\n".join(run_ours(r, "/sbin/uesp load %s" % CASES))
        b.check(len(re.findall(r"^uesp: sa c\d+ in 0 out 0$", lines, re.M)) == len(PROTOS),
                "our SAs: %s" % lines)
        before, sunk = our_stats(r, (fam,)), {}
        peer = Guest(b, p)
        bound = max(120, a.count // 20)
        # A sink's own clock runs through its idle waits at once when counted.
        counted = qemu_run.counted()
        for _, (name, side, addr, paddr), put in wire_bench.turns(a, figures, sides):
            for fig, port, proto, _, _, _, _ in cases(a):
                bind = "-sa c%d %s " % (port, P0) if name == "ours" else ""
                sink = "sink %d %d %d" % (port, IDLE_MS, a.count)
                listen_bind = listen + bind
                profiling = a.profile and name == "ours"
                # Our sink holds the console until it ends: the profiler
                # starts before it.
                if profiling:
                    run_ours(r, "/sbin/ukprof on")
                side.start(listen_bind + sink)
                sent = re.search(BLAST, peer.run("blast %s %d %d %d" % (
                    addr, port, SIZE, a.count), bound))
                peer.run(end_mark(addr, port), bound)
                out = side.finish(bound)
                if profiling:
                    profile(a, "\n".join(run_ours(r, "/sbin/ukprof dump", 600)),
                            "receiving %s" % fig)
                sink_dps, _, n = rate(b, out, "%s receiving %s" % (name, fig))
                b.check(sent and int(sent.group(3)) > 0, "the peer's blast: %r" % sent)
                us = int(sent.group(3))
                put("%s_recv_dgrams" % fig, n * 1e6 / us, "datagrams/s")
                put("%s_recv_mbit" % fig, n * SIZE * 8.0 / us, "Mbit/s")
                if not counted:
                    put("%s_recv_sink_dgrams" % fig, sink_dps, "datagrams/s")
                put("%s_recv_share" % fig, n / a.count, "of sent")
                if name == "ours":
                    sunk[proto] = sunk.get(proto, 0) + n
                    print("ours receiving %s: %d of %d; %s" % (fig, n, a.count, our_path(r, fam)))
                peer.start(listen + sink)
                if profiling:
                    run_ours(r, "/sbin/ukprof on")
                out = side.run("%sblast %s %d %d %d" % (bind, paddr, port, SIZE, a.count),
                               bound)
                if profiling:
                    profile(a, "\n".join(run_ours(r, "/sbin/ukprof dump", 600)),
                            "sending %s" % fig)
                put("%s_send_sender_dgrams" % fig,
                    sent_rate(b, out, "%s sending %s" % (name, fig)), "datagrams/s")
                side.run(end_mark(paddr, port), bound)
                out = peer.finish(bound)
                if re.search(r"sink [01] datagrams", out):
                    # What refused them, for the failure below.
                    print(p.run("grep -v ' 0$' /proc/net/xfrm_stat; grep Udp: /proc/net/snmp; ip -s xfrm state | grep -A1 -E '^src|current'", status=None))
                    print(our_stats(r, (fam,)))
                dps, mbit, n = rate(b, out, "%s sending %s" % (name, fig))
                put("%s_send_share" % fig, n / a.count, "of sent")
                if not counted:
                    put("%s_send_dgrams" % fig, dps, "datagrams/s")
                    put("%s_send_mbit" % fig, mbit, "Mbit/s")
        after = our_stats(r, (fam,))
        print("our IPv%s IPsec counters after the rounds: %s" % (fam, " ".join(
            "%s=%d" % (k, v - before.get(k, 0)) for k, v in sorted(after.items()))))
        # Every datagram our sinks counted came through its SA.
        for proto in sorted({c[2] for c in cases(a)}):
            got = after.get("in_%s_auth_ok" % proto, 0) - before.get("in_%s_auth_ok" % proto, 0)
            b.check(got >= sunk.get(proto, 1) and after.get("in_%s_auth_fail" % proto) ==
                    before.get("in_%s_auth_fail" % proto), "our %s counters: %r -> %r" % (
                        proto, before, after))
    return figures


def arguments(ap):
    ap.add_argument("--count", type=int, default=5000, help="datagrams per rate figure")
    ap.add_argument("--profile", action="store_true",
                    help="profile our kernel over each receive and send")
    ap.add_argument("--sysctl", action="append", default=[], metavar="NAME=VALUE",
                    help="set an integer sysctl on our side first")
    ap.add_argument("--inet6", action="store_true",
                    help="IPv6 transport (figures ipsec6_*; our em0 2001:db8:1::1/64)")
    ap.add_argument("--case", action="append", default=[], choices=[c[0] for c in PROTOS],
                    help="measure only this case (by its figures' prefix; repeatable)")
    qemu_run.add_counted_argument(ap)


def main():
    name = "ipsec6" if "--inet6" in sys.argv[1:] else "ipsec"
    return wire_bench.run(name, __doc__, arguments, measure, "Linux reference")


if __name__ == "__main__":
    sys.exit(main())
