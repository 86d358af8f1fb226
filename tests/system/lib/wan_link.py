"""The WAN link headers a test forwarding engine sees in front of the
routing engine's packets and puts in front of those it hands up, written
from the standards: the Q.922 address of frame relay with RFC 2427's
NLPID framing, RFC 2684's LLC/SNAP behind an ATM VC's cookie, PPP in
HDLC-like framing (RFC 1661/1662), Cisco
HDLC, and PPPoE's session stage (RFC 2516); and the ports of each medium
an engine reports, as the test programs create them through the routing
socket (device name, port type, encapsulation, the unit's link-level
address record). pcap() writes frames with the link type tshark decodes
them by."""
import struct
import time

# Link-level address record: length, family 18, two zero bytes, the unit
# index, the type, name length, address length, selector length; then the
# name and the address.
AF_LINK = 18
SDL_FR, SDL_ATM, SDL_PPPOE = 32, 37, 23

# pcap link types (tcpdump.org LINKTYPE_*).
LT_EN10MB, LT_PPP_HDLC, LT_C_HDLC, LT_FRELAY, LT_SUNATM = 1, 50, 104, 107, 123


def sdl(sdl_type, addr, name=b""):
    n = 12 + len(name) + len(addr)
    return struct.pack("!BBHIBBBB", n, AF_LINK, 0, 0, sdl_type, len(name), len(addr), 0) + name + addr


def q922(dlci, length=2):
    """The Q.922 address of a DLCI in 2, 3 or 4 octets (C/R, FECN, BECN,
    DE clear; EA set on the last octet only)."""
    if length == 2:
        return bytes([(dlci >> 2) & 0xFC, ((dlci << 4) & 0xF0) | 0x01])
    if length == 3:
        return bytes([((dlci >> 10) & 0x3F) << 2, ((dlci >> 6) & 0x0F) << 4,
                      ((dlci & 0x3F) << 2) | 0x01])
    return bytes([((dlci >> 17) & 0x3F) << 2, ((dlci >> 13) & 0x0F) << 4,
                  ((dlci >> 6) & 0x7F) << 1, ((dlci & 0x3F) << 2) | 0x01])


def q922_dlci(addr):
    """The DLCI of a Q.922 address of 2 octets."""
    return ((addr[0] & 0xFC) << 2) | (addr[1] >> 4)


def fr_ip(dlci, length=2):
    """RFC 2427 routed IPv4: the address, control 0x03, a pad after a
    3-octet address, NLPID 0xCC."""
    a = q922(dlci, length)
    return a + b"\x03" + (b"\x00" if length == 3 else b"") + b"\xcc"


LLC_SNAP_IP = bytes([0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00])
PPP_IP = b"\xff\x03\x00\x21"
CHDLC_IP, CHDLC_IP_MCAST = b"\x0f\x00\x08\x00", b"\x8f\x00\x08\x00"


def pppoe_session(dst_mac, src_mac, session, payload_len, proto=0x0021):
    """Ethernet 0x8864, version/type 0x11, code 0, the session, the length
    of the PPP frame (protocol and payload), the PPP protocol."""
    return (dst_mac + src_mac + b"\x88\x64" +
            struct.pack("!BBHHH", 0x11, 0, session, payload_len + 2, proto))


# What a link-services bundle carries in front of IPv4 and IPv6: PPP's
# protocol field on MLPPP bundles (28), frame relay's UI and NLPID on
# MLFR bundles (29).
LS_FRAMING = {(2, 28): b"\x00\x21", (2, 29): b"\x03\xcc",
              (28, 28): b"\x00\x57", (28, 29): b"\x03\x8e"}
# A link-services PIC's kind that takes 1023 bundles.
LS_PIC = 566


def ls_cookie(bid, af=2, encaps=28):
    """The ls cookie header of a packet going down to a link-services PIC:
    0x54, output queue 0, the bundle encapsulation, the bundle id, the
    framing."""
    return bytes([0x54, 0, 0x10 if encaps == 29 else 0, bid & 0xFF]) + LS_FRAMING[(af, encaps)]


def ml_cookie(bid, af=2, encaps=28):
    """A multilink PIC's cookie header, down and up alike: the bundle id's
    low byte, a reserved zero byte, the framing."""
    return bytes([bid & 0xFF, 0]) + LS_FRAMING[(af, encaps)]


def ls_up_header(bid, af=2, encaps=28):
    """A packet a link-services PIC sends up: its 4-byte header with the
    bundle id in the last byte, then the framing."""
    return bytes([0, 0, 0, bid & 0xFF]) + LS_FRAMING[(af, encaps)]


