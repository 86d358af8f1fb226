#!/usr/bin/env python3
"""802.3ad between our kernel and the Linux guest's bonding driver. Our
kernel's interface daemon (ulacp, "selftest=pfe,pfeaelacp") makes ae0 of
the test engine's ports ge-11/0/0 and ge-11/0/1 with LACP active in the
kernel's own machines (net.link.ether.lacp.enable_userspace 0) and its
system identifier 02:00:00:00:0a:01, 10.9.0.1/24 on ae0.0 with the static
neighbour 10.9.0.2 at 02:00:00:00:00:77. The Linux guest's eth0 and eth1
are the two engine ports' wires, enslaved to bond0 in mode 802.3ad with
lacp_rate fast, with that address and neighbour. The engine relays each
port: slow-protocol frames to and from the member's unit, other frames
from a port to the bundle unit, and the bundle's frames out of a member
port that is up.

Both ends exchange LACPDUs until each port of ours collects and
distributes and /proc/net/bonding/bond0 shows both slaves up in one
active aggregator of two ports; Linux's pings of 10.9.0.1 are answered.
Both actors run the short timeout (ulacp's bundle asks for the fast
period, Linux's lacp_rate fast), so both ends send every second. Then
the engine cuts ge-11/0/0 (its frames dropped both ways): each end lets
that port go once its current-while timer runs out (3 s), both keep the
other link collecting, and the pings are answered over it. tshark
decodes every LACPDU our kernel sent as a valid one (slow-protocols
subtype 1, version 1, actor, partner, collector and terminator TLVs of
20, 20, 16 and 0 bytes, no malformed TLV) with our system identifier,
each with its own port's source address, not the bundle's, and our
actor asking for the short timeout in the last ones.

With both links collecting, scapy's marker layers play a marker
requester at each of our ports: every Marker PDU is answered exactly
once from that port, with the Marker Responder TLV and the requester's
port, system and transaction id as sent, and a flood of 200 markers at
once draws no more than a few responses (counted on the wire by tshark
too); marker PDUs and LACPDUs of the
wrong length, marker TLVs of the wrong type or length and a marker
response are counted as illegal and not answered, an unknown subtype and
a bare header are not answered either, and the bundle carries on. After
the cut the link is restored: both ends take the port back into the
aggregator (collecting and distributing, the bond's active aggregator of
two ports again) and the pings go on."""
import contextlib
import re
import struct
import time

from systest import main, user_program
import em_peer
import frames
import netbench
import pfe_engine as P
from pfe.test_pfe import ENGINE_ADDR, GUEST_ADDR, PFPC, bench_neighbour
from pfe.test_pfe_ether import engine_session
from scapy.contrib.lacp import LACP, MarkerProtocol, SlowProtocol  # noqa: E402
from scapy.layers.l2 import Ether  # noqa: E402

PORTS = ("ge-%d/0/0" % PFPC, "ge-%d/0/1" % PFPC)
# The ports' own addresses (ulacp's device records) and the bundle's.
PORT_MACS = ("00:05:85:7f:00:10", "00:05:85:7f:00:11")
ENGINE_MAC = em_peer.mac_bytes("02:00:00:00:00:99")
SLOW_PROTOCOLS = 0x8809
SLOW_GROUP = "01:80:c2:00:00:02"
SUBTYPE_MARKER = 2
# The marker requester scapy plays, behind each of our ports.
REQUESTER_MAC, REQUESTER_SYSTEM = "02:00:00:00:00:55", "02:00:00:00:0b:07"
# ae0.0's address (ulacp's) and the bond's.
OURS, THEIRS = "10.9.0.1", "10.9.0.2"
# ulacp's static neighbour of ae0.0: 10.9.0.2 at this address.
THEIR_MAC = "02:00:00:00:00:77"
# The system identifier ulacp gives the kernel's LACP machines.
SYSTEM_ID = "02:00:00:00:0a:01"
PORT_STATE = re.compile(r"^selftest: pfeaelacp (\S+) link (\d) rcv (\d+) mux (\d+) "
                        r"periodic (\d+) sent (\d+) received (\d+) illegal (\d+)$", re.M)
