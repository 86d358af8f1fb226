#!/usr/bin/env python3
"""4000 VLAN units on one Ethernet port: the time to configure them, and
the frames a second one of them takes, against the Linux comparator guest
with 4000 8021q subinterfaces on its e1000, in the same run.

Ours: the "pfeethervlans" self-test makes the port ge-11/0/0 (a port type
with room for 4096 VLAN channels) and runs uvlan's "many" phase, 4000
routing-socket writes, unit u on VLAN u; the test engine of
tests/system/lib/pfe_engine.py (its PIC model: one FPC with a Gigabit Ethernet
PIC) takes every IF-management message over RDP. "config_us" is the span
of the writes in the program, "handed_us" the span until the engine was
handed every unit (both by the guest's clock). Then this script, as the
engine, sends --frames frames of 64 bytes with VLAN tag 4000 to unit 4000
as TTP device frames, and the guest counts what unit 4000 took and over
what span (first counted to last). Both machines have 512 MiB. Linux:
one `ip -batch` file of 4000
`link add ... type vlan` lines (its span is "config_us"; "handed_us" has
no Linux side), then the same frames, raw, to its eth0, counted on
eth0.4000 by linux_vlan_count.c the same way, 15 s after the devices were
made (sent at once, frames filled its receive ring and no more were taken
for a while). Frames go in bursts of --burst with a millisecond's pause
between; "frames_lost" is the share not taken. The sender is this Python
process for both sides: where both rates are alike they may show the
sender's speed. Rates: above 1 better for us; times: below 1. Run by hand:

    bench/pfe/ge_vlan_bench.py [--frames N] [--rounds N] [--max-rounds N] [--no-linux]
                               [--json FILE]
"""
import os
import re
import socket
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "bench", "inet"))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
sys.path.insert(0, os.path.join(TOP, "tests", "system", "lib"))
import wire_bench  # noqa: E402  (first: it puts tools/ on the path)
import em_peer  # noqa: E402
import netbench  # noqa: E402
import pfe_engine as P  # noqa: E402
from pfe.test_pfe import ENGINE_ADDR, GUEST_ADDR, NEIGHBOUR, PFPC  # noqa: E402
from pfe.test_pfe_ether import engine_session  # noqa: E402

COUNTER = os.path.join(HERE, "linux_vlan_count.c")
ENGINE_MAC = em_peer.mac_bytes("02:00:00:00:00:99")
SRC = em_peer.mac_bytes("02:00:00:00:00:42")
PORT_MAC = em_peer.mac_bytes("00:05:85:7f:00:01")
UNITS = 4000
# Both machines get this memory: in the usual 128 MiB Linux runs out of
# room at some 2,200 VLAN devices.
MEMORY_MB = 512
CONFIG = re.compile(r"uvlan: many ge-11/0/0 %d units in (\d+) us" % UNITS)
HANDED = re.compile(r"selftest: pfeether vlans handed 1 in (\d+) us")
COUNTED = re.compile(r"selftest: pfeether vlans unit 4000 in (\d+) over (\d+) us")
LINUX_RUN = re.compile(r"linux_vlan_count: run status 0 in (\d+) us")
LINUX_COUNTED = re.compile(r"linux_vlan_count: (\d+) over (\d+) us")


def arguments(ap):
    ap.add_argument("--frames", type=int, default=20000, help="frames sent to the unit")
    ap.add_argument("--burst", type=int, default=64,
                    help="frames a burst; a millisecond's pause between bursts")


def frame(dst):
    return dst + SRC + struct.pack("!HHH", 0x8100, UNITS, 0x88b5) + bytes(46)


def blast(link, pkt, n, burst, between=None):
    """Sends the frame n times on the link in bursts, with a pause of a
    millisecond and between() after each; a full socket buffer is waited
    out, so that every frame leaves."""
    for i in range(0, n, burst):
        time.sleep(0.001)
        for _ in range(min(burst, n - i)):
            while True:
                try:
                    link.send(pkt)
                    break
                except (BlockingIOError, socket.timeout):
                    time.sleep(0.0005)
        if between is not None:
            between()


