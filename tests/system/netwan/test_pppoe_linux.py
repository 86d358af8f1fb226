#!/usr/bin/env python3
"""A PPPoE session between our kernel as the access concentrator and
Debian's pppd with its PPPoE plugin on the Linux guest, the client. Our
kernel's port program upppoed makes the PPPoE unit pp0.0 (session 0x1234
for the guest's eth0, carried by em0.0, 10.23.3.1) and runs our PPP
daemon on it; beside it a discovery server on the raw interface socket
of protocol 1 answers the guest's PADI with a PADO and its PADR with the
PADS of that session. The test engine relays between the guest's wire
and our kernel: discovery frames to and from em0 as they are, session
frames to the pp0 unit and the unit's frames out to the guest. Before
the guest starts, malformed discovery frames (a tag or the PPPoE length
running past the frame, a PADI without a Service-Name, a PADR without
our cookie) are dropped and counted, not answered. The server has the
unnamed service alone: a PADI naming another gets no PADO, and a PADR
for it, with our cookie, a PADS of session 0 with a Service-Name-Error.
A session given to the guest's address by a scripted discovery ends on
the host's PADT, and is given again to pppd's own discovery.

LCP and IPCP open between upppd and pppd; the guest's pings of our
address over ppp0 are answered and our daemon's pings of the guest's
are too. pppd brings ppp0 up only once it has read our last
Configure-Ack, and until then Linux drops the session's IP frames: on a
loaded machine the first echo of ours can come before that. So one echo
goes first, only the four after it are counted, and every echo request
of ours must be on the guest's wire. pppd ended (its LCP Terminate-Request on the unit) makes the
server end the session with a PADT. tshark decodes every discovery frame on the guest's wire as a
valid one (PADI, PADO, PADR, PADS, PADT, the session id in the PADS and
PADT, no malformed frame or tag) and the session frames as PPP."""
import re
import struct
import time

from systest import main, user_program
import em_peer
import frames
import netbench
import pfe_engine as P
import wan_link
from pfe.test_pfe import ENGINE_ADDR, GUEST_ADDR, start_peer, bench_neighbour

SESSION = 0x1234
OURS, THEIRS = "10.23.3.1", "10.23.3.2"
ENGINE_MAC = em_peer.mac_bytes("02:00:00:00:00:98")
DISCOVERY, SESSION_TYPE = 0x8863, 0x8864
PORT = re.compile(r"^selftest: pfewan pp0 device (\d+) unit (\d+)$", re.M)
PINGS = 4
DONE = re.compile(r"^uping: (%d) transmitted, (\d+) received$" % PINGS, re.M)
# Passive on nothing: pppd starts discovery at once and retries it; no
# compression, so tshark reads each PPP frame whole; the addresses fixed
# both ways, as upppd neither assigns nor asks.
PPPD = ("pppd plugin rp-pppoe.so eth0 noauth nodetach debug logfd 1 noccp novj noipv6 "
        "mru 1492 mtu 1492 lcp-echo-interval 5 lcp-echo-failure 10 %s:%s" % (THEIRS, OURS))


def discovery(src, dst, code, tags, session=0, length=None):
    """A discovery frame; length, when given, the PPPoE length it claims."""
    body = b"".join(struct.pack("!HH", t, len(v) if n is None else n) + v for t, v, n in tags)
    return (dst + src + struct.pack("!HBBHH", DISCOVERY, 0x11, code, session,
                                    len(body) if length is None else length) + body)


STRANGER = em_peer.mac_bytes("02:00:00:00:00:66")
BROADCAST = b"\xff" * 6
SERVICE = (0x0101, b"", None)


def tags_of(frame):
    """The tags of a discovery frame, {type: value}."""
    out, at = {}, 20
    end = 20 + struct.unpack_from("!H", frame, 18)[0]
    while at + 4 <= end:
        t, n = struct.unpack_from("!HH", frame, at)
        out.setdefault(t, frame[at + 4:at + 4 + n])
        at += 4 + n
    return out