RCV_CURRENT, MUX_COLL_DIST = 5, 3
# The module makes bond0 when it loads; its mode is set while it has no
# slaves.
LINUX_SETUP = [
    "ip link set bond0 down",
    "ip link set bond0 type bond mode 802.3ad lacp_rate fast miimon 100",
    "ip link set eth0 down",
    "ip link set eth1 down",
    "ip link set eth0 master bond0",
    "ip link set eth1 master bond0",
    "ip link set bond0 address %s" % THEIR_MAC,
    "ip link set bond0 up",
    "ip addr add %s/24 dev bond0" % THEIRS,
]


class AeRelay:
    """The engine's two member ports of ae0: a frame off a port goes to
    our kernel as a TTP device frame on the member's unit 0 when it is a
    slow-protocol frame, on the bundle's unit otherwise, as an engine
    delivers a bundle's traffic; what our kernel sends for a member port
    or its unit leaves that port, what it sends for the bundle leaves the
    first member port not cut. A cut port drops its frames both ways.
    `lacpdus` keeps (port, frame) of every slow-protocol frame that left."""

    def __init__(self, conn, model, guest_mac, wires):
        self.conn, self.model, self.guest_mac = conn, model, guest_mac
        self.wires = dict(zip(PORTS, wires))
        self.cut = set()
        self.lacpdus = []
        self.out = []        # (port, frame) of every other frame that left
        self.seen = []       # TTP headers our kernel sent (parsed)
        self.unplaced = []   # frames of ours the relay could not place
        self.taken = {pt: [] for pt in PORTS}   # (unit, frame) handed to our kernel

    def inject(self, port, frame):
        """FRAME handed to our kernel as if it had come in on PORT."""
        self.to_kernel(self.unit_index(port, 0), frame)

    def dev_index(self, name):
        return self.model.port_index(name)

    def unit_index(self, dev_name, number):
        dev = self.model.port_index(dev_name) if dev_name in PORTS else next(
            (i for i, d in self.model.devices.items() if d["name"] == dev_name), None)
        for index, (d, n) in self.model.units.items():
            if d == dev and n == number:
                return index
        return None

    def to_kernel(self, unit, frame):
        ttp = P.ttp_to_re(P.TTP_IN_DEVICE, 0, unit, frame)
        self.conn.eng.link.send(self.conn.eng.packet(self.guest_mac, P.PROTO_TTP, GUEST_ADDR,
                                                     ttp))

    def pump(self):
        self.model.apply_records(self.conn.records)
        for name, w in self.wires.items():
            while True:
                frame = w.recv(0.001)
                if frame is None:
                    break
                if name in self.cut or len(frame) < 14:
                    continue
                slow = struct.unpack_from("!H", frame, 12)[0] == SLOW_PROTOCOLS
                unit = self.unit_index(name, 0) if slow else self.unit_index("ae0", 0)
                if unit is not None:
                    self.taken[name].append((unit, frame))
                    self.to_kernel(unit, frame)
        rest = []
        for p in self.conn.other:
            if p[1] != P.PROTO_TTP:
                rest.append(p)
                continue
            h = P.parse_ttp_from_re(p[7])
            self.seen.append(h)
            if h is None or h[0] != P.TTP_OUT_DEVICE:
                continue
            self.send_out(h[3], h[8][:h[4]])
        self.conn.other[:] = rest

    def send_out(self, index, frame):
        unit = self.model.units.get(index)
        dindex = unit[0] if unit is not None else index
        dev = self.model.devices.get(dindex)
        # The Ethernet frame follows the cookie of the port type.
        n = self.model.cookie_len(dindex) if dev is not None else 0
        frame = frame[n:]
        if len(frame) < 14:
            self.unplaced.append((index, frame))
            return
        if dev is not None and dev["name"] in PORTS:
            port = dev["name"]
        else:
            up = [pt for pt in PORTS if pt not in self.cut]
            if not up:
                return
            port = up[0]
        if port in self.cut:
            return
        if struct.unpack_from("!H", frame, 12)[0] == SLOW_PROTOCOLS:
            self.lacpdus.append((port, frame))
        else:
            self.out.append((port, frame))
        self.wires[port].send(frame)