def pcap(path, frames, linktype):
    with open(path, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, linktype))
        for i, fr in enumerate(frames):
            f.write(struct.pack("<IIII", i, 0, len(fr), len(fr)) + fr)


def sunatm(vpi, vci, llc_payload):
    """A SunATM pseudo-header (flags: LLC, VPI, VCI) in front of the AAL5
    payload, for tshark's ATM dissector."""
    return struct.pack("!BBH", 0x02, vpi & 0xFF, vci) + llc_payload


# The ports an engine reports, one a medium: name, port type, device
# encapsulation, the unit's link-level address record (or None), and the
# link header that must lead each of the routing engine's IPv4 packets.
DLCI, VPI, VCI = 100, 1, 32
PORTS = [
    ("so-0/0/0", 13, 5, sdl(SDL_FR, q922(DLCI)), fr_ip(DLCI)),
    ("so-0/0/1", 13, 4, None, PPP_IP),
    ("so-0/0/2", 13, 6, None, CHDLC_IP),
]


SLARP_HDR = b"\x8f\x00\x80\x35"
LCP_HDR = b"\xff\x03\xc0\x21"


LMI_HDR = b"\x00\x01\x03\x08"


def keepalive(frame):
    """Whether a frame is a link keepalive the kernel sends on its own: a
    22-byte Cisco HDLC SLARP keepalive (type 2), a PPP LCP Echo-Request
    (code 9) of 12 bytes, or a frame-relay LMI STATUS ENQUIRY (0x75) on
    DLCI 0 (ANSI T1.617 Annex D or ITU-T Q.933 Annex A)."""
    if frame.startswith(SLARP_HDR):
        return len(frame) == 22 and frame[4:8] == b"\0\0\0\2"
    if frame.startswith(LMI_HDR):
        return len(frame) >= 13 and frame[5] == 0x75
    return frame.startswith(LCP_HDR) and len(frame) == 12 and frame[4] == 9


def ppp_control(frame):
    """Whether a frame is a PPP control packet (LCP, an NCP or
    authentication: protocol 0x8000 and above, RFC 1661 2) behind the
    address and control fields or a PPPoE session header (RFC 2516)."""
    if len(frame) >= 22 and frame[12:14] == b"\x88\x64":
        return frame[20] >= 0x80
    return len(frame) >= 4 and frame[:2] == b"\xff\x03" and frame[2] >= 0x80


class PppoeFraming:
    """PPP behind a PPPoE session header (RFC 2516 section 4), for a peer
    of ppp_peer: the frames it hands up go from src to dst on session."""

    def __init__(self, dst, src, session):
        self.dst, self.src, self.session = dst, src, session

    def wrap(self, ppp):
        return (self.dst + self.src + b"\x88\x64" +
                struct.pack("!BBHH", 0x11, 0, self.session, len(ppp)) + ppp)

    def strip(self, frame):
        if len(frame) < 22 or frame[12:14] != b"\x88\x64":
            return None
        ver, code, session, length = struct.unpack("!BBHH", frame[14:20])
        if ver != 0x11 or code != 0 or session != self.session or 20 + length > len(frame):
            return None
        return frame[20:20 + length]


def inet_sum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def echo_request(src, dst, ident, seq, size=56):
    """An IPv4 ICMP echo request (RFC 792) of size payload bytes from src
    to dst (dotted quads)."""
    icmp = bytearray(struct.pack("!BBHHH", 8, 0, 0, ident, seq) +
                     bytes(i & 0xFF for i in range(size)))
    icmp[2:4] = struct.pack("!H", inet_sum(bytes(icmp)))
    hdr = bytearray(struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(icmp), seq, 0, 64, 1, 0,
                                bytes(int(x) for x in src.split(".")),
                                bytes(int(x) for x in dst.split("."))))
    hdr[10:12] = struct.pack("!H", inet_sum(bytes(hdr)))
    return bytes(hdr) + bytes(icmp)


def echo_reply_of(ip, ident, src, dst):
    """The sequence number of an IPv4 echo reply of ident from src to dst
    (dotted quads), or None."""
    if len(ip) < 28 or ip[0] >> 4 != 4 or ip[9] != 1:
        return None
    if ip[12:16] != bytes(int(x) for x in src.split(".")) or \
            ip[16:20] != bytes(int(x) for x in dst.split(".")):
        return None
    hl = (ip[0] & 0xF) * 4
    if len(ip) < hl + 8 or ip[hl] != 0 or struct.unpack("!H", ip[hl + 4:hl + 6])[0] != ident:
        return None
    return struct.unpack("!H", ip[hl + 6:hl + 8])[0]


