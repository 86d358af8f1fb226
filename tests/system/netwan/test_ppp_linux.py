#!/usr/bin/env python3
"""PPP between our kernel and Debian's pppd on the Linux guest. pppd runs
on the guest's second serial port, whose line is a datagram socket of
the test; the test engine relays so-0/0/1 of its PIC model, and the test
converts between the line's asynchronous framing (RFC 1662: flags,
escapes, the FCS) and the synchronous frames of the kernel's port, both
ways. Our PPP daemon (upppd) makes the unit with the PPP encapsulation,
the IPv4 family and its address and sets the device's keepalives; LCP
and IPCP open between it and pppd, and its pings of pppd's address are
answered by the Linux guest. LCP Echo-Requests then run both ways: each
of pppd's, the first that comes as LCP opens too, is answered (by the
daemon before the kernel has been told LCP is open, then by the kernel)
with the magic number upppd reported, each of the kernel's by pppd with its own, and the link stays
up; with pppd's answers kept from the port the kernel says the link is
down after the down count of misses, and up again once they pass. tshark's PPP dissector reads every frame the kernel sent and every
one pppd sent."""
import os
import random
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from systest import main, Failure, timer_spacing_ok  # noqa: E402
import async_hdlc  # noqa: E402
import em_peer  # noqa: E402
import linux_guest  # noqa: E402
import ppp_peer  # noqa: E402
import wan_link  # noqa: E402
import wan_ping  # noqa: E402

OURS, THEIRS = "10.22.3.1", "10.22.3.2"
PORT = wan_ping.Port("so-0/0/1", 13, 4, None, OURS, THEIRS, wan_link.PPP_IP)
LCP_OPEN = re.compile(r"upppd: so-0/0/1\.0 lcp open magic 0x([0-9a-f]+) mru (\d+) error (-?\d+)")
IPCP_OPEN = "upppd: so-0/0/1.0 ipcp open peer %s error 0" % THEIRS
DOWN = "so-0/0/1.0 down: no keepalive."
UP = "so-0/0/1.0 up: received keepalive."
INTERVAL, DOWN_COUNT = 4, 3
PPPD_INTERVAL = 3
ECHOES = 4
LINE_READY = "pppd-line: ready"
# pppd's debug log (logfd 1) of the echo requests and replies it sent and
# received. With one "debug" pppd leaves echoes out of its log once the
# link is up, so only those before IPCP opened would show, and on a
# machine where IPCP opens at its first request there are none: the
# second "debug" keeps them all.
PPPD_ECHO = re.compile(r"^(sent|rcvd) \[LCP (EchoReq|EchoRep) id=0x([0-9a-f]+) "
                       r"magic=0x([0-9a-f]+)", re.M)
# Our daemon opens passively: it speaks once the peer's first
# Configure-Request reaches it. pppd's requests sent before the daemon
# listens are lost, and after its default ten (30 s) a passive pppd would
# only wait, so both ends would wait for good: pppd goes on asking at its
# restart interval (lcp-max-configure) until the daemon answers. No
# compression, so every frame is one tshark reads whole; no IPv6, which
# the unit does not carry (the kernel drops the control packets of a
# family the unit lacks).
MAX_CONFIGURE = 100
SCRIPT = """echo "%s"
pppd /dev/ttyS1 115200 local nocrtscts noauth nodetach passive debug debug logfd 1 \\
    noccp novj noipv6 mru 1500 lcp-echo-interval %d lcp-echo-failure 20 \\
    lcp-max-configure %d %s:%s
echo "pppd-line: pppd exit $?"
""" % (LINE_READY, PPPD_INTERVAL, MAX_CONFIGURE, THEIRS, OURS)