@contextlib.contextmanager
def lacp_bench(m):
    """Our kernel behind the test engine with ae0 built, the Linux guest's
    eth0 and eth1 on the engine's two ports; yields (bench, ours, linux,
    session, relay, the ports' links)."""
    with netbench.Bench(m, bound=600) as b:
        r = b.ours("re", append="selftest=pfe,pfeaelacp",
                   modules=[user_program(m, "ulacp") + " type=exec_image"],
                   ready=r"^selftest: pfe ready$")
        h = b.linux("h1", kmods=["bonding"], ports=2)
        engine_end = b.wire("eng")
        port_ends = [b.wire("ge0"), b.wire("ge1")]
        b.link(r.port(0), engine_end, capture=False)
        links = [b.link(h.port(i), port_ends[i]) for i in range(2)]
        b.start()
        b.ready()
        eng = P.Engine(engine_end, ENGINE_MAC, ENGINE_ADDR)
        bench_neighbour(b, r, eng)
        model = P.PicModel(PFPC, {0: 4})
        conn = engine_session(r, eng, 0x4a60, model, P.ifm_rules(tuple(P.IFM_CFG_SIZES)),
                              guest_mac=r.port(0).mac)
        relay = AeRelay(conn, model, em_peer.mac_bytes(r.port(0).mac), port_ends)

        def built():
            relay.pump()
            return "selftest: pfeaelacp built" in r.text()
        conn.run(300, until=built)
        b.check(built(), "the bundle was not built")
        with eng.hellos_kept():
            yield b, r, h, conn, relay, links


def marker(tid, marker_type=1, length=16, port_no=7):
    """A Marker PDU of scapy's marker layers from the requester behind a
    port of ours: transaction TID, marker information TLV (type 1) unless
    told otherwise."""
    return bytes(Ether(dst=SLOW_GROUP, src=REQUESTER_MAC) / SlowProtocol() /
                 MarkerProtocol(marker_type=marker_type, marker_length=length,
                                requester_port=port_no, requester_system=REQUESTER_SYSTEM,
                                requester_transaction_id=tid))


def lacpdu():
    """A LACPDU of scapy's LACP layer that a port would take: a partner
    other than the Linux bond, in sync, collecting and distributing."""
    return bytes(Ether(dst=SLOW_GROUP, src=REQUESTER_MAC) / SlowProtocol() /
                 LACP(actor_system=REQUESTER_SYSTEM, actor_key=9, actor_port_number=7,
                      actor_port_priority=128, actor_system_priority=1, actor_state=0x3d))


def answered(frame, port):
    """The marker response our kernel owes FRAME on PORT: the same bytes
    with the port's own source address and the responder TLV type."""
    want = bytearray(frame)
    want[6:12] = em_peer.mac_bytes(PORT_MACS[PORTS.index(port)])
    want[16] = 2
    return bytes(want)


# Frames a port must neither answer nor take (name, frame, counted as
# illegal): wrong lengths, wrong marker TLVs, a response where a request
# belongs, an unknown subtype, a bare header.
MALFORMED = [
    ("marker of 60 bytes", marker(0x101)[:60], True),
    ("marker of 125 bytes", marker(0x102) + b"\0", True),
    ("marker TLV of type 3", marker(0x103, marker_type=3), True),
    ("marker TLV of length 20", marker(0x104, length=20), True),
    ("marker response", marker(0x105, marker_type=2), True),
    ("LACPDU of 123 bytes", lacpdu()[:123], True),
    ("LACPDU of 125 bytes", lacpdu() + b"\0", True),
    ("subtype 10", marker(0x106)[:14] + b"\x0a" + marker(0x106)[15:], False),
    ("header only", marker(0x107)[:14], False),
]


def port_states(text):
    """The last state line of each of our ports: name -> (link, rcv, mux,
    periodic, sent, received, illegal)."""
    last = {}
    for mt in PORT_STATE.finditer(text):
        last[mt.group(1)] = tuple(int(x) for x in mt.groups()[1:])
    return last


def bonding(h):
    """/proc/net/bonding/bond0: the bond's 802.3ad lines and, per slave,
    its aggregator id and partner system."""
    text = h.run("cat /proc/net/bonding/bond0")
    slaves = {}
    for block in text.split("Slave Interface: ")[1:]:
        name = block.split("\n", 1)[0].strip()
        agg = re.search(r"Aggregator ID: (\d+)", block)
        mii = re.search(r"MII Status: (\S+)", block)
        partner = re.search(r"system mac address: (\S+)", block.split("details partner")[-1])
        slaves[name] = (agg and agg.group(1), mii and mii.group(1), partner and partner.group(1))
    active = re.search(r"Active Aggregator Info:\s*\n\s*Aggregator ID: (\d+)\s*\n"
                       r"\s*Number of ports: (\d+)", text)
    return text, slaves, active and (active.group(1), int(active.group(2)))