def echo_reply(ip):
    """The ICMP echo reply (RFC 792) to an IPv4 echo request, or None."""
    if len(ip) < 28 or ip[0] >> 4 != 4 or ip[9] != 1:
        return None
    hl = (ip[0] & 0xF) * 4
    total = struct.unpack("!H", ip[2:4])[0]
    if total > len(ip) or hl + 8 > total or ip[hl] != 8:
        return None
    icmp = bytearray(ip[hl:total])
    icmp[0] = 0
    icmp[2:4] = b"\0\0"
    icmp[2:4] = struct.pack("!H", inet_sum(bytes(icmp)))
    hdr = bytearray(ip[:hl])
    hdr[12:16], hdr[16:20] = ip[16:20], ip[12:16]
    hdr[8] = 64
    hdr[10:12] = b"\0\0"
    hdr[10:12] = struct.pack("!H", inet_sum(bytes(hdr)))
    return bytes(hdr) + bytes(icmp)


class WanRelay:
    """The engine's side of WAN ports, over its peer connection: every TTP
    device frame (type 2) the guest sends is kept by device index; one for a
    known port that starts with the port's link header and carries an ICMP
    echo request is answered, behind the port's reply header, as a TTP
    device frame (type 1) for the port's unit. Ports become known with
    add_port (device index, unit index, header, reply header); frames that
    came before are answered then. reply builds the answer to a packet
    (None: no answer); IPv4 echo replies by default."""

    def __init__(self, conn, guest_mac, guest_addr, reply=None):
        self.conn, self.eng = conn, conn.eng
        self.guest_mac, self.guest_addr = guest_mac, guest_addr
        self.reply = reply or echo_reply
        self.ports, self.frames, self.replies, self.pending = {}, {}, {}, {}
        self.faults = []
        # Link-control peers: device -> frame(f) for each frame the guest
        # sends there; tick() of each runs between relay steps.
        self.control, self.tickers = {}, []

    def add_port(self, device, unit, header, reply_header):
        if device in self.ports:
            return
        self.ports[device] = (unit, header, reply_header)
        self.replies[device] = []
        for frame in self.pending.pop(device, []):
            self.answer(device, frame)

    def hand_up(self, unit, frame):
        import pfe_engine
        ttp = pfe_engine.ttp_to_re(pfe_engine.TTP_IN_DEVICE, 0, unit, frame)
        self.eng.link.send(self.eng.packet(self.guest_mac, pfe_engine.PROTO_TTP,
                                           self.guest_addr, ttp))

    def answer(self, device, frame):
        unit, want, reply_hdr = self.ports[device]
        if not frame.startswith(want):
            return
        reply = self.reply(frame[len(want):])
        if reply is not None:
            self.replies[device].append(reply_hdr + reply)
            self.hand_up(unit, reply_hdr + reply)

    def step(self, timeout):
        import pfe_engine
        self.conn.poll(timeout)
        while self.conn.other:
            _, proto, _, _, _, _, _, payload = self.conn.other.pop(0)
            if proto != pfe_engine.PROTO_TTP:
                continue
            hdr = pfe_engine.parse_ttp_from_re(payload)
            if hdr is None:
                self.faults.append("short TTP %r" % payload[:20].hex())
                continue
            t, _, _, index, tlen, _, _, _, rest = hdr
            if t != pfe_engine.TTP_OUT_DEVICE:
                continue
            if tlen != len(rest):
                self.faults.append("TTP length %d for %d bytes" % (tlen, len(rest)))
            frame = rest[:tlen]
            self.frames.setdefault(index, []).append(frame)
            if index in self.control:
                self.control[index](frame)
            if index in self.ports:
                self.answer(index, frame)
            else:
                self.pending.setdefault(index, []).append(frame)

    # Seconds between the console checks of run (until and each): a
    # benchmark's relay spaces them, since each reads the whole console.
    check_every = 0

    def run(self, seconds, until, each=None):
        """Relays until until() or the time is up, calling each() between
        steps (to learn ports from the console)."""
        end = time.time() + seconds
        last = checked = 0
        while time.time() < end:
            if time.time() - checked >= self.check_every:
                if until():
                    break
                if each is not None:
                    each()
                checked = time.time()
            self.step(0.2)
            for tick in self.tickers:
                tick()
            if time.time() - self.eng.last_hello > 1:
                self.eng.send_hello()
            if time.time() - last > 0.3:
                self.conn.retransmit()
                last = time.time()
        return until()
