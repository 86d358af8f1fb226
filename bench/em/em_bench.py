#!/usr/bin/env python3
"""Frames per second received and sent by the gigabit driver on QEMU's
e1000, in guest time, beside the same traffic through the Linux comparator
guest's driver on the same emulated machine and device, in the same run.

Our side runs the driver's echo self-test, which prints its controller's
packet counters once a guest second. The Linux side runs linux_echo.c,
which echoes the benchmark's frames through a packet socket and prints
eth0's counters once a second. A peer on the socket netdev sends 64-byte
(60 without CRC) and then 1514-byte frames as fast as it can; the rates are
the counter deltas between a side's once-a-second lines (the best second).

Each round boots both sides, each on cores of its own, one after the other
(their peers are threads of this one process, so booted together they
would share its time), the other first every other round; three rounds at
least, more while a ratio spreads over 15%, up to --max-rounds. Every
round's figures are printed with the median, each round's ratio and the
spread. Run by hand:

    bench/em/em_bench.py [--kernel K --loader L --qemu Q] [--seconds N]
        [--rounds N] [--max-rounds N] [--json FILE] [--no-linux]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.path.insert(0, os.path.join(TOP, "bench"))
import bench_rounds  # noqa: E402
import em_peer  # noqa: E402
import guestbench  # noqa: E402
import linux_guest  # noqa: E402
import qemu_run  # noqa: E402

MAC = "52:54:00:12:34:56"
SIZES = (60, 1514)
OURS = (re.compile(r"^selftest: em em0 rx (\d+) tx (\d+) ", re.M), "selftest: em ready")
LINUX = (re.compile(r"^linux-echo: rx (\d+) tx (\d+)$", re.M), "linux-echo: ready")
LINUX_SCRIPT = "ip link set eth0 up && sleep 2 && linux_echo %d\n"


def netdev(peer_port, qemu_port):
    return ["-netdev", "socket,id=n0,udp=127.0.0.1:%d,localaddr=127.0.0.1:%d"
            % (peer_port, qemu_port), "-device", "e1000,netdev=n0,mac=" + MAC]


def measure(cmd, peer, line, ready, seconds):
    """Boots cmd (on the cores qemu_run.pinned gave), floods it with each
    size once it prints ready, and returns {"rx_N"/"tx_N": (frames/s,
    unit)} of each size N with the CRC."""
    proc = subprocess.Popen(qemu_run.pin_prefix() + list(cmd), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = []
    threading.Thread(target=lambda: [out.append(c) for c in iter(
        lambda: proc.stdout.read1(65536), b"")], daemon=True).start()
    text = lambda: b"".join(out).decode("latin-1").replace("\r", "")
    figures = {}
    try:
        if not em_peer.wait_for(lambda: ready in text(), 600):
            raise RuntimeError("guest did not get ready:\n" + text()[-4000:])
        # Echoes come back to the peer; a reader keeps the socket drained.
        stop = threading.Event()
        threading.Thread(target=lambda: [peer.recv(0.2) for _ in iter(stop.is_set, True)],
                         daemon=True).start()
        dst = em_peer.mac_bytes(MAC)
        src = em_peer.mac_bytes("02:00:00:00:00:99")
        for size in SIZES:
            frame = em_peer.frame(dst, src, size, 0)
            mark = len(line.findall(text()))
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                for _ in range(64):
                    peer.send(frame)
                time.sleep(0.001)
            time.sleep(2.5)
            samples = [(int(r), int(t)) for r, t in line.findall(text())[mark:]]
            deltas = [(b[0] - a[0], b[1] - a[1]) for a, b in zip(samples, samples[1:])]
            busy = [d for d in deltas if d[0] > 0]
            if busy:
                figures["rx_%d" % (size + 4)] = (max(d[0] for d in busy), "frames/s")
                figures["tx_%d" % (size + 4)] = (max(d[1] for d in busy), "frames/s")
            else:
                print("%d-byte frames: no traffic measured" % (size + 4))
        stop.set()
    finally:
        proc.kill()
        proc.wait()
    return figures


def ours_side(args):
    peer_port, qemu_port = em_peer.free_udp_ports(2)
    peer = em_peer.Peer(peer_port)
    peer.set_qemu_port(qemu_port)
    try:
        cmd = qemu_run.qemu_command(args.qemu, args.loader, args.kernel, append="selftest=em",
                                    extra=netdev(peer_port, qemu_port))
        return measure(cmd, peer, *OURS, args.seconds)
    finally:
        peer.close()


def linux_side(args):
    peer_port, qemu_port = em_peer.free_udp_ports(2)
    peer = em_peer.Peer(peer_port)
    peer.set_qemu_port(qemu_port)
    seconds = int(len(SIZES) * (args.seconds + 4) + 30)
    try:
        with tempfile.TemporaryDirectory(prefix="em-bench-") as tmp:
            cmd = linux_guest.prepare(
                tmp, LINUX_SCRIPT % seconds,
                [os.path.join(os.path.dirname(os.path.abspath(__file__)), "linux_echo.c")],
                kmods=["e1000"], qemu=args.qemu, extra=netdev(peer_port, qemu_port))
            return measure(cmd, peer, *LINUX, args.seconds)
    finally:
        peer.close()


def main():
    ap = argparse.ArgumentParser()
    build = os.path.join(TOP, "build", "default")
    ap.add_argument("--kernel", default=os.path.join(build, "kernel-selftest"))
    ap.add_argument("--loader", default=os.path.join(build, "boot", "loader"))
    ap.add_argument("--qemu", default=shutil.which("qemu-system-i386"))
    ap.add_argument("--seconds", type=float, default=8.0, help="wall seconds per size")
    ap.add_argument("--no-linux", action="store_true", help="leave out the Linux reference")
    ap.add_argument("--rounds", type=int, default=3,
                    help="rounds at least, the sides' order alternated")
    ap.add_argument("--max-rounds", type=int, default=9,
                    help="rounds at most while a ratio spreads over %d%%%%" % (
                        bench_rounds.WIDE * 100))
    ap.add_argument("--json", help="write every figure's rounds here")
    qemu_run.add_accel_argument(ap)
    args = ap.parse_args()
    print("accelerator: %s (%s)" % qemu_run.choose_accel("qemu-system-i386"))

    sides = [lambda: ours_side(args)]
    labels = ["ours"]
    if not args.no_linux:
        sides.append(lambda: linux_side(args))
        labels.append("linux")
    got = guestbench.by_turns(args.rounds, sides, labels, args.max_rounds, together=False)
    # The last side is the reference: Linux's, or ours alone.
    rows = []
    for size in SIZES:
        for fig in ("rx_%d" % (size + 4), "tx_%d" % (size + 4)):
            rows += guestbench.round_rows("em", fig, "frames/s", labels, got)
    guestbench.print_rows(rows)
    if args.json:
        guestbench.write_rows(args.json, rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
