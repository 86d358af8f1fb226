#!/usr/bin/env python3
"""IPv4 over ATM point-to-point units of the ATM media module, through
the test engine and its model of the ATM PICs. The guest's port program
makes first-generation ATM ports of each of the module's eight port
types (three a boot: the boot word has room for three), each with its
link address and a VPI table holding VPI 1, then its unit on VPI 1 VCI
32 with routed LLC/SNAP framing (RFC 2684), the IPv4 family and an
address, and pings the far end of each. The PIC model sees each port's
VPI made and its VC opened once, with the VC's cell header and cookie;
every echo request leads with that cookie and the LLC/SNAP header AA AA
03 00 00 00 08 00, and the answers come back behind the same cookie.
tshark's ATM dissector reads both directions of each port as VPI 1 VCI
32 LLC-encapsulated IPv4.

Second-generation ports (the PIC's kind after the port type) open their
VC with the 152-byte second-generation open, which the PIC model answers
with a channel id: every frame then leads with the transmit cookie made
from that channel and the cookie's low word (8 bytes), the same behind
which the answers come back. The program then deletes each unit, and
the PIC model sees each second-generation VC closed by its VC index
(the handle it was opened with). Before the deletes the program asks
each unit's VC for its statistics through the routing socket (a get of
the circuit message by VPI and VCI): the PIC model is asked for that VC
by its handle and answers, and the reply carries the circuit up and
confirmed with its two media counters (a point-to-point unit's circuit
counts on the unit); a VCI no unit has is refused with ENOENT (2)."""
import re
import struct

from systest import main
import pfe_engine
import wan_link
import wan_ping

PINGS = 4
VC = struct.pack("!HH", wan_link.VPI, wan_link.VCI)
# The unit's encapsulation is the module's default, LLC/SNAP (2); the
# device's is ATM's (8).
PORT_TYPES = [(11, "at-0/0/0"), (12, "at-0/0/1"), (21, "at-0/1/0"), (22, "at-0/1/1"),
              (62, "at-0/2/0"), (63, "at-0/2/1"), (75, "at-0/3/0"), (76, "at-0/3/1")]
# Second-generation ports: (port type, PIC kind, name, the cookie's low
# word). The OC48 model's low word carries its model bit; the others' is
# zero for a packet VC without queues.
GEN2_PORTS = [(12, 549, "at-0/0/0", 0), (62, 661, "at-0/1/0", 2), (11, 1568, "at-0/2/0", 0)]


VCSTATS = re.compile(r"^uping: vcstats (\S+) (\d+)\.(\d+) (?:flags 0x([0-9a-f]+) sections (\d+) "
                     r"media \d+|error (-?\d+))\r?$", re.M)
# Circuit flags of the reply's ATM head: up, and confirmed by the card.
VC_UP, VC_COOKIE_OK = 0x2, 0x400
REMOVED = re.compile(r"^uping: (\S+)\.0 removed address (-?\d+) family (-?\d+) unit (-?\d+)$",
                     re.M)


