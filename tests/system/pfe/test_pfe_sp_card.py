#!/usr/bin/env python3
"""IPv4 through a services card, with the test forwarding engine as the
card. The guest's port program (uping) makes the services device
sp-0/0/0 (a plain services port, port type 53) through the routing
socket, its unit 0 with the IPv4 family and the address 10.78.0.1/30,
and pings the far end 10.78.0.2. Every echo request must reach the
engine as a frame for the device that leads with the services header,
written here from the header's layout: code 0x40 (plain), control 0xe2
(the always-set bit, MAC selector 3, a length of two words), the unit
number as the tag, and a word 1 with the no-cookie mark and the unit's
index. Behind it is the datagram itself with its TTL raised by one (the
card takes one off again), which tshark reads with a good checksum. The
engine then plays the card's decapsulation: it hands each answer back
without the header, as a layer-3 packet arriving on the unit, and the
program must receive every one."""
import os
import shutil
import struct
import subprocess

from systest import main, check, Failure, user_program
import em_peer
import pfe_engine
import wan_link
import wan_ping
from dev.test_em import Guest, MAC0
from pfe.test_pfe import GUEST_ADDR, start_peer, neighbour_engine

PINGS = 4
DEV = "sp-0/0/0"
OURS, FAR = "10.78.0.1", "10.78.0.2"
SECOND = "10.78.1.1"
TTP_PROTO_IPV4 = 2
LT_IPV4 = 228
PORT_TYPE_PLAIN = 53
ENCAPS_PLAIN = 52
CODE_PLAIN, CONTROL = 0x40, 0x80 | 0x60 | 0x02
NO_COOKIE = 1 << 22
IFD_DATA_IFLS_UP = 131


def services_header(unit_number, unit_index):
    """The 8-byte header of a unit without a service cookie."""
    return struct.pack("!BBHI", CODE_PLAIN, CONTROL, unit_number,
                       NO_COOKIE | (unit_index & 0x3fff))


class CardRelay(wan_link.WanRelay):
    """The services card behind the engine: the unit's header is known
    only with its index, and answers go back decapsulated, as layer-3
    packets of the unit; the card's port comes up once the device is
    made, and with it the units on it."""

    def __init__(self, conn, guest_mac, guest_addr):
        super().__init__(conn, guest_mac, guest_addr)
        self.device = pfe_engine.DeviceLog(DEV)
        self.media_up = False
        self.tickers.append(self.port_up)

    def port_up(self):
        self.device.apply_records(self.conn.records)
        if self.device.index is not None and not self.media_up:
            # The port up, then its data units (until then they wait
            # with the device for the card).
            self.conn.send_record(pfe_engine.ipc_unit(
                pfe_engine.ifd_media_msg(self.device.index, True),
                pfe_engine.ipc_msg(pfe_engine.IPC_IFM, IFD_DATA_IFLS_UP,
                                   struct.pack("!I", self.device.index))))
            self.media_up = True

    def hand_up(self, unit, frame):
        ttp = pfe_engine.ttp_to_re(pfe_engine.TTP_IN_L3, TTP_PROTO_IPV4, unit, frame)
        self.eng.link.send(self.eng.packet(self.guest_mac, pfe_engine.PROTO_TTP,
                                           self.guest_addr, ttp))


def test_ping_through_the_services_card(m):
    if shutil.which("tshark") is None:
        raise Failure("tshark is not installed (tools/setup.sh)")
    word = wan_ping.wan_port(DEV, PORT_TYPE_PLAIN, ENCAPS_PLAIN, None, OURS + "/30")
    # A services device is made administratively down; the second word
    # (a port word without the WAN prefix) brings it up as it makes
    # another unit.
    word += ";%s,1,%s/30" % (DEV, SECOND)
    # The first ping may be refused while the card's port is still down;
    # every one of the second must be answered.
    append = ("selftest=pfe,pfewan pfewan.ports=%s uping.cmd.0=ping,%s,1,56 "
              "uping.cmd.1=ping,%s,%d,56" % (word, FAR, FAR, PINGS))
    g = Guest(m, append, [(MAC0, None)], modules=[user_program(m, "uping") + " type=exec_image"])
    try:
        eng = neighbour_engine(g)
        conn = start_peer(g, eng, em_peer.mac_bytes(MAC0), 0x4860, rules=pfe_engine.ifm_rules())
        relay = CardRelay(conn, em_peer.mac_bytes(MAC0), GUEST_ADDR)
        unit = {}

        def learn():
            for name, dev, index in wan_ping.PORT.findall(g.text()):
                if name == DEV and not unit:
                    unit["index"] = int(index)
                    relay.add_port(int(dev), int(index), services_header(0, int(index)), b"")

        relay.run(300, until=lambda: len(wan_ping.DONE.findall(g.text())) >= 2, each=learn)
        out = g.text()
        for unit_no, addr in ((0, OURS), (1, SECOND)):
            check("uping: %s.%d %s/30 device 0 unit 0 family 0 address 0" %
                  (DEV, unit_no, addr) in out.splitlines(), g,
                  "unit %d of the services port was not set up" % unit_no)
        check(unit and relay.media_up, g, "the unit %r, the card's port up %r" %
              (unit, relay.media_up))
        done = wan_ping.DONE.findall(out)
        check(len(done) == 2 and done[1] == (str(PINGS), str(PINGS)), g,
              "pings %r; the engine got %r" %
              (done, {d: [f[:16].hex() for f in fs[:2]] for d, fs in relay.frames.items()}))
        check(not relay.faults, g, "relay faults %r" % relay.faults[:5])
        header = services_header(0, unit["index"])
        frames = relay.frames.get(relay.device.index, [])
        requests = [f for f in frames if f.startswith(header) and
                    wan_link.echo_reply(f[len(header):]) is not None]
        others = [f[:16].hex() for f in frames if not f.startswith(header)]
        check(len(requests) >= PINGS and not others, g,
              "echo requests behind %s: %d, other frames %r" %
              (header.hex(), len(requests), others[:4]))
        check(len(relay.replies[relay.device.index]) >= PINGS, g, "answers handed back %d" %
              len(relay.replies[relay.device.index]))
        check(not any("panic" in l for l in out.splitlines()), g, "panic")
    finally:
        g.stop()

    path = os.path.join(m.tmp, "services-out.pcap")
    wan_link.pcap(path, [f[len(header):] for f in requests], LT_IPV4)
    res = subprocess.run(["tshark", "-r", path, "-o", "ip.check_checksum:TRUE", "-T", "fields",
                          "-e", "ip.src", "-e", "ip.dst", "-e", "ip.ttl", "-e",
                          "ip.checksum.status", "-e", "icmp.type"],
                         capture_output=True, text=True, timeout=120)
    check(res.returncode == 0, g, "tshark failed: %s" % res.stderr)
    rows = [tuple(r.split("\t")) for r in res.stdout.splitlines()]
    # The TTL the datagram left with (64), raised by one for the card.
    want = (OURS, FAR, "65", "1", "8")
    check(len(rows) >= PINGS and all(r == want for r in rows), g,
          "tshark read %r, not %r" % (rows[:2], want))


if __name__ == "__main__":
    main([test_ping_through_the_services_card])