def wait_until(conn, relay, pred, seconds):
    return conn.run(seconds, until=lambda: relay.pump() or pred())


def collecting(text, ports=PORTS):
    """Whether the last state line in TEXT of each of PORTS says current
    and collecting and distributing."""
    st = port_states(text)
    return all(p in st and st[p][1] == RCV_CURRENT and st[p][2] == MUX_COLL_DIST for p in ports)


def marker_responses(relay):
    """(port, frame) of every marker PDU our kernel sent."""
    return [(pt, f) for pt, f in relay.lacpdus if len(f) > 14 and f[14] == SUBTYPE_MARKER]


def check_markers(b, r, conn, relay):
    """Markers at both ports answered once each with the responder TLV;
    the malformed frames at the first port counted and not answered; the
    bundle undisturbed."""
    before = port_states(r.text())
    sent = [(PORTS[0], marker(0x0a0b0c01)), (PORTS[0], marker(0x0a0b0c02, port_no=8)),
            (PORTS[1], marker(0xfffffffe))]
    for port, frame in sent:
        relay.inject(port, frame)
    for _, frame, _ in MALFORMED:
        relay.inject(PORTS[0], frame)
    illegal = sum(1 for _, _, counted in MALFORMED if counted)
    mark = len(r.text())

    def counted():
        st = port_states(r.text()[mark:])
        return PORTS[0] in st and st[PORTS[0]][6] >= before[PORTS[0]][6] + illegal
    # The state lines come every ten seconds; one more after the count
    # gives a late duplicate answer its time.
    wait_until(conn, relay, counted, 60)
    b.check(counted(), "the malformed frames were not counted as illegal: before %r, now %r" %
            (before, port_states(r.text()[mark:])))
    mark = len(r.text())
    wait_until(conn, relay, lambda: set(port_states(r.text()[mark:])) == set(PORTS), 60)
    after = port_states(r.text()[mark:])
    b.check(after[PORTS[0]][6] == before[PORTS[0]][6] + illegal and
            after[PORTS[1]][6] == before[PORTS[1]][6],
            "illegal counts: before %r, after %r, want +%d on %s only" % (
                before, after, illegal, PORTS[0]))
    got = marker_responses(relay)
    want = [(port, answered(frame, port)) for port, frame in sent]
    b.check(sorted(got) == sorted(want), "marker responses: got %r, want %r" % (
        [(pt, f.hex()) for pt, f in got], [(pt, f.hex()) for pt, f in want]))
    b.check(collecting(r.text()[mark:]), "the malformed frames disturbed our ports: %r" % after)
    print("lacp-linux: %d markers answered once each; %d malformed frames unanswered, %d "
          "counted illegal" % (len(sent), len(MALFORMED), illegal))
    # Requester port, system and transaction id of each marker sent.
    return [(frame[18:20], frame[20:26], frame[26:30]) for _, frame in sent]


FLOOD = 200


def flood_markers(b, r, conn, relay):
    """A requester's flood of markers at one port, all at once: the port
    answers a few (seven a second at most, what its LACPDUs leave of the
    slow protocols' ten), not every one, and both ports carry on."""
    before = len(marker_responses(relay))
    sent = [marker(0x0f000000 + i) for i in range(FLOOD)]
    for frame in sent:
        relay.inject(PORTS[1], frame)
    later = time.time() + 8
    wait_until(conn, relay, lambda: time.time() > later, 20)
    by_tid = {frame[26:30]: frame for frame in sent}
    got = [f for pt, f in marker_responses(relay)[before:] if f[26:30] in by_tid]
    b.check(1 <= len(got) <= 40 and all(f == answered(by_tid[f[26:30]], PORTS[1]) for f in got),
            "marker responses to a flood of %d: %d" % (FLOOD, len(got)))
    mark = len(r.text())
    wait_until(conn, relay, lambda: set(port_states(r.text()[mark:])) == set(PORTS), 60)
    b.check(collecting(r.text()[mark:]), "the flood disturbed our ports: %r" %
            port_states(r.text()[mark:]))
    print("lacp-linux: a flood of %d markers drew %d responses" % (FLOOD, len(got)))
    return [(f[18:20], f[20:26], f[26:30]) for f in got]


