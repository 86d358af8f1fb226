"""The far end of a PPP link for the WAN bench, on the engine's side of a
serial port: a small RFC 1661 LCP peer built with scapy's PPP layers,
with the network control protocols of one table: RFC 1332 IPCP (its own
address as option), RFC 1377 OSINLCP and RFC 3032 MPLSCP (no options).
It opens actively (its Configure-Request every 2 seconds until
acknowledged), acknowledges every Configure-Request of the routing
engine (its options recorded), starts its control protocols (IPCP by
default) once LCP is open, hands every other packet of the guest to
on_data(protocol, payload) when that is set, and answers LCP
Echo-Requests while answer_echo is set (RFC 1661 5.8: its own magic
number, the identifier and data of the request). A protocol in hold has the guest's Configure-Request kept
unanswered until release(). Every frame it hands up is kept in sent,
every frame the guest sent in got, with the time it came."""
import logging
import struct
import time

logging.getLogger("scapy.runtime").setLevel(logging.ERROR)
from scapy.layers.ppp import (PPP, PPP_IPCP, PPP_IPCP_Option_IPAddress,  # noqa: E402
                              PPP_LCP_Configure, PPP_LCP_MRU_Option,
                              PPP_LCP_Magic_Number_Option)

LCP, IPCP, OSINLCP, MPLSCP = 0xC021, 0x8021, 0x8023, 0x8281
# The network control protocols: their names, as tshark's PPP dissector
# names them too.
NCPS = {IPCP: "ipcp", OSINLCP: "osinlcp", MPLSCP: "mplscp"}
PPP_ISO = b"\xff\x03\x00\x23"
PPP_MPLS = b"\xff\x03\x02\x81"
LCP_HDR = b"\xff\x03\xc0\x21"
CONF_REQ, CONF_ACK, CONF_NAK, CONF_REJ, TERM_REQ, TERM_ACK = 1, 2, 3, 4, 5, 6
ECHO_REQ, ECHO_REPLY = 9, 10
RESTART = 2.0


class Hdlc:
    """RFC 1662 framing: the address and control fields, FF 03."""
    head = b"\xff\x03"

    def wrap(self, ppp):
        return self.head + ppp

    def strip(self, frame):
        return frame[2:] if frame[:2] == self.head else None


def parse(frame, framing=Hdlc()):
    """(protocol, code, identifier, data) of a control frame behind its
    framing, or None; data is cut to the packet's own length."""
    ppp = framing.strip(frame)
    if ppp is None or len(ppp) < 6:
        return None
    proto, code, ident, length = struct.unpack("!HBBH", ppp[:6])
    if length < 4 or 2 + length > len(ppp):
        return None
    return proto, code, ident, ppp[6:2 + length]


class PppPeer:
    def __init__(self, relay, unit, address, magic=0x5EED1E55, mru=1500, hold=(),
                 framing=None, ncps=(IPCP,)):
        self.relay, self.unit, self.address = relay, unit, address
        self.ncps = tuple(ncps)
        self.on_data = None
        self.framing = framing or Hdlc()
        self.hold, self.held = set(hold), {}
        self.magic, self.mru = magic, mru
        self.answer_echo = True
        self.sent, self.got = [], []
        self.echoes = []          # (time, identifier, magic, answered)
        self.their = {}           # protocol -> options of their last request
        protos = (LCP,) + tuple(NCPS)
        self.acked = {p: False for p in protos}     # ours, by them
        self.acking = {p: False for p in protos}    # theirs, by us
        self.ids = {p: 0 for p in protos}
        self.last = {}            # protocol -> time our request went
        self.terminated = False

    def opened(self, proto):
        return self.acked[proto] and self.acking[proto]

    def hand(self, pkt):
        frame = self.framing.wrap(bytes(pkt))
        self.sent.append(frame)
        self.relay.hand_up(self.unit, frame)

    def request(self, proto):
        self.ids[proto] += 1
        if proto == LCP:
            body = PPP_LCP_Configure(code=CONF_REQ, id=self.ids[proto], options=[
                PPP_LCP_MRU_Option(max_recv_unit=self.mru),
                PPP_LCP_Magic_Number_Option(magic_number=self.magic)])
        elif proto == IPCP:
            body = PPP_IPCP(code=CONF_REQ, id=self.ids[proto],
                            options=[PPP_IPCP_Option_IPAddress(data=self.address)])
        else:
            body = struct.pack("!BBH", CONF_REQ, self.ids[proto], 4)
        self.last[proto] = time.time()
        self.hand(PPP(proto=proto) / body)

    def start(self):
        self.request(LCP)

    def tick(self):
        for proto, at in list(self.last.items()):
            if not self.acked[proto] and time.time() - at > RESTART:
                self.request(proto)

    def reply(self, proto, code, ident, data):
        self.hand(PPP(proto=proto) / struct.pack("!BBH", code, ident, 4 + len(data)) / data)

    def frame(self, frame):
        ppp = self.framing.strip(frame)
        if ppp is not None and len(ppp) >= 2 and ppp[0] < 0x80 and self.on_data is not None:
            self.on_data(struct.unpack("!H", ppp[:2])[0], ppp[2:])
            return
        got = parse(frame, self.framing)
        if got is None:
            return
        self.got.append((time.time(), frame))
        proto, code, ident, data = got
        if proto not in self.acked:
            return
        if code == CONF_REQ and proto in self.hold:
            self.their[proto] = data
            self.held[proto] = (ident, data)
        elif code == CONF_REQ:
            self.their[proto] = data
            self.reply(proto, CONF_ACK, ident, data)
            self.acking[proto] = True
        elif code == CONF_ACK and ident == self.ids[proto]:
            self.acked[proto] = True
        elif code in (CONF_NAK, CONF_REJ) and ident == self.ids[proto]:
            self.request(proto)
        elif code == TERM_REQ:
            self.terminated = True
            self.reply(proto, TERM_ACK, ident, b"")
        elif proto == LCP and code == ECHO_REQ and len(data) >= 4:
            answered = self.answer_echo
            self.echoes.append((time.time(), ident, data[:4], answered))
            if answered:
                self.reply(LCP, ECHO_REPLY, ident, struct.pack("!I", self.magic) + data[4:])
        if proto == LCP and self.opened(LCP):
            for ncp in self.ncps:
                if ncp not in self.last:
                    self.request(ncp)

    def release(self, proto):
        """Acknowledges the held request of proto and holds no more."""
        self.hold.discard(proto)
        if proto in self.held:
            ident, data = self.held.pop(proto)
            self.reply(proto, CONF_ACK, ident, data)
            self.acking[proto] = True

    def their_option(self, proto, kind):
        """The value of an option of their last Configure-Request."""
        data, at = self.their.get(proto, b""), 0
        while at + 2 <= len(data):
            t, n = data[at], data[at + 1]
            if n < 2:
                break
            if t == kind:
                return data[at + 2:at + n]
            at += n
        return None


def starter(ports, peers, hold=(), framing=None, ncps=(IPCP,)):
    """An on_port hook for wan_ping.ping_ports: a peer for each named PPP
    port as it becomes known, kept in peers by name and started."""
    def on_port(relay, name, dev, unit):
        if name not in ports:
            return
        peer = PppPeer(relay, unit, ports[name], hold=hold, framing=framing, ncps=ncps)
        relay.control[dev] = peer.frame
        relay.tickers.append(peer.tick)
        peers[name] = peer
        peer.start()
    return on_port
