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
fragmentation on a 1500-byte link. Every round boots each side once, one
after the other (this one engine serves them all), each QEMU on cores of
its own, the other first every other round; three rounds at least and
more, up to --max-rounds, while a ratio to Linux spreads over 15%. Every
round's figures are printed with the median, each round's ratio and the
spread. Both sides get frames made the same way from one
table; the sender's own CPU time per echo is printed beside each figure,
to show that this end is not what limits either side. --before boots a
second kernel of ours in every round, for figures before and after a
change in the same run. --profile runs the kernel profiler on our side
over the round trips and over the rate phase of each size, and prints its
functions by share of the ticks. Run by hand:

    bench/pfe/ttp_echo_bench.py [--kernel K --loader L --qemu Q] [--rounds N] [--max-rounds N]
        [--seconds S] [--window W] [--profile] [--only ours|linux|before]
        [--before KERNEL]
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
sys.path.insert(0, os.path.join(TOP, "tests", "system", "lib"))
sys.path.insert(0, os.path.join(TOP, "tools"))
sys.path.insert(0, os.path.join(TOP, "bench"))
import bench_rounds  # noqa: E402
import em_peer  # noqa: E402
import guestbench  # noqa: E402
import kprof_map  # noqa: E402
import linux_guest  # noqa: E402
import pfe_engine  # noqa: E402
import qemu_run  # noqa: E402

GUEST, ENGINE = 4, 0x10
GUEST_MAC = "52:54:00:12:34:56"
ENGINE_MAC = em_peer.mac_bytes("02:00:00:00:00:10")
SRC = em_peer.mac_bytes("02:00:00:00:00:99")
SIZES = (64, 1464)
LOST_AFTER = 0.3
PORT = re.compile(r"selftest: pfeping device (\d+) unit (\d+) mac ([0-9a-f:]+)")
LINUX_SCRIPT = "ip link set eth0 up && sleep 2 && linux_echo %d\n"


def netdev(peer_port, qemu_port):
    return ["-netdev", "socket,id=n0,udp=127.0.0.1:%d,localaddr=127.0.0.1:%d"
            % (peer_port, qemu_port), "-device", "e1000,netdev=n0,mac=" + GUEST_MAC]


