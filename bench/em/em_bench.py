#!/usr/bin/env python3
"""Frames per second received and sent by the gigabit driver on QEMU's
e1000, in guest time. The guest runs the driver's echo self-test, which
prints its controller's packet counters once a guest second; a peer on
the socket netdev sends 64-byte (60 without CRC) and then 1514-byte
frames as fast as it can. The rates are the counter deltas between the
guest's once-a-second lines. Run by hand:

    bench/em/em_bench.py [--kernel K --loader L --qemu Q] [--seconds N]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tools"))
import qemu_run  # noqa: E402
import em_peer  # noqa: E402

MAC = "52:54:00:12:34:56"
LINE = re.compile(r"^selftest: em em0 rx (\d+) tx (\d+) ", re.M)


def main():
    ap = argparse.ArgumentParser()
    build = os.path.join(TOP, "build", "default")
    ap.add_argument("--kernel", default=os.path.join(build, "kernel"))
    ap.add_argument("--loader", default=os.path.join(build, "boot", "loader"))
    ap.add_argument("--qemu", default=shutil.which("qemu-system-i386"))
    ap.add_argument("--seconds", type=float, default=8.0, help="wall seconds per size")
    args = ap.parse_args()

    peer_port, qemu_port = em_peer.free_udp_ports(2)
    peer = em_peer.Peer(peer_port)
    peer.set_qemu_port(qemu_port)
    cmd = qemu_run.qemu_command(args.qemu, args.loader, args.kernel, append="selftest=em",
                                extra=["-netdev", "socket,id=n0,udp=127.0.0.1:%d,"
                                       "localaddr=127.0.0.1:%d" % (peer_port, qemu_port),
                                       "-device", "e1000,netdev=n0,mac=" + MAC])
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    out = []
    threading.Thread(target=lambda: [out.append(c) for c in iter(
        lambda: proc.stdout.read1(65536), b"")], daemon=True).start()
    text = lambda: b"".join(out).decode("latin-1").replace("\r", "")
    try:
        if not em_peer.wait_for(lambda: "selftest: em ready" in text(), 300):
            sys.exit("guest did not get ready:\n" + text())
        # Echoes come back to the peer; a reader keeps the socket drained.
        stop = threading.Event()
        threading.Thread(target=lambda: [peer.recv(0.2) for _ in iter(stop.is_set, True)],
                         daemon=True).start()
        dst = em_peer.mac_bytes(MAC)
        src = em_peer.mac_bytes("02:00:00:00:00:99")
        for size in (60, 1514):
            frame = em_peer.frame(dst, src, size, 0)
            mark = len(LINE.findall(text()))
            end = time.monotonic() + args.seconds
            while time.monotonic() < end:
                for _ in range(64):
                    peer.send(frame)
                time.sleep(0.001)
            time.sleep(2.5)
            samples = [(int(r), int(t)) for r, t in LINE.findall(text())[mark:]]
            deltas = [(b[0] - a[0], b[1] - a[1]) for a, b in zip(samples, samples[1:])]
            busy = [d for d in deltas if d[0] > 0]
            if not busy:
                print("%4d bytes: no traffic measured" % (size + 4))
                continue
            rx = max(d[0] for d in busy)
            tx = max(d[1] for d in busy)
            print("%4d-byte frames: rx %d frames/s, tx %d frames/s (guest time, best second of %d)"
                  % (size + 4, rx, tx, len(busy)))
        stop.set()
    finally:
        proc.kill()
        proc.wait()


if __name__ == "__main__":
    main()