def malformed(ours, guest):
    """Discovery frames the server must drop unanswered: a tag running past
    the payload, a PPPoE length past the frame, a PADI without a
    Service-Name, a PADR without our cookie."""
    return [
        discovery(STRANGER, BROADCAST, 0x09, [SERVICE, (0x0103, b"ab", 40)]),
        discovery(STRANGER, BROADCAST, 0x09, [SERVICE], length=200),
        discovery(STRANGER, BROADCAST, 0x09, [(0x0103, b"ab", None)]),
        discovery(guest, ours, 0x19, [SERVICE, (0x0104, b"\0" * 8, None)]),
    ]


class DiscoveryTap:
    """The engine's link to our kernel, with the frames that are no TNP
    (our kernel's discovery frames out of em0) handed to `out` instead of
    the engine."""

    def __init__(self, link, out):
        self.link, self.out = link, out

    def recv(self, timeout=5):
        while True:
            frame = self.link.recv(timeout)
            if frame is None or len(frame) < 14 or \
                    struct.unpack_from("!H", frame, 12)[0] != DISCOVERY:
                return frame
            self.out(frame)

    def send(self, frame):
        self.link.send(frame)

    def __getattr__(self, name):
        return getattr(self.link, name)


def test_pppoe_session_with_linux_pppd(m):
    with netbench.Bench(m, bound=480) as b:
        h = b.linux("h1", kmods=["pppoe"], ports=1)
        r = b.ours("re", modules=[user_program(m, "upppoed") + " type=exec_image"],
                   ready=r"^selftest: pfe ready$")
        engine_end, lan = b.wire("eng"), b.wire("lan")
        b.link(r.port(0), engine_end, capture=False)
        link = b.link(h.port(0), lan)
        guest_mac = em_peer.mac_bytes(h.port(0).mac)
        ll = wan_link.sdl(wan_link.SDL_PPPOE, struct.pack("!H", SESSION) + guest_mac,
                          name=b"em0.0")
        word = "wan:0:4:%s:16:pp0,0,%s/30" % (ll.hex(), OURS)
        r.append = ("selftest=pfe,pfewan pfewan.ports=%s pfewan.program=/bin/upppoed "
                    "upppoed.ac=%s,%s,%d upppd.cmd.0=ping,%s,1,56 upppd.cmd.1=ping,%s,%d,56" % (
                        word, r.port(0).mac, h.port(0).mac, SESSION, THEIRS, THEIRS, PINGS))
        b.start()
        b.ready()
        eng = P.Engine(engine_end, ENGINE_MAC, ENGINE_ADDR)
        ours_sent = []

        def tap_out(frame):
            ours_sent.append(frame)
            lan.send(frame)
        eng.link = DiscoveryTap(eng.link, tap_out)
        bench_neighbour(b, r, eng)
        conn = start_peer(r, eng, em_peer.mac_bytes(r.port(0).mac), 0x4a70)
        relay = wan_link.WanRelay(conn, em_peer.mac_bytes(r.port(0).mac), GUEST_ADDR)
        unit = {}
        counts = {"disc_in": 0, "sess_in": 0, "sess_out": 0}

        def learn():
            mt = PORT.search(r.text())
            if mt and not unit:
                dev, unit["u"] = int(mt.group(1)), int(mt.group(2))
                relay.control[dev] = out_to_guest

        def out_to_guest(frame):
            counts["sess_out"] += 1
            lan.send(frame)

        def from_guest():
            while True:
                frame = lan.recv(0.001)
                if frame is None:
                    return
                if len(frame) < 14:
                    continue
                kind = struct.unpack_from("!H", frame, 12)[0]
                if kind == DISCOVERY:
                    counts["disc_in"] += 1
                    eng.link.send(frame)
                elif kind == SESSION_TYPE and unit:
                    counts["sess_in"] += 1
                    relay.hand_up(unit["u"], frame)
        relay.tickers.append(from_guest)

        def relay_until(pred, seconds):
            relay.run(seconds, until=pred, each=learn)
            return pred()

        relay_until(lambda: "upppd: ready 1 ppp 1" in r.text() and unit, 120)
        b.check(unit, "pp0 was not made: %s" % r.text()[-2000:])
        bad = malformed(em_peer.mac_bytes(r.port(0).mac), guest_mac)
        for frame in bad:
            eng.link.send(frame)
        last_drop = "upppoed: dropped %d 0x19" % len(bad)
        relay_until(lambda: last_drop in r.text().splitlines(), 60)
        b.check(last_drop in r.text().splitlines() and
                not re.search(r"^upppoed: PAD[OS] ", r.text(), re.M),
                "malformed discovery frames: %s" % "\n".join(
                    l for l in r.text().splitlines() if l.startswith("upppoed:")))
        services(b, r, eng, relay_until, ours_sent, em_peer.mac_bytes(r.port(0).mac), guest_mac,
                 h.port(0).mac)
        h.run("ip link set eth0 up")
        h.run("[ -e /dev/ppp ] || mknod /dev/ppp c 108 0")
        h.background(PPPD, "/tmp/pppd.log")
        ipcp = "upppd: pp0.0 ipcp open peer %s error 0" % THEIRS
        relay_until(lambda: ipcp in r.text().splitlines(), 180)
        b.check("upppoed: PADS to %s session 0x%04x error 0" % (h.port(0).mac, SESSION)
                in r.text().splitlines(), "no session was given: %r" % counts)
        b.check(ipcp in r.text().splitlines(), "IPCP did not open: %r\n%s" % (
            counts, h.run("cat /tmp/pppd.log")))
        # Our daemon's pings run once every protocol is open on our side;
        # the first may reach pppd before it has brought ppp0 up, and only
        # the ones after it are counted.
        relay_until(lambda: DONE.search(r.text()), 120)
        done = DONE.search(r.text())
        b.check(done and int(done.group(2)) == PINGS, "our pings of %s: %r" % (
            THEIRS, done and done.groups()))
        h.background("ping -c %d -i 0.5 -W 3 %s" % (PINGS + 1, OURS), "/tmp/ping.log")
        t0 = time.time()
        relay_until(lambda: time.time() - t0 > 12, 30)
        out = h.wait_file("/tmp/ping.log", "packets transmitted", 30)
        mt = re.search(r"(\d+) packets transmitted, (\d+) received", out)
        b.check(mt and int(mt.group(2)) >= PINGS, "the guest's pings of %s: %s" % (OURS, out))
        log = h.run("cat /tmp/pppd.log")
        b.check("local  IP address %s" % THEIRS in log and
                "remote IP address %s" % OURS in log, "pppd's addresses:\n%s" % log)
        # pppd ended: its LCP Terminate-Request makes our server end the
        # session with a PADT (pppd's plugin sends none of its own).
        h.run("kill $(pidof pppd)")
        padt = "upppoed: PADT to %s session 0x%04x error 0" % (h.port(0).mac, SESSION)
        relay_until(lambda: padt in r.text().splitlines(), 60)
        b.check(padt in r.text().splitlines(), "no PADT: %r\n%s\n%s\n%r" % (
            counts, h.run("cat /tmp/pppd.log"), h.run("ps; cat /proc/net/pppoe", status=None),
            frames.decode(link["pcap"], ["eth.src", "eth.dst", "pppoe.code", "pppoe.session_id"],
                          display_filter="pppoed")))
        print("pppoe-linux: session 0x%04x up with pppd; discovery frames in %d, session "
              "frames in %d, out %d" % (SESSION, counts["disc_in"], counts["sess_in"],
                                        counts["sess_out"]))
        conn.close()
    check_frames(link["pcap"], h.port(0).mac)
    check_echoes(link["pcap"], r.port(0).mac)


