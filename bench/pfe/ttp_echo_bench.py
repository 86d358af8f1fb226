#!/usr/bin/env python3
"""Frames echoed by a user program through a capture device on an
engine-backed port, against the Linux comparator guest echoing the same
frames through a packet socket on its e1000, in the same run.

Ours: the "pfeping" self-test makes the Ethernet port xe-0/0/0, whose
frames travel as TTP over em0's TNP, and runs uttpecho on it. This script
is the forwarding engine (TNP address 0x10): it hands each frame up as a
TTP device frame (type 1) for the port's unit and takes the echo back out
of the TTP device frame (type 2) the guest sends. Linux: linux_echo.c
echoes the frames on eth0, which this script sends and receives raw.

Two figures per frame size, measured the same way on both sides at this
end in wall time: the round trip of one frame at a time (median of the
exchanges), and echoes per second with a window of frames outstanding.
The sizes are of the Ethernet frame echoed (no CRC): 64 bytes, and 1464,
the largest a TNP frame carries behind the TTP header without
fragmentation on a 1500-byte link. Boots alternate, ours then Linux, for
each round; the figures are medians over the rounds. Run by hand:

    bench/pfe/ttp_echo_bench.py [--kernel K --loader L --qemu Q] [--rounds N]
        [--seconds S] [--window W]
"""
import argparse
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "system"))
sys.path.insert(0, os.path.join(TOP, "tools"))
import em_peer  # noqa: E402
import linux_guest  # noqa: E402
import pfe_engine  # noqa: E402
import qemu_run  # noqa: E402

GUEST, ENGINE = 4, 0x10
GUEST_MAC = "52:54:00:12:34:56"
ENGINE_MAC = em_peer.mac_bytes("02:00:00:00:00:10")
SRC = em_peer.mac_bytes("02:00:00:00:00:99")
SIZES = (64, 1464)
PORT = re.compile(r"selftest: pfeping device (\d+) unit (\d+) mac ([0-9a-f:]+)")
LINUX_SCRIPT = "ip link set eth0 up && sleep 2 && linux_echo %d\n"


def netdev(peer_port, qemu_port):
    return ["-netdev", "socket,id=n0,udp=127.0.0.1:%d,localaddr=127.0.0.1:%d"
            % (peer_port, qemu_port), "-device", "e1000,netdev=n0,mac=" + GUEST_MAC]


def boot(cmd):
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    out = []
    threading.Thread(target=lambda: [out.append(c) for c in iter(
        lambda: proc.stdout.read1(65536), b"")], daemon=True).start()
    return proc, lambda: b"".join(out).decode("latin-1").replace("\r", "")


def frame(dst, size, seq):
    head = dst + SRC + struct.pack("!HI", 0x88b5, seq)
    return head + bytes((seq + i) & 0xff for i in range(size - len(head)))


def seq_of(f):
    """The sequence number of an echo (addresses swapped), or None."""
    if len(f) < 18 or f[:6] != SRC or f[12:14] != b"\x88\xb5":
        return None
    return struct.unpack("!I", f[14:18])[0]


def run_side(send, recv, dst, seconds, window, exchanges=200):
    """{size: (round trip median in microseconds, echoes per second)}."""
    figures = {}
    seq = 0
    for size in SIZES:
        while recv(0.05) is not None:
            pass
        rtts = []
        for _ in range(exchanges):
            seq += 1
            t0 = time.perf_counter()
            send(frame(dst, size, seq))
            end = t0 + 2
            while time.perf_counter() < end:
                got = recv(end - time.perf_counter())
                if got is not None and seq_of(got) == seq:
                    rtts.append(time.perf_counter() - t0)
                    break
        echoed = 0
        outstanding = 0
        t0 = time.perf_counter()
        end = t0 + seconds
        while time.perf_counter() < end:
            while outstanding < window:
                seq += 1
                send(frame(dst, size, seq))
                outstanding += 1
            got = recv(0.5)
            if got is None:
                outstanding = 0     # the window's frames are lost: refill it
            elif seq_of(got) is not None:
                echoed += 1
                outstanding -= 1
        rate = echoed / (time.perf_counter() - t0)
        figures[size] = (statistics.median(rtts) * 1e6 if rtts else None, rate, len(rtts))
    return figures