def ours(a, m, b_args):
    here = os.path.dirname(os.path.abspath(m.kernel))
    with netbench.Bench(m, bound=a.bound, pin=True) as b:
        r = b.ours("re", append="selftest=pfe,pfeethervlans",
                   modules=[os.path.join(here, "user", "uvlan") + " type=exec_image"],
                   ready=r"^selftest: pfe ready$", memory_mb=MEMORY_MB)
        end = b.wire("eng")
        b.link(r.port(0), end, capture=False)
        b.start()
        b.ready()
        eng = P.Engine(end, ENGINE_MAC, ENGINE_ADDR)
        while NEIGHBOUR not in r.text().splitlines():
            eng.send_hello()
            em_peer.wait_for(lambda: NEIGHBOUR in r.text().splitlines(), 0.3)
        model = P.PicModel(PFPC, {0: 4}, porttypes=(99,))
        conn = engine_session(r, eng, 0x4770, model, guest_mac=r.port(0).mac)

        def ready():
            model.apply_records(conn.records)
            return "selftest: pfeether relay ready" in r.text() and not conn.unacked
        conn.run(a.bound, until=ready)
        b.check(ready(), "the engine was never handed the units")
        b.check(not model.faults, "the PIC model's faults %r" % model.faults[:10])
        dev = model.port_index("ge-11/0/0")
        unit = model.unit_for(dev, [UNITS])
        b.check(unit is not None, "no unit on VLAN %d" % UNITS)
        pkt = eng.packet(em_peer.mac_bytes(r.port(0).mac), P.PROTO_TTP, GUEST_ADDR,
                         P.ttp_to_re(P.TTP_IN_DEVICE, 0, unit, frame(PORT_MAC)))
        blast(end, pkt, a.frames, a.burst, lambda: conn.poll(0.001))
        conn.run(120, until=lambda: COUNTED.search(r.text()) is not None)
        got = COUNTED.search(r.text())
        b.check(got is not None and CONFIG.search(r.text()) and HANDED.search(r.text()),
                "no figures")
        n, us = map(int, got.groups())
        b.check(n > 0 and us > 0, "unit 4000 counted %d frames over %d us" % (n, us))
        conn.close()
        return {"config_us": (int(CONFIG.search(r.text()).group(1)), "us"),
                "handed_us": (int(HANDED.search(r.text()).group(1)), "us"),
                "frames_per_s": (n * 1e6 / us, "frames/s"),
                "frames_lost": ((a.frames - n) / a.frames, "share")}


def linux(a, m, b_args):
    with netbench.Bench(m, bound=a.bound, pin=True) as b:
        h = b.linux("h1", programs=[COUNTER], kmods=["8021q"], memory_mb=MEMORY_MB)
        end = b.wire("ge0")
        b.link(h.port(0), end, capture=False)
        b.start()
        b.ready()
        h.run("ip link set eth0 up")
        h.run("i=1; while [ $i -le %d ]; do echo \"link add link eth0 name eth0.$i type vlan "
              "id $i\"; i=$((i + 1)); done > /tmp/vlans" % UNITS, timeout=600)
        out = h.run("linux_vlan_count run ip -batch /tmp/vlans", timeout=a.bound)
        cfg = LINUX_RUN.search(out)
        made = h.run("ip -o link show type vlan | wc -l; tail -1 /tmp/vlans; wc -l < /tmp/vlans")
        b.check(cfg is not None and made.split()[0] == str(UNITS),
                "ip -batch: %r, made %r" % (out, made))
        h.run("ip link set eth0.%d up" % UNITS)
        # Making the devices leaves Linux work to finish: frames sent at
        # once fill its receive ring and no more are taken for a while.
        h.run("sleep 15")
        mac = em_peer.mac_bytes(h.port(0).mac)
        h.background("linux_vlan_count count eth0.%d" % UNITS, "/tmp/count")
        h.wait_file("/tmp/count", "counting", 60)
        pkt = frame(mac)
        blast(end, pkt, a.frames, a.burst)
        out = h.wait_file("/tmp/count", "over", 120)
        got = LINUX_COUNTED.search(out)
        b.check(got is not None, "linux_vlan_count: %r" % out)
        n, us = map(int, got.groups())
        b.check(n > 0 and us > 0, "eth0.%d counted %d frames over %d us" % (UNITS, n, us))
        return {"config_us": (int(cfg.group(1)), "us"),
                "frames_per_s": (n * 1e6 / us, "frames/s"),
                "frames_lost": ((a.frames - n) / a.frames, "share")}


def measure(a, m):
    figures = {}
    sides = [("ours", ours)] + ([] if a.no_linux else [("linux", linux)])
    i = 0
    while wire_bench.more_rounds(a, i, figures):
        i += 1
        for name, fn in (sides if i % 2 == 1 else sides[::-1]):
            got = fn(a, m, None)
            for fig, (value, unit) in got.items():
                figures.setdefault((name, fig), ([], unit))[0].append(value)
            print("round %d %s: %s" % (i, name, " ".join(
                "%s %.6g %s" % (f, v, u) for f, (v, u) in sorted(got.items()))))
            sys.stdout.flush()
    return figures


def main():
    return wire_bench.run("ge_vlan", __doc__, arguments, measure, "Linux guest",
                          image="kernel-selftest")


if __name__ == "__main__":
    sys.exit(main())