def pings(h, conn, relay, name):
    """Linux's pings of our bundle address, the engine relaying meanwhile:
    how many were answered, and ping's output."""
    out = "/tmp/ping-" + name
    h.background("ping -c 5 -i 0.5 -W 3 %s" % OURS, out)
    t0 = time.time()
    wait_until(conn, relay, lambda: time.time() - t0 > 10, 30)
    text = h.wait_file(out, "packets transmitted", 30)
    mt = re.search(r"(\d+) packets transmitted, (\d+) received", text)
    return (int(mt.group(2)) if mt else 0), text


def test_bundle_with_the_linux_bond(m):
    with lacp_bench(m) as (b, r, h, conn, relay, links):
        for line in LINUX_SETUP:
            h.run(line)

        def both_collecting():
            return collecting(r.text())
        # The kernel reports its ports every ten seconds.
        wait_until(conn, relay, both_collecting, 120)
        b.check(both_collecting(), "our ports never collected and distributed: %r; "
                "LACPDUs out %d; frames to our kernel %r" % (
                    port_states(r.text()), len(relay.lacpdus),
                    {pt: [(u, f[:48].hex()) for u, f in v[-4:]] for pt, v in relay.taken.items()}))
        text, slaves, active = bonding(h)
        b.check(set(slaves) == {"eth0", "eth1"} and active is not None and active[1] == 2 and
                all(s[0] == active[0] and s[1] == "up" for s in slaves.values()),
                "Linux's bond: %r %r\n%s" % (slaves, active, text))
        requesters = check_markers(b, r, conn, relay)
        requesters += flood_markers(b, r, conn, relay)
        text, slaves, active = bonding(h)
        b.check(active is not None and active[1] == 2, "Linux's bond after the markers: %r\n%s" %
                (active, text))
        got, out = pings(h, conn, relay, "both")
        b.check(got >= 4, "Linux's pings of %s over the bundle: %s; to the bundle unit %r; "
                "our frames other than LACPDUs %r" % (
                    OURS, out, [f[12:14].hex() for v in relay.taken.values() for u, f in v
                                if u == relay.unit_index("ae0", 0)],
                    [(x[0], x[3], x[4], x[8][:24].hex()) for x in relay.seen
                     if x and bytes.fromhex("8809") not in x[8][:40]][-6:]))
        # The first link cut both ways: each end lets it go once its own
        # current-while timer runs out.
        relay.cut.add(PORTS[0])
        t0 = time.time()

        def first_gone():
            st = port_states(r.text()[len(text_at_cut):])
            return PORTS[0] in st and st[PORTS[0]][2] != MUX_COLL_DIST
        text_at_cut = r.text()
        # Our actor runs the short timeout (ulacp's bundle asks for the
        # fast period): 3 s of silence lets the port go.
        wait_until(conn, relay, first_gone, 130)
        b.check(first_gone(), "our kernel kept the cut port: %r" % port_states(r.text()))
        text, slaves, active = bonding(h)
        b.check(active is not None and active[1] == 1, "Linux's bond after the cut: %r\n%s" %
                (active, text))
        # The other link carries on: both ends keep it collecting.
        st = port_states(r.text()[len(text_at_cut):])
        b.check(st.get(PORTS[1], (0, 0, 0))[2] == MUX_COLL_DIST and
                slaves.get("eth1", (None, None, None))[0] == active[0],
                "the other link after the cut: ours %r, Linux's %r" % (st, slaves))
        got, out = pings(h, conn, relay, "one")
        b.check(got >= 4, "Linux's pings of %s over the other link: %s" % (OURS, out))
        b.check(all(pt == PORTS[1] for pt, _ in relay.out[-got:]),
                "our answers after the cut left on %r" % [pt for pt, _ in relay.out[-got:]])
        print("lacp-linux: the cut was seen by our kernel within %.1f s" % (time.time() - t0))
        # The link restored: Linux's next LACPDU on it (every second, our
        # actor asking for the short timeout) brings both ends back.
        relay.cut.discard(PORTS[0])
        t0 = time.time()
        text_at_restore = r.text()
        wait_until(conn, relay, lambda: collecting(r.text()[len(text_at_restore):]), 150)
        b.check(collecting(r.text()[len(text_at_restore):]),
                "our kernel did not take the restored port back: %r" %
                port_states(r.text()[len(text_at_restore):]))
        ours_back = time.time() - t0
        deadline = time.time() + 60
        while True:
            text, slaves, active = bonding(h)
            if (active is not None and active[1] == 2 and
                    all(sl[0] == active[0] and sl[1] == "up" for sl in slaves.values())):
                break
            b.check(time.time() < deadline, "Linux's bond after the restore: %r %r\n%s" %
                    (slaves, active, text))
            later = time.time() + 2
            wait_until(conn, relay, lambda: time.time() > later, 5)
        b.check(all(sl[2] == SYSTEM_ID for sl in slaves.values()),
                "Linux's partner after the restore: %r" % slaves)
        got, out = pings(h, conn, relay, "restored")
        b.check(got >= 4, "Linux's pings of %s after the restore: %s" % (OURS, out))
        print("lacp-linux: the restored link collected again on our side within %.1f s, on "
              "both within %.1f s" % (ours_back, time.time() - t0))
        b.check(not relay.unplaced, "frames of ours not placed: %r" % relay.unplaced[:4])
        lacpdus = list(relay.lacpdus)
        conn.close()
    check_lacpdus(links, lacpdus, [h.port(i).mac for i in range(2)], requesters)


