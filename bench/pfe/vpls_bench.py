#!/usr/bin/env python3
"""Frames a second flooded and learnt through a VPLS instance between two
engine ports, and the rate at which it learns 10^4 new MAC addresses,
against the Linux comparator guest bridging the same frames with its
bridge module, in the same run.

Ours: the set-up of tests/system/netvpls/test_vpls_linux.py: the "pfevpls"
self-test runs uvplsbench (uvplsinst's build, the table's learnt-address
limit raised to 20000 first), which makes the instance of units
ge-11/0/0.10, ge-11/0/1.10 and ge-11/0/2.10 (VLAN 10) through the routing
socket; this script is the test forwarding engine, relaying each port's
frames to the kernel as TTP device frames and the kernel's TTP output to
its ports. A child of uvplsbench holds the log device open and drains
it, as the system-log daemon of a running system does, so that kernel
messages go to the log and not to the serial console (--console leaves
them on the console, as at boot: the instance logs a line for every
frame to an unknown destination). The ports are ends inside this script, so a frame costs one
UDP hop each way, as the engine's link carries it. Linux: a bridge br0 of
its eth0, eth1 and eth2 (the e1000s, on UDP links of their own), no VLAN
filtering, no STP; three ports as the instance has three units.

Figures, each of a run of frames of 64 bytes on VLAN 10 sent into the
first port and counted out of the second, with at most --window frames
in flight (a frame the links lose frees its place after a quiet
quarter-second):
- learn_per_s: 10^4 frames from 10^4 new source addresses to an unknown
  destination (each learnt and flooded), over the span from the first
  sent to the last counted; then --probes frames from the second port to
  addresses among them, each of which must leave by the first port alone
  ("learnt_share", the share that did: below 1 the rate is no learning
  rate);
- flood_per_s: --frames frames from 256 source addresses (learnt once,
  then refreshed) to unknown destinations, each flooded;
- lost: the share of a run's frames that never came out.
The sender and counter is this Python process for both sides; where the
rates are alike they may show its speed. Above 1 is better for us. Run
by hand:

    bench/pfe/vpls_bench.py [--frames N] [--window N] [--rounds N] [--max-rounds N]
                            [--no-linux] [--json FILE]
"""
import collections
import os
import random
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
import netbench  # noqa: E402
from engine_ports import PORTS, boot_ours, engine_ports, link_engine  # noqa: E402

LEARNT = 10000
SOURCES = 256
VLAN = 10
UNKNOWN = bytes.fromhex("02ee00000001")
BUILT = "uvplsinst: instance built"


def arguments(ap):
    ap.add_argument("--frames", type=int, default=20000, help="frames of the flooding run")
    ap.add_argument("--window", type=int, default=128, help="frames in flight at most")
    ap.add_argument("--probes", type=int, default=200,
                    help="frames to learnt addresses after the learning run")
    ap.add_argument("--console", action="store_true",
                    help="no log reader on our side: kernel messages go to the console")


def mac(kind, i):
    return bytes([0x02, kind]) + struct.pack("!I", i)


def frame(dst, src):
    return dst + src + struct.pack("!HHH", 0x8100, VLAN, 0x88b5) + bytes(46)


class InPort:
    """A port of the engine inside this script: frames queued here arrive
    on it; frames the relay puts on it are kept with their time."""

    def __init__(self):
        self.queue = collections.deque()
        self.out = []

    def recv(self, timeout):
        return self.queue.popleft() if self.queue else None

    def send(self, f):
        self.out.append(f)


class OursPorts:
    """The three engine ports, driven through the relay."""

    def __init__(self, conn, relay, ports):
        self.conn, self.relay, self.ports = conn, relay, ports
        self.last_rexmit = time.time()

    def push(self, i, f):
        self.ports[i].queue.append(f)

    def step(self, timeout):
        """Carries frames; what came out since the last step, (port, frame)
        each."""
        self.relay.pump()
        deadline = time.time() + timeout
        while self.conn.poll(max(0.001, min(0.01, deadline - time.time()))):
            self.relay.pump()
            if time.time() >= deadline:
                break
        self.relay.pump()
        if time.time() - self.last_rexmit > 0.3:
            self.conn.retransmit()
            self.last_rexmit = time.time()
        got = []
        for i, p in enumerate(self.ports):
            got += [(i, f) for f in p.out]
            p.out.clear()
        return got


def send(wire, f):
    """A full socket buffer is waited out, so that every frame leaves."""
    while True:
        try:
            return wire.send(f)
        except (BlockingIOError, socket.timeout):
            time.sleep(0.0005)


class LinuxPorts:
    """The guest's three ports, the ends of UDP links here."""

    def __init__(self, wires):
        self.wires = wires

    def push(self, i, f):
        send(self.wires[i], f)

    def step(self, timeout):
        got = []
        for i, w in enumerate(self.wires):
            while True:
                f = w.recv(timeout if i == 1 and not got else 1e-4)
                if f is None:
                    break
                got.append((i, f))
        return got


