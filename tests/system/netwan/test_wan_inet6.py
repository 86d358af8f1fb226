#!/usr/bin/env python3
"""IPv6 over the WAN media through a test forwarding engine. The engine
reports a frame-relay port (DLCI 100), two first-generation ATM ports
(OC3 and OC12, VPI 1, VCI 32, answered by the engine's ATM PIC model), a
Cisco HDLC port and a multilink frame-relay bundle port; a user program
of ours
(uping) makes each port, its unit, the IPv6 family and an address
through the routing socket, then pings the address behind each unit
over a raw ICMPv6 socket. Every frame the engine is handed must lead
with the unit's link header exactly: the Q.922 address, control 0x03
and NLPID 0x8E (RFC 2427); the cookie of the ATM port's VC and
RFC 2684's LLC/SNAP with ethertype 0x86DD; Cisco HDLC's 0F 00 86 DD; the
bundle's ls cookie header (0x54, queue 0, MLFR 0x10, the bundle id,
frame relay's UI and NLPID 0x8E), the answers coming up behind the PIC's
4-byte header with the bundle id, once its frame-relay member link
has brought it up; and, booted on its own, a PPPoE session unit carried
by em0.0 (the session header of RFC 2516 with each frame's length and
PPP's protocol 0x0057), whose answers the kernel does not take in while
no PPP daemon has reported the session's IPv6CP open. The
engine answers each echo request behind the same header, the routing
engine takes the answers in and the program prints them; echo requests
the engine then hands up from each far end are answered behind the
unit's header. tshark decodes
the captured frames with the medium's own dissector (frame relay, SunATM,
Cisco HDLC, Ethernet and PPPoE; raw IPv6 behind the cookie) down to the ICMPv6 echo
requests."""
import os
import re
import shutil
import socket
import struct
import subprocess

from systest import main, check, Failure, user_program  # noqa: E402
import em_peer  # noqa: E402
import pfe_engine as P  # noqa: E402
import wan_link as W  # noqa: E402
import wan_ping  # noqa: E402
from dev.test_em import Guest, MAC0, PEER_MAC  # noqa: E402
from pfe.test_pfe import ENGINE_ADDR, GUEST_ADDR, become_neighbour, start_peer  # noqa: E402

SNAP6 = bytes([0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x86, 0xDD])
CHDLC6 = b"\x0f\x00\x86\xdd"
ATM_ID = struct.pack("!HH", W.VPI, W.VCI)
COUNT, SIZE = 4, 56
UNIT_P2P = 0x10
LT_IPV6 = 229
MLFR = 29
PORT = re.compile(r"selftest: pfewan (\S+) device (\d+) unit (\d+)")
# name, port type, device encapsulation, unit link address, the header
# of every IPv6 frame (None on ATM ports: the cookie of the VC the
# engine's PIC model saw opened, then LLC/SNAP), our prefix, the pcap
# link type.
PORTS = [
    ("so-0/0/0", 13, 5, W.sdl(W.SDL_FR, W.q922(W.DLCI)), W.q922(W.DLCI) + b"\x03\x8e", "fd11",
     W.LT_FRELAY),
    ("at-0/1/0", 11, 8, W.sdl(W.SDL_ATM, ATM_ID), None, "fd12", W.LT_SUNATM),
    ("at-0/2/0", 12, 8, W.sdl(W.SDL_ATM, ATM_ID), None, "fd13", W.LT_SUNATM),
    ("so-0/0/2", 13, 6, None, CHDLC6, "fd14", W.LT_C_HDLC),
]
# The bundle boots on its own: the ports' boot word has room for four.
# Its packets lead with the ls cookie header of its bundle id (the PIC's
# first, 0), the answers with the PIC's header.
BUNDLE_PORTS = [("ls-0/0/3", 51, 39, None, W.ls_cookie(0, 28, MLFR), "fd15", LT_IPV6)]
# The bundle starts down and comes up through its member link: a serial
# port without keepalives whose frame-relay unit names it, its media
# reported up by the engine.
BUNDLE_MEMBERS = [("ls-0/0/3", "so-0/3/2")]
MEMBER_PORT = re.compile(r"^uping: member \S+ device index (\d+)\r?$", re.M)
# A PPPoE session carried by em0.0 (RFC 2516): the concentrator's MAC,
# ours, ethertype 0x8864, the session header with the PPP frame's
# length, then PPP's IPv6 protocol 0x0057 (RFC 5072).
SESSION = 0x1234
CONCENTRATOR = bytes([0x00, 0x90, 0x1a, 0x42, 0x00, 0x01])
PPPOE_PORTS = [("pp0", 0, 0, W.sdl(W.SDL_PPPOE, struct.pack("!H", SESSION) + CONCENTRATOR,
                                   name=b"em0.0"),
                W.pppoe_session(CONCENTRATOR, em_peer.mac_bytes(MAC0), SESSION, 40 + 8 + SIZE,
                                proto=0x0057),
                "fd16", W.LT_EN10MB)]
