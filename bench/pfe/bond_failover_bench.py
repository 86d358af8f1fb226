#!/usr/bin/env python3
"""A bundle of two links losing the link that carries its traffic: the
time until the traffic flows on the other link ("moved_us") and until the
bundle reports the lost member ("reported_us"), against the Linux
comparator guest's bonding driver seeing the same cut, in the same run.

Ours: the SONET aggregate of tests/system/netwan/test_wan_sonet_agg.py, as0 of
so-0/0/0 and so-0/0/1 (Cisco HDLC, minimum links 1) with IPv4 on as0.0,
built by usonet through the routing socket before the test engine; usonet
then streams echo requests over as0.0, one every 2 ms, which leave over
so-0/0/0. The script, as the engine, reports so-0/0/0's link down (media
down), the event a port's framer raises when its carrier goes: "moved_us"
runs from that record's send to the first echo request the engine sees on
so-0/0/1, "reported_us" to the console line in which usonet reads the
port's new state through the routing socket.

Linux: bond0 in balance-xor mode (a static bundle, as the SONET one: no
LACP) of eth0 and eth1 (e1000) with miimon 10 ms (--miimon), a static
neighbour, and ping -i 0.002 to it; the script drops eth0's carrier with
QEMU's set_link: "moved_us" runs from the set_link reply to the first echo
request on eth1's wire, "reported_us" to the console answer of a loop that
waits for /proc/net/bonding/bond0 to show eth0's MII status down. Linux's
e1000 driver tells the stack of a lost carrier only from its link
watchdog, so its figures hold that wait; "admin_moved_us" and
"admin_reported_us" (Linux only) time the bond's own reaction to the
slave taken down by "ip link set", from the console write of the
command. Both sides' "reported_us" carry a console round trip. Times:
below 1 better for us. Run by hand:

    bench/pfe/bond_failover_bench.py --kernel build/default/kernel-selftest \
        [--miimon MS] [--rounds N] [--no-linux] [--json FILE]
"""
import json
import os
import re
import socket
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
import wan_link  # noqa: E402
from systest import Failure, user_program  # noqa: E402
from dev.test_em import Guest, MAC0, PEER_MAC  # noqa: E402
from pfe.test_pfe import ENGINE_ADDR, GUEST_ADDR, become_neighbour, start_peer  # noqa: E402
from netwan import test_wan_sonet_agg as T  # noqa: E402

STREAMING = "usonet: streaming to %s over the bundle, watching %s" % (T.THEIRS, T.MEMBERS[0])
REPORTED = re.compile(r"usonet: %s state 0x[0-9a-f]+ to 0x[0-9a-f]+ after \d+ requests" %
                      T.MEMBERS[0])
LINUX_PEER = "10.40.0.2"
LINUX_PEER_MAC = "02:00:00:00:00:99"


def arguments(ap):
    ap.add_argument("--miimon", type=int, default=10, help="Linux bond's link poll (ms)")


def is_echo_request(frame, header):
    return frame.startswith(header) and wan_link.echo_reply(frame[len(header):]) is not None


def ours(a, m):
    words = list(T.MEMBERS) + ["%s,0,%s/30" % (T.BUNDLE, T.OURS)]
    append = ("selftest=pfe,pfewan pfewan.program=/bin/usonet pfewan.ports=%s "
              "usonet.cmd.0=ping,%s,2,56 usonet.cmd.1=stream,%s,%s" %
              (";".join(words), T.THEIRS, T.MEMBERS[0], T.THEIRS))
    g = Guest(m, append, [(MAC0, None)], modules=[user_program(m, "usonet") + " type=exec_image"])
    try:
        g.wait_line("selftest: pfe ready", 240)
        eng = P.Engine(g.peers[0], PEER_MAC, ENGINE_ADDR)
        become_neighbour(g, eng)
        conn = start_peer(g, eng, em_peer.mac_bytes(MAC0), 0x4310)
        relay = wan_link.WanRelay(conn, em_peer.mac_bytes(MAC0), GUEST_ADDR)
        known = {}

        def learn():
            for name, dev, unit in T.PORT.findall(g.text()):
                known[name] = (int(dev), int(unit))
            if T.BUNDLE in known:
                for name in T.MEMBERS:
                    if name in known:
                        relay.add_port(known[name][0], known[T.BUNDLE][1], wan_link.CHDLC_IP,
                                       wan_link.CHDLC_IP)

        def on(name):
            return relay.frames.get(known[name][0], []) if name in known else []

        # The stream runs when a few of its requests reached so-0/0/0.
        relay.run(300, until=lambda: STREAMING in g.text() and
                  sum(is_echo_request(f, wan_link.CHDLC_IP) for f in on(T.MEMBERS[0])) > 20,
                  each=learn)
        if STREAMING not in g.text():
            raise Failure("the stream did not start:\n" + g.text()[-3000:])
        seen = len(on(T.MEMBERS[1]))
        cut = time.monotonic()
        conn.send_record(P.ipc_unit(P.ifd_media_msg(known[T.MEMBERS[0]][0], up=False)))
        moved = reported = None
        end = cut + 60
        while (moved is None or reported is None) and time.monotonic() < end:
            relay.step(0.001)
            now = time.monotonic()
            if moved is None and any(is_echo_request(f, wan_link.CHDLC_IP)
                                     for f in on(T.MEMBERS[1])[seen:]):
                moved = now
            if reported is None and REPORTED.search(g.text()):
                reported = now
        if moved is None or reported is None:
            raise Failure("moved %r reported %r:\n%s" %
                                             (moved, reported, g.text()[-3000:]))
        conn.close()
        return [("moved_us", (moved - cut) * 1e6, "us"),
                ("reported_us", (reported - cut) * 1e6, "us")]
    finally:
        g.stop()