class LinuxPeer:
    """The Linux guest with pppd on its second serial port, the port's
    line a UDP socket pair of 127.0.0.1 (QEMU's udp character device);
    script (this test's by default) runs pppd there."""

    def __init__(self, m, line_ports, script=SCRIPT, prefix="ppp-linux-"):
        ours, qemus = line_ports
        self.tmp = tempfile.mkdtemp(prefix=prefix, dir=m.tmp)
        extra = ["-chardev", "udp,id=line,host=127.0.0.1,port=%d,localaddr=127.0.0.1,"
                 "localport=%d" % (ours, qemus), "-serial", "chardev:line"]
        self.cmd = linux_guest.prepare(self.tmp, script, kmods=["ppp_async"], qemu=m.qemu,
                                       extra=extra)
        self.out, self.lock = b"", threading.Lock()
        self.earlier = None
        self.launch()

    def launch(self):
        self.proc = subprocess.Popen(self.cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        threading.Thread(target=self._read, args=(self.proc,), daemon=True).start()

    def _read(self, proc):
        while True:
            chunk = proc.stdout.read1(65536)
            if not chunk:
                return
            with self.lock:
                self.out += chunk

    def watch(self):
        """Boots the guest once more when it panicked before pppd began:
        under TCG its early memory set-up has been seen to take a double
        fault, before anything of the test happened."""
        if (self.proc.poll() is None or self.earlier is not None or
                LINE_READY in self.lines() or "Kernel panic" not in self.text()):
            return
        with self.lock:
            self.earlier, self.out = self.out, b""
        print("ppp-linux: the Linux guest panicked in its boot: booted once more")
        self.launch()

    def text(self):
        with self.lock:
            return self.out.decode("latin-1").replace("\r", "")

    def lines(self):
        return self.text().splitlines()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()

    def report(self):
        earlier = ("---- console of the boot that panicked ----\n%s\n" %
                   self.earlier.decode("latin-1") if self.earlier is not None else "")
        return "==== Linux guest (pppd)\ncommand: %s\n%s---- console ----\n%s\n---- end ----" % (
            " ".join(self.cmd), earlier, self.text())


class Line:
    """The serial line between the engine's port and pppd: the kernel's
    frames on the device go out async-framed; good frames off the line
    are handed up to the unit. Every frame each way is kept."""

    def __init__(self, ports):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", ports[0]))
        self.sock.setblocking(False)
        self.qemu = ("127.0.0.1", ports[1])
        self.decoder = async_hdlc.Decoder()
        self.relay = self.unit = None
        self.to_pppd, self.from_pppd = [], []
        self.cut = False          # pppd's frames kept from the port

    def attach(self, relay, device, unit):
        self.relay, self.unit = relay, unit
        relay.control[device] = self.send
        relay.tickers.append(self.poll)
        # pppd's end answers the pings, not the engine.
        relay.reply = lambda ip: None

    def send(self, frame):
        self.to_pppd.append((time.time(), frame))
        self.sock.sendto(async_hdlc.encode(frame), self.qemu)

    def poll(self):
        while True:
            try:
                data = self.sock.recv(65536)
            except BlockingIOError:
                return
            for frame in self.decoder.feed(data):
                self.from_pppd.append((time.time(), frame))
                if self.relay is not None and not self.cut:
                    self.relay.hand_up(self.unit, frame)

    def close(self):
        self.sock.close()


def kinds(frames):
    """How many frames of each (protocol, code) there are, as text."""
    n = {}
    for _, f in frames:
        p = ppp_peer.parse(f)
        key = "%04x/%d" % (p[0], p[1]) if p is not None else f[:4].hex()
        n[key] = n.get(key, 0) + 1
    return " ".join("%s:%d" % kv for kv in sorted(n.items()))


def lcp(frames, code):
    """(identifier, data) of each LCP packet of the code among frames."""
    got = []
    for _, f in frames:
        p = ppp_peer.parse(f)
        if p is not None and p[0] == ppp_peer.LCP and p[1] == code:
            got.append((p[2], p[3]))
    return got


def test_async_framing(m):
    """The converter against RFC 1662: the FCS of a frame with its own FCS
    is the good value F0B8 (C.2), and the CRC of "123456789" is 906E (the
    RFC's FCS-16 with the final complement); frames with flags, escapes
    and control characters come back whole however the bytes are cut,
    bad ones counted, stray control characters dropped."""
    check = async_hdlc.fcs16(b"123456789") ^ 0xFFFF
    if check != 0x906E:
        raise Failure("FCS-16 of 123456789: %04x" % check)
    frames = [b"\xff\x03\xc0\x21\x09\x01\x00\x08\x7e\x7d\x00\x11",
              bytes(range(256)), b"\xff\x03\x00\x21" + b"\x7e" * 40]
    for f in frames:
        line = async_hdlc.encode(f)
        if any(b < 0x20 for b in line) or b"\x7e" in line[1:-1]:
            raise Failure("unescaped bytes in %r" % line.hex())
        d = async_hdlc.Decoder()
        if async_hdlc.fcs16(f + struct.pack("<H", async_hdlc.fcs16(f) ^ 0xFFFF)) != \
                async_hdlc.GOOD_FCS:
            raise Failure("the good FCS of %r" % f.hex())
        got = [g for i in range(len(line)) for g in d.feed(line[i:i + 1])]
        if got != [f]:
            raise Failure("byte by byte: %r" % got)
    d = async_hdlc.Decoder()
    line = b"".join(async_hdlc.encode(f) for f in frames)
    noisy = line[:5] + b"\x11\x13" + line[5:]
    bad = bytearray(async_hdlc.encode(frames[0]))
    bad[4] ^= 1
    got = d.feed(noisy + bytes(bad) + b"\x7e\x41\x42\x7e" + b"\x7e\xff\x7d\x7e")
    if got != frames or d.bad_fcs != 1 or d.runts != 1 or d.aborts != 1:
        raise Failure("decoded %d frames, bad %d runts %d aborts %d" %
                      (len(got), d.bad_fcs, d.runts, d.aborts))
    # Random frames (two bytes at least: RFC 1662 4.3 drops shorter
    # ones) come back whole in random pieces; random line noise
    # between them costs at most the frames it lands in.
    rng = random.Random(1662)
    for _ in range(300):
        fs = [bytes(rng.randrange(256) for _ in range(rng.randrange(2, 80)))
              for _ in range(rng.randrange(1, 5))]
        # The map both ends agreed on.
        accm = rng.choice([0, 0xA0000, 0xFFFFFFFF])
        data = b"".join(async_hdlc.encode(f, accm) for f in fs)
        d, got, at = async_hdlc.Decoder(accm), [], 0
        while at < len(data):
            n = rng.randrange(1, 40)
            got += d.feed(data[at:at + n])
            at += n
        if got != fs:
            raise Failure("random frames %r came back as %r" % (fs, got))
        noise = bytes(rng.randrange(256) for _ in range(rng.randrange(200)))
        got = async_hdlc.Decoder(accm).feed(noise + b"\x7e" + data)
        if len(fs) > 1 and got[len(got) - len(fs) + 1:] != fs[1:]:
            raise Failure("frames after noise %r came back as %r" % (fs, got))


def test_pppd_keepalives(m):
    line_ports = em_peer.free_udp_ports(2)
    line = Line(line_ports)
    linux = LinuxPeer(m, line_ports)
    got = {}

    def fail(g, what):
        ours = [(0, f) for f in got.get("relay").frames.get(got["dev"], [])] \
            if "dev" in got else []
        raise Failure("%s\nframes of the kernel: %s\nframes of pppd: %s\n%s\n%s" % (
            what, kinds(ours), kinds(line.from_pppd), linux.report(), g.report()))

    def on_port(relay, name, dev, unit):
        if name == PORT.name:
            got["relay"], got["dev"] = relay, dev
            line.attach(relay, dev, unit)
            relay.tickers.append(linux.watch)

    def after(g, relay, devices):
        out = g.text()
        if LINE_READY not in linux.lines():
            fail(g, "the Linux guest never ran pppd")
        opened = LCP_OPEN.search(out)
        if opened is None or opened.group(3) != "0":
            fail(g, "LCP was not reported open")
        if IPCP_OPEN not in out.splitlines():
            fail(g, "no %r" % IPCP_OPEN)
        mine = int(opened.group(1), 16)
        dev = devices[PORT.name]

        def kernel_asked():
            return lcp([(0, f) for f in relay.frames.get(dev, [])], ppp_peer.ECHO_REQ)

        def pppd_read():
            """The replies pppd's log says it read: their magic numbers."""
            return [int(mg, 16) for d, k, _, mg in PPPD_ECHO.findall(linux.text())
                    if d == "rcvd" and k == "EchoRep"]

        def enough():
            ours = lcp([(0, f) for f in relay.frames.get(dev, [])], ppp_peer.ECHO_REPLY)
            theirs = lcp(line.from_pppd, ppp_peer.ECHO_REPLY)
            return min(len(ours), len(theirs), len(pppd_read())) >= ECHOES

        relay.run(240, until=enough)
        # pppd's requests: answered with the magic number upppd reported
        # and the request's data, every one (the last may be on its way
        # back), the first too: pppd sends it as its LCP opens, right
        # behind the Ack that opens ours, before the kernel has heard of
        # it, and the daemon answers it then.
        asked = lcp(line.from_pppd, ppp_peer.ECHO_REQ)
        ours = dict(lcp([(0, f) for f in relay.frames.get(dev, [])], ppp_peer.ECHO_REPLY))
        missed = [ident for ident, _ in asked[:-1] if ident not in ours]
        if len(ours) < ECHOES or missed or set(ours) - {i for i, _ in asked}:
            fail(g, "pppd's echo requests %r, our replies to %r" %
                 ([i for i, _ in asked], sorted(ours)))
        wrong = [i for i, d in asked if i in ours and ours[i] != mine.to_bytes(4, "big") + d[4:]]
        if wrong:
            fail(g, "our replies to %r are not upppd's magic 0x%x and the request's data" %
                 (wrong, mine))
        read = pppd_read()
        if len(read) < ECHOES or any(mg != mine for mg in read):
            fail(g, "pppd read our replies as magic numbers %r" % read)
        # pppd's magic number, as its own requests carry it.
        theirs = {d[:4] for _, d in lcp(line.from_pppd, ppp_peer.ECHO_REQ)}
        if len(theirs) != 1 or theirs == {mine.to_bytes(4, "big")}:
            fail(g, "pppd's echo requests carry the magic numbers %r" % theirs)
        # The kernel's requests: at the device's interval, with upppd's
        # magic number, each answered by pppd with its own.
        ka = kernel_asked()
        pppd_said = dict(lcp(line.from_pppd, ppp_peer.ECHO_REPLY))
        if len(ka) < ECHOES:
            fail(g, "the kernel sent %d echo requests" % len(ka))
        if any(d[:4] != mine.to_bytes(4, "big") for _, d in ka):
            fail(g, "the kernel's echo requests carry %r" % [d[:4].hex() for _, d in ka])
        stamps = [t for t, f in line.to_pppd if f[2:4] == b"\xc0\x21" and f[4] == 9]
        gaps = [b - a for a, b in zip(stamps, stamps[1:])]
        # 3 to 5 s; the relay's own steps add a little.
        if not timer_spacing_ok(gaps, 0.6 * INTERVAL, INTERVAL):
            fail(g, "the kernel's echo requests came %r apart" % gaps)
        unanswered = [i for i, _ in ka[:-1] if i not in pppd_said]
        if unanswered or any(d[:4] not in theirs for d in pppd_said.values()):
            fail(g, "the kernel's requests %r unanswered, pppd's replies %r" %
                 (unanswered, {i: d.hex() for i, d in pppd_said.items()}))
        text = linux.text()
        if ("local  IP address %s" % THEIRS) not in text or \
                ("remote IP address %s" % OURS) not in text:
            fail(g, "pppd did not bring IPCP up")
        if "Connection terminated" in text or DOWN in g.text() or "panic" in g.text():
            fail(g, "the link went down or the kernel panicked")
        d = line.decoder
        if d.bad_fcs or d.aborts:
            fail(g, "frames off the line: %d bad FCS, %d aborted" % (d.bad_fcs, d.aborts))
        # pppd's answers kept from the port: down after the down count of
        # misses, once; the line back, up again at the next answer.
        line.cut = True
        before = len(ka)
        relay.run(150, until=lambda: DOWN in g.text())
        missed = len(kernel_asked()) - before
        if DOWN not in g.text() or not DOWN_COUNT <= missed <= DOWN_COUNT + 2:
            fail(g, "no %r after %d unanswered requests" % (DOWN, missed))
        line.cut = False
        relay.run(60, until=lambda: UP in g.text())
        if UP not in g.text() or g.text().count(DOWN) != 1:
            fail(g, "no %r once pppd's answers came again" % UP)
        if "Connection terminated" in linux.text() or "panic" in g.text():
            fail(g, "pppd ended the link or the kernel panicked")
        got["kernel"] = list(relay.frames.get(dev, []))
        got["echoes"] = (len(ours), len(ka))

    try:
        seen = wan_ping.ping_ports(m, [PORT], 2, "ppp-linux", after=after, program="upppd",
                                   on_port=on_port, warm=1,
                                   boot="upppd.ka=%d,1,%d" % (INTERVAL, DOWN_COUNT))
    finally:
        linux.stop()
        line.close()
    requests, _ = seen[PORT.name]
    pppd_frames = [f for _, f in line.from_pppd]
    for who, frames in (("ours", got["kernel"]), ("pppd's", pppd_frames)):
        rows = wan_ping.tshark_rows(m, "ppp-linux-" + who[:4], frames, wan_link.LT_PPP_HDLC,
                                    ["frame.protocols", "_ws.malformed"])
        wan_ping.verify(len(rows) == len(frames), "tshark read %d of %d frames of %s" %
                        (len(rows), len(frames), who))
        read = {r[0] for r in rows}
        wan_ping.verify(read == {"ppp:lcp", "ppp:ipcp", "ppp:ip:icmp:data"},
                        "tshark read %s frames as %r" % (who, sorted(read)))
        wan_ping.verify(not any(r[1] for r in rows if len(r) > 1),
                        "malformed frames of %s: %r" % (who, [r for r in rows if len(r) > 1
                                                              and r[1]][:3]))
    print("ppp with pppd: lcp and ipcp open, %d pings, %d of pppd's echoes answered, "
          "%d of ours sent" % ((len(requests),) + got["echoes"]))


if __name__ == "__main__":
    main([test_async_framing, test_pppd_keepalives])
