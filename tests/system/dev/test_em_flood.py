#!/usr/bin/env python3
"""Receive work under a flood. Our kernel runs uifaddr forwarding between
em0 (10.5.0.1/24, from the namespace gen) and em1 (10.6.0.1/24, to the
namespace sink). Debian's trafgen in gen floods em0 with 64-byte UDP
frames for sink, far more than the emulated forwarder passes. While the
flood lasts the kernel must keep forwarding, the console must answer and
a routing-socket program must get its requests through: uifaddr reads a
sysctl, reports counters and configures em2 through the routing socket.
Each pass of the receive interrupt takes a bounded number of frames, the
rest waits for the forwarding they queued; before that bound a flood
starved everything behind the interrupt thread."""
import os
import re
import sys

from qemu_run import TOP  # noqa: E402
sys.path.insert(0, os.path.join(TOP, "bench", "inet"))
from systest import main  # noqa: E402
import netbench  # noqa: E402
import inet_bench  # noqa: E402
import uifaddr_console  # noqa: E402
from uifaddr_console import ask  # noqa: E402

IN, OUT, LATE = "10.5.0.1", "10.6.0.1", "10.9.0.1"
# Answers under the flood come slower; the bound is for a hung kernel.
UNDER_FLOOD = 180
# Frames the forwarder may pass while one question is answered. A few
# hundred at most pass with the receive bound; with every waiting frame
# taken at each interrupt, a hundred thousand and more.
PER_ANSWER = 20000
FORWARDED = r"^uifaddr: ipstat ips_forward (\d+)"


def forwarded(r):
    return int(ask(r, "ipstat ips_forward", FORWARDED, UNDER_FLOOD).group(1))


def between_reads(r, question, answer):
    """The frames forwarded while question is answered, and its answer's
    match: the question goes between two counter reads on one line, so the
    time the console takes to type it does not count (it is typed a
    character at a time, and on a loaded machine more slowly)."""
    first = ask(r, "ipstat ips_forward;%s;ipstat ips_forward" % question, FORWARDED,
                UNDER_FLOOD)
    m = r.expect(answer + r"\r?\n", UNDER_FLOOD)
    last = r.expect(FORWARDED + r"\r?\n", UNDER_FLOOD)
    return int(last.group(1)) - int(first.group(1)), m


def test_console_and_routing_socket_answer_during_a_flood(m):
    with netbench.Bench(m) as b:
        r = b.ours("r", program="uifaddr", ports=3,
                   append="uifaddr.0=em0,0,%s/24 uifaddr.1=em1,0,%s/24" % (IN, OUT),
                   ready=r"^uifaddr: ready 2$")
        gen = b.namespace("gen")
        sink = b.namespace("sink")
        w = b.wire("w")
        b.link(r.port(0), gen, capture=False)
        b.link(r.port(1), sink, capture=False)
        b.link(r.port(2), w, capture=False)
        b.start()
        b.ready()
        for ns in (gen, sink):
            ns.run("sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1")
            ns.run("ip", "link", "set", "lo", "up")
        src, dst = inet_bench.far(IN), inet_bench.far(OUT)
        inet_bench.namespace_up(gen, r.port(0).tap, src, [(inet_bench.net(OUT), IN)])
        inet_bench.namespace_up(sink, r.port(1).tap, dst, [(inet_bench.net(IN), OUT)])
        gen.run("ping", "-c", "2", "-W", "5", dst, timeout=60)
        limit = uifaddr_console.sysctl(r, "dev.em.0.rx_process_limit")
        b.check(limit is not None and limit > 0, "dev.em.0.rx_process_limit: %r" % limit)
        # A bound of 0 would never take a frame: refused.
        b.check(uifaddr_console.sysctl(r, "dev.em.0.rx_process_limit", 0) is None,
                "rx_process_limit took 0")

        config = os.path.join(b.dir, "flood.cfg")
        with open(config, "w") as f:
            f.write(inet_bench.frame_config(r.port(0).mac, inet_bench.mac_of(gen, r.port(0).tap),
                                            src, dst, 60))
        before = forwarded(r)
        sink0 = inet_bench.link_counters(sink)[r.port(1).tap][0]
        gen0 = inet_bench.link_counters(gen)[r.port(0).tap]
        proc = inet_bench.generator(b, gen, r.port(0).tap, config)
        try:
            # The flood is on once frames pass.
            ask(r, "wait ipstat ips_forward %d 120" % (before + 20000),
                r"^uifaddr: wait ips_forward \d+ ok", UNDER_FLOOD)
            # Each question is answered while the forwarder passes a
            # bounded share of the flood: the processes get their turn
            # beside it. (With every waiting frame taken at each interrupt,
            # hundreds of thousands passed before one answer came.)
            start = forwarded(r)
            n1, got = between_reads(r, "sysctl dev.em.0.rx_process_limit",
                                    uifaddr_console.SYSCTL_ANSWER)
            b.check(got.group(2) is not None and int(got.group(2)) == limit,
                    "the console read rx_process_limit as %r" % got.group(0))
            n2, m2 = between_reads(r, "port em2,0,%s/24" % LATE, r"^uifaddr: em2\.0 \S+ (.*)")
            b.check(re.fullmatch(r"device 0 unit 0 family 0 address 0\r?", m2.group(1)),
                    "em2 through the routing socket under the flood: %r" % m2.group(0))
            n3, m3 = between_reads(r, "state em2 0", r"^uifaddr: state em2 0 error (\d+)")
            b.check(m3.group(1) == "0", "state em2 0 under the flood: %r" % m3.group(0))
            end = forwarded(r)
            g = inet_bench.link_counters(gen)[r.port(0).tap]
        finally:
            out = inet_bench.stop_generator(proc)
        steps = [n1, n2, n3]
        offered = g[1] - gen0[1] + g[2] - gen0[2]
        print("flood: %d frames offered, %d forwarded, %r between answers" % (
            offered, end - before, steps))
        b.check(end > start, "no forwarding while the questions were asked")
        b.check(offered > 2 * (end - before),
                "no overload: %d frames offered, %d forwarded" % (offered, end - before))
        b.check(all(0 <= n < PER_ANSWER for n in steps),
                "frames forwarded between answers under the flood: %r" % steps)
        sunk = inet_bench.link_counters(sink)[r.port(1).tap][0] - sink0
        b.check(sunk >= end - before - 1000,
                "sink took %d frames of %d forwarded; trafgen:\n%s" % (
                    sunk, end - before, out))
        # Quiet again: the ring is the interrupt's once more.
        after = forwarded(r)
        gen.run("ping", "-c", "3", "-W", "5", dst, timeout=60)
        b.check(forwarded(r) >= after + 3, "no forwarding after the flood")


if __name__ == "__main__":
    main([test_console_and_routing_socket_answer_during_a_flood])