# The answers come the other way: from the concentrator to us.
REPLY_HEADERS = {"pp0": W.pppoe_session(em_peer.mac_bytes(MAC0), CONCENTRATOR, SESSION,
                                        40 + 8 + SIZE, proto=0x0057),
                 "ls-0/0/3": W.ls_up_header(0, 28, MLFR)}


# A second-generation ATM port (its PIC's kind, the cookie's low word):
# its frames lead with the transmit cookie the PIC model's channel gives
# and the low word, the answers with the card's receive header.
GEN2_ATM = {"at-0/3/0": (549, 0)}
GEN2_ATM_PORTS = [("at-0/3/0", 12, 8, W.sdl(W.SDL_ATM, ATM_ID), None, "fd17", W.LT_SUNATM)]


def port_word(name, pt, enc, ll, prefix):
    """A port word of pfewan.ports: a point-to-point unit with our /64;
    link-services ports on a PIC that takes bundles."""
    pic = W.LS_PIC if name.startswith("ls") else GEN2_ATM.get(name, (0,))[0]
    ptw = "%d/%d" % (pt, pic) if pic else "%d" % pt
    return "wan:%s:%d:%s:%d:%s,0,%s::1/64" % (ptw, enc, ll.hex() if ll else "-", UNIT_P2P, name,
                                              prefix)


def ipv6(text):
    return socket.inet_pton(socket.AF_INET6, text)


def inet6_sum(src, dst, nxt, payload):
    pseudo = src + dst + struct.pack("!IxxxB", len(payload), nxt)
    return W.inet_sum(pseudo + payload)


def echo6_reply(ip6):
    """The ICMPv6 echo reply (RFC 4443) to an echo request, or None."""
    if len(ip6) < 48 or ip6[0] >> 4 != 6 or ip6[6] != 58 or ip6[40] != 128:
        return None
    plen = struct.unpack("!H", ip6[4:6])[0]
    if 40 + plen > len(ip6):
        return None
    icmp = bytearray(ip6[40:40 + plen])
    icmp[0] = 129
    icmp[2:4] = b"\0\0"
    src, dst = ip6[24:40], ip6[8:24]
    icmp[2:4] = struct.pack("!H", inet6_sum(src, dst, 58, bytes(icmp)))
    hdr = bytearray(ip6[:40])
    hdr[7] = 64
    hdr[8:24], hdr[24:40] = src, dst
    return bytes(hdr) + bytes(icmp)


def echo6_request(src, dst, ident, seq, size=SIZE):
    """An ICMPv6 echo request (RFC 4443) from src to dst (16 bytes each)."""
    icmp = bytearray(struct.pack("!BBHHH", 128, 0, 0, ident, seq) +
                     bytes(i & 0xFF for i in range(size)))
    icmp[2:4] = struct.pack("!H", inet6_sum(src, dst, 58, bytes(icmp)))
    return struct.pack("!IHBB", 6 << 28, len(icmp), 58, 64) + src + dst + bytes(icmp)


def echo6_reply_seq(ip6, ident, src, dst):
    """The sequence number of an ICMPv6 echo reply of ident from src to
    dst, or None."""
    if len(ip6) < 48 or ip6[0] >> 4 != 6 or ip6[6] != 58 or ip6[40] != 129:
        return None
    if ip6[8:24] != src or ip6[24:40] != dst:
        return None
    if struct.unpack("!H", ip6[44:46])[0] != ident:
        return None
    return struct.unpack("!H", ip6[46:48])[0]