def ours(a, peer):
    here = os.path.dirname(os.path.abspath(a.kernel))
    cmd = qemu_run.qemu_command(
        a.qemu, a.loader, a.kernel,
        append="selftest=pfe,pfeping pfeping.port=xe-0/0/0,0,10.9.0.1/24 "
               "pfeping.program=/bin/uttpecho",
        modules=[os.path.join(here, "user", "uttpecho") + " type=exec_image"],
        extra=netdev(peer.sock.getsockname()[1], peer.qemu[1]))
    proc, text = boot(cmd)
    try:
        eng = pfe_engine.Engine(peer, ENGINE_MAC, ENGINE)
        neighbour = "selftest: pfe neighbor 0x%x version 3" % ENGINE
        end = time.time() + 600
        while time.time() < end and not PORT.search(text()):
            if "selftest: pfe ready" in text() and neighbour not in text():
                eng.send_hello()
            time.sleep(0.3)
        got = PORT.search(text())
        if got is None or "uttpecho: ready" not in text():
            sys.exit("our side did not get ready:\n" + text()[-3000:])
        unit = int(got.group(2))
        dst = em_peer.mac_bytes(got.group(3))
        guest_mac = em_peer.mac_bytes(GUEST_MAC)

        def send(f):
            if time.time() - eng.last_hello > 0.8:
                eng.send_hello()
            eng.link.send(eng.packet(guest_mac, pfe_engine.PROTO_TTP, GUEST, pfe_engine.ttp_to_re(
                pfe_engine.TTP_IN_DEVICE, 0, unit, f)))

        def recv(timeout):
            end = time.perf_counter() + max(timeout, 0)
            while True:
                got = eng.recv_tnp(max(end - time.perf_counter(), 0.001))
                if got is None:
                    return None
                p = got[0]
                if p[1] == pfe_engine.PROTO_TTP and len(p[7]) >= 20 and \
                        p[7][0] == pfe_engine.TTP_OUT_DEVICE:
                    n = struct.unpack("!H", p[7][8:10])[0]
                    return p[7][20:20 + n]
                if time.perf_counter() >= end:
                    return None
        return run_side(send, recv, dst, a.seconds, a.window)
    finally:
        proc.kill()
        proc.wait()


def linux(a, peer, tmp):
    seconds = int(len(SIZES) * (a.seconds + 30) + 120)
    cmd = linux_guest.prepare(
        tmp, LINUX_SCRIPT % seconds,
        [os.path.join(TOP, "bench", "em", "linux_echo.c")], kmods=["e1000"], qemu=a.qemu,
        extra=netdev(peer.sock.getsockname()[1], peer.qemu[1]))
    proc, text = boot(cmd)
    try:
        if not em_peer.wait_for(lambda: "linux-echo: ready" in text(), 600):
            sys.exit("the Linux guest did not get ready:\n" + text()[-3000:])
        return run_side(peer.send, peer.recv, em_peer.mac_bytes(GUEST_MAC), a.seconds,
                        a.window)
    finally:
        proc.kill()
        proc.wait()


def main():
    ap = argparse.ArgumentParser()
    build = os.path.join(TOP, "build", "default")
    ap.add_argument("--kernel", default=os.path.join(build, "kernel-selftest"))
    ap.add_argument("--loader", default=os.path.join(build, "boot", "loader"))
    ap.add_argument("--qemu", default=shutil.which("qemu-system-i386"))
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--seconds", type=float, default=8.0, help="wall seconds of echo per size")
    ap.add_argument("--window", type=int, default=16, help="frames outstanding")
    qemu_run.add_accel_argument(ap)
    a = ap.parse_args()
    print("accelerator: %s (%s)" % qemu_run.choose_accel("qemu-system-i386"))
    print("load average at start: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
    peer_port, qemu_port = em_peer.free_udp_ports(2)
    peer = em_peer.Peer(peer_port)
    peer.set_qemu_port(qemu_port)
    results = {"ours": [], "linux": []}
    with tempfile.TemporaryDirectory(prefix="ttp-echo-") as tmp:
        for r in range(a.rounds):
            results["ours"].append(ours(a, peer))
            results["linux"].append(linux(a, peer, tmp))
            print("round %d: ours %r linux %r" % (r + 1, results["ours"][-1],
                                                  results["linux"][-1]))
    peer.close()
    print("load average at end: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
    for size in SIZES:
        med = {}
        for side, runs in results.items():
            rtt = [f[size][0] for f in runs if f.get(size) and f[size][0]]
            rate = [f[size][1] for f in runs if f.get(size)]
            med[side] = (statistics.median(rtt) if rtt else None,
                         statistics.median(rate) if rate else None)
            print("%-5s %4d-byte frames: round trip %s us, %s echoes/s (medians of %d rounds)"
                  % (side, size, "%.0f" % med[side][0] if med[side][0] else "-",
                     "%.0f" % med[side][1] if med[side][1] else "-", len(runs)))
        o, l = med["ours"], med["linux"]
        if o[0] and l[0] and o[1] and l[1]:
            print("ratio %4d-byte frames: echoes/s %.3f, round trip %.3f (Linux / ours: "
                  "above 1 is ours faster)" % (size, o[1] / l[1], l[0] / o[0]))


if __name__ == "__main__":
    main()
