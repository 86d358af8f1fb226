#!/usr/bin/env python3
"""Pings per second from a user program through one unit of each WAN
medium to the test forwarding engine, against the Linux comparator guest
pinging through its e1000 in the same run.

Ours: the boots of the system tests (tests/system/netwan/test_wan_*.py), with
--count pings on each unit instead of a few. uping pings the far end of a
frame-relay point-to-point unit (DLCI 100), a vp unit, a multilink PPP
bundle and a PPPoE session in one boot; the PPP daemon pings over a PPP
link (IPCP opened by the scapy peer) and a Cisco HDLC link in a second;
uping pings over a first-generation ATM unit with LLC/SNAP framing in a
third. This script is the engine: it takes every echo request out of the
TTP device frame the guest sends, checks the unit's link header and
answers behind the same header. Each ping waits for its reply, so the
rate is of whole round trips: the user program's send, the family's
output behind the unit's header (one header copy), the engine and the
reply's way back up to the program.

Linux: `ping -f` (one request out at a time, the next on each reply) on
eth0 to a static neighbour this script answers, raw, behind the Ethernet
header.

Both rates are taken at this end, by wall time from the first answered
request to the last. The answering end is this Python process on both
sides; ours carries TNP and TTP besides, so the ratio is a bound on the
kernels' own difference, not a measure of it. Above 1 is better for us.
Run by hand:

    bench/wan/wan_bench.py [--count N] [--rounds N] [--max-rounds N] [--no-linux]
                           [--json FILE]
"""
import argparse
import os
import re
import shutil
import struct
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
sys.path.insert(0, os.path.join(TOP, "tests", "system", "lib"))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.path.insert(0, os.path.join(TOP, "bench"))
sys.path.insert(0, os.path.join(TOP, "bench", "pfe"))
import em_peer  # noqa: E402
import guestbench  # noqa: E402
import linux_guest  # noqa: E402
import ppp_peer  # noqa: E402
import qemu_run  # noqa: E402
import wan_link  # noqa: E402
import wan_ping  # noqa: E402
from systest import Machine  # noqa: E402
from dev.test_em import MAC0  # noqa: E402
from netwan.test_wan_atm import ping_atm_ports  # noqa: E402
from ttp_echo_bench import boot, netdev, GUEST_MAC  # noqa: E402

PEER_MAC = em_peer.mac_bytes("02:00:00:00:00:99")
LINUX_OURS, LINUX_THEIRS = "10.9.0.1", "10.9.0.2"
LINUX_SCRIPT = ("ip link set eth0 up && ip addr add %s/24 dev eth0 && "
                "ip neigh add %s lladdr 02:00:00:00:00:99 dev eth0 nud permanent && "
                "sleep 1 && echo 'linux-wan: ready' && ping -f -q -c %d %s; "
                "echo 'linux-wan: done'\n")
PPPOE_SESSION = 0x1234
CONCENTRATOR = bytes([0x00, 0x90, 0x1a, 0x42, 0x00, 0x01])
IP_LEN = 20 + 8 + 56


class TimedRelay(wan_link.WanRelay):
    """The engine's relay, keeping the time of every answer by device;
    each one made is kept in made. It reads the console only every tenth
    of a second, so that the answers wait on the engine, not on that."""
    made = []
    check_every = 0.1

    def __init__(self, *args, **kw):
        super().__init__(*args, **kw)
        self.stamps = {}
        TimedRelay.made.append(self)

    def answer(self, device, frame):
        before = len(self.replies.get(device, []))
        super().answer(device, frame)
        if len(self.replies.get(device, [])) > before:
            self.stamps.setdefault(device, []).append(time.perf_counter())


def rate(stamps):
    """Answers per second over the span of the answers (None with fewer
    than two)."""
    if len(stamps) < 2 or stamps[-1] <= stamps[0]:
        return None
    return (len(stamps) - 1) / (stamps[-1] - stamps[0])


def uping_ports():
    fr = wan_ping.Port("so-0/0/0", 13, 5, wan_link.sdl(wan_link.SDL_FR, wan_link.q922(
        wan_link.DLCI)), "10.20.1.1", "10.20.1.2", wan_link.fr_ip(wan_link.DLCI))
    vp = wan_ping.Port("vp-0/0/0", 96, 0, None, "10.21.1.1", "10.21.1.2", bytes(18), b"")
    ml = wan_ping.Port("ls-0/0/0", 51, 17, None, "10.22.1.1", "10.22.1.2",
                       wan_link.ls_cookie(0, 2, 28), wan_link.ls_up_header(0, 2, 28))
    ours_mac = em_peer.mac_bytes(MAC0)
    pppoe = wan_ping.Port("pp0", 0, 0, wan_link.sdl(
        wan_link.SDL_PPPOE, struct.pack("!H", PPPOE_SESSION) + CONCENTRATOR, name=b"em0.0"),
        "10.23.1.1", "10.23.1.2",
        wan_link.pppoe_session(CONCENTRATOR, ours_mac, PPPOE_SESSION, IP_LEN),
        wan_link.pppoe_session(ours_mac, CONCENTRATOR, PPPOE_SESSION, IP_LEN))
    # The vp unit and the bundle are not point-to-point units; the bundle
    # sits on a PIC that takes bundles.
    vp.word = wan_ping.wan_port(vp.name, 96, 0, None, vp.ours + "/30", 0)
    ml.word = wan_ping.wan_port(ml.name, 51, 17, None, ml.ours + "/30", 0, pic=wan_link.LS_PIC)
    return {"fr": fr, "vp": vp, "mlppp": ml, "pppoe": pppoe}


