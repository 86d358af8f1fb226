"""A forwarding engine outside the guest, speaking TNP on the internal
Ethernet from the wire formats alone: the 16-byte TNP header of versions
2 and 3, hellos (protocol 1) and the control protocol's echo (protocol 2).
Frames travel through a QEMU socket netdev (one raw frame per datagram)."""
import struct

ETHERTYPE_TNP = 0x8850
PROTO_HELLO, PROTO_CONTROL, PROTO_RDP = 1, 2, 3
BROADCAST = 0xFFFFFFFF
BCAST_MAC = b"\xff" * 6


def tnp_header(version, proto, payload_len, seq, dst, src, frag=0):
    """TNP header of version 2 or 3: version/protocol byte, fragment byte,
    payload length, sequence, two reserved bytes, destination, source."""
    return struct.pack("!BBHHHII", (version << 4) | proto, frag, payload_len, seq, 0, dst, src)


def parse_tnp(frame):
    """(version, proto, frag, length, seq, dst, src, payload) of a TNP
    frame, or None for a frame that is not TNP or is cut short."""
    if len(frame) < 14 + 8 or struct.unpack("!H", frame[12:14])[0] != ETHERTYPE_TNP:
        return None
    b0 = frame[14]
    version, proto = b0 >> 4, b0 & 0xF
    if version & 3 in (2, 3):
        if len(frame) < 14 + 16:
            return None
        _, frag, length, seq, _, dst, src = struct.unpack("!BBHHHII", frame[14:30])
        hlen = 16
    else:
        _, frag, length, seq, dst, src = struct.unpack("!BBHHBB", frame[14:22])
        hlen = 8
    payload = frame[14 + hlen:14 + hlen + length]
    if len(payload) != length:
        return None
    return version, proto, frag, length, seq, dst, src, payload


def hello_payload(addr, mtu=1500, pref=0):
    """Hello interval 1000 ms, hold time 3000 ms, one 8-byte record."""
    return struct.pack("!HH", 1000, 3000) + struct.pack("!HBBI", mtu, 0, pref, addr)


def parse_hello(payload, version):
    """(interval, hold, [(mtu, pref, addr)]) of a hello."""
    interval, hold = struct.unpack("!HH", payload[:4])
    recs = []
    body = payload[4:]
    if version & 3 in (2, 3):
        for i in range(0, len(body) - 7, 8):
            mtu, _, pref, addr = struct.unpack("!HBBI", body[i:i + 8])
            recs.append((mtu, pref, addr))
    else:
        for i in range(0, len(body) - 3, 4):
            mtu, addr, pref = struct.unpack("!HBB", body[i:i + 4])
            recs.append((mtu, pref, addr))
    return interval, hold, recs


class Engine:
    """One board: its MAC, its TNP address and its link to the guest."""

    def __init__(self, link, mac, addr, version=3):
        self.link = link
        self.mac = mac
        self.addr = addr
        self.version = version
        self.seq = 0

    def packet(self, dst_mac, proto, dst, payload):
        self.seq = (self.seq + 1) & 0xFFFF
        eth = dst_mac + self.mac + struct.pack("!H", ETHERTYPE_TNP)
        frame = eth + tnp_header(self.version, proto, len(payload), self.seq, dst,
                                 self.addr) + payload
        return frame + bytes(max(0, 60 - len(frame)))

    def send_hello(self):
        self.link.send(self.packet(BCAST_MAC, PROTO_HELLO, BROADCAST,
                                   hello_payload(self.addr)))

    def send_echo(self, dst_mac, dst, tag):
        """Echo request: a 16-bit type 1 at offset 2, the tag after it."""
        body = struct.pack("!HH", 0, 1) + tag
        self.link.send(self.packet(dst_mac, PROTO_CONTROL, dst, body))
        return body

    def recv_tnp(self, timeout):
        """The next TNP packet from the link, as parse_tnp gives it, with
        the frame; None at the timeout."""
        while True:
            frame = self.link.recv(timeout)
            if frame is None:
                return None
            p = parse_tnp(frame)
            if p is not None:
                return p, frame
