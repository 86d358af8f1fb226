#!/usr/bin/env python3
"""Frames per second and MB/s through the 8255x driver's fxp0 on QEMU's
i82559er, in guest time, beside the same traffic through the Linux
comparator guest's e100 driver on the same emulated machine and device
model, in the same run.

Our side runs ufxpbench as process 1 (BPF writes and reads on /dev/bpf0
attached to fxp0); the Linux side runs linux_fxpbench.c (a packet socket
on eth0). For 64-byte (60 without CRC) and then 1514-byte frames each
writes frames for two guest seconds, then counts what a peer on the
socket netdev floods at it for three guest seconds; each side's clock
times its own figures. tx_N is frames the driver took per guest second,
rx_N frames the program received; *_mb the same in MB/s (frame bytes
without CRC).

Rounds as the gigabit benchmark takes them: both sides booted one after
the other, each on cores of its own, the other first every other round;
three rounds at least, more while a ratio spreads over 15%. Run by hand:

    bench/fxp/fxp_bench.py [--kernel K --loader L --qemu Q] [--rounds N]
        [--max-rounds N] [--json FILE] [--no-linux]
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
import types

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.path.insert(0, os.path.join(TOP, "bench"))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
sys.path.insert(0, os.path.join(TOP, "tests", "system", "lib"))
import em_peer  # noqa: E402
import guestbench  # noqa: E402
import linux_guest  # noqa: E402
import qemu_run  # noqa: E402
from vfs.test_fifo import root_with_program  # noqa: E402

MAC = "52:54:00:12:34:56"
SIZES = (60, 1514)
LINE = re.compile(r"^fxpbench: (tx|rx) (\d+) frames (\d+) usec (\d+)$", re.M)
LINUX_SCRIPT = "ip link set eth0 up && sleep 2 && linux_fxpbench\n"


def netdev(peer_port, qemu_port):
    return ["-netdev", "socket,id=n0,udp=127.0.0.1:%d,localaddr=127.0.0.1:%d"
            % (peer_port, qemu_port), "-device", "i82559er,netdev=n0,mac=" + MAC]


def measure(cmd, peer):
    """Boots cmd, drains what the guest sends, floods it with each size
    when it asks, and returns its figures."""
    proc = subprocess.Popen(qemu_run.pin_prefix() + list(cmd), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = []
    threading.Thread(target=lambda: [out.append(c) for c in iter(
        lambda: proc.stdout.read1(65536), b"")], daemon=True).start()
    text = lambda: b"".join(out).decode("latin-1").replace("\r", "")
    stop = threading.Event()
    threading.Thread(target=lambda: [peer.recv(0.2) for _ in iter(stop.is_set, True)],
                     daemon=True).start()
    figures = {}
    try:
        dst = em_peer.mac_bytes(MAC)
        src = em_peer.mac_bytes("02:00:00:00:00:99")
        for size in SIZES:
            if not em_peer.wait_for(lambda: "fxpbench: ready rx %d" % size in text(), 600):
                raise RuntimeError("guest did not get ready:\n" + text()[-4000:])
            frame = em_peer.frame(dst, src, size, 0)
            done = "fxpbench: rx %d " % size
            end = time.monotonic() + 120
            while done not in text() and time.monotonic() < end:
                for _ in range(64):
                    peer.send(frame)
                time.sleep(0.001)
        if not em_peer.wait_for(lambda: "fxpbench: done" in text(), 60):
            raise RuntimeError("guest did not finish:\n" + text()[-4000:])
        for way, size, frames, usec in LINE.findall(text()):
            size, frames, usec = int(size), int(frames), int(usec)
            name = "%s_%d" % (way, size + 4 if size == 60 else size)
            figures[name] = (frames * 1e6 / usec, "frames/s")
            figures[name + "_mb"] = (frames * size / usec, "MB/s")
    finally:
        stop.set()
        proc.kill()
        proc.wait()
    return figures


def side(args, linux):
    peer_port, qemu_port = em_peer.free_udp_ports(2)
    peer = em_peer.Peer(peer_port)
    peer.set_qemu_port(qemu_port)
    try:
        with tempfile.TemporaryDirectory(prefix="fxp-bench-") as tmp:
            if not linux:
                root = root_with_program(types.SimpleNamespace(tmp=tmp, kernel=args.kernel),
                                         "ufxpbench")
                cmd = qemu_run.qemu_command(args.qemu, args.loader, args.kernel,
                                            append="init_path=/sbin/ufxpbench fxp.port_up=1",
                                            modules=[root], extra=netdev(peer_port, qemu_port))
                return measure(cmd, peer)
            cmd = linux_guest.prepare(
                tmp, LINUX_SCRIPT,
                [os.path.join(os.path.dirname(os.path.abspath(__file__)), "linux_fxpbench.c")],
                kmods=["e100"], qemu=args.qemu, extra=netdev(peer_port, qemu_port))
            return measure(cmd, peer)
    finally:
        peer.close()


def main():
    ap = argparse.ArgumentParser()
    build = os.path.join(TOP, "build", "default")
    ap.add_argument("--kernel", default=os.path.join(build, "kernel-selftest"))
    ap.add_argument("--loader", default=os.path.join(build, "boot", "loader"))
    ap.add_argument("--qemu", default=shutil.which("qemu-system-i386"))
    ap.add_argument("--no-linux", action="store_true", help="leave out the Linux reference")
    ap.add_argument("--rounds", type=int, default=3,
                    help="rounds at least, the sides' order alternated")
    ap.add_argument("--max-rounds", type=int, default=9)
    ap.add_argument("--json", help="write every figure's rounds here")
    qemu_run.add_accel_argument(ap)
    args = ap.parse_args()
    print("accelerator: %s (%s)" % qemu_run.choose_accel("qemu-system-i386"))
    sides = [lambda: side(args, False)]
    labels = ["ours"]
    if not args.no_linux:
        sides.append(lambda: side(args, True))
        labels.append("linux")
    got = guestbench.by_turns(args.rounds, sides, labels, args.max_rounds, together=False)
    rows = []
    for way in ("tx", "rx"):
        for size in (64, 1514):
            fig = "%s_%d" % (way, size)
            rows += guestbench.round_rows("fxp", fig, "frames/s", labels, got)
            rows += guestbench.round_rows("fxp", fig + "_mb", "MB/s", labels, got)
    guestbench.print_rows(rows)
    if args.json:
        guestbench.write_rows(args.json, rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
