#!/usr/bin/env python3
"""PPP over the modem in RFC 1662 asynchronous framing, with Debian's pppd
on the Linux guest as the caller. The modem simulator (modem_sim.py)
holds the socket of QEMU's PCI serial port; umodem starts our PPP daemon
(upppd), which makes the dialer unit dl0.0 with its IPv4 address, sets
the modem line discipline, enables umd0 (the kernel initialises the
modem) and names it dl0.0's subordinate. The modem rings; its carrier
comes up (reported on the line by umodem: QEMU's port keeps its
carrier-detect line fixed); the kernel reports the incoming call to the
modem daemon, umodem accepts it for dl0.0 as that daemon does, the modem
says "CONNECT" and from then on carries the line to pppd's serial port.
LCP and IPCP open between upppd and pppd over the kernel's framing, and
upppd's pings of pppd's address are answered by the Linux guest.
Every byte the kernel sent is read by our own RFC 1662 decoder (the FCS
good on every frame, every control character escaped) and the frames
both ways by tshark's PPP dissector."""
import os
import re
import socket
import sys
import threading

from systest import main, Failure  # noqa: E402
from systest import user_program  # noqa: E402
import async_hdlc  # noqa: E402
import em_peer  # noqa: E402
import modem_sim  # noqa: E402
from serial_guest import SerialGuest  # noqa: E402
from netwan import test_ppp_linux  # noqa: E402
import wan_link  # noqa: E402
import wan_ping  # noqa: E402

OURS, THEIRS = "10.22.9.1", "10.22.9.2"
INIT = "AT S7=45 S0=0 V1 X4 &C1 E0 Q0 &Q8 %C0 S2=43S3=13S4=10E0V1"
LINE_READY = "pppd-line: ready"
LCP_OPEN = re.compile(r"upppd: dl0\.0 lcp open magic 0x[0-9a-f]+ mru \d+ error 0$", re.M)
PINGED = "uping: 3 transmitted, 3 received"
# One echo goes first, uncounted: pppd brings ppp0 up only once it has
# read our last Configure-Ack, and Linux drops what comes before. The
# counted pings then carry 4 bytes first: their IP length, 0x0020, puts a
# space on the line, which a peer must read as sent.
PINGS = "upppd.cmd.0=ping,%s,1,56 upppd.cmd.1=ping,%s,3,4 upppd.cmd.2=ping,%s,3,56" % (
    THEIRS, THEIRS, THEIRS)
IPCP_OPEN = "upppd: dl0.0 ipcp open peer %s error 0" % THEIRS
# The caller: it asks as long as the test may take to answer; no
# compression, so every frame is one tshark reads whole.
SCRIPT = """echo "%s"
pppd /dev/ttyS1 115200 local nocrtscts noauth nodetach debug logfd 1 lcp-max-configure 100 \\
    noccp novj noipv6 lcp-echo-interval 0 %s:%s
echo "pppd-line: pppd exit $?"
""" % (LINE_READY, THEIRS, OURS)


class Bridge:
    """The call's line between the modem and pppd's serial port (a UDP
    socket pair): both directions kept raw and as decoded frames."""

    def __init__(self, ports, modem):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", ports[0]))
        self.sock.settimeout(0.5)
        self.pppd = ("127.0.0.1", ports[1])
        self.modem = modem
        self.connected = False
        self.from_kernel = bytearray()
        self.kernel = async_hdlc.Decoder()
        self.caller = async_hdlc.Decoder()
        self.kernel_frames, self.caller_frames = [], []
        self.closed = False
        threading.Thread(target=self._from_pppd, daemon=True).start()

    def to_pppd(self, data):
        self.from_kernel += data
        self.kernel_frames += self.kernel.feed(data)
        self.sock.sendto(data, self.pppd)

    def _from_pppd(self):
        while not self.closed:
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            # Before the call is up the caller's frames fall on no line.
            if self.connected:
                self.caller_frames += self.caller.feed(data)
                self.modem.write(data)

    def close(self):
        self.closed = True
        self.sock.close()