def ping_atm_ports(m, types, label, gen2=None, pings=PINGS, **kw):
    """Pings over first-generation ports of the port types, or with gen2
    (rows of GEN2_PORTS) over second-generation ones, whose units are
    deleted after the pings; kw goes to wan_ping.ping_ports."""
    pic = pfe_engine.AtmPic()
    ports = []
    rows = gen2 if gen2 is not None else [(pt, None, name, None) for pt, name in types]
    for i, (pt, kind, name, _) in enumerate(rows):
        net = 10 + i
        # Until its VC is open a port's header matches no frame.
        ports.append(wan_ping.Port(name, pt, 8, wan_link.sdl(wan_link.SDL_ATM, VC),
                                   "10.21.%d.1" % net, "10.21.%d.2" % net, b"\xff" * 12,
                                   pic=kind or 0))

    def vc_headers(p, kind, low):
        """What the port's frames lead with each way: on the second
        generation the transmit cookie and low word out, the card's
        receive header (format id 0, the VC handle) in."""
        if kind is None:
            c = pic.vc_cookie(p.name)
            return (c, c) if c is not None else None
        ch = pic.channel(p.name)
        if ch is None:
            return None
        return (struct.pack("!II", pfe_engine.atm_tx_cookie(kind, ch[1]), low),
                struct.pack("!HBBHH", 0, 0, 0, ch[0], 0))

    def engine(conn):
        pic.tick(conn)
        for p, (_, kind, _, low) in zip(ports, rows):
            h = vc_headers(p, kind, low)
            if h is not None:
                p.header, p.reply = h[0] + wan_link.LLC_SNAP_IP, h[1] + wan_link.LLC_SNAP_IP

    def on_port(relay, name, dev, unit):
        # The relay takes the port's header once its VC is open.
        port = [p for p in ports if p.name == name][0]

        def learn():
            if relay.ports.get(dev, (None, None))[1] != port.header:
                relay.ports[dev] = (unit, port.header, port.reply)
        relay.tickers.append(learn)

    # A second-generation unit comes up when the card answers its open,
    # which may be after the first ping.
    late = [p.name for p in ports] if gen2 is not None else ()
    then = ()
    if gen2 is not None:
        then = ["vcstats,%s,%d,%d" % (p.name, wan_link.VPI, wan_link.VCI) for p in ports]
        then += ["vcstats,%s,%d,%d" % (ports[0].name, wan_link.VPI, wan_link.VCI + 1)]
        then += ["remove,%d" % i for i in range(len(ports))]
    removed = {}
    vcstats = []

    also = kw.pop("after", None)
    # Second-generation units go right after the pings.
    kw.setdefault("asked", gen2 is None)

    def after(g, relay, devices):
        if also is not None:
            also(g, relay, devices)
        if gen2 is None:
            return
        # Each VC asked for, each unit deleted, and its VC closed on the card.
        def done():
            removed.update((r[0], r[1:]) for r in REMOVED.findall(g.text()))
            vcstats[:] = VCSTATS.findall(g.text())
            return len(vcstats) == len(ports) + 1 and len(removed) == len(ports) and all(
                any(c[0] == devices[p.name] for c in pic.closes) for p in ports)
        relay.run(120, until=done)

    seen = wan_ping.ping_ports(m, ports, pings, label, engine=engine, on_port=on_port,
                               rules=pic.RULES, late=late, then=then,
                               after=after, **kw)
    wan_ping.verify(not pic.faults, "PIC model faults %r" % pic.faults[:4])
    for p in ports:
        dev = [d for d, n in pic.devices.items() if n == p.name]
        wan_ping.verify(len(dev) == 1, "%s: added %d times" % (p.name, len(dev)))
        vpis = [v for v in pic.vpis if v[0] == dev[0]]
        opens = [o for o in pic.opens if o[0] == dev[0]]
        if gen2 is not None:
            # One open, of the unit's VC, answered; the unit's delete
            # taken, and one close of that VC.
            wan_ping.verify(len(opens) == 1 and opens[0][2:4] == (wan_link.VPI, wan_link.VCI)
                            and (dev[0], opens[0][1]) in pic.answered,
                            "%s: VCs opened %r" % (p.name, opens))
            wan_ping.verify(removed.get(p.name) == ("0", "0", "0"),
                            "%s: unit removal %r" % (p.name, removed.get(p.name)))
            # The VC statistics get: one question to the card, by the VC's
            # handle; the reply's circuit up and confirmed, with its head
            # and two media counters; the unknown VCI refused.
            got = [v for v in vcstats if v[0] == p.name]
            want_vc = (p.name, str(wan_link.VPI), str(wan_link.VCI))
            ok = [v for v in got if v[:3] == want_vc and v[5] == ""]
            wan_ping.verify(len(ok) == 1 and int(ok[0][3], 16) & (VC_UP | VC_COOKIE_OK) ==
                            VC_UP | VC_COOKIE_OK and ok[0][4] == "2",
                            "%s: VC statistics %r" % (p.name, got))
            asked = [v for v in pic.vcstats if v[0] == dev[0]]
            wan_ping.verify(len(asked) == 1 and asked[0][2] == opens[0][1],
                            "%s: VC statistics asked of the card %r, opened %r" %
                            (p.name, asked, opens))
            if p is ports[0]:
                bad = [v for v in got if v[2] == str(wan_link.VCI + 1)]
                wan_ping.verify([v[5] for v in bad] == ["2"],
                                "%s: unknown VC's statistics %r" % (p.name, bad))
            closes = [c for c in pic.closes if c[0] == dev[0]]
            wan_ping.verify(closes == [(dev[0], opens[0][1])],
                            "%s: VCs closed %r, opened %r" % (p.name, closes, opens))
            continue
        wan_ping.verify(vpis == [(dev[0], wan_link.VPI, 1024)],
                        "%s: VPIs made %r" % (p.name, vpis))
        # One open, of the unit's VC, whose VC id is its cookie's low half.
        wan_ping.verify(len(opens) == 1 and opens[0][2:4] == (wan_link.VPI, wan_link.VCI) and
                        opens[0][1] == opens[0][4] & 0xFFFF,
                        "%s: VCs opened %r" % (p.name, opens))
    return ports, seen