def run(ports, frames_, window):
    """Sends the frames into port 0 with at most `window` out of port 1
    still to come: (frames out of port 1, span from the first sent to the
    last counted in seconds)."""
    want = set(frames_)
    sent = counted = settled = 0
    start = last = quiet_since = time.time()
    while True:
        while sent < len(frames_) and sent - settled < window:
            ports.push(0, frames_[sent])
            sent += 1
        got = sum(1 for i, f in ports.step(0.002) if i == 1 and f in want)
        if got:
            counted += got
            settled += got
            last = quiet_since = time.time()
        elif time.time() - quiet_since > 0.25:
            if sent == len(frames_):
                break
            # Lost on a link: their places in the window are free again.
            settled = sent
            quiet_since = time.time()
        if counted >= len(frames_):
            break
    return min(counted, len(frames_)), last - start


def measure_side(ports, a):
    learn = [frame(UNKNOWN, mac(0x10, i)) for i in range(LEARNT)]
    n_learn, span_learn = run(ports, learn, a.window)
    # Each probe to a learnt address leaves by port 0 alone.
    rng = random.Random(7)
    probes = [frame(mac(0x10, rng.randrange(LEARNT)), mac(0x20, 1)) for _ in range(a.probes)]
    for f in probes:
        ports.push(1, f)
    out = collections.defaultdict(set)
    deadline = time.time() + 20
    while time.time() < deadline and not set(probes) <= out[0]:
        for i, f in ports.step(0.05):
            out[i].add(f)
    # Copies flooded to the third port had their time to come out too.
    for _ in range(10):
        for i, f in ports.step(0.05):
            out[i].add(f)
    alone = [f for f in set(probes) if f in out[0] and f not in out[2]]
    flood = [frame(UNKNOWN[:5] + bytes([i % 200 + 2]), mac(0x30, i % SOURCES))
             for i in range(a.frames)]
    n_flood, span_flood = run(ports, flood, a.window)
    return {"learn_per_s": (n_learn / span_learn, "frames/s"),
            "learnt_share": (len(alone) / len(set(probes)), "share"),
            "flood_per_s": (n_flood / span_flood, "frames/s"),
            "lost": ((LEARNT - n_learn + a.frames - n_flood) / (LEARNT + a.frames), "share")}


def ours(a, m):
    with netbench.Bench(m, bound=a.bound, pin=True) as b:
        r = boot_ours(b, "uvplsbenchcons" if a.console else "uvplsbench")
        engine_end = link_engine(b, r)
        b.start()
        b.ready()
        ports = [InPort() for _ in PORTS]
        with engine_ports(b, r, engine_end, ports, 3, BUILT) as (conn, relay):
            b.check("uvplsbench: table limit 20000 error 0" in r.text(),
                    "the table's limit stayed: %s" % r.text()[-1500:])
            b.check(a.console or "uvplsbench: log reader ready" in r.text(),
                    "no log reader: %s" % r.text()[-1500:])
            got = measure_side(OursPorts(conn, relay, ports), a)
            b.check(r.alive(), "our kernel stopped")
            conn.close()
        return got


def linux(a, m):
    with netbench.Bench(m, bound=a.bound, pin=True) as b:
        h = b.linux("h1", kmods=["bridge"], ports=3)
        wires = [b.wire("ge%d" % i) for i in range(3)]
        for i, w in enumerate(wires):
            b.link(h.port(i), w, capture=False)
        b.start()
        b.ready()
        h.run("ip link add br0 type bridge stp_state 0 forward_delay 0")
        for i in range(3):
            h.run("ip link set eth%d master br0" % i)
            h.run("ip link set eth%d up" % i)
        h.run("ip link set br0 up")
        # The bridge forwards once its ports are up; a frame shows it.
        probe = frame(UNKNOWN, mac(0x40, 1))
        for _ in range(100):
            send(wires[0], probe)
            if wires[1].recv(0.1) is not None:
                break
        else:
            b.check(False, "the bridge never forwarded: %s" % h.run("ip -d link show br0"))
        for w in wires:
            w.drain()
        return measure_side(LinuxPorts(wires), a)


def measure(a, m):
    figures = {}
    sides = [("ours", ours)] + ([] if a.no_linux else [("linux", linux)])
    for i, (name, fn), put in wire_bench.turns(a, figures, sides):
        got = fn(a, m)
        for fig, (value, unit) in got.items():
            put(fig, value, unit)
        print("round %d %s: %s" % (i, name, " ".join(
            "%s %.6g %s" % (f, v, u) for f, (v, u) in sorted(got.items()))))
        sys.stdout.flush()
    return figures


def main():
    return wire_bench.run("vpls", __doc__, arguments, measure, "Linux guest",
                          image="kernel-selftest")


if __name__ == "__main__":
    sys.exit(main())