def services(b, r, eng, relay_until, ours_sent, ours, guest, guest_text):
    """The one service is the unnamed one; a host's PADT ends its session."""
    def reply(code, to):
        for f in ours_sent:
            if f[15] == code and f[0:6] == to:
                return f
        return None

    def lines():
        return r.text().splitlines()
    stranger = ":".join("%02x" % x for x in STRANGER)
    other = (0x0101, b"other", None)
    eng.link.send(discovery(STRANGER, BROADCAST, 0x09, [other]))
    no_service = 'upppoed: no service "other" for %s' % stranger
    relay_until(lambda: no_service in lines(), 60)
    b.check(no_service in lines() and reply(0x07, STRANGER) is None,
            "a PADI for a service we have not: %r" % [l for l in lines() if "upppoed" in l])
    eng.link.send(discovery(STRANGER, BROADCAST, 0x09, [SERVICE]))
    relay_until(lambda: reply(0x07, STRANGER) is not None, 60)
    pado = reply(0x07, STRANGER)
    b.check(pado is not None and tags_of(pado).get(0x0101) == b"", "no PADO for the unnamed one")
    cookie = tags_of(pado)[0x0104]
    eng.link.send(discovery(STRANGER, ours, 0x19, [other, (0x0104, cookie, None)]))
    relay_until(lambda: reply(0x65, STRANGER) is not None, 60)
    pads = reply(0x65, STRANGER)
    b.check(pads is not None and struct.unpack_from("!H", pads, 16)[0] == 0 and
            0x0201 in tags_of(pads), "a PADR for a service we have not: %r" % (
                pads and tags_of(pads)))
    # The guest's address, scripted: its session given, then its PADT.
    ours_sent.clear()
    eng.link.send(discovery(guest, BROADCAST, 0x09, [SERVICE]))
    relay_until(lambda: reply(0x07, guest) is not None, 60)
    cookie = tags_of(reply(0x07, guest))[0x0104]
    eng.link.send(discovery(guest, ours, 0x19, [SERVICE, (0x0104, cookie, None)]))
    given = "upppoed: PADS to %s session 0x%04x error 0" % (guest_text, SESSION)
    relay_until(lambda: given in lines(), 60)
    eng.link.send(discovery(guest, ours, 0xa7, [], session=SESSION))
    ended = "upppoed: PADT from %s session 0x%04x ended" % (guest_text, SESSION)
    relay_until(lambda: ended in lines(), 60)
    b.check(given in lines() and ended in lines(), "the host's PADT: %r" % [
        l for l in lines() if "upppoed" in l])
    ours_sent.clear()