def test_ppp_over_an_answered_call(m):
    line_ports = em_peer.free_udp_ports(2)
    pppd = test_ppp_linux.LinuxPeer(m, line_ports, SCRIPT, "modem-ppp-")
    g = SerialGuest(m, "umodem", append="umodem.answer=1 " + PINGS,
                    files=[(user_program(m, "upppd"), "sbin/upppd")], stdin=True)
    console = g.console
    modem = bridge = None

    def fail(what):
        sent = modem.lines if modem is not None else []
        frames = ""
        if bridge is not None:
            frames = "frames of the kernel: %s\nframes of pppd: %s\n" % (
                test_ppp_linux.kinds([(0, f) for f in bridge.kernel_frames]),
                test_ppp_linux.kinds([(0, f) for f in bridge.caller_frames]))
        raise Failure("%s\nmodem was sent: %r\n%s%s\n%s" % (what, sent, frames, g.report(),
                                                           pppd.report()))

    def wait_for(found, what, timeout=240):
        if not g.wait_until(found, timeout, each=pppd.watch):
            fail("no %s" % what)

    def wait_console(line, timeout=240):
        wait_for(lambda: line in console().splitlines(), repr(line), timeout)

    def cue(phase):
        wait_console("umodem: waiting for %s" % phase)
        g.send(b"g\n")

    try:
        try:
            modem = modem_sim.Modem(g.sock_path)
        except OSError as e:
            fail(str(e))
        bridge = Bridge(line_ports, modem)
        wait_console("umodem: upppd started ok")
        wait_console("upppd: dl0.0 %s/30 device 0 unit 0 family 0 address 0" % OURS)
        wait_for(lambda: LINE_READY in pppd.lines(), "pppd on the Linux guest", 300)
        cue("line")
        for step in ("modem line open", "modem line at 115200", "modem line discipline set",
                     "routing socket open", "umd0 has an index", "umd0 enabled",
                     "umd0 is the subordinate of dl0.0", "listening for the modem's reports"):
            wait_console("umodem: %s ok" % step)
        if not modem.wait_line(INIT) or not modem.wait_line("ATI3"):
            fail("the modem was not initialised")
        modem.result("RING")
        cue("carrier")
        for step in ("carrier up", "incoming call reported", "incoming call accepted"):
            wait_console("umodem: %s ok" % step)
        bridge.connected = True
        modem.connect(bridge.to_pppd)
        wait_for(lambda: LCP_OPEN.search(console()), "LCP open in upppd")
        wait_for(lambda: IPCP_OPEN in console().splitlines(), repr(IPCP_OPEN))
        wait_for(lambda: "local  IP address %s" % THEIRS in pppd.text(), "IPCP up in pppd")
        wait_console("umodem: answered, 0 failed")
        wait_for(lambda: console().splitlines().count(PINGED) == 2, "both pings answered")
        text = console()
        if "panic" in text:
            fail("panic")
        log = pppd.text()
        for seen in ("rcvd [LCP ConfReq", "rcvd [LCP ConfAck", "sent [LCP ConfAck"):
            if seen not in log:
                fail("pppd's log has no %r" % seen)
        # RFC 1662 as the kernel wrote it: every control character
        # escaped (no async map was agreed), every frame's FCS good.
        raw = bytes(bridge.from_kernel)
        if any(b < 0x20 for b in raw):
            fail("the kernel sent unescaped control characters: %r" % raw[:64].hex())
        d = bridge.kernel
        if not bridge.kernel_frames or d.bad_fcs or d.runts or d.aborts:
            fail("the kernel's frames: %d good, %d bad FCS, %d runts, %d aborted" % (
                len(bridge.kernel_frames), d.bad_fcs, d.runts, d.aborts))
    finally:
        if modem is not None:
            modem.close()
        if bridge is not None:
            bridge.close()
        g.stop()
        pppd.stop()
    for who, frames in (("ours", bridge.kernel_frames), ("pppd's", bridge.caller_frames)):
        rows = wan_ping.tshark_rows(m, "modem-ppp-" + who[:4], frames, wan_link.LT_PPP_HDLC,
                                    ["frame.protocols", "_ws.malformed"])
        wan_ping.verify(len(rows) == len(frames), "tshark read %d of %d frames of %s" %
                        (len(rows), len(frames), who))
        read = {r[0] for r in rows}
        wan_ping.verify({"ppp:lcp", "ppp:ipcp", "ppp:ip:icmp:data"} <= read,
                        "tshark read %s frames as %r" % (who, sorted(read)))
        wan_ping.verify(not any(r[1] for r in rows if len(r) > 1),
                        "malformed frames of %s" % who)
    print("modem ppp: lcp and ipcp open with pppd, 6 pings answered, %d frames of ours, %d of pppd's" %
          (len(bridge.kernel_frames), len(bridge.caller_frames)))


if __name__ == "__main__":
    main([test_ppp_over_an_answered_call])