def check_lacpdus(links, lacpdus, linux_macs, requesters):
    """tshark on both ports' captures: every LACPDU of ours (what Linux's
    port did not send) a valid one, each port's with that port's own
    source address and our system identifier; every marker PDU of ours a
    valid marker response to one of REQUESTERS ((port, system,
    transaction id) bytes)."""
    if not lacpdus:
        raise AssertionError("our kernel sent no LACPDU")
    want_markers = sorted("%d,%s,%d" % (struct.unpack("!H", p)[0], ":".join("%02x" % x for x in sy),
                                        struct.unpack("!I", t)[0]) for p, sy, t in requesters)
    seen_markers = []
    for i, link in enumerate(links):
        rows = frames.decode(link["pcap"], [
            "eth.src", "lacp.actor.sysid", "slow.subtype", "lacp.version", "lacp.tlv_type",
            "lacp.tlv_length", "lacp.wrong_tlv_type", "lacp.wrong_tlv_length",
            "lacp.actor.state.timeout"], display_filter="slow")
        markers = frames.decode(link["pcap"], [
            "eth.src", "marker.tlvType", "marker.tlvLen", "marker.requesterPort",
            "marker.requesterSystem", "marker.requesterTransId", "marker.wrong_tlv_type",
            "marker.wrong_tlv_length"], display_filter="slow.subtype == 2")
        # The responder TLV, then the terminator.
        bad = [row for row in markers if row[0] != PORT_MACS[i] or
               row[1:3] != ["0x02,0x00", "0x10,0x00"] or row[6:] != ["", ""]]
        if bad:
            raise AssertionError("port %d: marker PDUs tshark read otherwise: %r" % (i, bad[:3]))
        seen_markers += [",".join(row[3:6]) for row in markers]
        rows = [row for row in rows if row[2] != "0x02"]
        theirs = [row for row in rows if row[0] == linux_macs[i]]
        ours = [row for row in rows if row[0] != linux_macs[i]]
        if not ours or not theirs:
            raise AssertionError("port %d: LACPDUs of ours %d, of Linux %d: %r" %
                                 (i, len(ours), len(theirs), rows[:4]))
        want = [PORT_MACS[i], SYSTEM_ID, "0x01", "0x01", "0x01,0x02,0x03,0x00", "0x14,0x14,0x10,0x00",
                "", ""]
        bad = [row for row in ours if list(row[:8]) != want]
        if bad:
            raise AssertionError("port %d: LACPDUs tshark read otherwise: %r, want %r" %
                                 (i, bad[:3], want))
        # The bundle's fast period: our actor asks for the short timeout.
        short = [row[8] in ("1", "True") for row in ours[-5:]]
        if not all(short):
            raise AssertionError("port %d: our last LACPDUs' actor timeout: %r" %
                                 (i, [row[8] for row in ours[-5:]]))
    if sorted(seen_markers) != want_markers:
        raise AssertionError("marker responses tshark read: %r, want %r" %
                             (sorted(seen_markers), want_markers))


if __name__ == "__main__":
    main([test_bundle_with_the_linux_bond])