def check_echoes(pcap, ours):
    """Every echo request of our daemon, the first one too, on the
    guest's wire: a lost one was lost on the guest's side."""
    rows = frames.decode(pcap, ["icmp.seq"], display_filter="pppoes && icmp.type == 8 && "
                         "eth.src == %s" % ours)
    if len(rows) != PINGS + 1:
        raise AssertionError("our echo requests on the guest's wire: %r" % rows)


def check_frames(pcap, guest):
    """tshark on the guest's wire: the discovery exchange whole and valid,
    the session frames PPP."""
    rows = frames.decode(pcap, ["eth.src", "pppoe.code", "pppoe.session_id",
                                "pppoed.tags.service_name", "pppoed.tags.ac_cookie",
                                "_ws.malformed", "_ws.expert.severity"],
                         display_filter="pppoed")
    codes = [(row[0] == guest, row[1]) for row in rows]
    for want in [(True, "0x09"), (False, "0x07"), (True, "0x19"), (False, "0x65"),
                 (False, "0xa7")]:
        if want not in codes:
            raise AssertionError("no %s discovery frame from %s: %r" % (
                want[1], "the guest" if want[0] else "us", rows))
    bad = [row for row in rows if row[5] or row[6]]
    if bad:
        raise AssertionError("discovery frames tshark read as malformed: %r" % bad)
    sessions = {row[1]: row[2] for row in rows}
    if sessions["0x65"] != "0x%04x" % SESSION or sessions["0xa7"] != "0x%04x" % SESSION:
        raise AssertionError("PADS and PADT sessions: %r" % sessions)
    ours = [row for row in rows if row[0] != guest]
    if any(not row[4] for row in ours if row[1] == "0x07"):
        raise AssertionError("a PADO without a cookie: %r" % ours)
    sess = frames.decode(pcap, ["frame.protocols", "pppoe.session_id", "_ws.malformed"],
                         display_filter="pppoes")
    if not sess or any(not row[0].startswith("eth:ethertype:pppoes:ppp") or
                       row[1] != "0x%04x" % SESSION or row[2] for row in sess):
        raise AssertionError("session frames tshark read otherwise: %r" % sess[:6])


if __name__ == "__main__":
    main([test_pppoe_session_with_linux_pppd])