def qmp(path, cmd, **arguments):
    """One QMP command on a fresh connection: the reply."""
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    f = s.makefile("rw")
    f.readline()
    for msg in ({"execute": "qmp_capabilities"}, {"execute": cmd, "arguments": arguments}):
        f.write(json.dumps(msg) + "\n")
        f.flush()
        while True:
            reply = json.loads(f.readline())
            if "return" in reply or "error" in reply:
                break
    s.close()
    return reply


def linux(a, m):
    with netbench.Bench(m, bound=a.bound, pin=True) as b:
        h = b.linux("h1", kmods=["bonding"], ports=2)
        qmp_path = os.path.join(b.dir, "h1-qmp.sock")
        plain = h.netdev_args
        h.netdev_args = lambda: plain() + ["-qmp", "unix:%s,server=on,wait=off" % qmp_path]
        wires = [b.wire("w%d" % i) for i in range(2)]
        for i, w in enumerate(wires):
            b.link(h.port(i), w, capture=False)
        b.start()
        b.ready()
        # The module made bond0 as it loaded.
        h.run("ip link set bond0 down; ip link set bond0 type bond mode balance-xor miimon %d" %
              a.miimon)
        for i in range(2):
            h.run("ip link set eth%d down; ip link set eth%d master bond0" % (i, i))
        h.run("ip link set bond0 up; ip addr add 10.40.0.1/30 dev bond0")
        h.run("ip neigh replace %s lladdr %s dev bond0 nud permanent" %
              (LINUX_PEER, LINUX_PEER_MAC))
        h.run("for i in $(seq 100); do grep -q 'MII Status: up' /proc/net/bonding/bond0 && "
              "[ $(grep -c 'MII Status: up' /proc/net/bonding/bond0) -ge 3 ] && break; "
              "sleep 0.1; done")
        h.background("ping -q -i 0.002 -s 56 %s" % LINUX_PEER, "/tmp/ping")
        mac = em_peer.mac_bytes(LINUX_PEER_MAC)

        def ip_echo(frame):
            return frame[:6] == mac and frame[12:14] == b"\x08\x00" and \
                wan_link.echo_reply(frame[14:]) is not None

        # Which port carries the stream: the one cut.
        counts = [0, 0]
        end = time.monotonic() + 60
        while max(counts) < 20 and time.monotonic() < end:
            for i, w in enumerate(wires):
                f = w.recv(0.01)
                while f is not None:
                    counts[i] += ip_echo(f)
                    f = w.recv(0.001)
        b.check(max(counts) >= 20, "the bond's stream: %r" % counts)
        carrier = counts.index(max(counts))
        other = wires[1 - carrier]
        other.drain(0.001)
        def after_cut(cut, mark, also=""):
            # The console loop that waits for the bond to see the slave down.
            h.send("%sfor i in $(seq 20000); do grep -A1 'Slave Interface: eth%d' "
                   "/proc/net/bonding/bond0 | grep -q 'MII Status: down' && break; done; "
                   "echo %s\n" % (also, carrier, mark))
            h.commands += 1     # the shell numbers this line as one of run()'s
            moved = reported = None
            while (moved is None or reported is None) and time.monotonic() < cut + 60:
                f = other.recv(0.001)
                now = time.monotonic()
                if moved is None and f is not None and ip_echo(f):
                    moved = now
                if reported is None and "\n" + mark in h.text():
                    reported = now
            b.check(moved is not None and reported is not None,
                    "%s: moved %r reported %r" % (mark, moved, reported))
            return (moved - cut) * 1e6, (reported - cut) * 1e6

        r = qmp(qmp_path, "set_link", name=h.port(carrier).netdev, up=False)
        cut = time.monotonic()
        b.check("return" in r, "set_link refused: %r" % r)
        moved, reported = after_cut(cut, "bench-carrier")
        # The carrier back, then the same slave taken down by a command:
        # the bonding driver's own reaction, without e1000's link watchdog.
        r = qmp(qmp_path, "set_link", name=h.port(carrier).netdev, up=True)
        b.check("return" in r, "set_link refused: %r" % r)
        h.expect(r"^bench-carrier$", 60)
        h.run("for i in $(seq 100); do [ $(grep -c 'MII Status: up' /proc/net/bonding/bond0) "
              "-ge 3 ] && break; sleep 0.1; done; sleep 1")
        other.drain(0.05)
        admin_moved, admin_reported = after_cut(time.monotonic(), "bench-admin",
                                                "ip link set eth%d down; " % carrier)
        return [("moved_us", moved, "us"), ("reported_us", reported, "us"),
                ("admin_moved_us", admin_moved, "us"), ("admin_reported_us", admin_reported, "us")]


def measure(a, m):
    figures = {}
    sides = [("ours", ours)] + ([] if a.no_linux else [("linux", linux)])
    for i, (name, fn), put in wire_bench.turns(a, figures, sides):
        wire_bench.take_round(i, name, fn(a, m), put)
    return figures


def main():
    return wire_bench.run("bond_failover", __doc__, arguments, measure, "Linux guest",
                          image="kernel-selftest")


if __name__ == "__main__":
    sys.exit(main())
