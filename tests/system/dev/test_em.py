#!/usr/bin/env python3
"""The gigabit driver on QEMU's e1000 (82540EM): two ports attach with
their console lines and the MAC addresses QEMU gave them, bring their
links up, echo frames of every size from 60 to 1514 bytes sent by a peer
outside the guest, report link loss and return through QEMU's set_link,
and keep receiving when receive buffers cannot be allocated. tshark
decodes a capture of what the guest sent."""
import json
import os
import re
import shutil
import socket
import subprocess
import threading

from systest import main, check, Failure, user_program
import qemu_run
import em_peer

MAC0 = "52:54:00:12:34:56"
MAC1 = "52:54:00:ab:cd:02"
PEER_MAC = em_peer.mac_bytes("02:00:00:00:00:99")


def program_module(m, name):
    """The boot module that runs the user program NAME when the guest starts."""
    return user_program(m, name) + " type=exec_image"


class Guest:
    """A running guest whose console is read in the background."""

    def __init__(self, m, append, nics, extra=(), modules=()):
        self.ports = []
        self.peers = []
        args = []
        self.qmp_path = os.path.join(m.tmp, "qmp-%d.sock" % os.getpid())
        for i, (mac, dump) in enumerate(nics):
            peer_port, qemu_port = em_peer.free_udp_ports(2)
            peer = em_peer.Peer(peer_port)
            peer.set_qemu_port(qemu_port)
            self.peers.append(peer)
            args += ["-netdev", "socket,id=n%d,udp=127.0.0.1:%d,localaddr=127.0.0.1:%d"
                     % (i, peer_port, qemu_port),
                     "-device", "e1000,netdev=n%d,mac=%s" % (i, mac)]
            if dump:
                args += ["-object", "filter-dump,id=f%d,netdev=n%d,file=%s" % (i, i, dump)]
        args += ["-qmp", "unix:%s,server=on,wait=off" % self.qmp_path] + list(extra)
        self.cmd = qemu_run.qemu_command(m.qemu, m.loader, m.kernel, append=append,
                                         modules=modules, extra=args)
        self.proc = subprocess.Popen(self.cmd, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.out = b""
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.qmp = None

    def _read(self):
        while True:
            chunk = self.proc.stdout.read1(65536)
            if not chunk:
                return
            with self.lock:
                self.out += chunk

    def raw(self):
        """Everything the console printed, a line still being printed
        included."""
        with self.lock:
            return self.out.decode("latin-1").replace("\r", "")

    def text(self):
        """The console up to the end of its last whole line: a line still
        being printed is not read half-way (a test would take "error 1" of
        "error 13", or a line without its last field). Once the machine
        has ended, all of it."""
        t = self.raw()
        if self.proc.poll() is not None and not self.reader.is_alive():
            return t
        return t[:t.rfind("\n") + 1]

    def program_status(self, name, timeout=60, pump=None):
        """The exit status the self-test prints for its program NAME, read
        from a whole console line, waiting up to timeout seconds (while
        pump(until, seconds) serves the test's peers, when given); None
        when no such line came."""
        rx = re.compile(r"^selftest: %s program status (\S+)$" % re.escape(name), re.M)

        def seen():
            return rx.search(self.text())
        if pump is None:
            em_peer.wait_for(seen, timeout)
        elif not seen():
            pump(seen, timeout)
        mm = seen()
        return mm.group(1) if mm else None

    def wait_line(self, line, timeout):
        ok = em_peer.wait_for(lambda: line in self.text().splitlines(), timeout)
        if not ok:
            raise Failure("missing console line %r\n%s" % (line, self.report()))

    def qmp_cmd(self, cmd, **arguments):
        if self.qmp is None:
            self.qmp = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.qmp.connect(self.qmp_path)
            self.qmpf = self.qmp.makefile("rw")
            self.qmpf.readline()
            self._qmp_send({"execute": "qmp_capabilities"})
        return self._qmp_send({"execute": cmd, "arguments": arguments})

    def _qmp_send(self, msg):
        self.qmpf.write(json.dumps(msg) + "\n")
        self.qmpf.flush()
        while True:
            reply = json.loads(self.qmpf.readline())
            if "return" in reply or "error" in reply:
                return reply

    def report(self):
        return "command: %s\n---- console ----\n%s\n---- end ----" % (
            " ".join(self.cmd), self.raw())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for p in self.peers:
            p.close()


def echo_all_sizes(g, peer, guest_mac, sizes):
    """Sends each size, waits for its echo and checks it byte for byte."""
    dst = em_peer.mac_bytes(guest_mac)
    bad = []
    for seq, size in enumerate(sizes):
        sent = em_peer.frame(dst, PEER_MAC, size, seq)
        want = PEER_MAC + dst + sent[12:]
        got = None
        for attempt in range(3):
            peer.send(sent)
            got = peer.recv(5)
            while got is not None and got != want and got[14:18] != sent[14:18]:
                got = peer.recv(5)
            if got is not None:
                break
        if got != want:
            bad.append((size, None if got is None else len(got)))
    return bad


def counter(g, port, name):
    """The last value of a counter in the port's once-a-second report
    ("selftest: em em0 rx 3 tx 3 dropped 0 nobuf 0 ierr 0"), or -1."""
    report = re.compile(r"^selftest: em %s rx \d+ tx \d+ dropped \d+ nobuf \d+ ierr \d+$" % port)
    value = -1
    for l in g.text().split("\n")[:-1]:	# whole lines only
        if report.match(l):
            words = l.split()
            value = int(words[words.index(name, 3) + 1])
    return value


def check_print_sysctls(g, lines):
    """The port's stats and debug_info sysctls read as -1, print nothing
    for 2 and their report for 1."""
    check("selftest: em sysctl stats read error 0 value -1" in lines, g, "stats read")
    check("selftest: em sysctl writes done error 0" in lines, g, "sysctl writes failed")
    marks = [i for i, l in enumerate(lines) if l.startswith("selftest: em sysctl write")]
    check(len(marks) == 5, g, "sysctl markers: %r" % [lines[i] for i in marks])

    def printed(k):
        return [l for l in lines[marks[k] + 1:marks[k + 1]]
                if l.startswith("em0: ") and "Link" not in l]
    check(printed(0) == [] and printed(1) == [], g,
          "writing 2 printed: %r" % (printed(0) + printed(1)))
    stats = printed(2)
    check(len(stats) == 19 and stats[0].startswith("em0: Excessive collisions = ")
          and stats[-1].startswith("em0: Good Packets Xmtd = "), g, "stats: %r" % stats)
    debug = printed(3)
    check(len(debug) >= 10 and debug[1].startswith("em0: CTRL = 0x")
          and debug[-1].startswith("em0: Driver dropped packets = "), g, "debug: %r" % debug)


def test_two_ports_echo_link_and_capture(m):
    dump = os.path.join(m.tmp, "em0.pcap")
    g = Guest(m, "selftest=em", [(MAC0, dump), (MAC1, None)])
    try:
        g.wait_line("selftest: em ready", 240)
        text = g.text()
        for line in ("em0: bus=0, device=3, func=0, Ethernet address " + MAC0,
                     "em1: bus=0, device=4, func=0, Ethernet address " + MAC1,
                     "selftest: em adapters 2",
                     "selftest: em em0 in model 1 index 8 address " + MAC0,
                     "selftest: em em1 in model 1 index 9 address " + MAC1,
                     "selftest: em em0 link up speed 1000 duplex 2",
                     "selftest: em em1 link up speed 1000 duplex 2"):
            check(line in text.splitlines(), g, "missing %r" % line)
        check(any(l.startswith("em0: <Intel(R) PRO/1000 Network Connection Version - 3.2.18>")
                  for l in text.splitlines()), g, "no probe description")
        check("panic" not in text, g, "panic")
        check_print_sysctls(g, text.splitlines())

        bad = echo_all_sizes(g, g.peers[0], MAC0, range(60, 1515))
        check(bad == [], g, "frames not echoed intact by em0: %r" % bad[:10])
        bad = echo_all_sizes(g, g.peers[1], MAC1, [60, 61, 64, 512, 1513, 1514])
        check(bad == [], g, "frames not echoed intact by em1: %r" % bad)

        r = g.qmp_cmd("set_link", name="n0", up=False)
        check("return" in r, g, "set_link down refused: %r" % r)
        g.wait_line("em0: Link is Down", 60)
        r = g.qmp_cmd("set_link", name="n0", up=True)
        check("return" in r, g, "set_link up refused: %r" % r)
        g.wait_line("em0: Link is up 1000 Mbps Full Duplex", 60)
        bad = echo_all_sizes(g, g.peers[0], MAC0, [60, 1514])
        check(bad == [], g, "no echo after the link returned: %r" % bad)
    finally:
        g.stop()

    tshark = shutil.which("tshark")
    check(tshark is not None, g, "tshark is not installed (tools/setup.sh)")
    out = subprocess.run([tshark, "-r", dump, "-T", "fields", "-e", "eth.src",
                          "-e", "eth.dst", "-e", "eth.type", "-e", "frame.len"],
                         capture_output=True, text=True, timeout=120)
    check(out.returncode == 0, g, "tshark failed: %s" % out.stderr)
    sent_by_guest = {}
    for row in out.stdout.splitlines():
        src, dst, etype, length = row.split("\t")
        if src == "02:00:00:00:00:99":
            continue	# the peer's own frames, captured on the way in
        check(src == MAC0 and dst == "02:00:00:00:00:99" and etype == "0x88b5", g,
              "tshark decodes an unexpected frame from the guest: %r" % row)
        sent_by_guest[int(length)] = True
    missing = [s for s in range(60, 1515) if s not in sent_by_guest]
    check(missing == [], g, "capture lacks guest frames of sizes %r" % missing[:10])


def test_receive_ring_survives_buffer_shortage(m):
    g = Guest(m, "selftest=em em.test.rx_fail=5", [(MAC0, None)])
    try:
        g.wait_line("selftest: em ready", 240)
        peer = g.peers[0]
        dst = em_peer.mac_bytes(MAC0)
        # Each receive pass meets one failed allocation: the frame is dropped
        # and counted, the pass ends, and the descriptor is taken again on
        # the next interrupt. Frames keep arriving until buffers return;
        # while allocations fail, the next frame goes once the guest's
        # report counts the failure of the one before, so that each frame
        # gets its own pass however slowly the guest runs.
        for seq in range(12):
            peer.send(em_peer.frame(dst, PEER_MAC, 100, 1000 + seq))
            if seq < 5:
                ok = em_peer.wait_for(lambda: counter(g, "em0", "nobuf") > seq, 60)
                check(ok, g, "frame %d met no failed allocation" % seq)
        ok = em_peer.wait_for(lambda: any(
            l.startswith("selftest: em em0 ") and " nobuf 5 " in l
            for l in g.text().splitlines()), 60)
        check(ok, g, "the failed allocations were not all met")
        peer.drain(1.0)
        bad = echo_all_sizes(g, peer, MAC0, [60, 100, 1514] * 3)
        check(bad == [], g, "ring stalled after allocation failures: %r" % bad)
        ok = em_peer.wait_for(lambda: any(
            l.startswith("selftest: em em0 ") and " nobuf 5 " in l and " dropped 5 " in l
            for l in g.text().splitlines()), 60)
        check(ok, g, "the 5 failed allocations were not counted as drops")
    finally:
        g.stop()


if __name__ == "__main__":
    main([test_two_ports_echo_link_and_capture, test_receive_ring_survives_buffer_shortage])