def check_tshark(m, ports, seen):
    for p in ports:
        vchdr = len(p.header) - len(wan_link.LLC_SNAP_IP)
        requests, replies = seen[p.name]
        for way, frames, src, dst, icmp in (("out", requests, p.ours, p.theirs, "8"),
                                            ("in", replies, p.theirs, p.ours, "0")):
            cells = [wan_link.sunatm(wan_link.VPI, wan_link.VCI, f[vchdr:]) for f in frames]
            rows = wan_ping.tshark_rows(m, "atm-%s-%s" % (p.name.replace("/", "_"), way), cells,
                                        wan_link.LT_SUNATM, ["atm.vpi", "atm.vci",
                                                             "frame.protocols", "ip.src",
                                                             "ip.dst", "icmp.type"])
            want = (str(wan_link.VPI), str(wan_link.VCI), "atm:llc:ip:icmp:data", src, dst, icmp)
            # Every frame ping_ports counted (a ping each at least).
            wan_ping.verify(rows and len(rows) == len(frames) and all(r == want for r in rows),
                            "%s %s: tshark read %r, not %r" % (p.name, way, rows[:2], want))


def test_ping_over_oc3_oc12_and_e3_atm_ports(m):
    ports, seen = ping_atm_ports(m, PORT_TYPES[:3], "atm-a")
    check_tshark(m, ports, seen)
    print("atm: %d pings answered on port types 11, 12, 21" % PINGS)


def test_ping_over_t3_oc48_and_adsl_atm_ports(m):
    ports, seen = ping_atm_ports(m, PORT_TYPES[3:6], "atm-b")
    check_tshark(m, ports, seen)
    print("atm: %d pings answered on port types 22, 62, 63" % PINGS)


def test_ping_over_shdsl_atm_ports(m):
    ports, seen = ping_atm_ports(m, PORT_TYPES[6:], "atm-c")
    check_tshark(m, ports, seen)
    print("atm: %d pings answered on port types 75, 76" % PINGS)


def test_ping_over_second_generation_atm_ports(m):
    ports, seen = ping_atm_ports(m, None, "atm-g2", gen2=GEN2_PORTS)
    check_tshark(m, ports, seen)
    print("atm: %d pings answered on second-generation PIC kinds 549, 661, 1568" % PINGS)


if __name__ == "__main__":
    main([test_ping_over_oc3_oc12_and_e3_atm_ports, test_ping_over_t3_oc48_and_adsl_atm_ports,
          test_ping_over_shdsl_atm_ports, test_ping_over_second_generation_atm_ports])
