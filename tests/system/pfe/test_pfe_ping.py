#!/usr/bin/env python3
"""Ping from a Linux network namespace through the test engine to an
engine-backed port. The guest makes the Ethernet port xe-0/0/0, whose
frames travel as TTP, and gives its unit 0 the address 10.9.0.1/24 through
the routing socket (uifaddr). The test makes a network namespace with a
tap device at 10.9.0.2/24; the test engine (TNP address 0x10 on em0's
internal Ethernet, a peer as the FPC of slot 0, the port's) relays each frame of the tap to the guest as a TTP
device frame (type 1) for the unit, and each TTP device frame (type 2) the
guest sends for the port back into the tap. Linux's ping, run in the
namespace, must be answered (ARP goes the same way). tshark then decodes
the Ethernet frames carried inside the TTP of em0's capture: echo requests
from the namespace in frames handed up, echo replies from the port in
frames sent down, and every TTP length field matching its frame."""
import fcntl
import os
import re
import select
import shutil
import struct
import subprocess
import time

from systest import main, check, Failure, user_program
import em_peer
import pfe_engine
from dev.test_em import Guest, MAC0
from pfe.test_pfe import GUEST_ADDR, start_peer, neighbour_engine

OURS, THEIRS = "10.9.0.1", "10.9.0.2"
PORT = re.compile(r"selftest: pfeping device (\d+) unit (\d+) mac ([0-9a-f:]+)")
PINGS = 4

TUNSETIFF = 0x400454ca
IFF_TAP, IFF_NO_PI = 0x0002, 0x1000


def open_tap(name):
    """A tap device of this process (no packet-information header)."""
    fd = os.open("/dev/net/tun", os.O_RDWR | os.O_NONBLOCK)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TAP | IFF_NO_PI))
    return fd


def ns_run(ns, *args):
    return subprocess.run(["ip", "netns", "exec", ns] + list(args), capture_output=True,
                          text=True, timeout=60)


class Relay:
    """The engine's side: frames of the tap go up as TTP type 1 for the
    unit; TTP type 2 for the device comes back into the tap. The engine's
    peer connection is served meanwhile."""

    def __init__(self, conn, guest_mac, tap, device, unit):
        self.conn, self.eng, self.guest_mac, self.tap = conn, conn.eng, guest_mac, tap
        self.device, self.unit = device, unit
        self.up = self.down = 0
        self.faults = []

    def step(self, timeout):
        sock = self.eng.link.sock
        r, _, _ = select.select([self.tap, sock], [], [], timeout)
        if self.tap in r:
            try:
                frame = os.read(self.tap, 65536)
            except BlockingIOError:
                frame = b""
            if frame:
                ttp = pfe_engine.ttp_to_re(pfe_engine.TTP_IN_DEVICE, 0, self.unit, frame)
                self.eng.link.send(self.eng.packet(self.guest_mac, pfe_engine.PROTO_TTP,
                                                   GUEST_ADDR, ttp))
                self.up += 1
        if sock in r:
            self.conn.poll(0)
            if not self.conn.other:
                return
            ver, proto, frag, length, seq, dst, src, payload = self.conn.other.pop(0)
            if proto != pfe_engine.PROTO_TTP:
                return
            hdr = pfe_engine.parse_ttp_from_re(payload)
            if hdr is None:
                self.faults.append("short TTP %r" % payload[:20].hex())
                return
            t, tproto, prio, index, tlen, mask, nh, hint, rest = hdr
            if t != pfe_engine.TTP_OUT_DEVICE or index != self.device:
                self.faults.append("TTP type %d index %d" % (t, index))
                return
            if tlen != len(rest):
                self.faults.append("TTP length %d for %d bytes" % (tlen, len(rest)))
            os.write(self.tap, rest[:tlen])
            self.down += 1


def inner_pcap(path, frames):
    """A pcap of the given Ethernet frames, for tshark."""
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xa1b2c3d4, 2, 4, 0, 0, 65535, 1))
        for i, fr in enumerate(frames):
            f.write(struct.pack("<IIII", i, 0, len(fr), len(fr)) + fr)