def figures_of(relay, devices, names):
    out = {}
    for medium, port in names.items():
        r = rate(relay.stamps.get(devices.get(port), []))
        if r is not None:
            out["pps_" + medium] = (r, "pings/s")
    return out


def ours(a):
    m = Machine(a)
    figures = {}
    devices = {}

    def keep(g, relay, devs):
        devices.update(devs)

    ports = uping_ports()
    TimedRelay.made.clear()
    wan_ping.ping_ports(m, list(ports.values()), a.count, "bench", after=keep,
                        relay_type=TimedRelay)
    figures.update(figures_of(TimedRelay.made[-1], devices,
                              {k: p.name for k, p in ports.items()}))

    ppp = wan_ping.Port("so-0/0/1", 13, 4, None, "10.24.1.1", "10.24.1.2", wan_link.PPP_IP)
    hdlc = wan_ping.Port("so-0/0/2", 13, 6, None, "10.24.2.1", "10.24.2.2", wan_link.CHDLC_IP)
    devices.clear()
    peers = {}
    wan_ping.ping_ports(m, [ppp, hdlc], a.count, "bench-ppp", program="upppd",
                        on_port=ppp_peer.starter({ppp.name: ppp.theirs}, peers), after=keep,
                        relay_type=TimedRelay)
    figures.update(figures_of(TimedRelay.made[-1], devices,
                              {"ppp": ppp.name, "chdlc": hdlc.name}))

    devices.clear()
    ping_atm_ports(m, [(11, "at-0/0/0")], "bench-atm", pings=a.count, after=keep,
                   relay_type=TimedRelay)
    figures.update(figures_of(TimedRelay.made[-1], devices, {"atm": "at-0/0/0"}))
    for f, (v, _) in sorted(figures.items()):
        print("ours   %-10s %8.1f pings/s" % (f, v))
    shutil.rmtree(m.tmp, ignore_errors=True)
    return figures


def linux(a, media):
    peer_port, qemu_port = em_peer.free_udp_ports(2)
    peer = em_peer.Peer(peer_port)
    peer.set_qemu_port(qemu_port)
    guest = em_peer.mac_bytes(GUEST_MAC)
    try:
        with tempfile.TemporaryDirectory(prefix="wan-bench-") as tmp:
            cmd = linux_guest.prepare(
                tmp, LINUX_SCRIPT % (LINUX_OURS, LINUX_THEIRS, a.count, LINUX_THEIRS),
                kmods=["e1000"], qemu=a.qemu,
                extra=netdev(peer.sock.getsockname()[1], peer.qemu[1]))
            proc, text = boot(cmd)
            try:
                if not em_peer.wait_for(lambda: "linux-wan: ready" in text(), 600):
                    raise RuntimeError("the Linux guest did not get ready:\n" + text()[-3000:])
                stamps = []
                end = time.time() + 600
                checked = 0
                while time.time() < end:
                    # The console as seldom as on our side.
                    if time.time() - checked >= TimedRelay.check_every:
                        if "linux-wan: done" in text():
                            break
                        checked = time.time()
                    f = peer.recv(0.2)
                    if f is None or len(f) < 14 or f[12:14] != b"\x08\x00":
                        continue
                    reply = wan_link.echo_reply(f[14:])
                    if reply is None:
                        continue
                    peer.send(guest + PEER_MAC + b"\x08\x00" + reply)
                    stamps.append(time.perf_counter())
                got = re.search(r"(\d+) packets transmitted, (\d+) received", text())
                print("linux  %s" % (got.group(0) if got else "no ping summary"))
                r = rate(stamps)
                if r is None:
                    raise RuntimeError("the Linux guest's pings were not answered:\n" +
                                       text()[-3000:])
                print("linux  %-10s %8.1f pings/s" % ("eth0", r))
                return {"pps_" + medium: (r, "pings/s") for medium in media}
            finally:
                proc.kill()
                proc.wait()
    finally:
        peer.close()


MEDIA = ("fr", "vp", "mlppp", "pppoe", "ppp", "chdlc", "atm")


def main():
    ap = argparse.ArgumentParser()
    build = os.path.join(TOP, "build", "default")
    ap.add_argument("--kernel", default=os.path.join(build, "kernel-selftest"))
    ap.add_argument("--loader", default=os.path.join(build, "boot", "loader"))
    ap.add_argument("--qemu", default=shutil.which("qemu-system-i386"))
    ap.add_argument("--count", type=int, default=300, help="pings on each unit")
    ap.add_argument("--rounds", type=int, default=1, help="rounds at least")
    ap.add_argument("--max-rounds", type=int, default=3,
                    help="rounds at most while a ratio spreads wide")
    ap.add_argument("--no-linux", action="store_true", help="our side only")
    ap.add_argument("--json", help="the rows as JSON for tools/bench.py")
    qemu_run.add_accel_argument(ap)
    a = ap.parse_args()
    print("accelerator: %s (%s)" % qemu_run.choose_accel("qemu-system-i386"))
    labels = ["ours"] if a.no_linux else ["ours", "linux"]
    sides = [lambda: ours(a)] + ([] if a.no_linux else [lambda: linux(a, MEDIA)])
    got = guestbench.by_turns(a.rounds, sides, labels, a.max_rounds, together=False)
    rows = []
    for medium in MEDIA:
        rows += guestbench.round_rows("wan_ping", "pps_" + medium, "pings/s", labels, got)
    guestbench.print_rows(rows)
    guestbench.write_rows(a.json, rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
