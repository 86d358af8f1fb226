#!/usr/bin/env python3
"""Circuit cross-connects over frame relay and ATM, through the test
engine. The
guest's port program (uping) makes the engine's serial ports so-0/0/0 and
so-0/0/1 with the frame-relay encapsulation (5) through the routing
socket, on each a point-to-point unit 0 on DLCI 100 with the
cross-connect unit encapsulation (13) and the cross-connect family; then
it joins them as the routing daemon does: each unit's cross-connect next
hop and each unit's circuit route in the MPLS table to the other's. The
engine hands frames up on each unit as TTP device frames; every one must
leave, whole and unchanged, out of the other port, and tshark's
frame-relay dissector reads them there as DLCI 100 carrying the IPv4
packets handed up.

The same over first-generation ATM ports at-0/0/0 and at-0/0/1: each
unit 0 on VPI 1 VCI 32 with the cross-connect unit encapsulation (9), the
engine's model of the ATM PICs opening each VC with its cookie; a frame
handed up behind one VC's cookie leaves the other port as it came."""
import os
import re
import struct

from systest import main, check, user_program
import em_peer
import pfe_engine
import wan_link
import wan_ping
from dev.test_em import Guest, MAC0
from pfe.test_pfe import GUEST_ADDR, start_peer, neighbour_engine

PORT = re.compile(r"selftest: pfewan (\S+) device (\d+) unit (\d+)")
FRAMES = 4
UNIT_P2P = 0x10
# (port type, device encapsulation, the unit's cross-connect encapsulation)
FR_PORT, ATM_PORT = (13, 5, 13), (11, 8, 9)


def port_word(name, kind, ll):
    pt, enc, uenc = kind
    return "wan:%d:%d:%s:%d/%d:%s,0,ccc" % (pt, enc, ll.hex(), UNIT_P2P, uenc, name)


def cross_connect(m, label, names, kind, ll, headers, pic=None):
    """Boots the guest with two cross-connect ports joined by their circuit
    routes; the engine hands FRAMES frames up on each unit, behind what
    headers(name) gives (None: not yet known), and each must leave the
    other port whole. {far port: the frames handed up for it}."""
    circuit = "uping: circuit %s %s error 0" % tuple(names)
    prog = user_program(m, "uping")
    append = ("selftest=pfe,pfewan pfewan.ports=%s uping.cmd.0=circuit,%s,%s"
              % (";".join(port_word(p, kind, ll) for p in names), names[0], names[1]))
    dump = os.path.join(m.tmp, "em0-ccc-%s.pcap" % label)
    g = Guest(m, append, [(MAC0, dump)], modules=[prog + " type=exec_image"])
    try:
        eng = neighbour_engine(g)
        conn = start_peer(g, eng, em_peer.mac_bytes(MAC0), 0x4100,
                          rules=pic.RULES if pic is not None else ())
        relay = wan_link.WanRelay(conn, em_peer.mac_bytes(MAC0), GUEST_ADDR)
        if pic is not None:
            relay.tickers.append(lambda: pic.tick(conn))
        ports = {}

        def learn():
            for name, dev, unit in PORT.findall(g.text()):
                ports[name] = (int(dev), int(unit))

        relay.run(240, until=lambda: len(ports) == 2 and circuit in g.text() and
                  all(headers(p) is not None for p in names), each=learn)
        out = g.text()
        for p in names:
            check("uping: %s.0 ccc device 0 unit 0 family 0 address 0" % p in out.splitlines(), g,
                  "%s was not set up" % p)
            check(headers(p) is not None, g, "%s: no header known" % p)
        check(circuit in out, g, "the circuit was not built")
        check(len(ports) == 2, g, "the ports' indexes were not printed")
        sent = {}
        for i, (src, dst) in enumerate((names, names[::-1])):
            frames = [headers(src) + wan_link.echo_request("10.30.%d.1" % i, "10.30.%d.2" % i,
                                                          0x4343, s) for s in range(FRAMES)]
            for f in frames:
                relay.hand_up(ports[src][1], f)
            dev = ports[dst][0]
            relay.run(120, until=lambda: all(f in relay.frames.get(dev, []) for f in frames))
            got = relay.frames.get(dev, [])
            check(all(f in got for f in frames), g,
                  "%s to %s: handed up %r, out of %s %r" %
                  (src, dst, [f[:8].hex() for f in frames], dst, [f[:8].hex() for f in got[:6]]))
            sent[dst] = frames
        check(not relay.faults, g, "relay faults %r" % relay.faults[:5])
        check(pic is None or not pic.faults, g, "PIC model faults %r" %
              (pic.faults[:5] if pic is not None else None))
        check(not any("panic" in l for l in g.text().splitlines()), g, "panic")
        return sent
    finally:
        g.stop()


def test_frame_relay_cross_connect(m):
    names = ["so-0/0/0", "so-0/0/1"]
    hdr = wan_link.fr_ip(wan_link.DLCI)
    sent = cross_connect(m, "fr", names, FR_PORT,
                         wan_link.sdl(wan_link.SDL_FR, wan_link.q922(wan_link.DLCI)),
                         lambda name: hdr)
    for i, dst in enumerate((names[1], names[0])):
        rows = wan_ping.tshark_rows(m, "ccc-fr-%d" % i, sent[dst], wan_link.LT_FRELAY,
                                    ["fr.dlci", "ip.src", "ip.dst"])
        want = (str(wan_link.DLCI), "10.30.%d.1" % i, "10.30.%d.2" % i)
        wan_ping.verify(len(rows) == FRAMES and all(r == want for r in rows),
                        "tshark read what left %s as %r, not %r" % (dst, rows[:3], want))
    print("cross-connect: %d frames each way over DLCI %d" % (FRAMES, wan_link.DLCI))


def test_atm_cross_connect(m):
    names = ["at-0/0/0", "at-0/0/1"]
    pic = pfe_engine.AtmPic()
    vc = struct.pack("!HH", wan_link.VPI, wan_link.VCI)

    def header(name):
        c = pic.vc_cookie(name)
        return c + wan_link.LLC_SNAP_IP if c is not None else None
    cross_connect(m, "atm", names, ATM_PORT, wan_link.sdl(wan_link.SDL_ATM, vc), header, pic)
    print("cross-connect: %d frames each way over VPI %d VCI %d" %
          (FRAMES, wan_link.VPI, wan_link.VCI))


if __name__ == "__main__":
    main([test_frame_relay_cross_connect, test_atm_cross_connect])