def test_ping_through_the_engine(m):
    for tool in ("ip", "ping", "tshark"):
        if shutil.which(tool) is None:
            raise Failure("%s is not installed (tools/setup.sh)" % tool)
    if os.geteuid() != 0:
        raise Failure("a network namespace needs root")
    dump = os.path.join(m.tmp, "em0-ping.pcap")
    prog = user_program(m, "uifaddr")
    g = Guest(m, "selftest=pfe,pfeping pfeping.port=xe-0/0/0,0,%s/24" % OURS,
              [(MAC0, dump)], modules=[prog + " type=exec_image"])
    guest_mac = em_peer.mac_bytes(MAC0)
    ns = "pfeping-%d" % os.getpid()
    tapname = "pfp%d" % (os.getpid() % 100000)
    tap = None
    made_ns = False
    try:
        eng = neighbour_engine(g)
        conn = start_peer(g, eng, guest_mac, 0x4100)
        for line, wait in (("selftest: pfeping port 0", 60), ("uifaddr: ready 1", 120)):
            conn.run(wait, until=lambda: line in g.text().splitlines())
            g.wait_line(line, 1)
        found = []
        conn.run(60, until=lambda: found.extend(PORT.findall(g.text())) or found)
        check(found, g, "the port's unit has no family")
        device, unit = int(found[0][0]), int(found[0][1])

        subprocess.run(["ip", "netns", "add", ns], check=True)
        made_ns = True
        tap = open_tap(tapname)
        subprocess.run(["ip", "link", "set", tapname, "netns", ns], check=True)
        for cmd in (["sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1"],
                    ["ip", "addr", "add", THEIRS + "/24", "dev", tapname],
                    ["ip", "link", "set", tapname, "up"]):
            r = ns_run(ns, *cmd)
            check(r.returncode == 0, g, "%s: %s" % (" ".join(cmd), r.stderr))

        relay = Relay(conn, guest_mac, tap, device, unit)
        ping = subprocess.Popen(["ip", "netns", "exec", ns, "ping", "-n", "-c", str(PINGS),
                                 "-i", "1", "-W", "20", "-w", "120", OURS],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        end = time.time() + 150
        last_rexmit = time.time()
        while ping.poll() is None and time.time() < end:
            relay.step(0.2)
            if time.time() - eng.last_hello > 1:
                eng.send_hello()
            if time.time() - last_rexmit > 0.3:
                conn.retransmit()
                last_rexmit = time.time()
        if ping.poll() is None:
            ping.kill()
        out = ping.communicate()[0]
        got = re.search(r"(\d+) packets transmitted, (\d+) received", out)
        check(got is not None and int(got.group(2)) == PINGS, g,
              "ping through the engine: %s (relayed %d up, %d down)" %
              (out, relay.up, relay.down))
        print("ping: %s; relayed %d up, %d down" % (got.group(0), relay.up, relay.down))
        check(not relay.faults, g, "relay faults %r" % relay.faults[:5])
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
    finally:
        g.stop()
        if tap is not None:
            os.close(tap)
        if made_ns:
            subprocess.run(["ip", "netns", "del", ns])

    # The Ethernet frames inside the TTP of em0's capture, as tshark reads
    # them: up (type 1) from the namespace, down (type 2) from the port.
    tshark = shutil.which("tshark")
    res = subprocess.run([tshark, "-r", dump, "-T", "fields", "-e", "eth.src", "-e", "data.data"],
                         capture_output=True, text=True, timeout=120)
    check(res.returncode == 0, g, "tshark failed: %s" % res.stderr)
    inner = {pfe_engine.TTP_IN_DEVICE: [], pfe_engine.TTP_OUT_DEVICE: []}
    for row in res.stdout.splitlines():
        src, data = (row.split("\t") + [""] * 2)[:2]
        tnp = bytes.fromhex(data.replace(":", ""))
        if len(tnp) < 36 or tnp[0] & 0xF != pfe_engine.PROTO_TTP:
            continue
        tnp_len = struct.unpack("!H", tnp[2:4])[0]
        ttp = tnp[16:16 + tnp_len]
        ttp_len = struct.unpack("!H", ttp[8:10])[0]
        check(20 + ttp_len == tnp_len == len(ttp), g,
              "TTP length %d in a TNP payload of %d" % (ttp_len, tnp_len))
        if ttp[0] in inner:
            inner[ttp[0]].append(ttp[20:])
    seen = {}
    for t, frames in inner.items():
        path = os.path.join(m.tmp, "ttp-inner-%d.pcap" % t)
        inner_pcap(path, frames)
        res = subprocess.run([tshark, "-r", path, "-Y", "icmp", "-T", "fields", "-e", "ip.src",
                              "-e", "ip.dst", "-e", "icmp.type"],
                             capture_output=True, text=True, timeout=120)
        check(res.returncode == 0, g, "tshark failed: %s" % res.stderr)
        seen[t] = [tuple(r.split("\t")) for r in res.stdout.splitlines()]
    check(seen[pfe_engine.TTP_IN_DEVICE].count((THEIRS, OURS, "8")) >= PINGS, g,
          "echo requests handed up: %r" % seen[pfe_engine.TTP_IN_DEVICE])
    check(seen[pfe_engine.TTP_OUT_DEVICE].count((OURS, THEIRS, "0")) >= PINGS, g,
          "echo replies sent down: %r" % seen[pfe_engine.TTP_OUT_DEVICE])


if __name__ == "__main__":
    main([test_ping_through_the_engine])