ASKED, ASK_IDENT = 3, 0x6157


def tshark_fields(path, fields):
    out = subprocess.run(["tshark", "-r", path, "-T", "fields"] +
                         sum((["-e", f] for f in fields), []),
                         capture_output=True, text=True, timeout=120)
    return [line.split("\t") for line in out.stdout.splitlines() if line.strip()]


def ping_ports(m, ports, session, members=(), unopened=()):
    """Pings behind each of ports' units, after the member links
    (bundle, port) have joined their bundles; checks every frame's header
    and tshark's reading of the echo requests. The units named in
    unopened carry PPP no daemon has reported open: they take in no
    answer and answer no echo request handed up."""
    if shutil.which("tshark") is None:
        raise Failure("tshark is not installed (tools/setup.sh)")
    words = ";".join(port_word(n, pt, enc, ll, pre) for n, pt, enc, ll, _, pre, _ in ports)
    steps = ["frmember,%s,%s.0" % (port, bundle) for bundle, port in members]
    steps += ["ping6,%s::2,%d,%d" % (p[5], COUNT, SIZE) for p in ports]
    cmds = " ".join("uping.cmd.%d=%s" % (i, c) for i, c in enumerate(steps))
    g = Guest(m, "selftest=pfe,pfewan pfewan.ports=%s %s" % (words, cmds), [(MAC0, None)],
              modules=[user_program(m, "uping") + " type=exec_image"])
    try:
        g.wait_line("selftest: pfe ready", 240)
        eng = P.Engine(g.peers[0], PEER_MAC, ENGINE_ADDR)
        become_neighbour(g, eng)
        # The engine's session makes it the peer that holds the ports'
        # slot, whose frames the routing engine takes in.
        # ATM ports need the engine's ATM PICs: it asks for what they
        # are sent.
        atm = any(p[0].startswith("at-") for p in ports)
        pic = P.AtmPic()
        conn = start_peer(g, eng, em_peer.mac_bytes(MAC0), session,
                          rules=pic.RULES if atm else ())
        relay = W.WanRelay(conn, em_peer.mac_bytes(MAC0), GUEST_ADDR, reply=echo6_reply)
        headers = {p[0]: p[4] for p in ports}
        replies = dict(REPLY_HEADERS)
        index = {}
        raised = set()

        def learn():
            # A member's port starts hard down: the engine reports its
            # media up, and the member link comes up in its bundle.
            for dev in map(int, MEMBER_PORT.findall(g.text())):
                if dev and dev not in raised:
                    raised.add(dev)
                    conn.send_record(P.ipc_unit(P.ifd_media_msg(dev, True)))
            if atm:
                pic.tick(conn)
                for name in headers:
                    if name in GEN2_ATM:
                        ch = pic.channel(name)
                        if ch is not None:
                            kind, low = GEN2_ATM[name]
                            headers[name] = struct.pack("!II", P.atm_tx_cookie(kind, ch[1]),
                                                        low) + SNAP6
                            replies[name] = struct.pack("!HBBHH", 0, 0, 0, ch[0], 0) + SNAP6
                        continue
                    cookie = pic.vc_cookie(name)
                    if cookie is not None:
                        headers[name] = cookie + SNAP6
            for name, dev, unit in PORT.findall(g.text()):
                if name in headers and headers[name] is not None:
                    index[name] = int(dev)
                    relay.add_port(int(dev), int(unit), headers[name],
                                   replies.get(name, headers[name]))

        done = re.compile(r"^uping: ping6 (\S+) %d transmitted, (\d+) received$" % COUNT, re.M)
        check(relay.run(120 + 15 * COUNT * len(ports),
                        lambda: len(done.findall(g.text())) == len(ports), each=learn),
              g, "the pings did not end")
        got = {a: int(n) for a, n in done.findall(g.text())}
        lost = wan_ping.refused_before_up(g.text(), [p[0] for p in ports], GEN2_ATM)
        for name, _, _, _, _, pre, lt in ports:
            hdr = headers[name]
            check(hdr is not None, g, "%s was not reported" % name)
            frames = relay.frames.get(index.get(name), [])
            requests = [f for f in frames if f.startswith(hdr) and
                        echo6_reply(f[len(hdr):]) is not None]
            check(requests and all(f.startswith(hdr) for f in frames), g,
                  "%s: frames without the header %s: %r" %
                  (name, hdr.hex(), [f[:24].hex() for f in frames[:4]]))
            want = 0 if name in unopened else COUNT - lost.get(name, 0)
            check((want > 0 or name in unopened) and got.get("%s::2" % pre) == want, g,
                  "%s: %r of %d replies taken in" % (name, got.get("%s::2" % pre), want))
            # The medium's own dissector reads the frames down to ICMPv6.
            path = os.path.join(m.tmp, "wan6-%s.pcap" % name.replace("/", "_"))
            if lt == W.LT_SUNATM:
                caps = [W.sunatm(W.VPI, W.VCI, f[len(hdr) - len(SNAP6):]) for f in requests]
            elif lt == LT_IPV6:
                caps = [f[len(hdr):] for f in requests]
            else:
                caps = requests
            W.pcap(path, caps, lt)
            rows = tshark_fields(path, ["ipv6.dst", "icmpv6.type"])
            check(len(rows) == len(requests) and
                  all(r == ["%s::2" % pre, "128"] for r in rows), g,
                  "%s: tshark read %r" % (name, rows))
        # The engine hands up echo requests from each far end; every one
        # is answered behind the unit's header.
        for name, _, _, _, _, pre, _ in ports:
            unit, _, reply_hdr = relay.ports[index[name]]
            ours, theirs = ipv6(pre + "::1"), ipv6(pre + "::2")
            for seq in range(ASKED):
                relay.hand_up(unit, reply_hdr + echo6_request(theirs, ours, ASK_IDENT, seq))

        # Our own answers: from our address, not forwarded ones.
        def answered(p):
            hdr = headers[p[0]]
            return {echo6_reply_seq(f[len(hdr):], ASK_IDENT, ipv6(p[5] + "::1"),
                                    ipv6(p[5] + "::2"))
                    for f in relay.frames.get(index[p[0]], []) if f.startswith(hdr)}

        opened = [p for p in ports if p[0] not in unopened]
        relay.run(120 if opened else 15,
                  lambda: opened and all(set(range(ASKED)) <= answered(p) for p in opened))
        for p in ports:
            taken = sorted(x for x in answered(p) if x is not None)
            check(not taken if p[0] in unopened else set(range(ASKED)) <= answered(p), g,
                  "%s: handed-up echo requests answered %r" % (p[0], taken))
        for bundle, port in members:
            check("uping: member %s of %s.0 device 0 unit 0 family 0 up 0" % (port, bundle)
                  in g.text().splitlines(), g, "the member %s of %s did not come up"
                  % (port, bundle))
        check(not relay.faults, g, "relay faults %r" % relay.faults)
    finally:
        g.stop()


def test_ipv6_pings_behind_each_units_link_header(m):
    ping_ports(m, PORTS, 0x4761)


def test_ipv6_pings_behind_a_multilink_frame_relay_bundles_cookie(m):
    ping_ports(m, BUNDLE_PORTS, 0x4762, BUNDLE_MEMBERS)


def test_ipv6_pings_behind_a_pppoe_sessions_header(m):
    # No PPP daemon runs the session: the answers are not taken in.
    ping_ports(m, PPPOE_PORTS, 0x4763, unopened=("pp0",))


def test_ipv6_pings_behind_a_second_generation_atm_vcs_cookie(m):
    ping_ports(m, GEN2_ATM_PORTS, 0x4764)


if __name__ == "__main__":
    main([test_ipv6_pings_behind_each_units_link_header,
          test_ipv6_pings_behind_a_multilink_frame_relay_bundles_cookie,
          test_ipv6_pings_behind_a_pppoe_sessions_header,
          test_ipv6_pings_behind_a_second_generation_atm_vcs_cookie])