def boot(cmd):
    """Starts a QEMU on the cores qemu_run.pinned gave; its process and its
    console so far."""
    proc = subprocess.Popen(qemu_run.pin_prefix() + list(cmd), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    out = []
    threading.Thread(target=lambda: [out.append(c) for c in iter(
        lambda: proc.stdout.read1(65536), b"")], daemon=True).start()
    return proc, lambda: b"".join(out).decode("latin-1").replace("\r", "")


PATTERN = bytes(range(256)) * 8


def frame(dst, size, seq):
    """A frame carrying its sequence number and a pattern that starts at
    it. The pattern is a slice of one table, so that making a frame costs
    the sender the same few microseconds at every size and on both sides."""
    head = dst + SRC + struct.pack("!HI", 0x88b5, seq)
    start = seq & 0xff
    return head + PATTERN[start:start + size - len(head)]


def seq_of(f):
    """The sequence number of an echo (addresses swapped), or None."""
    if len(f) < 18 or f[:6] != SRC or f[12:14] != b"\x88\xb5":
        return None
    return struct.unpack("!I", f[14:18])[0]


def run_side(send, recv, dst, seconds, window, exchanges=200, phase=None):
    """{size: (round trip median in microseconds, echoes per second,
    exchanges answered, frames lost, sender CPU microseconds per echo,
    frames sent)}.

    A frame not echoed within LOST_AFTER seconds is counted lost and its
    place in the window goes to a new frame, so that a loss costs both
    sides the same and never shrinks the window for good. The sender's
    CPU time per echo (this process, both directions) shows whether this
    end, rather than the guest, limits the rate: it must stay well under
    the wall time per echo. phase(size, part, "on"/"off") brackets the
    round trips and the rate phase of each size (the profiler on our
    side)."""
    figures = {}
    seq = 0
    for size in SIZES:
        while recv(0.05) is not None:
            pass
        rtts = []
        if phase:
            phase(size, "round trips", "on")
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
        if phase:
            phase(size, "round trips", "off")
        while recv(0.05) is not None:
            pass
        if phase:
            phase(size, "rate", "on")
        echoed = lost = sent = 0
        waiting = {}        # seq -> when it was sent
        t0 = time.perf_counter()
        c0 = time.process_time()
        end = t0 + seconds
        while time.perf_counter() < end:
            while len(waiting) < window:
                seq += 1
                send(frame(dst, size, seq))
                waiting[seq] = time.perf_counter()
                sent += 1
            got = recv(LOST_AFTER)
            s = seq_of(got) if got is not None else None
            if s is not None and waiting.pop(s, None) is not None:
                echoed += 1
            now = time.perf_counter()
            # The oldest frames first: one not echoed by now is lost, and
            # its place in the window goes to a new one.
            for old in [k for k, t in waiting.items() if now - t > LOST_AFTER]:
                del waiting[old]
                lost += 1
        cpu = time.process_time() - c0
        rate = echoed / (time.perf_counter() - t0)
        if phase:
            phase(size, "rate", "off")
        figures[size] = (statistics.median(rtts) * 1e6 if rtts else None, rate, len(rtts),
                         lost, cpu * 1e6 / max(echoed, 1), sent)
    return figures


def ours(a, peer, kernel):
    here = os.path.dirname(os.path.abspath(kernel))
    cmd = qemu_run.qemu_command(
        a.qemu, a.loader, kernel,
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
            raise RuntimeError("our side did not get ready:\n" + text()[-3000:])
        unit = int(got.group(2))
        dst = em_peer.mac_bytes(got.group(3))
        guest_mac = em_peer.mac_bytes(GUEST_MAC)
        # The engine's frame around each echo frame, made as the engine
        # makes it but from a prebuilt head, and taken apart by offsets:
        # the sender spends on TNP and TTP about what the Linux side
        # spends on nothing, so that it limits neither side.
        tnp_head = guest_mac + ENGINE_MAC + struct.pack("!H", pfe_engine.ETHERTYPE_TNP)
        ttp_tail = struct.pack("!HII", 0, 0, 0)
        tnp_seq = [0]

        def send(f):
            if time.time() - eng.last_hello > 0.8:
                eng.send_hello()
            tnp_seq[0] = (tnp_seq[0] + 1) & 0xFFFF
            n = len(f)
            eng.link.send(tnp_head + struct.pack(
                "!BBHHHIIBBBBIH", (3 << 4) | pfe_engine.PROTO_TTP, 0, n + 20, tnp_seq[0], 0,
                GUEST, ENGINE, pfe_engine.TTP_IN_DEVICE, 0, 0, 0, unit, n) + ttp_tail + f)

        def recv(timeout):
            end = time.perf_counter() + max(timeout, 0)
            while True:
                p = eng.link.recv(max(end - time.perf_counter(), 0.001))
                if p is None:
                    return None
                # TNP version 2 or 3 of protocol TTP holding a device frame.
                if len(p) >= 50 and p[12:14] == b"\x88\x50" and p[14] & 0x0f == \
                        pfe_engine.PROTO_TTP and (p[14] >> 4) & 3 in (2, 3) and \
                        p[30] == pfe_engine.TTP_OUT_DEVICE:
                    n = struct.unpack("!H", p[38:40])[0]
                    return p[50:50 + n]
                if time.perf_counter() >= end:
                    return None

        def control(byte, answer, wait=300):
            mark = len(text())
            send(dst + SRC + b"\x88\xb6" + bytes([byte]) + bytes(45))
            if answer and em_peer.wait_for(lambda: answer in text()[mark:], wait):
                return text()[mark:]
            return None

        def phase(size, part, what):
            if what == "off" and part == "rate":
                got = control(3, "uttpecho: stats", 20)
                m = re.search(r"uttpecho: stats .*", got or "")
                print("ours after %d-byte echoes: %s" % (size, m.group(0) if m else "no stats"))
            if not a.profile:
                return
            if what == "on":
                control(1, None)
                return
            got = control(2, "ukprof: total")
            if got is None:
                print("no profile of the %s of %d-byte frames" % (part, size))
                return
            profile(kernel, got, "over the %s of %d-byte frames" % (part, size))
        return run_side(send, recv, dst, a.seconds, a.window, phase=phase)
    finally:
        proc.kill()
        proc.wait()


def linux(a, peer, tmp):
    seconds = int(len(SIZES) * (a.seconds + 30) + 120)
    cmd = linux_guest.prepare(
        tmp, LINUX_SCRIPT % seconds,
        [os.path.join(TOP, "bench", "em", "linux_echo.c")], kmods=["e1000"], qemu=a.qemu,
        extra=netdev(peer.sock.getsockname()[1], peer.qemu[1]))
    # Under a heavy load the Linux guest's timer check at boot may fail
    # ("IO-APIC + timer doesn't work"): that boot is tried once more.
    for attempt in (1, 2):
        proc, text = boot(cmd)
        try:
            if not em_peer.wait_for(lambda: "linux-echo: ready" in text() or
                                    "Kernel panic" in text(), 600) or \
                    "linux-echo: ready" not in text():
                if attempt == 1 and "Kernel panic" in text():
                    print("the Linux guest panicked at boot; booting it again")
                    continue
                raise RuntimeError("the Linux guest did not get ready:\n" + text()[-3000:])
            return run_side(peer.send, peer.recv, em_peer.mac_bytes(GUEST_MAC), a.seconds,
                            a.window)
        finally:
            proc.kill()
            proc.wait()


def profile(kernel, out, what):
    rows, total = kprof_map.top(kernel, out, 30)
    print("profile of our kernel %s: %d ticks" % (what, total))
    for share, ticks, name in rows:
        print("  %5.1f%% %6d  %s" % (share * 100, ticks, name))


def main():
    ap = argparse.ArgumentParser()
    build = os.path.join(TOP, "build", "default")
    ap.add_argument("--kernel", default=os.path.join(build, "kernel-selftest"))
    ap.add_argument("--loader", default=os.path.join(build, "boot", "loader"))
    ap.add_argument("--qemu", default=shutil.which("qemu-system-i386"))
    ap.add_argument("--rounds", type=int, default=3,
                    help="rounds at least, the sides' order alternated")
    ap.add_argument("--max-rounds", type=int, default=9,
                    help="rounds at most while a ratio spreads over %d%%%%" % (
                        bench_rounds.WIDE * 100))
    ap.add_argument("--seconds", type=float, default=8.0, help="wall seconds of echo per size")
    ap.add_argument("--window", type=int, default=16, help="frames outstanding")
    ap.add_argument("--profile", action="store_true",
                    help="profile our kernel over each phase (it then runs slower)")
    ap.add_argument("--only", choices=("ours", "linux", "before"), help="boot one side only")
    ap.add_argument("--before", help="a second kernel of ours (its uttpecho in user/ beside "
                    "it), booted in every round too: the figures before a change")
    qemu_run.add_accel_argument(ap)
    a = ap.parse_args()
    print("accelerator: %s (%s)" % qemu_run.choose_accel("qemu-system-i386"))
    print("load average at start: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
    peer_port, qemu_port = em_peer.free_udp_ports(2)
    peer = em_peer.Peer(peer_port)
    peer.set_qemu_port(qemu_port)
    # Linux last: the reference of every ratio.
    labels = [side for side in ("ours", "before", "linux")
              if (side != "before" or a.before) and (not a.only or side == a.only)]
    kernels = {"ours": a.kernel, "before": a.before}
    with tempfile.TemporaryDirectory(prefix="ttp-echo-") as tmp:
        def side(name):
            def run():
                res = linux(a, peer, tmp) if name == "linux" else ours(a, peer, kernels[name])
                return as_figures(name, res)
            return run
        got = guestbench.by_turns(a.rounds, [side(n) for n in labels], labels,
                                  a.max_rounds, together=False)
    peer.close()
    print("load average at end: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
    rows = []
    for size in SIZES:
        for fig, unit in (("echoes_%d" % size, "echoes/s"), ("rtt_%d" % size, "us")):
            rows += guestbench.round_rows("ttp_echo", fig, unit, labels, got)
    guestbench.print_rows(rows)
    return 0


def as_figures(side, res):
    """A side's figures of one round ({figure: (value, unit)}), printing
    what it lost and what the sender spent on each echo: the sender's CPU
    time must stay well under the wall time per echo."""
    figures = {}
    for size in SIZES:
        f = res.get(size)
        if not f:
            print("%-6s %4d-byte frames: nothing measured" % (side, size))
            continue
        print("%-6s %4d-byte frames: round trip %s us, %.0f echoes/s, %d of %d frames "
              "lost, sender CPU %.0f us per echo" % (
                  side, size, "%.0f" % f[0] if f[0] else "-", f[1], f[3], f[5], f[4]))
        if f[0]:
            figures["rtt_%d" % size] = (f[0], "us")
        if f[1]:
            figures["echoes_%d" % size] = (f[1], "echoes/s")
    return figures


if __name__ == "__main__":
    sys.exit(main())
