"""A forwarding engine outside the guest, speaking TNP on the internal
Ethernet from the wire formats alone: the 16-byte TNP header of versions
2 and 3, hellos (protocol 1) and the control protocol's echo (protocol 2).
Frames travel through a QEMU socket netdev (one raw frame per datagram)."""
import contextlib
import struct
import threading
import time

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
        self.last_hello = 0.0
        self.closed_ports = set()   # RDP ports of connections it closed
        self._seq_lock = threading.Lock()

    def packet(self, dst_mac, proto, dst, payload):
        with self._seq_lock:
            self.seq = (self.seq + 1) & 0xFFFF
            seq = self.seq
        eth = dst_mac + self.mac + struct.pack("!H", ETHERTYPE_TNP)
        frame = eth + tnp_header(self.version, proto, len(payload), seq, dst,
                                 self.addr) + payload
        return frame + bytes(max(0, 60 - len(frame)))

    def send_hello(self):
        self.last_hello = time.time()
        self.link.send(self.packet(BCAST_MAC, PROTO_HELLO, BROADCAST,
                                   hello_payload(self.addr)))

    @contextlib.contextmanager
    def hellos_kept(self, every=0.8):
        """Hellos from a thread of their own while the caller does other
        things than poll the link (types at another machine, waits on its
        files), so that the guest keeps the engine as its neighbour however
        long those take on a loaded host: the hold time our hellos give is
        3 s, and what the guest sends the engine once it lapsed is lost.
        Polling sends hellos too; the thread sends one only when none went
        for a while."""
        stop = threading.Event()

        def beat():
            while not stop.wait(0.1):
                if time.time() - self.last_hello > every:
                    self.send_hello()
        beater = threading.Thread(target=beat, daemon=True)
        beater.start()
        try:
            yield
        finally:
            stop.set()
            beater.join()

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


# ----- TNP fragments

def fragment(version, proto, seq, dst, src, payload, mtu=1500):
    """TNP packets (header + payload) carrying payload to a neighbour of
    the given MTU: fragment byte 0 when it fits, else index | 0x80 on every
    fragment but the last, which carries its index alone."""
    per = mtu - 16
    if len(payload) <= per:
        return [tnp_header(version, proto, len(payload), seq, dst, src) + payload]
    pieces = [payload[i:i + per] for i in range(0, len(payload), per)]
    out = []
    for i, piece in enumerate(pieces):
        frag = i | (0x80 if i + 1 < len(pieces) else 0)
        out.append(tnp_header(version, proto, len(piece), seq, dst, src, frag) + piece)
    return out


class Reassembly:
    """In-order reassembly of one neighbour's fragments, as the receiver
    of the TNP layer does it: a new packet starts at fragment byte 0x80."""

    def __init__(self):
        self.parts = None

    def add(self, p):
        ver, proto, frag, length, seq, dst, src, payload = p
        if frag == 0:
            self.parts = None
            return p
        if self.parts is not None:
            first = self.parts[0]
            if (seq, proto) == (first[4], first[1]) and (frag & 0x7F) == len(self.parts):
                self.parts.append(p)
                if frag & 0x80:
                    return None
                whole = b"".join(x[7] for x in self.parts)
                self.parts = None
                return ver, proto, 0x80, len(whole), seq, dst, src, whole
        self.parts = [p] if frag == 0x80 else None
        return None


# ----- RDP

RDP_SYN, RDP_ACK, RDP_EACK, RDP_RST, RDP_NUL, RDP_KEEPALIVE = 0x80, 0x40, 0x20, 0x10, 0x08, 0x04
RDP_VERSION = 2


def rdp_header(flags, sport, dport, dlen, seq, ack, syn_opts=None):
    """The 20-byte header, 24 with SYN (outstanding segments, segment size,
    options 3); the checksum is left 0 (none)."""
    if flags & RDP_SYN:
        maxout, segsize = syn_opts
        return struct.pack("!BBHHHIIHHHH", flags | RDP_VERSION, 12, sport, dport, dlen, seq,
                           ack, 0, maxout, segsize, 3)
    return struct.pack("!BBHHHIIHH", flags | RDP_VERSION, 10, sport, dport, dlen, seq, ack, 0, 0)


def parse_rdp(payload):
    """(flags, hlen bytes, sport, dport, dlen, seq, ack, data) or None."""
    if len(payload) < 20:
        return None
    b0, hl, sport, dport, dlen, seq, ack = struct.unpack("!BBHHHII", payload[:16])
    hlen = hl * 2
    if hlen < 20 or len(payload) < hlen + dlen:
        return None
    return b0 & 0xFC, hlen, sport, dport, dlen, seq, ack, payload[hlen:hlen + dlen]


def reset_closed(eng, dst_mac, dst, seg):
    """Answers a segment for a port whose connection the engine closed as a
    closed RDP port does (RFC 908): with a reset, so that a connection
    whose own reset was lost on the link is dropped by the guest all the
    same. True when the segment was for such a port. Resets are not
    answered; ports the engine merely stopped reading stay silent."""
    flags, hlen, sport, dport, dlen, seq, ack, data = seg
    if dport not in eng.closed_ports:
        return False
    if flags & RDP_RST:
        return True
    if flags & RDP_ACK:
        hdr = rdp_header(RDP_RST, dport, sport, 0, ack + 1, 0)
    else:
        hdr = rdp_header(RDP_RST | RDP_ACK, dport, sport, 0, 0, seq)
    eng.seq = (eng.seq + 1) & 0xFFFF
    for pkt in fragment(eng.version, PROTO_RDP, eng.seq, dst, eng.addr, hdr):
        frame = dst_mac + eng.mac + struct.pack("!H", ETHERTYPE_TNP) + pkt
        eng.link.send(frame + bytes(max(0, 60 - len(frame))))
    return True


# ----- PFE IPC units

IPC_MARKER = 0xA1


def ipc_msg(mtype, subtype, payload, error=0):
    pad = (-len(payload)) % 4
    return struct.pack("!HHHBB", mtype, subtype, len(payload) + pad, IPC_MARKER,
                       error) + payload + bytes(pad)


def ipc_unit(*msgs):
    body = b"".join(msgs)
    return struct.pack("!HHHBB", 1, 0, len(body), 0, 0) + body


def parse_unit(data):
    """[(type, subtype, error, payload)] of a unit, or None when it is not
    a well-formed unit."""
    if len(data) < 8:
        return None
    t, st, length, _, _ = struct.unpack("!HHHBB", data[:8])
    if t != 1 or 8 + length > len(data):
        return None
    out, off, end = [], 8, 8 + length
    while off + 8 <= end:
        t, st, ml, mark, err = struct.unpack("!HHHBB", data[off:off + 8])
        if off + 8 + ml > end:
            return None
        out.append((t, st, err, data[off + 8:off + 8 + ml]))
        off += 8 + ml
    return out


def apply_units(records, seen, ipc_type, apply, faults):
    """Hands apply(subtype, payload) each message of the IPC type in the
    records from index seen on; a malformed unit, or a payload apply finds
    too short, is noted in faults. The index past the last record."""
    for rec in records[seen:]:
        unit = parse_unit(rec)
        if unit is None:
            faults.append("malformed unit")
            continue
        for (t, st, err, pl) in unit:
            if t == ipc_type:
                try:
                    apply(st, pl)
                except struct.error as e:
                    faults.append("subtype %d: %s" % (st, e))
    return len(records)


def peer_info_payload(ptype, index, slot=0, pclass=0, ack_capable=0, reconnect_seq=0,
                      ifs_mask=(1 << 44) - 1, uptime_ms=5000):
    """The 1592-byte peer-information payload: uptime, two info words, type,
    index, slot, class, ack capability, reconnect sequence, a reserved word,
    two flag bytes and padding, then the 1544-byte interest record (mask of
    ifstate types, slot mask, the subtype rules left empty)."""
    head = struct.pack("!QIIIIIIIII", uptime_ms, 0, 0, ptype, index, slot, pclass, ack_capable,
                       reconnect_seq, 0) + bytes(4)
    rcv = struct.pack("!QI", ifs_mask, 0xFFFFFFFF)
    rcv += bytes(1544 - len(rcv))
    body = head + rcv
    assert len(body) == 1592
    return body


class RdpConn:
    """An RDP connection from the engine to the guest, over TNP frames on
    the engine's link; in-order delivery, one record per data segment,
    retransmission of the oldest unacknowledged record."""

    def __init__(self, eng, dst_mac, dst, dport=1020, sport=0x4100, iss=1000):
        self.eng, self.dst_mac, self.dst = eng, dst_mac, dst
        self.sport, self.dport = sport, dport
        self.iss = iss
        self.snd_nxt = iss + 1
        self.snd_una = iss + 1
        self.unacked = {}
        self.rcv_cur = None
        self.records = []
        self.state = "closed"
        self.reasm = Reassembly()
        self.resets = 0
        self.other = []      # TNP packets that are not this connection's
        self.mux = None      # set when an RdpMux feeds this connection

    def _send(self, flags, seq, ack, data=b"", syn_opts=None):
        body = rdp_header(flags, self.sport, self.dport, len(data), seq, ack, syn_opts) + data
        self.eng.seq = (self.eng.seq + 1) & 0xFFFF
        for pkt in fragment(self.eng.version, PROTO_RDP, self.eng.seq, self.dst,
                            self.eng.addr, body):
            frame = self.dst_mac + self.eng.mac + struct.pack("!H", ETHERTYPE_TNP) + pkt
            self.eng.link.send(frame + bytes(max(0, 60 - len(frame))))

    def send_raw(self, flags, seq, ack, data=b""):
        self._send(flags, seq, ack, data)

    def connect(self, timeout=10):
        self.eng.closed_ports.discard(self.sport)
        deadline = time.time() + timeout
        while time.time() < deadline and self.state != "open":
            self._send(RDP_SYN, self.iss, 0, syn_opts=(16, 1500))
            self.state = "syn-sent"
            end = time.time() + 0.5
            while time.time() < end and self.state != "open":
                self.poll(0.1)
        return self.state == "open"

    def send_record(self, data):
        seq = self.snd_nxt
        self.snd_nxt += 1
        self.unacked[seq] = data
        self._send(RDP_ACK, seq, self.rcv_cur or 0, data)
        return seq

    def retransmit(self):
        if self.unacked:
            seq = min(self.unacked)
            self._send(RDP_ACK, seq, self.rcv_cur or 0, self.unacked[seq])

    def close(self, lost=False):
        """Resets the connection; with `lost` the reset never reaches the
        link, as a datagram lost under load."""
        if not lost:
            self._send(RDP_RST, self.snd_nxt, 0)
        self.state = "closed"
        self.eng.closed_ports.add(self.sport)

    def poll(self, timeout):
        """Takes one TNP packet from the link and runs it through the
        connection; False when nothing arrived. The engine's hellos keep
        going meanwhile, so that the guest keeps it as a neighbour."""
        if self.mux is not None:
            return self.mux.poll(timeout)
        if time.time() - self.eng.last_hello > 0.8:
            self.eng.send_hello()
        got = self.eng.recv_tnp(timeout)
        if got is None:
            return False
        p, frame = got
        if p[1] != PROTO_RDP or p[6] != self.dst:
            self.other.append(p)
            return True
        p = self.reasm.add(p)
        if p is None:
            return True
        seg = parse_rdp(p[7])
        if seg is not None and reset_closed(self.eng, frame[6:12], self.dst, seg):
            return True
        if seg is None or seg[3] != self.sport or seg[2] != self.dport:
            return True
        return self.segment(seg)

    def segment(self, seg):
        """Runs one RDP segment of this connection through it."""
        flags, hlen, sport, dport, dlen, seq, ack, data = seg
        if flags & RDP_RST:
            self.resets += 1
            self.state = "closed"
            return True
        if self.state == "syn-sent":
            if flags & RDP_SYN and flags & RDP_ACK and ack == self.iss:
                self.rcv_cur = seq
                self.state = "open"
                self._send(RDP_ACK, self.snd_nxt, self.rcv_cur)
            return True
        if self.state != "open":
            return True
        if flags & RDP_ACK:
            for s in [s for s in self.unacked if s <= ack]:
                del self.unacked[s]
        if flags & RDP_KEEPALIVE:
            self._send(RDP_ACK, self.snd_nxt, self.rcv_cur)
            return True
        if dlen > 0 or flags & RDP_NUL:
            if seq == self.rcv_cur + 1:
                self.rcv_cur = seq
                if dlen > 0:
                    self.records.append(data)
            self._send(RDP_ACK, self.snd_nxt, self.rcv_cur)
        return True

    def run(self, seconds, until=None):
        """Polls for a while (retransmitting what is not acknowledged),
        until the predicate holds."""
        deadline = time.time() + seconds
        last_rexmit = time.time()
        while time.time() < deadline:
            if until is not None and until():
                return True
            self.poll(0.1)
            # By the clock, not by a quiet link: a record lost while the
            # guest streams must not wait for the stream to pause.
            if time.time() - last_rexmit > 0.3:
                self.retransmit()
                last_rexmit = time.time()
        return until() if until is not None else True


class LossyLink:
    """A link that loses, duplicates and reorders RDP frames in both
    directions by a seeded pattern; other frames (hellos) pass."""

    def __init__(self, link, seed, drop=0.0, dup=0.0, reorder=0.0):
        import random
        self.link, self.rng = link, random.Random(seed)
        self.drop, self.dup, self.reorder = drop, dup, reorder
        self.held_out = None
        self.inbox = []
        self.counts = {"dropped": 0, "duplicated": 0, "reordered": 0}

    @staticmethod
    def _is_rdp(frame):
        return len(frame) > 14 and frame[12:14] == b"\x88\x50" and frame[14] & 0xF == PROTO_RDP

    def _fate(self):
        r = self.rng.random()
        if r < self.drop:
            return "drop"
        if r < self.drop + self.dup:
            return "dup"
        if r < self.drop + self.dup + self.reorder:
            return "reorder"
        return "pass"

    def send(self, frame):
        if not self._is_rdp(frame):
            return self.link.send(frame)
        fate = self._fate()
        if fate == "drop":
            self.counts["dropped"] += 1
            return None
        if fate == "reorder" and self.held_out is None:
            self.counts["reordered"] += 1
            self.held_out = frame
            return None
        self.link.send(frame)
        if fate == "dup":
            self.counts["duplicated"] += 1
            self.link.send(frame)
        if self.held_out is not None:
            held, self.held_out = self.held_out, None
            self.link.send(held)
        return None

    def recv(self, timeout):
        while True:
            if self.inbox:
                return self.inbox.pop(0)
            frame = self.link.recv(timeout)
            if frame is None:
                if self.held_out is not None:
                    held, self.held_out = self.held_out, None
                    self.link.send(held)
                return None
            if not self._is_rdp(frame):
                return frame
            fate = self._fate()
            if fate == "drop":
                self.counts["dropped"] += 1
                continue
            if fate == "dup":
                self.counts["duplicated"] += 1
                self.inbox.append(frame)
                return frame
            if fate == "reorder":
                nxt = self.link.recv(0.05)
                if nxt is not None:
                    self.counts["reordered"] += 1
                    self.inbox.append(frame)
                    return nxt
            return frame


class RdpMux:
    """Several RDP connections to the guest over one link: each segment
    goes to the connection of its port. The connections may be of boards
    of other TNP addresses on the link (the other routing engine beside an
    engine); every board among them keeps sending its hellos."""

    def __init__(self, eng, dst):
        self.eng, self.dst = eng, dst
        self.conns = {}
        self.reasm = Reassembly()

    def add(self, conn):
        self.conns[conn.sport] = conn
        conn.mux = self
        return conn

    def remove(self, conn):
        self.conns.pop(conn.sport, None)
        conn.mux = None

    def poll(self, timeout):
        for e in {id(c.eng): c.eng for c in [self] + list(self.conns.values())}.values():
            if time.time() - e.last_hello > 0.8:
                e.send_hello()
        got = self.eng.recv_tnp(timeout)
        if got is None:
            return False
        p, frame = got
        if p[1] != PROTO_RDP or p[6] != self.dst:
            return True
        p = self.reasm.add(p)
        if p is None:
            return True
        seg = parse_rdp(p[7])
        if seg is None:
            return True
        if reset_closed(self.eng, frame[6:12], self.dst, seg):
            return True
        conn = self.conns.get(seg[3])
        if conn is not None and seg[2] == conn.dport:
            conn.segment(seg)
        return True

    def run(self, seconds, until=None):
        """Polls every connection for a while, retransmitting what is not
        acknowledged, until the predicate holds."""
        deadline = time.time() + seconds
        last_rexmit = time.time()
        while time.time() < deadline:
            if until is not None and until():
                return True
            self.poll(0.1)
            # By the clock, not by a quiet link (see RdpConn.run).
            if time.time() - last_rexmit > 0.3:
                for c in list(self.conns.values()):
                    c.retransmit()
                last_rexmit = time.time()
        return until() if until is not None else True


# ----- route messages (IPC type 9)

IPC_ROUTE = 9
PREFIX_ADD, PREFIX_DELETE, PREFIX_CHANGE = 1, 2, 3
PREFIX_STATS, PREFIX_STATS_REPLY = 4, 5
COS_ADD, COS_DELETE = 7, 8
TABLE_ADD, TABLE_CHANGE, TABLE_DELETE = 9, 10, 11
CLASS_ADD, CLASS_DELETE = 12, 13


def route_rules(subtypes=range(1, 14)):
    """The interest record's rules for IPC type 9: rule 4 (always) on the
    given subtypes, as (offset in the 1544-byte record, value) pairs."""
    base = 12 + IPC_ROUTE * 41
    return [(base + st, 4) for st in subtypes]


def peer_info_with_rules(ptype, index, rules, **kw):
    """The peer-information payload with subtype rules set."""
    body = bytearray(peer_info_payload(ptype, index, **kw))
    for off, val in rules:
        body[48 + off] = val
    return bytes(body)


def decode_route_msg(subtype, pl):
    """One type-9 message from the guest as a dict; raises ValueError when
    it is shorter than its subtype's fixed part or its key."""
    def need(n):
        if len(pl) < n:
            raise ValueError("subtype %d: %d bytes, want %d" % (subtype, len(pl), n))
    if subtype in (PREFIX_ADD, PREFIX_CHANGE):
        need(32)
        (nh, ifindex, list_id, cos, plen, table, aux2, aux3, flags, _, kind, proto, vflags,
         aux4) = struct.unpack("!IIIHHHHHHBBBBI", pl[:32])
        need(32 + (plen + 7) // 8)
        key = pl[32:32 + (plen + 7) // 8]
        return dict(nh=nh, ifindex=ifindex, list_id=list_id, cos=cos, plen=plen, table=table,
                    aux2=aux2, aux3=aux3, rt_flags=flags, kind=kind, proto=proto,
                    vardata=vflags & 1, aux4=aux4, key=key)
    if subtype == PREFIX_DELETE:
        need(16)
        ifindex, plen, table, proto, vflags, _, aux4 = struct.unpack("!IHHBBHI", pl[:16])
        need(16 + (plen + 7) // 8)
        return dict(ifindex=ifindex, plen=plen, table=table, proto=proto, aux4=aux4,
                    key=pl[16:16 + (plen + 7) // 8])
    if subtype == PREFIX_STATS:
        need(16)
        rid, peer, plen, table, proto, uniq = struct.unpack("!HHHHB3xI", pl[:16])
        need(16 + (plen + 7) // 8)
        return dict(id=rid, peer=peer, plen=plen, table=table, proto=proto, uniq=uniq,
                    key=pl[16:16 + (plen + 7) // 8])
    if subtype == TABLE_ADD:
        need(192)
        n = min(pl[58], 127)
        return dict(ifindex=struct.unpack("!I", pl[0:4])[0],
                    id=struct.unpack("!H", pl[12:14])[0], proto=pl[59],
                    name=pl[61:61 + n].decode("latin-1"))
    if subtype == TABLE_CHANGE:
        need(192)
        n = min(pl[30], 127)
        return dict(id=struct.unpack("!H", pl[8:10])[0], proto=pl[31],
                    name=pl[33:33 + n].decode("latin-1"))
    if subtype == TABLE_DELETE:
        need(8)
        return dict(id=struct.unpack("!H", pl[0:2])[0], proto=pl[2])
    if subtype == COS_ADD:
        need(12)
        return dict(index=struct.unpack("!H", pl[0:2])[0], value=struct.unpack("!H", pl[2:4])[0],
                    queues=list(pl[4:12]))
    if subtype == COS_DELETE:
        need(4)
        return dict(index=struct.unpack("!H", pl[0:2])[0])
    if subtype == CLASS_ADD:
        need(68)
        return dict(table=pl[0], name=pl[1:65].split(b"\0")[0].decode("latin-1"),
                    index=struct.unpack("!H", pl[66:68])[0])
    if subtype == CLASS_DELETE:
        need(4)
        return dict(table=pl[0], index=struct.unpack("!H", pl[2:4])[0])
    return dict()


class RouteState:
    """The tables an engine was sent: route tables by (proto, id), prefixes
    by (proto, table, plen, key) with their next-hop index, CoS entries and
    classes; counts of each message kind and of faults."""

    def __init__(self):
        self.tables, self.prefixes, self.cos, self.classes = {}, {}, {}, {}
        self.counts = {}
        self.faults = []
        self.seen = 0     # records of the connection already applied
        self.nexthops = {}    # next-hop index -> decoded add or change
        self.nh_counts = {}
        self.prefix_ifl = {}  # prefix key as in prefixes -> the unit index it names

    def apply_records(self, records):
        for rec in records[self.seen:]:
            unit = parse_unit(rec)
            if unit is None:
                self.faults.append("malformed unit %r" % rec[:16])
                continue
            for (t, st, err, pl) in unit:
                if t == IPC_ROUTE:
                    self.apply(st, pl)
                elif t == IPC_NHDB:
                    self.apply_nh(st, pl)
        self.seen = len(records)

    def apply(self, st, pl):
        try:
            m = decode_route_msg(st, pl)
        except ValueError as e:
            self.faults.append(str(e))
            return
        self.counts[st] = self.counts.get(st, 0) + 1
        if st in (PREFIX_ADD, PREFIX_CHANGE):
            k = (m["proto"], m["table"], m["plen"], m["key"])
            if st == PREFIX_ADD and k in self.prefixes:
                self.faults.append("add of a prefix held: %r" % (k,))
            if st == PREFIX_CHANGE and k not in self.prefixes:
                self.faults.append("change of a prefix not held: %r" % (k,))
            self.prefixes[k] = m["nh"]
            self.prefix_ifl[k] = m["ifindex"]
        elif st == PREFIX_DELETE:
            k = (m["proto"], m["table"], m["plen"], m["key"])
            self.prefix_ifl.pop(k, None)
            if self.prefixes.pop(k, None) is None:
                self.faults.append("delete of a prefix not held: %r" % (k,))
        elif st in (TABLE_ADD, TABLE_CHANGE):
            self.tables[(m["proto"], m["id"])] = m["name"]
        elif st == TABLE_DELETE:
            self.tables.pop((m["proto"], m["id"]), None)
        elif st == COS_ADD:
            self.cos[m["index"]] = m
        elif st == COS_DELETE:
            self.cos.pop(m["index"], None)
        elif st == CLASS_ADD:
            self.classes[(m["table"], m["index"])] = m["name"]
        elif st == CLASS_DELETE:
            self.classes.pop((m["table"], m["index"]), None)

    def apply_nh(self, st, pl):
        """Keeps the next hops an engine holds: adds and changes by index,
        deletes drop them; a delete of a next hop not held is a fault."""
        try:
            m = decode_nh_msg(st, pl)
        except ValueError as e:
            self.faults.append(str(e))
            return
        self.nh_counts[st] = self.nh_counts.get(st, 0) + 1
        if m["index"] is None:
            return
        if st == NH_DELETE:
            if self.nexthops.pop(m["index"], None) is None:
                self.faults.append("delete of a next hop not held: %d" % m["index"])
        else:
            self.nexthops[m["index"]] = dict(m, subtype=st)

    def fingerprint(self, proto=2, table=0, first_byte=10, plen=32):
        """(count, fingerprint) of the host routes under first_byte/8, as
        the guest's self-test prints them for its own table."""
        n, fp = 0, 0
        for (pr, tb, pl, key), nh in self.prefixes.items():
            if pr != proto or tb != table or pl != plen or key[0] != first_byte:
                continue
            k = struct.unpack("!I", key)[0]
            fp = (fp + (((k * 2654435761) & 0xFFFFFFFF) ^ nh)) & 0xFFFFFFFF
            n += 1
        return n, fp

    def dump(self):
        """Every prefix held, as "proto/table/plen/key/next hop" with the
        key in hex, the form the guest prints its own routes in."""
        return sorted("%d/%d/%d/%s/%d" % (pr, tb, pl, key.hex(), nh)
                      for (pr, tb, pl, key), nh in self.prefixes.items())

    def nh_dump(self):
        """Every next hop held: index -> type (None where the message that
        brought it carries no type)."""
        return {i: m.get("type") for i, m in self.nexthops.items()}

    def compare(self, kernel, skip_key=None):
        """What differs between the tables held and the kernel's dump
        (kernel_dump), prefixes with the key skip_key left out: a list of
        lines, empty when they are the same."""
        prefixes, nexthops = kernel
        out = []
        skip = None if skip_key is None else "/%s/" % skip_key.hex()
        mine = {e for e in self.dump() if skip is None or skip not in e}
        theirs = {e for e in prefixes if skip is None or skip not in e}
        for what, entries in (("missing prefix", theirs - mine), ("extra prefix", mine - theirs)):
            out += ["%s %s" % (what, e) for e in sorted(entries)[:5]]
        held = self.nh_dump()
        out += ["missing next hop %d/%d" % (i, t) for i, t in sorted(nexthops.items())
                if i not in held][:5]
        out += ["extra next hop %d/%r" % (i, t) for i, t in sorted(held.items())
                if i not in nexthops][:5]
        out += ["next hop %d is type %r, the kernel's %d" % (i, held[i], t)
                for i, t in sorted(nexthops.items())
                if i in held and held[i] is not None and held[i] != t][:5]
        return out


def kernel_dump(text):
    """The guest's dump of what the engines must hold: (prefix entries, next
    hops as index -> type), or None when the dump is missing or its counts
    do not match its end line."""
    prefixes, nexthops, end = [], {}, None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("selftest: pferoutes dump prefixes "):
            prefixes += line.split()[4:]
        elif line.startswith("selftest: pferoutes dump nexthops "):
            for e in line.split()[4:]:
                i, t = e.split("/")
                nexthops[int(i)] = int(t)
        elif line.startswith("selftest: pferoutes dump end "):
            f = line.split()
            end = (int(f[5]), int(f[7]))
    if end is None or end != (len(prefixes), len(nexthops)):
        return None
    return prefixes, nexthops


# ----- next-hop messages (IPC type 6)

IPC_NHDB = 6
NH_ADD, NH_CHANGE, NH_ADD_MCAST, NH_CHANGE_MCAST, NH_ADD_UNILIST = 1, 2, 5, 6, 7
NH_DELETE, NH_ADD_IFL_LIST, NH_DELETE_IFL_LIST, NH_ADD_IDXD = 11, 18, 19, 21
NH_ADD_TABLE, NH_CHANGE_TABLE, NH_ADD_INDIRECT, NH_CHANGE_INDIRECT = 23, 24, 28, 29
NH_ADD_SAMPLE, NH_COMPOSITE = 33, 40
NH_ADD_RESOLVE, NH_RESOLVE_TO_HOLD, NH_RESOLVE_FWD = 3, 15, 17
NH_ADD_AGGREGATE, NH_DELETE_AGGREGATE, NH_CHANGE_AGGREGATE = 25, 26, 27
NH_ADD_FLOOD, NH_CHANGE_FLOOD, NH_L2ADDR = 34, 35, 36
NH_BULK_STATS, NH_ADD_CRYPTO, NH_ADD_SERVICE = 30, 31, 37


def nh_rules(subtypes=range(1, 41)):
    """The interest record's rules for IPC type 6 (rule 4 on the given
    subtypes), as (offset, value) pairs like route_rules."""
    base = 12 + IPC_NHDB * 41
    return [(base + st, 4) for st in subtypes]


def nh_labels(pl, nvals):
    """The label fields of a unicast next-hop message: the label operation
    (byte 66), the two tag words (72, 76) holding the descriptor's 20-bit
    labels 1-3 as one little-endian bit string, the tag's kind byte (278),
    and the link-layer values (the first nvals words), which for a labelled
    next hop are the label-stack entries to push, outermost first, each
    decoded as (label, EXP, bottom, TTL)."""
    w1, w2 = struct.unpack("!II", pl[72:80])
    bits = w1 | w2 << 32
    words = struct.unpack("!%dI" % nvals, pl[0:4 * nvals])
    return dict(label_op=struct.unpack("!H", pl[66:68])[0], tag_words=(w1, w2),
                tag_labels=tuple(bits >> (20 * i) & 0xfffff for i in range(3)),
                tag_kind=pl[278],
                stack=[(w >> 12, w >> 9 & 7, bool(w & 0x100), w & 0xff) for w in words])


def decode_nh_msg(subtype, pl):
    """One type-6 message from the guest as a dict with at least its
    next-hop index ("index"); raises ValueError when it is shorter than
    its subtype's fixed part or its counted entries."""
    def need(n):
        if len(pl) < n:
            raise ValueError("nh subtype %d: %d bytes, want %d" % (subtype, len(pl), n))
    if subtype in (NH_ADD, NH_CHANGE):
        need(279)
        nmem = struct.unpack("!H", pl[68:70])[0]
        if nmem > 16:
            raise ValueError("nh subtype %d: %d members" % (subtype, nmem))
        bits = struct.unpack("!H", pl[272:274])[0]
        need(279 + pl[276])
        nvals = pl[277]
        if nvals > 3:
            raise ValueError("nh subtype %d: %d link-layer values" % (subtype, nvals))
        m = dict(index=struct.unpack("!I", pl[44:48])[0],
                 ifl=struct.unpack("!I", pl[52:56])[0], bits=bits,
                 addr=pl[12:12 + min(32, (bits + 9) // 8)] if bits else b"",
                 members=nmem, type=pl[274], proto=pl[275], values=nvals,
                 flags=struct.unpack("!H", pl[62:64])[0])
        m.update(nh_labels(pl, nvals))
        return m
    if subtype in (NH_ADD_MCAST, NH_CHANGE_MCAST):
        need(144)
        return dict(index=struct.unpack("!I", pl[0:4])[0],
                    members=struct.unpack("!I", pl[140:144])[0])
    if subtype == NH_ADD_UNILIST:
        need(12)
        n = struct.unpack("!H", pl[4:6])[0]
        need(12 + 8 * n)
        return dict(index=struct.unpack("!I", pl[0:4])[0], proto=pl[8],
                    members=[struct.unpack("!I", pl[12 + 8 * i:16 + 8 * i])[0]
                             for i in range(n)])
    if subtype == NH_ADD_IDXD:
        need(1032)
        n = struct.unpack("!H", pl[4:6])[0]
        need(1032 + 4 * n)
        return dict(index=struct.unpack("!I", pl[0:4])[0], members=n)
    if subtype in (NH_ADD_INDIRECT, NH_CHANGE_INDIRECT):
        need(16)
        return dict(index=struct.unpack("!I", pl[0:4])[0],
                    target=struct.unpack("!I", pl[4:8])[0])
    if subtype in (NH_ADD_TABLE, NH_CHANGE_TABLE):
        need(12)
        return dict(index=struct.unpack("!I", pl[0:4])[0],
                    table=struct.unpack("!H", pl[4:6])[0], proto=pl[6])
    if subtype == NH_DELETE:
        need(4)
        return dict(index=struct.unpack("!I", pl[0:4])[0])
    if subtype in (NH_ADD_IFL_LIST, NH_DELETE_IFL_LIST):
        need(8)
        return dict(index=None, kind=struct.unpack("!H", pl[0:2])[0],
                    id=struct.unpack("!H", pl[2:4])[0])
    if subtype == NH_ADD_SAMPLE:
        need(140)
        n = struct.unpack("!H", pl[4:6])[0]
        need(140 + 4 * n)
        return dict(index=struct.unpack("!I", pl[0:4])[0], members=n)
    if subtype == NH_COMPOSITE:
        need(12)
        return dict(index=struct.unpack("!I", pl[0:4])[0],
                    length=struct.unpack("!H", pl[4:6])[0])
    if subtype == NH_ADD_RESOLVE:
        need(16)
        index, ifl, word, plen, fwd, proto = struct.unpack("!IIHHHB", pl[:15])
        need(16 + (plen + 7) // 8)
        return dict(index=index, ifl=ifl, plen=plen, proto=proto,
                    key=pl[16:16 + (plen + 7) // 8])
    if subtype == NH_RESOLVE_FWD:
        need(6)
        index, plen = struct.unpack("!IH", pl[:6])
        need(6 + (plen + 7) // 8)
        return dict(index=None, resolved=index, plen=plen, key=pl[6:6 + (plen + 7) // 8])
    if subtype == NH_RESOLVE_TO_HOLD:
        need(12)
        index, hold, _, plen = struct.unpack("!IIHH", pl[:12])
        need(12 + (plen + 7) // 8)
        return dict(index=None, resolved=index, hold=hold, plen=plen,
                    key=pl[12:12 + (plen + 7) // 8])
    if subtype in (NH_ADD_AGGREGATE, NH_CHANGE_AGGREGATE):
        need(12)
        ifl, index, n, proto = struct.unpack("!IIHB", pl[:11])
        need(12 + 8 * n)
        return dict(index=index, ifl=ifl, proto=proto,
                    members=[struct.unpack("!I", pl[12 + 8 * i:16 + 8 * i])[0]
                             for i in range(n)])
    if subtype == NH_DELETE_AGGREGATE:
        need(8)
        index, n = struct.unpack("!IH", pl[:6])
        need(8 + 4 * n)
        # The aggregate itself goes with its own DELETE NEXTHOP.
        return dict(index=None, aggregate=index,
                    members=list(struct.unpack("!%dI" % n, pl[8:8 + 4 * n])))
    if subtype in (NH_ADD_FLOOD, NH_CHANGE_FLOOD):
        need(72)
        index, n = struct.unpack("!IH", pl[:6])
        need(72 + 4 * n)
        return dict(index=index, members=list(struct.unpack("!%dI" % n, pl[72:72 + 4 * n])))
    if subtype == NH_BULK_STATS:
        need(12)
        n, flags, msgno, rid = struct.unpack("!HHIH", pl[:10])
        need(12 + 4 * n)
        return dict(index=None, flags=flags, msgno=msgno, id=rid,
                    indices=list(struct.unpack("!%dI" % n, pl[12:12 + 4 * n])))
    if subtype == NH_ADD_CRYPTO:
        need(12)
        index, assoc, n = struct.unpack("!IIB", pl[:9])
        need(12 + n)
        return dict(index=index, assoc=assoc, name=pl[12:12 + n].split(b"\0")[0])
    if subtype == NH_ADD_SERVICE:
        need(16)
        index, table, word, proto, b1, b2 = struct.unpack("!IIIBBB", pl[:15])
        end = pl.find(b"\0", 15)
        if end < 0:
            raise ValueError("nh subtype %d: service name without its NUL" % subtype)
        return dict(index=index, table=table, word=word, proto=proto, kind=b1, flags=b2,
                    name=pl[15:end])
    if subtype == NH_L2ADDR:
        need(4)
        n, at, entries = struct.unpack("!H", pl[:2])[0], 4, []
        for _ in range(n):
            need(at + 8)
            key, dlen, kind = struct.unpack("!IHB", pl[at:at + 7])
            need(at + 8 + dlen)
            entries.append((key, kind, pl[at + 8:at + 8 + dlen]))
            at += 8 + (dlen + 3) // 4 * 4
        return dict(index=None, entries=entries)
    return dict(index=None)


# ----- layer-2 addresses (IPC type 6, subtype 36)

L2ADDR_LEARN, L2ADDR_AGED, L2ADDR_QUERY, L2ADDR_ACK, L2ADDR_NACK = 1, 2, 3, 4, 5


def l2addr_msg(entries):
    """The payload of an L2ADDR REQUEST: u16 count, u16 pad, then per entry
    (unit index, operation, address) u32 unit, u16 address length, u8
    operation, u8 pad and the address padded to a multiple of 4."""
    out = bytearray(struct.pack("!HH", len(entries), 0))
    for ifl, op, addr in entries:
        out += struct.pack("!IHBB", ifl, len(addr), op, 0) + addr
        out += bytes(-len(addr) % 4)
    return bytes(out)


def mac_key(mac):
    """A MAC as the VPLS tables key it: two zero bytes, then the address."""
    return b"\0\0" + mac


class MacLearner:
    """An engine's own MAC learning for one VPLS instance, on the test's
    clock: an address seen on a unit is reported learnt when it is new
    there (new, or moved from another unit); one idle for `ageing` seconds
    of the clock is reported aged. An address on a unit that spans
    engines stays in the table once reported aged: the routing engine
    asks about it, and the learner answers nack when the address was seen
    again since, ack (and forgets it) otherwise. `replies` keeps every
    entry the routing engine sent, as (unit, operation, address)."""

    def __init__(self, conn, spanning=(), ageing=300):
        self.conn = conn
        self.spanning = set(spanning)
        self.ageing = ageing
        self.clock = 0
        self.table = {}       # address -> [unit, last seen, reported aged]
        self.replies = []
        self.seen_records = 0

    def send(self, entries):
        self.conn.send_record(ipc_unit(ipc_msg(IPC_NHDB, NH_L2ADDR, l2addr_msg(entries))))

    def advance(self, seconds):
        self.clock += seconds

    def seen(self, ifl, mac):
        """A frame from mac arrived on unit ifl: learnt when new there."""
        key = mac_key(mac)
        e = self.table.get(key)
        self.table[key] = [ifl, self.clock, False]
        if e is None or e[0] != ifl:
            self.send([(ifl, L2ADDR_LEARN, key)])

    def age(self):
        """Reports, in one message, every address idle for the ageing time
        and not reported yet; the entries sent."""
        entries = []
        for key, e in sorted(self.table.items()):
            if not e[2] and self.clock - e[1] >= self.ageing:
                entries.append((e[0], L2ADDR_AGED, key))
                e[2] = True
        for ifl, _, key in entries:
            if ifl not in self.spanning:
                del self.table[key]
        if entries:
            self.send(entries)
        return entries

    def remind(self, mac):
        """An address reported aged whose query went unanswered is reported
        again by the next age()."""
        e = self.table.get(mac_key(mac))
        if e is not None:
            e[2] = False

    def queries(self):
        """The query entries the routing engine sent since the last look."""
        records = self.conn.records
        new, self.seen_records = records[self.seen_records:], len(records)
        out = []
        for rec in new:
            for (t, st, err, pl) in parse_unit(rec) or []:
                if t == IPC_NHDB and st == NH_L2ADDR:
                    for ifl, op, addr in decode_nh_msg(st, pl)["entries"]:
                        self.replies.append((ifl, op, addr))
                        if op == L2ADDR_QUERY:
                            out.append((ifl, addr))
        return out

    def answer(self, queries):
        """Answers the queries in one message; the operations sent."""
        entries = []
        for ifl, key in queries:
            e = self.table.get(key)
            busy = e is not None and e[0] == ifl and not e[2]
            entries.append((ifl, L2ADDR_NACK if busy else L2ADDR_ACK, key))
            if not busy:
                self.table.pop(key, None)
        if entries:
            self.send(entries)
        return [op for _, op, _ in entries]


# ----- statistics questions (9/4 and 6/30) and their answers

def prefix_stats_reply(req, first, second):
    """The 40-byte answer 9/5 to a prefix statistics question: the second
    counters of entries 0 and 1, then the first counters, then the id and
    peer field as asked and two echo words."""
    return ipc_msg(IPC_ROUTE, PREFIX_STATS_REPLY,
                   struct.pack("!QQQQHHHH", second, second, first, first, req["id"],
                               req["peer"], 0, 0))


def nh_stats_reply(req, a, b):
    """The answer 6/30 to one message of a next-hop statistics question:
    its entries, message number and id, the two totals, and one entry of
    counters per next hop (the totals on the first, zero on the rest)."""
    n = len(req["indices"])
    body = struct.pack("!HHIHHIQQ", n, 0, req["msgno"], req["id"], 0, 0, a, b)
    for i, idx in enumerate(req["indices"]):
        body += struct.pack("!IIQQ", idx, 0, a if i == 0 else 0, b if i == 0 else 0)
    return ipc_msg(IPC_NHDB, NH_BULK_STATS, body)


class StatsAnswers:
    """Answers every statistics question a connection receives with fixed
    counters: (first, second) for prefixes, (a, b) for next hops; keeps
    the questions it answered."""

    def __init__(self, conn, prefix_counters, nh_counters):
        self.conn, self.prefix, self.nh = conn, prefix_counters, nh_counters
        self.seen = 0
        self.asked = []

    def run(self):
        for rec in self.conn.records[self.seen:]:
            for (t, st, err, pl) in parse_unit(rec) or []:
                if t == IPC_ROUTE and st == PREFIX_STATS:
                    q = decode_route_msg(st, pl)
                    self.asked.append(("prefix", q))
                    self.conn.send_record(ipc_unit(prefix_stats_reply(q, *self.prefix)))
                elif t == IPC_NHDB and st == NH_BULK_STATS:
                    q = decode_nh_msg(st, pl)
                    self.asked.append(("nh", q))
                    self.conn.send_record(ipc_unit(nh_stats_reply(q, *self.nh)))
        self.seen = len(self.conn.records)


# ----- commit proposals (IPC type 10, subtype 13)

PFE_MSG_PEER_ACK = 13


def commit_acks(unit):
    """The acknowledgements an engine answers the acknowledgement requests
    of a received unit with: the same cookie, flags and number, as
    ipc_msg tuples ready for ipc_unit."""
    out = []
    for (t, st, err, pl) in unit:
        if t == 10 and st == PFE_MSG_PEER_ACK and len(pl) >= 12:
            cookie, flags, seq = struct.unpack("!III", pl[:12])
            out.append(ipc_msg(10, PFE_MSG_PEER_ACK, struct.pack("!III", cookie, flags, seq)))
    return out


def commit_rules():
    """The interest record's rule for the acknowledgement requests (IPC
    type 10, subtype 13): always."""
    return [(12 + 10 * 41 + PFE_MSG_PEER_ACK, 4)]


class CommitAnswers:
    """Answers every acknowledgement request a connection receives at once,
    as an engine that has applied everything before it; keeps the proposal
    numbers it answered and the time of the last answer."""

    def __init__(self, conn):
        self.conn = conn
        self.seen = 0
        self.answered = []
        self.last = None     # when the last acknowledgement went out

    def run(self, hold=None):
        """Answers the records not yet read. With hold, a predicate of a
        record's messages, the first record it holds for and every one
        after it wait unanswered: an engine that stops answering at a
        point of the stream, not at a moment of the test's clock."""
        for rec in self.conn.records[self.seen:]:
            unit = parse_unit(rec) or []
            if hold is not None and hold(unit):
                return
            for a in commit_acks(unit):
                self.answered.append(struct.unpack("!I", a[16:20])[0])
                self.conn.send_record(ipc_unit(a))
                self.last = time.time()
            self.seen += 1


# ----- interface state (IPC type 3)

IPC_IFM = 3
IFD_ADD, IFD_REMOVE, IFD_MUP, IFD_MDOWN = 3, 4, 8, 9
IFD_CONFIG, IFD_FCONFIG, IFD_MCONFIG = 11, 12, 13
IFL_ADD, IFL_REMOVE, IFL_ADDR_ADD, IFL_ADDR_DELETE = 23, 24, 29, 30
IFL_CONFIG_FLAGS, IFL_CONFIG_ENCAP = 33, 34
IFL_FAMILY_ADD, IFL_FAMILY_DELETE, IFL_FAMILY_CHANGE = 35, 36, 37
IFM_SIZES = {IFD_ADD: 116, IFD_REMOVE: 4, IFD_MUP: 4, IFD_MDOWN: 4, IFD_CONFIG: 124,
             IFD_FCONFIG: 8, IFD_MCONFIG: 36, IFL_ADD: 32, IFL_REMOVE: 4, IFL_ADDR_ADD: 52,
             IFL_ADDR_DELETE: 52, IFL_CONFIG_FLAGS: 12, IFL_CONFIG_ENCAP: 12,
             IFL_FAMILY_ADD: 96, IFL_FAMILY_DELETE: 96, IFL_FAMILY_CHANGE: 96}


def ifm_rules(subtypes=tuple(IFM_SIZES)):
    """The interest record's rules for the IF-management subtypes (rule 4,
    always), as (offset, value) pairs like route_rules: the subtype bytes
    of type 3 start at offset 1365 of the record."""
    return [(1365 + st, 4) for st in subtypes]


class IfmModel:
    """What an engine keeps of the IF-management messages it was handed:
    `apply(subtype, payload)` takes each once, in order, from the records
    not yet read; what breaks the model's rules goes to `faults`."""

    def apply_records(self, records):
        for rec in records[self.seen:]:
            for (t, st, err, pl) in parse_unit(rec) or []:
                if t == IPC_IFM:
                    self.apply(st, pl)
        self.seen = len(records)

    def fault(self, text):
        self.faults.append(text)


class IfState(IfmModel):
    """The devices, units, families and addresses an engine was sent, with
    every message that names something not yet held (or adds what is
    held) recorded as a fault: a replay must come device before unit
    before family before address."""

    def __init__(self):
        self.devices = {}     # device index -> name
        self.units = {}       # unit index -> (device index, unit number)
        self.families = {}    # (unit index, engine family) -> flags
        self.addrs = set()    # (unit index, family, local, plen)
        self.counts = {}
        self.faults = []
        self.seen = 0


    def apply(self, st, pl):
        self.counts[st] = self.counts.get(st, 0) + 1
        want = IFM_SIZES.get(st)
        if want is None or len(pl) != want:
            self.fault("subtype %d of %d bytes" % (st, len(pl)))
            return
        if st == IFD_ADD:
            index, nlen = struct.unpack("!I", pl[16:20])[0], struct.unpack("!H", pl[50:52])[0]
            name = pl[52:52 + min(nlen, 60)].decode("ascii", "replace")
            if index in self.devices:
                self.fault("add of a device held: %d" % index)
            self.devices[index] = name
        elif st == IFD_REMOVE:
            index = struct.unpack("!I", pl[:4])[0]
            if self.devices.pop(index, None) is None:
                self.fault("remove of a device not held: %d" % index)
            elif any(d == index for d, _ in self.units.values()):
                self.fault("device %d removed before its units" % index)
        elif st in (IFD_CONFIG, IFD_FCONFIG, IFD_MCONFIG, IFD_MUP, IFD_MDOWN):
            index = struct.unpack("!I", pl[:4])[0]
            if index not in self.devices:
                self.fault("subtype %d for a device not held: %d" % (st, index))
        elif st == IFL_ADD:
            dev, unit, number = struct.unpack("!III", pl[4:16])
            # Device index 0 is the routing engine's own local device,
            # which is never announced.
            if dev != 0 and dev not in self.devices:
                self.fault("unit %d on a device not held: %d" % (unit, dev))
            if unit in self.units:
                self.fault("add of a unit held: %d" % unit)
            self.units[unit] = (dev, number)
        elif st == IFL_REMOVE:
            unit = struct.unpack("!I", pl[:4])[0]
            if self.units.pop(unit, None) is None:
                self.fault("remove of a unit not held: %d" % unit)
        elif st in (IFL_CONFIG_FLAGS, IFL_CONFIG_ENCAP):
            unit = struct.unpack("!I", pl[:4])[0]
            if unit not in self.units:
                self.fault("subtype %d for a unit not held: %d" % (st, unit))
        elif st in (IFL_FAMILY_ADD, IFL_FAMILY_CHANGE, IFL_FAMILY_DELETE):
            flags = struct.unpack("!Q", pl[:8])[0]
            unit, fam = struct.unpack("!I", pl[12:16])[0], struct.unpack("!H", pl[24:26])[0]
            key = (unit, fam)
            if unit not in self.units:
                self.fault("family %d on a unit not held: %d" % (fam, unit))
            if st == IFL_FAMILY_ADD:
                if key in self.families:
                    self.fault("add of a family held: %r" % (key,))
                self.families[key] = flags
            elif st == IFL_FAMILY_CHANGE:
                if key not in self.families:
                    self.fault("change of a family not held: %r" % (key,))
                self.families[key] = flags
            elif self.families.pop(key, None) is None:
                self.fault("delete of a family not held: %r" % (key,))
        elif st in (IFL_ADDR_ADD, IFL_ADDR_DELETE):
            unit, _, lplen, dplen, fam = struct.unpack("!IHHHB", pl[:11])
            if lplen > 160 or dplen > 160:
                self.fault("address prefix of %d/%d bits" % (lplen, dplen))
                return
            local = pl[11:11 + (lplen + 7) // 8]
            key = (unit, fam, local, dplen)
            if not any(u == unit for u, _ in self.families):
                self.fault("address on a unit without a family: %d" % unit)
            if st == IFL_ADDR_ADD:
                self.addrs.add(key)
            elif key not in self.addrs:
                self.fault("delete of an address not held: %r" % (key,))
            else:
                self.addrs.discard(key)


# ----- device configuration as an engine reads it (IPC type 3)

IFD_BCONFIG, IFD_ACONFIG = 14, 15
IFM_CFG_SIZES = dict(IFM_SIZES)
IFM_CFG_SIZES.update({IFD_BCONFIG: 28, IFD_ACONFIG: 72})
# The IFD ioctl of an Ethernet port: its VLAN channels (commands 1 add, 2
# delete: device index, command, tags and the channel word) and a unit's
# VLAN data for the switch (command 6: outer id, channel and unit index).
IFD_IOCTL = 10
IFM_CFG_SIZES[IFD_IOCTL] = 72

# The MAC filter message (57): a port's destination and source filters
# (24 bytes), and a unit's source-MAC filters with their policer
# operations (24 bytes and 12 per operation).
MAC_FILTER = 57
EMAC_ADD, EMAC_CHANGE, EMAC_CHANGE_PENDING, EMAC_DELETE = 0x109, 0x10C, 0x108, 0x10A


def mac_filter_msg(pl):
    """The fields of a MAC filter message, or None when its length is not
    24 plus 12 per operation it counts."""
    if len(pl) < 24 or len(pl) != 24 + 12 * pl[19]:
        return None
    dev, index, action, alen, chan = struct.unpack_from("!IHHHH", pl, 0)
    ops = [(pl[o], pl[o + 1], pl[o + 2]) + struct.unpack_from("!II", pl, o + 4)
           for o in range(24, len(pl), 12)]
    return {"device": dev, "index": index, "action": action, "alen": alen, "chan": chan,
            "mac": bytes(pl[12:18]), "unit": struct.unpack_from("!I", pl, 20)[0],
            "ops": ops}


def decode_ifm(st, pl):
    """The fields of one IF-management payload as a dict, by the layouts
    the engines are sent; None for a subtype not decoded here or a payload
    of the wrong size."""
    if IFM_CFG_SIZES.get(st) != len(pl):
        return None
    u32 = lambda off: struct.unpack_from("!I", pl, off)[0]
    u16 = lambda off: struct.unpack_from("!H", pl, off)[0]
    if st == IFD_ADD:
        nlen = u16(50)
        return {"gen": u32(0), "fpc": pl[4], "subslot": pl[5], "pic": pl[6],
                "port": u16(10), "channel": u32(12), "index": u32(16), "parent": u32(20),
                "add_flags": u32(24), "nqueues": u16(28), "porttype": u16(48),
                "name": pl[52:52 + min(nlen, 60)].decode("ascii", "replace"),
                "name_tail": bytes(pl[52 + min(nlen, 60):112]), "pad": bytes(pl[7:10])}
    if st == IFD_CONFIG:
        return {"index": u32(0), "flags": u32(4), "speed": struct.unpack_from("!Q", pl, 8)[0],
                "addrlen": pl[16], "family": pl[17],
                "lladdr": bytes(pl[18:18 + min(pl[16], 64)]), "physsel": pl[82], "clocksel": pl[83],
                "linksel": pl[84], "link": pl[85], "hdrlen": pl[86], "linkflags": u16(88),
                "mtu": u32(92), "uphold": u16(120), "downhold": u16(122),
                "reserved": bytes(pl[96:120])}
    if st == IFD_FCONFIG:
        return {"index": u32(0), "flags": u32(4)}
    if st == IFD_IOCTL:
        return {"index": u32(0), "cmd": pl[4], "form": pl[5], "outer": u16(8),
                "inner": u16(10), "tags": u16(12), "channel": u32(16),
                "data_channel": u32(28), "data_unit": u32(32)}
    if st == IFD_MCONFIG:
        return {"index": u32(0), "mtu": u32(4), "speed": struct.unpack_from("!Q", pl, 24)[0]}
    if st == IFD_BCONFIG:
        return {"index": u32(0), "words": [u32(4 + 4 * i) for i in range(6)]}
    if st in (IFD_REMOVE, IFD_MUP, IFD_MDOWN, IFL_REMOVE):
        return {"index": u32(0)}
    if st == IFL_ADD:
        return {"gen": u32(0), "device": u32(4), "index": u32(8), "subunit": u32(12),
                "flags": u16(28)}
    if st in (IFL_CONFIG_FLAGS, IFL_CONFIG_ENCAP):
        return {"index": u32(0), "word": u32(4)}
    return None


class DeviceLog:
    """Every IF-management message an engine was sent about one device
    (chosen by name from its IFD add) and its units, in arrival order, as
    (subtype, fields); messages of the wrong size are faults."""

    def __init__(self, name):
        self.name = name
        self.index = None
        self.units = set()
        self.log = []
        self.faults = []
        self.seen = 0

    def apply_records(self, records):
        for rec in records[self.seen:]:
            for (t, st, err, pl) in parse_unit(rec) or []:
                if t == IPC_IFM:
                    self.apply(st, pl)
        self.seen = len(records)

    def apply(self, st, pl):
        if st in IFM_CFG_SIZES and IFM_CFG_SIZES[st] != len(pl):
            self.faults.append("subtype %d of %d bytes" % (st, len(pl)))
            return
        f = decode_ifm(st, pl)
        if f is None:
            return
        if st == IFD_ADD and f["name"] == self.name:
            if self.index is not None:
                self.faults.append("second add of %s" % self.name)
            self.index = f["index"]
        elif st == IFL_ADD and f["device"] == self.index and self.index is not None:
            self.units.add(f["index"])
        elif st in (IFL_REMOVE, IFL_CONFIG_FLAGS, IFL_CONFIG_ENCAP):
            if f["index"] not in self.units:
                return
        elif f.get("index") != self.index or self.index is None:
            return
        self.log.append((st, f))
        if st == IFL_REMOVE:
            self.units.discard(f["index"])
        elif st == IFD_REMOVE:
            self.index = None

    def subtypes(self, start=0):
        return [st for st, _ in self.log[start:]]


# ----- an encryption-services card behind its engine (IPC type 3)

# A card's SA message is its device's IFD ioctl (subtype 10), 104 bytes;
# the channels tie an SA's cookie to a services unit.
ES_SA_MSG, ES_CHAN_ADD, ES_CHAN_DEL = IFD_IOCTL, 107, 108
ES_SA_LEN, ES_CHAN_LEN, ES_COOKIES = 104, 12, 2048


def decode_es_sa(pl):
    """The fields of an SA message (op 1 add, 2 delete), with the bytes
    the layout leaves unnamed as "zeros" (they must be); None for another
    length or op."""
    if len(pl) != ES_SA_LEN or pl[4] not in (1, 2):
        return None
    u32 = lambda off: struct.unpack_from("!I", pl, off)[0]
    u16 = lambda off: struct.unpack_from("!H", pl, off)[0]
    # The peer address comes last byte first.
    peer = lambda off: ".".join(str(b) for b in reversed(pl[off:off + 4]))
    if pl[4] == 2:
        return {"op": 2, "device": u32(0), "spi": u32(8), "cookie": u16(12), "peer": peer(14),
                "proto": pl[18], "zeros": bytes(pl[5:8]) + bytes(pl[19:])}
    enc_len = min(pl[93], 24)
    return {"op": 1, "device": u32(0), "spi": u32(8), "aux_spi": u32(12), "replay": u32(16),
            "cookie": u16(20), "peer": peer(22), "inner": bytes(pl[26:46]),
            "outer": bytes(pl[46:66]), "enc_key": bytes(pl[66:66 + enc_len]),
            "proto": pl[90], "auth_len": pl[91], "auth_alg": pl[92], "enc_len": pl[93],
            "enc_alg": pl[94], "outbound": pl[95], "has_enc": pl[97], "one": pl[98],
            "has_auth": pl[99], "seq": u32(100),
            "zeros": bytes(pl[5:8]) + bytes(pl[66 + enc_len:90]) + bytes(pl[96:97])}


class EsCard(IfmModel):
    """What an encryption-services card keeps of what its engine was sent
    for the es- devices: each device's SAs by cookie and the channels that
    tie a cookie to a services unit of the device, with every message in
    arrival order in `log` as (subtype, fields). What breaks the card's
    rules is a fault: an SA or channel for a device or unit not held, a
    cookie outside the space or of the wrong parity (even cookies encrypt,
    odd ones decrypt), an add of a cookie held, a delete of an SA not held
    or under another SPI, a channel for an SA not held, a second channel
    of a cookie, a device or unit removed while it holds SAs or channels,
    unnamed bytes that are not zero."""

    def __init__(self):
        self.devices = {}     # device index -> name
        self.units = {}       # unit index -> device index
        self.sas = {}         # (device index, cookie) -> add fields
        self.channels = {}    # (unit index, cookie) -> channel-add fields
        self.log = []
        self.faults = []
        self.seen = 0

    def apply(self, st, pl):
        f = decode_ifm(st, pl) if st != ES_SA_MSG else None
        if st == IFD_ADD and f is not None and f["name"].startswith("es-"):
            self.devices[f["index"]] = f["name"]
        elif st == IFL_ADD and f is not None and f["device"] in self.devices:
            self.units[f["index"]] = f["device"]
        elif st == ES_SA_MSG:
            dev = struct.unpack_from("!I", pl, 0)[0] if len(pl) >= 4 else None
            if dev not in self.devices:
                return
            f = decode_es_sa(pl)
            if f is None:
                self.fault("SA message of %d bytes, op %r" % (len(pl), pl[4:5]))
                return
            self.sa(f)
        elif st in (ES_CHAN_ADD, ES_CHAN_DEL):
            if len(pl) != ES_CHAN_LEN:
                self.fault("channel message of %d bytes" % len(pl))
                return
            unit, encap, cookie, has_encap = struct.unpack_from("!IIHH", pl, 0)
            f = {"unit": unit, "encap": encap, "cookie": cookie, "has_encap": has_encap}
            self.channel(st, f)
        elif st == IFL_REMOVE and f is not None and f["index"] in self.units:
            if any(u == f["index"] for u, _ in self.channels):
                self.fault("unit %d removed with its channels" % f["index"])
            del self.units[f["index"]]
        elif st == IFD_REMOVE and f is not None and f["index"] in self.devices:
            if any(d == f["index"] for d, _ in self.sas):
                self.fault("device %d removed with its SAs" % f["index"])
            del self.devices[f["index"]]
        else:
            return
        self.log.append((st, f))

    def sa(self, f):
        key = (f["device"], f["cookie"])
        if any(f["zeros"]):
            self.fault("SA message with unnamed bytes set: %r" % f)
        if f["op"] == 2:
            held = self.sas.pop(key, None)
            if held is None or held["spi"] != f["spi"]:
                self.fault("delete of an SA not held: %r" % (f,))
            return
        if f["cookie"] >= ES_COOKIES or f["cookie"] % 2 != (0 if f["outbound"] else 1):
            self.fault("cookie %d for an %s SA" % (
                f["cookie"], "outbound" if f["outbound"] else "inbound"))
        if key in self.sas:
            self.fault("add of a cookie held: %r" % (key,))
        self.sas[key] = f

    def channel(self, st, f):
        key = (f["unit"], f["cookie"])
        dev = self.units.get(f["unit"])
        if dev is None:
            self.fault("channel on a unit not held: %r" % f)
        elif st == ES_CHAN_ADD:
            if (dev, f["cookie"]) not in self.sas:
                self.fault("channel for an SA not held: %r" % f)
            if key in self.channels:
                self.fault("second channel of a cookie: %r" % f)
            self.channels[key] = f
        elif self.channels.pop(key, None) is None:
            self.fault("delete of a channel not held: %r" % f)

    def subtypes(self):
        return [st for st, _ in self.log]


# ----- TTP (TNP protocol 5): the routing engine's own packets

PROTO_TTP = 5
TTP_IN_DEVICE, TTP_OUT_DEVICE, TTP_IN_L3, TTP_OUT_L3, TTP_IN_TAP = 1, 2, 3, 4, 5


def ttp_to_re(ttype, proto, ifl, data, prio=0, hint=0, length=None):
    """What an engine hands up: type, priority, protocol, a pad byte, the
    receiving unit index, the length of what follows, the next-hop
    destination mask and index, the hint word; then the data."""
    n = len(data) if length is None else length
    return struct.pack("!BBBBIHHII", ttype, prio, proto, 0, ifl, n, 0, 0, hint) + data


def parse_ttp_from_re(payload):
    """(type, proto, prio, index, length, destmask, nh, hint, rest) of a
    header the routing engine sent (type at 0, a zero byte, protocol,
    priority, the device or unit index, the length, the destination mask,
    the next-hop index, four hint bytes), or None when it is cut short."""
    if len(payload) < 20:
        return None
    t, _, proto, prio, index, length, mask, nh = struct.unpack("!BBBBIHHI", payload[:16])
    return t, proto, prio, index, length, mask, nh, payload[16:20], payload[20:]


# ----- what an engine reports on IF management (IPC type 3)

IFD_BULK_MUP_DOWN, IFD_BULK_ALARM_ASSERT, IFD_BULK_ALARM_CLEAR = 90, 91, 92
IFD_HEALTH_STATUS, IFD_BULK_NEG_MEDIA = 154, 175
IFM_BULK_UP, IFM_BULK_DOWN = 1, 2


def ifd_media_msg(index, up):
    """Media up (8) or down (9) of one port: the device index."""
    return ipc_msg(IPC_IFM, IFD_MUP if up else IFD_MDOWN, struct.pack("!I", index))


def bulk_mup_down_msg(entries):
    """Bulk media state (90), IDR form: the count, then {device index,
    flags (bit 0 up, bit 1 down)} per entry."""
    body = struct.pack("!I", len(entries))
    for index, flags in entries:
        body += struct.pack("!II", index, flags)
    return ipc_msg(IPC_IFM, IFD_BULK_MUP_DOWN, body)


def bulk_alarm_msg(assert_, entries):
    """Bulk alarms (91 assert, 92 clear), IDR form: the count, then 40-byte
    alarm records {device index, seven kind bytes, seven value words}."""
    body = struct.pack("!I", len(entries))
    for index, kinds, values in entries:
        kinds = bytes(kinds)[:7].ljust(7, b"\0")
        values = (list(values) + [0] * 7)[:7]
        body += struct.pack("!I", index) + kinds + b"\0" + struct.pack("!7I", *values)
    return ipc_msg(IPC_IFM, IFD_BULK_ALARM_ASSERT if assert_ else IFD_BULK_ALARM_CLEAR, body)


IFD_ALARM_ASSERT, IFD_ALARM_CLEAR = 16, 17


def alarm_msg(assert_, index, entries):
    """One device's alarm assert (16) or clear (17): the device index, seven
    entry keys (an alarm kind, or a SONET link number) and a pad byte,
    then the seven words of the same entries; `entries` is a list of
    (key, word), the keys left over 0xff."""
    keys = bytes(k for k, _ in entries).ljust(7, b"\xff")
    words = ([w for _, w in entries] + [0] * 7)[:7]
    return ipc_msg(IPC_IFM, IFD_ALARM_ASSERT if assert_ else IFD_ALARM_CLEAR,
                   struct.pack("!I", index) + keys + b"\0" + struct.pack("!7I", *words))


def health_msg(index, status):
    """Health status (154): the device index and the status (1 up)."""
    return ipc_msg(IPC_IFM, IFD_HEALTH_STATUS, struct.pack("!II", index, status))


def ifl_stats_reply(req_id, unit_index, counters):
    """The 100-byte answer to a unit statistics question (25): the unit
    index, eight u64 counters from offset 8, two u32, two u64, the id."""
    c = (list(counters) + [0] * 12)[:12]
    body = struct.pack("!II8QII2QHH", unit_index, 0, *c[:8], c[8], c[9], c[10], c[11],
                       req_id, 0)
    assert len(body) == 100
    return ipc_msg(IPC_IFM, IFL_STATS, body)


IFL_STATS = 25


# ----- aggregate next hops and membership as an engine reads them

IFM_AGG_ADD, IFM_AGG_REMOVE = 87, 88


def decode_agg_nh(subtype, pl):
    """The NHDB payloads an aggregate takes, decoded by their layouts:
    unicast next hops (1 add, 2 change; 280 bytes and a variable part, the
    member list at 80 counted at 68), aggregate next hops (25 add, 27
    change; 12 + 8n bytes of {child, parameter 1, parameter 2}), the
    aggregate delete (26) and the next-hop delete (11). None for another
    subtype; ValueError for a short payload."""
    def need(n):
        if len(pl) < n:
            raise ValueError("nh subtype %d: %d bytes, want %d" % (subtype, len(pl), n))
    if subtype in (1, 2):
        need(280)
        n = struct.unpack_from("!H", pl, 68)[0]
        if n > 16:
            raise ValueError("nh subtype %d: %d members" % (subtype, n))
        need(279 + pl[276])
        return {"index": struct.unpack_from("!I", pl, 44)[0],
                "ifl": struct.unpack_from("!I", pl, 52)[0], "type": pl[274], "proto": pl[275],
                "members": [struct.unpack_from("!II", pl, 80 + 8 * i) for i in range(n)]}
    if subtype in (25, 27):
        need(12)
        ifl, index, n, proto = struct.unpack_from("!IIHB", pl, 0)
        need(12 + 8 * n)
        return {"ifl": ifl, "index": index, "proto": proto,
                "children": [struct.unpack_from("!IHH", pl, 12 + 8 * i) for i in range(n)]}
    if subtype == 26:
        need(8)
        index, n = struct.unpack_from("!IH", pl, 0)
        need(8 + 4 * n)
        return {"index": index, "children": list(struct.unpack_from("!%dI" % n, pl, 8))}
    if subtype == 11:
        need(4)
        return {"index": struct.unpack_from("!I", pl, 0)[0]}
    return None


class AggView:
    """What one engine holds of aggregates: plain next hops (index ->
    (type, ifl)), aggregate parents (index -> (ifl, [(child, balance,
    weight)])), the layer-2 parts of parents (the member pairs {child,
    member ifl} of the last one sent), and the memberships (aggregate ifl,
    member ifl) told with add-member and remove-member. A message that
    names what is not held, or adds what is, is a fault."""

    def __init__(self):
        self.nexthops = {}
        self.parents = {}
        self.l2 = {}          # frozenset of children -> [(child, member ifl)]
        self.members = set()
        self.faults = []
        self.msgs = []        # every message of types 3 and 6, in order
        self.seen = 0

    @staticmethod
    def collect(records, out, seen=0):
        """Appends the type-3 and type-6 messages of records[seen:] to out;
        the records taken."""
        for rec in records[seen:]:
            for (t, st, err, pl) in parse_unit(rec) or []:
                if t in (IPC_IFM, IPC_NHDB):
                    out.append((t, st, pl))
        return len(records)

    def apply_records(self, records):
        start = len(self.msgs)
        self.seen = AggView.collect(records, self.msgs, self.seen)
        for m in self.msgs[start:]:
            self.apply(*m)

    def apply(self, t, st, pl):
        try:
            if t == IPC_NHDB:
                self.apply_nh(st, pl)
            elif t == IPC_IFM and st in (IFM_AGG_ADD, IFM_AGG_REMOVE):
                self.apply_member(st, pl)
        except ValueError as e:
            self.faults.append(str(e))

    def upto(self, n):
        """The view after the first n messages of types 3 and 6."""
        v = AggView()
        for m in self.msgs[:n]:
            v.apply(*m)
        return v

    def apply_member(self, st, pl):
        if len(pl) != 8:
            self.faults.append("membership message of %d bytes" % len(pl))
            return
        key = struct.unpack("!II", pl)
        if st == IFM_AGG_ADD:
            if key in self.members:
                self.faults.append("member told twice %r" % (key,))
            self.members.add(key)
        elif key not in self.members:
            self.faults.append("member withdrawn that was not told %r" % (key,))
        else:
            self.members.discard(key)

    def apply_nh(self, st, pl):
        f = decode_agg_nh(st, pl)
        if f is None:
            return
        if st in (1, 2) and f["members"]:
            # A parent's layer-2 part: its index field names the first child.
            kids = frozenset(c for c, _ in f["members"])
            if f["index"] != f["members"][0][0]:
                self.faults.append("layer-2 part index %d, first member %d" %
                                   (f["index"], f["members"][0][0]))
            self.l2[kids] = f["members"]
        elif st in (1, 2):
            if st == 1 and (f["index"] in self.nexthops or f["index"] in self.parents):
                self.faults.append("add of a next hop held: %d" % f["index"])
            if st == 2 and f["index"] not in self.nexthops and f["index"] not in self.parents:
                self.faults.append("change of a next hop not held: %d" % f["index"])
            # A parent without children stands as a discard next hop.
            self.parents.pop(f["index"], None)
            self.nexthops[f["index"]] = (f["type"], f["ifl"])
        elif st in (25, 27):
            missing = [c for c, _, _ in f["children"] if c not in self.nexthops]
            if missing:
                self.faults.append("aggregate %d names children not held %r" %
                                   (f["index"], missing))
            if st == 25 and f["index"] in self.parents:
                self.faults.append("add of an aggregate held: %d" % f["index"])
            self.nexthops.pop(f["index"], None)
            self.parents[f["index"]] = (f["ifl"], f["children"])
        elif st == 26:
            self.parents.pop(f["index"], None)
        elif st == 11:
            if self.nexthops.pop(f["index"], None) is None and \
                    self.parents.pop(f["index"], None) is None:
                self.faults.append("delete of a next hop not held: %d" % f["index"])

    def children(self, parent):
        """The parent's children as {child: member ifl}, the member ifl of
        each taken from the child's own next hop."""
        _, kids = self.parents.get(parent, (0, []))
        return {c: self.nexthops.get(c, (None, None))[1] for c, _, _ in kids}


# ----- statistics questions of IF management and their answers

IFD_STATS = 5
IFF_VPLS_STATS, IFVC_STATS = 139, 82


GE_GET_INFO = 56
GE_GET_INFO_REPLY_LEN = 781


def ifm_stats_questions(unit):
    """The statistics questions of a received unit as (subtype, first
    payload word, request id): device (5), unit (25) and Ethernet get-info
    (56) questions carry the id at offset 4, family ones (139) at 8,
    circuit ones (82) at 40; a question too short for its id is left out."""
    at = {IFD_STATS: 4, IFL_STATS: 4, IFF_VPLS_STATS: 8, IFVC_STATS: 40, IFD_MAC_STATS: 4,
          GE_GET_INFO: 4, IFD_MACDB_STATS: 4}
    out = []
    for (t, st, err, pl) in unit:
        if t == IPC_IFM and st in at and len(pl) >= at[st] + 2:
            out.append((st, struct.unpack("!I", pl[:4])[0],
                        struct.unpack("!H", pl[at[st]:at[st] + 2])[0]))
    return out


def ifd_stats_reply(req_id, dev_index, media):
    """The 300-byte answer to a device statistics question (5): the device
    index, the engine's error words from 8, its media counters from 128
    (u64 at 128..184, two u32 at 192 and 196, u64 from 200) and the id at
    296. media gives the sixteen values from 128 on, in order."""
    m = (list(media) + [0] * 16)[:16]
    body = bytearray(300)
    struct.pack_into("!I", body, 0, dev_index)
    struct.pack_into("!8Q", body, 128, *m[:8])
    struct.pack_into("!II", body, 192, m[8], m[9])
    struct.pack_into("!6Q", body, 200, *m[10:16])
    struct.pack_into("!HH", body, 296, req_id, 0)
    return ipc_msg(IPC_IFM, IFD_STATS, bytes(body))


def ge_get_info_slots():
    """Where an Ethernet port's get-info answer carries each of the 58 MAC
    counter slots: {slot: (offset, split)}, split slots as a low and a high
    u32 (the answer's layout)."""
    where = {i: (24 + 8 * i, False) for i in range(50)}
    where.update({53: (424, False), 54: (432, False), 50: (440, False), 51: (448, False),
                  56: (472, False), 57: (488, False), 55: (504, True), 52: (516, True)})
    return where


def ge_get_info_reply(req_id, dev_index, slots, link_words=(0, 0, 0), link_bytes=bytes(12)):
    """An Ethernet port's answer to "Ether get info" (56): the device index,
    the MAC counter slots (a list of 58 values), the three link words and
    the twelve link bytes, the request id at 756."""
    body = bytearray(GE_GET_INFO_REPLY_LEN)
    struct.pack_into("!I", body, 0, dev_index)
    for slot, (off, split) in ge_get_info_slots().items():
        v = slots[slot]
        if split:
            struct.pack_into("!II", body, off, v & 0xffffffff, v >> 32)
        else:
            struct.pack_into("!Q", body, off, v)
    struct.pack_into("!II", body, 496, link_words[0], link_words[1])
    struct.pack_into("!I", body, 512, link_words[2])
    struct.pack_into("!HH", body, 756, req_id, 0)
    body[769:781] = link_bytes
    return ipc_msg(IPC_IFM, GE_GET_INFO, bytes(body))


class IfmStatsAnswers:
    """Answers the device and unit statistics questions a connection
    receives. when(kind_seen, question) gives the delay in seconds of the
    answer to the n-th distinct question of its subtype (n from 1), or
    None for no answer; counters(question) gives the twelve unit counters
    (devices answer with the same values as media counters)."""

    def __init__(self, conn, when, counters):
        self.conn, self.when, self.counters = conn, when, counters
        self.seen = 0
        self.ids = {}         # subtype -> request ids in the order asked
        self.pending = []     # (due time, question)
        self.answered = []

    def run(self):
        now = time.time()
        for rec in self.conn.records[self.seen:]:
            for q in ifm_stats_questions(parse_unit(rec) or []):
                ids = self.ids.setdefault(q[0], [])
                if q[2] in ids:
                    continue
                ids.append(q[2])
                delay = self.when(len(ids), q)
                if delay is not None:
                    self.pending.append((now + delay, q))
        self.seen = len(self.conn.records)
        due = [p for p in self.pending if p[0] <= now]
        self.pending = [p for p in self.pending if p[0] > now]
        for _, q in due:
            st, index, rid = q
            c = self.counters(q)
            if st == IFD_STATS:
                msg = ifd_stats_reply(rid, index, c)
            elif st == GE_GET_INFO:
                msg = ge_get_info_reply(rid, index, (list(c) + [0] * 58)[:58],
                                        link_words=(c[0] + 1, c[0] + 2, c[0] + 3))
            elif st == IFD_MAC_STATS:
                msg = mac_stats_reply(rid, index, mac_record_values(c[0]))
            elif st == IFD_MACDB_STATS:
                msg = macdb_page_reply(rid, index, [c[0] + i for i in range(12)], 0x8000 | 5)
            else:
                msg = ifl_stats_reply(rid, index, c)
            self.conn.send_record(ipc_unit(msg))
            self.answered.append(q)


# ----- other IPC families an engine or PIC sends, and media states seen

IPC_DFW, IPC_L2TP, IPC_STP = 11, 24, 31


def stp_pfe_state_msg(entries):
    """Spanning-tree PFE state (type 31, subtype 6): the count, then
    {u16 STP index, u16 flags (0x1 epoch cleared, 0x4 latest clear epoch,
    0x8 block complete), u8 from epoch, u8 to epoch, u8 block sequence,
    u8 0} per entry."""
    body = struct.pack("!H", len(entries))
    for index, flags, frm, to, seq in entries:
        body += struct.pack("!HHBBBB", index, flags, frm, to, seq, 0)
    # Its length is exactly 8 n + 2: not padded as other payloads are.
    return struct.pack("!HHHBB", IPC_STP, 6, len(body), IPC_MARKER, 0) + body


def l2tp_event_msg(data, major=0, minor=1, length=None):
    """An L2TP event of a PIC (type 24, subtype 5): {u8 major, u8 minor,
    u16 data length, data}."""
    n = len(data) if length is None else length
    return ipc_msg(IPC_L2TP, 5, struct.pack("!BBH", major, minor, n) + data)


def media_states(records):
    """The last media state an engine was told of each device: index ->
    "up" or "down", from the IFD mup and mdown messages of its records."""
    state = {}
    for rec in records:
        for (t, st, err, pl) in parse_unit(rec) or []:
            if t == IPC_IFM and st in (IFD_MUP, IFD_MDOWN) and len(pl) >= 4:
                state[struct.unpack("!I", pl[:4])[0]] = "up" if st == IFD_MUP else "down"
    return state


# ----- MAC statistics of Ethernet-like devices (slot-synchronous)

IFD_MAC_STATS, IFD_MACDB_STATS = 126, 125
CLEAR_IFDMACDB, CLEAR_IFDMACSTATS = 170, 171
# The 304-byte MAC statistics record by field: (offset, struct code); the
# bytes at 8-9 are reserved.
MAC_RECORD_FIELDS = ([(0, "Q"), (10, "H"), (12, "I")] + [(16 + 8 * i, "Q") for i in range(4)] +
                     [(48, "I"), (52, "I"), (56, "Q"), (64, "Q"), (72, "I"), (76, "I")] +
                     [(80 + 8 * i, "Q") for i in range(14)] + [(192, "I"), (196, "I")] +
                     [(200, "Q"), (208, "Q"), (216, "I"), (220, "I")] +
                     [(224 + 8 * i, "Q") for i in range(10)])


def mac_stats_question(pl):
    """A MAC statistics question (126, 312 bytes): (device index, request
    id, selector u64 at 8, channel u16 at 18), or None when its length or
    its zero bytes are wrong."""
    if len(pl) != 312:
        return None
    index, rid, zero = struct.unpack("!IHH", pl[:8])
    sel, = struct.unpack("!Q", pl[8:16])
    chan, = struct.unpack("!H", pl[18:20])
    if zero or pl[16:18] != b"\0\0" or any(pl[20:]):
        return None
    return index, rid, sel, chan


def mac_clear_question(st, pl):
    """A MAC clear (170: 24 bytes, 171: 16 bytes): (index, whole-device
    flag), or None for a wrong length."""
    if st == CLEAR_IFDMACSTATS and len(pl) == 16:
        return struct.unpack("!I", pl[:4])[0], pl[8]
    if st == CLEAR_IFDMACDB and len(pl) == 24:
        return struct.unpack("!I", pl[:4])[0], pl[9]
    return None


def mac_record_values(base):
    """Field values the test engine answers with: base plus the offset."""
    return {at: base + at for at, _ in MAC_RECORD_FIELDS}


def mac_stats_reply(req_id, dev_index, values):
    """The 312-byte MAC statistics reply (126): the device index, the id,
    the uniquifier 0, then the record, big-endian field by field."""
    body = bytearray(312)
    struct.pack_into("!IHH", body, 0, dev_index, req_id, 0)
    for at, code in MAC_RECORD_FIELDS:
        v = values.get(at, 0) & {"Q": (1 << 64) - 1, "I": 0xffffffff, "H": 0xffff}[code]
        struct.pack_into("!" + code, body, 8 + at, v)
    return ipc_msg(IPC_IFM, IFD_MAC_STATS, bytes(body))


def macdb_question(pl):
    """A MAC database question (125, 1168 bytes): (device index, request
    id, request word at 10), or None for another length."""
    if len(pl) != 1168:
        return None
    index, rid = struct.unpack("!IH", pl[:6])
    word, = struct.unpack("!H", pl[10:12])
    return index, rid, word


def macdb_page_reply(req_id, dev_index, firsts, word):
    """A MAC database page (125, 1168 bytes): the device index, the id, the
    uniquifier 0, the entry count, the continuation word, then twelve entry
    parts A from 16 and twelve parts B from 592; entry i's first counter
    is firsts[i]."""
    body = bytearray(1168)
    struct.pack_into("!IHHHH", body, 0, dev_index, req_id, 0, len(firsts), word)
    for i, v in enumerate(firsts):
        struct.pack_into("!Q", body, 16 + 48 * i, v)
        struct.pack_into("!Q", body, 592 + 48 * i, v + 1)
    return ipc_msg(IPC_IFM, IFD_MACDB_STATS, bytes(body))


# ----- the PIC model: an FPC with Gigabit Ethernet PICs

class PicModel(IfmModel):
    """One FPC (slot `fpc`) holding Gigabit Ethernet PICs, `pics` mapping a
    PIC slot to its number of ports, as the engine declares it in its peer
    information: the first info word has bit p set for each PIC slot p
    holding a Gigabit Ethernet PIC, the second the ports of the largest.
    It takes the IF-management messages an engine is handed and checks
    them against its ports and against what it holds: a port of its FPC
    added once, on a declared PIC and port, by its ge- name and a Gigabit
    Ethernet port type (the routing engine's own devices, of another FPC,
    are held unchecked); a unit, a VLAN channel or a MAC filter only for a
    port (and unit) held; a VLAN channel not taken while another VLAN
    holds it; a port removed only after its units. A unit's VLAN data may
    come before the unit (it travels on the port's record): it is kept
    until the unit comes, and is a fault when the unit has not come by the
    port's removal. VLAN data may also come before its channel (a unit
    made while the port's update was being sent): `data_first` keeps
    those. What breaks these is in `faults`. It keeps the port's VLAN map
    (tags -> channel -> unit) for the TTP port relay."""

    def __init__(self, fpc, pics=None, porttypes=(100,), tunnel_pics=()):
        self.fpc = fpc
        self.pics = dict(pics or {0: 10})
        self.porttypes = set(porttypes)
        # PIC slots of tunnel services: their vt- devices are held as the
        # engine's loops, not as Ethernet ports.
        self.tunnel_pics = set(tunnel_pics)
        self.devices = {}     # device index -> {"name", "pic", "port", "ours"}
        self.units = {}       # unit index -> (device index, unit number)
        self.chans = {}       # (device, channel) -> (outer, inner, tags)
        self.chan_unit = {}   # (device, channel) -> unit index (VLAN data)
        self.early = {}       # unit index -> (device, channel): data before the unit
        self.data_first = []  # (device, channel) of VLAN data handed before its channel
        self.filters = set()  # (device, unit, channel, MAC) source-MAC filters
        self.faults = []
        self.seen = 0

    def info_words(self):
        word1 = sum(1 << p for p in self.pics)
        return word1, max(self.pics.values())

    def peer_info(self, rules, **kw):
        """The FPC's peer information (peer type 11, its slot as index and
        slot, class 0) with the subtype rules and the PIC declaration in
        the info words."""
        body = bytearray(peer_info_with_rules(11, self.fpc, rules, slot=self.fpc, **kw))
        struct.pack_into("!II", body, 8, *self.info_words())
        return bytes(body)


    def ours(self, device):
        d = self.devices.get(device)
        return d is not None and d["ours"]

    def apply(self, st, pl):
        if st == MAC_FILTER:
            return self._filter(pl)
        if st in IFM_CFG_SIZES and IFM_CFG_SIZES[st] != len(pl):
            return self.fault("subtype %d of %d bytes" % (st, len(pl)))
        f = decode_ifm(st, pl)
        if f is None:
            return
        if st == IFD_ADD:
            return self._add_port(f)
        if st == IFL_ADD:
            return self._add_unit(f)
        if st in (IFL_REMOVE, IFL_CONFIG_FLAGS, IFL_CONFIG_ENCAP):
            if f["index"] not in self.units:
                return self.fault("subtype %d for a unit not held: %d" % (st, f["index"]))
            if st == IFL_REMOVE:
                del self.units[f["index"]]
                self.chan_unit = {k: u for k, u in self.chan_unit.items() if u != f["index"]}
            return
        index = f.get("index")
        if index not in self.devices:
            return self.fault("subtype %d for a port not held: %r" % (st, index))
        if st == IFD_REMOVE:
            if any(d == index for d, _ in self.units.values()):
                self.fault("port %d removed before its units" % index)
            self._data_never_met(index)
            del self.devices[index]
            self.chans = {k: v for k, v in self.chans.items() if k[0] != index}
            self.chan_unit = {k: u for k, u in self.chan_unit.items() if k[0] != index}
        elif st == IFD_IOCTL and self.ours(index):
            self._ioctl(f)

    def _add_port(self, f):
        name, pic, port = f["name"], f["pic"], f["port"]
        if f["index"] in self.devices:
            return self.fault("second add of device %d" % f["index"])
        ours = f["fpc"] == self.fpc
        tunnel = ours and pic in self.tunnel_pics
        self.devices[f["index"]] = {"name": name, "pic": pic, "port": port,
                                    "ours": ours and not tunnel, "porttype": f["porttype"]}
        if tunnel:
            if name != "vt-%d/%d/%d" % (self.fpc, pic, port):
                self.fault("%s on the tunnel PIC %d port %d" % (name, pic, port))
            return
        if not ours:
            return
        if pic not in self.pics or port >= self.pics[pic]:
            self.fault("%s on PIC %d port %d, not a declared port" % (name, pic, port))
        elif name != "ge-%d/%d/%d" % (self.fpc, pic, port):
            self.fault("port %d/%d/%d named %s" % (f["fpc"], pic, port, name))
        elif f["porttype"] not in self.porttypes:
            self.fault("%s of port type %d" % (name, f["porttype"]))

    def _add_unit(self, f):
        dev = f["device"]
        # Device index 0 is the routing engine's own local device.
        if dev != 0 and dev not in self.devices:
            return self.fault("unit %d on a port not held: %d" % (f["index"], dev))
        if f["index"] in self.units:
            return self.fault("second add of unit %d" % f["index"])
        self.units[f["index"]] = (dev, f["subunit"])
        early = self.early.pop(f["index"], None)
        if early is not None:
            if early[0] != dev:
                return self.fault("VLAN data of unit %d came on port %d" % (f["index"], early[0]))
            self.chan_unit[early] = f["index"]

    def _data_never_met(self, device):
        for u, (dev, _) in list(self.early.items()):
            if dev == device:
                self.fault("VLAN data for unit %d, which never came" % u)
                del self.early[u]

    def _ioctl(self, f):
        # Commands 3 and 4 are the long forms of 1 and 2 (queued ports):
        # the same fields where the engine reads them here.
        key = (f["index"], f["channel"])
        if f["cmd"] in (1, 3):
            if key in self.chans:
                return self.fault("channel %d taken by VLAN %r while VLAN %r holds it" %
                                  (f["channel"], (f["outer"], f["inner"]), self.chans[key]))
            self.chans[key] = (f["outer"], f["inner"], f["tags"])
        elif f["cmd"] in (2, 4):
            if self.chans.pop(key, None) is None:
                return self.fault("delete of channel %d not held" % f["channel"])
            self.chan_unit.pop(key, None)
        elif f["cmd"] == 6:
            dkey = (f["index"], f["data_channel"])
            if dkey not in self.chans:
                # A unit made while the port's update was being sent can
                # have its data handed before its channel.
                self.data_first.append(dkey)
            if f["data_unit"] in self.units:
                self.chan_unit[dkey] = f["data_unit"]
            else:
                self.early[f["data_unit"]] = dkey

    def _filter(self, pl):
        f = mac_filter_msg(pl)
        if f is None:
            return self.fault("MAC filter message of %d bytes" % len(pl))
        if f["device"] not in self.devices:
            return self.fault("MAC filter for a port not held: %d" % f["device"])
        if f["index"] != 0xffff:
            return
        key = (f["device"], f["unit"], f["chan"], f["mac"])
        if f["unit"] not in self.units:
            return self.fault("source-MAC filter for a unit not held: %d" % f["unit"])
        if f["action"] == EMAC_DELETE:
            self.filters.discard(key)
        else:
            self.filters.add(key)

    def port_index(self, name):
        for index, d in self.devices.items():
            if d["name"] == name and d["ours"]:
                return index
        return None

    def unit_for(self, device, tags):
        """The unit a frame with these VLAN ids (outer first) reaches on
        the port, by the channels and VLAN data the port was handed; None
        when no unit takes them."""
        for (dev, chan), (outer, inner, ntags) in self.chans.items():
            if dev != device or ntags != len(tags):
                continue
            if tags[0] == outer and (ntags == 1 or tags[1] == inner):
                return self.chan_unit.get((dev, chan))
        return None


    def cookie_len(self, device):
        """The length of the unit cookie in front of each device frame the
        routing engine sends for a unit of the port: 8 on port types 100
        and 101 (the only ones the model declares); 0 elsewhere."""
        d = self.devices.get(device)
        return 8 if d is not None and d.get("porttype") in (100, 101) else 0

    def cookie_tags(self, device, cookie):
        """The (TPID, VLAN id) tags, outer first, the port pushes on a
        frame sent with this unit cookie of port type 100/101: the cookie's
        channel (bits 0-9 of its first two bytes) names the VLAN the port
        was handed for it; a channel of one VLAN gets an 802.1Q tag, one of
        two an 802.1ad service tag over an 802.1Q tag. None when the cookie
        names no channel the port holds, or its outer VLAN id (bytes 4-5,
        high 12 bits) is not the channel's."""
        if len(cookie) < 8:
            return None
        chan = (cookie[0] & 3) << 8 | cookie[1]
        vlan = self.chans.get((device, chan))
        if vlan is None:
            return None
        outer, inner, ntags = vlan
        if ntags == 0:
            return []
        if (cookie[4] << 4 | cookie[5] >> 4) != outer:
            return None
        if ntags == 1:
            return [(0x8100, outer)]
        return [(0x88a8, outer), (0x8100, inner)]


# ----- ATM PICs of both card generations behind their engine (IPC type 3)

# An ATM ioctl is the device's IFD ioctl: device index, operation, then
# the operation's 152-byte payload; a second-generation card answers each
# VC it opens with an OPEN VC reply (device-keyed) naming its channel.
ATM_IOCTL_LEN, ATM_OPEN_VC_REPLY = 160, 113
ATM_CREATE_VPI, ATM_OPEN_VC, ATM_CLOSE_VC, ATM_CORRA_OPEN_VC = 1, 2, 3, 7
ATM_VC_STATS, ATM_VC_STATS_REPLY, ATM_VC_STATS_REPLY_LEN = 6, 72, 168
ATM_VC_STATS_UNIT_PAIR = 0x1
# A VP statistics question (op 10: device, VPI byte, flags, request id)
# is answered by a path statistics reply (device-keyed): the device at 0,
# the VPI byte at 6, the flags at 7 (bit 0: the last reply), eight 64-bit
# counters from 8, the request's id at 72.
ATM_VP_STATS, ATM_VP_STATS_REPLY, ATM_VP_STATS_REPLY_LEN = 10, 116, 76
# Second-generation PIC models by ATM port type (the OC48 one forms its
# transmit cookies on a 14-bit channel shift).
ATM_GEN2_PIC = {11: 549, 12: 555, 21: 551, 22: 553, 62: 661, 63: 1550, 75: 1551, 76: 1555}


def atm_open_vc_reply(device, handle, chid, status=0, rid=0):
    """A card's OPEN VC reply: device index, id, VC handle, channel id, a
    zero byte, the status."""
    return ipc_msg(IPC_IFM, ATM_OPEN_VC_REPLY,
                   struct.pack("!IHHIBB", device, rid, handle, chid, 0, status))


def atm_vc_stats_reply(ifl, handle, rid, traffic, pair=None):
    """A card's per-VC statistics reply (unit-keyed): the unit's index,
    the VC handle, flags 0, the unit's traffic word at 64 and the
    request's id at 160, the other counters zero. With pair (two
    counters), flag bit 0 says the reply carries the unit's cell pair: the
    first counter at 152, the second at 32."""
    body = bytearray(ATM_VC_STATS_REPLY_LEN)
    struct.pack_into("!IH", body, 0, ifl, handle)
    struct.pack_into("!Q", body, 64, traffic)
    if pair is not None:
        body[6] = ATM_VC_STATS_UNIT_PAIR
        struct.pack_into("!Q", body, 152, pair[0])
        struct.pack_into("!Q", body, 32, pair[1])
    struct.pack_into("!H", body, 160, rid)
    return ipc_msg(IPC_IFM, ATM_VC_STATS_REPLY, bytes(body))


def atm_vp_stats_reply(device, vpi, rid, counters, last=True):
    """A card's path statistics reply with these eight counters."""
    body = bytearray(ATM_VP_STATS_REPLY_LEN)
    struct.pack_into("!I", body, 0, device)
    body[6], body[7] = vpi & 0xFF, 1 if last else 0
    struct.pack_into("!8Q", body, 8, *counters)
    struct.pack_into("!H", body, 72, rid)
    return ipc_msg(IPC_IFM, ATM_VP_STATS_REPLY, bytes(body))


def atm_tx_cookie(pic, chid, encaps=2):
    """The transmit cookie of a packet VC a second-generation card
    reports channel chid for: the channel shifted by 14 bits on the OC48
    model (+0x280), by 16 on the others (+0x8140; bridged and PPPoE
    units +0x814a)."""
    if pic == 661:
        return (chid << 14) + (0x281 if encaps in (41, 61) else 0x280)
    return (chid << 16) + (0x814A if encaps in (41, 61) else 0x8140)


class AtmPic(IfmModel):
    """The ATM PICs of one engine: each ATM ioctl it is handed is kept in
    order as (device, op, payload), VPIs made (op 1) as (device, VPI, VC
    count). A first-generation VC open (op 2: cell header, VC cookie, VC
    id at 26) is kept with its cookie; a second-generation one (op 7:
    device, sequence, VC index, cell header) is answered by `answer(open)`
    -> (delay in seconds, status), or None for no answer, with an OPEN VC
    reply naming the next channel id from 0x41 on. Closes (op 3) are kept
    with their handle; VC statistics questions (op 6) are kept in
    `vcstats` as (device, unit index, VC handle) and answered at once with
    a per-VC statistics reply (carrying the unit's cell pair `vc_pair(n)`
    for the n-th, from 1, when vc_pair is given); VP statistics questions (op 10) in
    `vpstats` as (device, VPI, request id), each answered at once with the
    eight counters `vp_counters(n)` gives the n-th (from 1). Each "at-" port it is told of has its line up (a
    media-up message). `opens` lists (device, VC handle, VPI, VCI, cookie
    or channel) in the order the opens came; what breaks the rules (an ioctl of the
    wrong size, an op naming no device the engine knows, a second open
    of an open VC) is in `faults`."""

    # What the engine asks to be sent: device adds and removals and the
    # ATM ioctls.
    RULES = ifm_rules((IFD_ADD, IFD_REMOVE, IFD_IOCTL))

    def __init__(self, answer=lambda o: (0, 0), vp_counters=lambda n: [n] * 8, vc_pair=None):
        self.answer = answer
        self.vp_counters = vp_counters
        self.vc_pair = vc_pair
        self.vpstats = []
        self.devices = {}     # device index -> name
        self.ioctls, self.opens, self.closes, self.vpis = [], [], [], []
        self.vcstats = []
        self.open_now = {}    # (device, VC handle) -> cookie or channel
        self.cookies = {}     # device -> cookie of its first first-generation VC
        self.pending = []     # (due, message)
        self.answered = set()  # (device, VC handle) of opens answered with success
        self.next_chid = 0x41
        self.faults = []
        self.seen = 0

    def apply(self, st, pl):
        if st == IFD_ADD and len(pl) == IFM_SIZES[IFD_ADD]:
            f = decode_ifm(st, pl)
            if f["name"].startswith("at-"):
                # The port's line comes up with it.
                self.devices[f["index"]] = f["name"]
                self.pending.append((time.time(), ifd_media_msg(f["index"], True)))
            return
        if st != IFD_IOCTL:
            return
        dev = struct.unpack_from("!I", pl, 0)[0]
        if dev not in self.devices:
            return
        if len(pl) != ATM_IOCTL_LEN:
            return self.fault("ATM ioctl of %d bytes" % len(pl))
        op, body = pl[4], pl[8:]
        self.ioctls.append((dev, op, body))
        if op == ATM_CREATE_VPI:
            self.vpis.append((dev, body[2], struct.unpack_from("!H", body, 0)[0]))
        elif op == ATM_OPEN_VC:
            cell, vc_cookie = struct.unpack_from("!II", body, 0)
            handle = struct.unpack_from("!H", body, 26)[0]
            if (dev, handle) in self.open_now:
                return self.fault("second open of VC %d on device %d" % (handle, dev))
            self.open_now[(dev, handle)] = vc_cookie
            self.cookies.setdefault(dev, vc_cookie)
            self.opens.append((dev, handle, cell >> 20 & 0xFF, cell >> 4 & 0xFFFF, vc_cookie))
        elif op == ATM_CORRA_OPEN_VC:
            handle, cell = struct.unpack_from("!H", body, 6)[0], struct.unpack_from("!I", body, 8)[0]
            if (dev, handle) in self.open_now:
                return self.fault("second open of VC %d on device %d" % (handle, dev))
            chid = self.next_chid
            self.next_chid += 1
            o = (dev, handle, cell >> 20 & 0xFF, cell >> 4 & 0xFFFF, chid)
            self.opens.append(o)
            self.open_now[(dev, handle)] = chid
            a = self.answer(o)
            if a is not None:
                self.pending.append((time.time() + a[0], atm_open_vc_reply(dev, handle, chid,
                                                                             a[1])))
                if a[1] == 0:
                    self.answered.add((dev, handle))
        elif op == ATM_CLOSE_VC:
            handle = struct.unpack_from("!H", body, 4)[0]
            self.closes.append((dev, handle))
            self.open_now.pop((dev, handle), None)
        elif op == ATM_VC_STATS:
            ifl, handle, rid = struct.unpack_from("!IHH", body, 0)
            self.vcstats.append((dev, ifl, handle))
            pair = self.vc_pair(len(self.vcstats)) if self.vc_pair is not None else None
            self.pending.append((time.time(), atm_vc_stats_reply(ifl, handle, rid,
                                                                  1000 + handle, pair)))
        elif op == ATM_VP_STATS:
            vpi, rid = body[4], struct.unpack_from("!H", body, 6)[0]
            self.vpstats.append((dev, vpi, rid))
            self.pending.append((time.time(), atm_vp_stats_reply(
                dev, vpi, rid, self.vp_counters(len(self.vpstats)))))

    def vc_cookie(self, name):
        """The cookie leading every frame of the port's first-generation
        VC, as its open gave it the card (4 bytes); None before the open."""
        for dev, cookie in self.cookies.items():
            if self.devices.get(dev) == name:
                return struct.pack("!I", cookie)
        return None

    def channel(self, name):
        """The VC handle and channel id of the port's first
        second-generation open answered with success; None before."""
        for dev, handle, _, _, chid in self.opens:
            if self.devices.get(dev) == name and (dev, handle) in self.answered:
                return handle, chid
        return None

    def tick(self, conn):
        """Takes what the connection brought and sends the replies due."""
        self.apply_records(conn.records)
        now = time.time()
        due = [m for t, m in self.pending if t <= now]
        self.pending = [(t, m) for t, m in self.pending if t > now]
        for m in due:
            conn.send_record(ipc_unit(m))


def push_tags(frame, tags):
    """The frame with these (TPID, VLAN id) tags put after its addresses."""
    return frame[:12] + b"".join(struct.pack("!HH", t, v) for t, v in tags) + frame[12:]


def missing_tags(frame, tags):
    """Of a channel's (TPID, VLAN id) tags, outer first, those a frame
    leaving the port still lacks: a frame that already carries the
    channel's innermost tag in its header (the one tag a unit's link
    header holds: its VLAN, or the inner pair of a two-tag unit) gets only
    the tags outside it; any other frame gets them all."""
    if tags and len(frame) >= 16:
        tpid, tci = struct.unpack_from("!HH", frame, 12)
        if (tpid, tci & 0xfff) == tuple(tags[-1]):
            return tags[:-1]
    return tags


def vlan_tags(frame):
    """The VLAN ids of an Ethernet frame's 802.1Q/802.1ad tags, outer
    first (at most two)."""
    tags, off = [], 12
    while len(tags) < 2 and len(frame) >= off + 4 and \
            struct.unpack_from("!H", frame, off)[0] in (0x8100, 0x88a8, 0x9100):
        tags.append(struct.unpack_from("!H", frame, off + 2)[0] & 0xfff)
        off += 4
    return tags


class PortRelay:
    """The engine's Ethernet ports, each the end of a QEMU socket netdev or
    another UDP link (an object with send(frame) and recv(timeout), one
    frame a datagram: em_peer.Peer, a netbench Wire): a frame that arrives
    on a port goes to the guest as a TTP device frame naming the unit its
    tags reach (by the PIC model's VLAN map), or is dropped and kept in
    `dropped` when no unit takes it; the TTP device frames the guest sends
    for a port or a unit of it leave that port, behind their 20-byte
    header and, for a unit of a port type with unit cookies, the cookie,
    whose channel says the tags the port pushes, but for the innermost one
    when the frame carries it already (a frame whose cookie names no
    channel of the port stays, kept in `refused`). `sent` keeps (port,
    unit index, frame) of what went to the guest, `out` (port, frame) of
    what left a port."""

    def __init__(self, conn, model, guest_mac, guest_addr):
        self.conn = conn
        self.model = model
        self.guest_mac = guest_mac
        self.guest_addr = guest_addr
        self.ports = {}       # name -> link
        self.dropped = []     # (port, frame)
        self.sent = []
        self.out = []
        self.ttp = []         # every TTP header the guest sent (parsed)
        self.refused = []     # (port, TTP header) of device frames not sent

    def add_port(self, name, link):
        self.ports[name] = link

    def pump(self):
        """Carries what waits on the ports and what the guest sent."""
        self.model.apply_records(self.conn.records)
        for name, link in self.ports.items():
            while True:
                frame = link.recv(0.001)
                if frame is None:
                    break
                dev = self.model.port_index(name)
                unit = self.model.unit_for(dev, vlan_tags(frame)) if dev is not None else None
                if unit is None:
                    self.dropped.append((name, frame))
                    continue
                self.sent.append((name, unit, frame))
                ttp = ttp_to_re(TTP_IN_DEVICE, 0, unit, frame)
                self.conn.eng.link.send(self.conn.eng.packet(self.guest_mac, PROTO_TTP,
                                                             self.guest_addr, ttp))
        rest = []
        for p in self.conn.other:
            if p[1] != PROTO_TTP:
                rest.append(p)
                continue
            h = parse_ttp_from_re(p[7])
            self.ttp.append(h)
            if h is None or h[0] != TTP_OUT_DEVICE:
                continue
            # The header names the unit, or the port itself.
            unit = self.model.units.get(h[3])
            dev = self.model.devices.get(unit[0] if unit is not None else h[3])
            if dev is None or dev["name"] not in self.ports:
                continue
            frame = h[8][:h[4]]
            dindex = unit[0] if unit is not None else h[3]
            n = self.model.cookie_len(dindex)
            if n:
                tags = self.model.cookie_tags(dindex, frame[:n])
                if tags is None or len(frame) < n + 14:
                    self.refused.append((dev["name"], h))
                    continue
                frame = frame[n:]
                frame = push_tags(frame, missing_tags(frame, tags))
            self.out.append((dev["name"], frame))
            self.ports[dev["name"]].send(frame)
        self.conn.other[:] = rest


class FrLmiDce:
    """The network side (DCE) of frame-relay LMI on DLCI 0, written from
    ANSI T1.617 Annex D (itu=False: locking shift 0x95, report type 0x01,
    link integrity 0x03, PVC status 0x07) and ITU-T Q.933 Annex A (no
    shift; 0x51, 0x53, 0x57). take(frame) reads a STATUS ENQUIRY of the
    user side and returns the STATUS that answers it (link integrity, or
    full status with one PVC status element per DLCI of pvcs, DLCI ->
    active), or None while answering is off or for any other frame.
    enquiries lists what was read: (time, report type, send sequence,
    receive sequence); sent the answers' send sequences."""

    def __init__(self, pvcs, itu=False):
        self.pvcs, self.itu = dict(pvcs), itu
        self.answering = True
        self.seq = 0
        self.enquiries, self.sent = [], []

    def _ids(self):
        return (0x51, 0x53, 0x57) if self.itu else (0x01, 0x03, 0x07)

    def parse(self, frame):
        """(message type, {element id: bytes}) of an LMI frame, or None."""
        if len(frame) < 6 or frame[:5] != b"\x00\x01\x03\x08\x00":
            return None
        at = 6
        if not self.itu:
            if len(frame) < 7 or frame[6] != 0x95:
                return None
            at = 7
        ies = {}
        while at + 2 <= len(frame):
            ie, n = frame[at], frame[at + 1]
            if at + 2 + n > len(frame):
                return None
            ies.setdefault(ie, frame[at + 2:at + 2 + n])
            at += 2 + n
        return frame[5], ies

    def take(self, frame):
        got = self.parse(frame)
        rt, liv, pvc = self._ids()
        if got is None or got[0] != 0x75 or len(got[1].get(rt, b"")) != 1 or \
                len(got[1].get(liv, b"")) != 2:
            return None
        report, (tx, rx) = got[1][rt][0], got[1][liv]
        self.enquiries.append((time.time(), report, tx, rx))
        if not self.answering or report not in (0, 1):
            return None
        self.seq = self.seq % 255 + 1
        self.sent.append(self.seq)
        out = b"\x00\x01\x03\x08\x00\x7d" + (b"" if self.itu else b"\x95")
        out += bytes([rt, 1, report, liv, 2, self.seq, tx])
        if report == 0:
            for dlci in sorted(self.pvcs):
                out += bytes([pvc, 3, (dlci >> 4) & 0x3F, 0x80 | (dlci & 0xF) << 3,
                              0x82 if self.pvcs[dlci] else 0x80])
        return out


# ----- the engine's end of an Ethernet pseudowire (RFC 4448, RFC 3032)

ETHERTYPE_MPLS = 0x8847


class Pseudowire:
    """The engine's end of one Ethernet pseudowire in raw mode without a
    control word, toward a VPLS instance's vt unit (`unit`). A frame from
    the core router (an Ethernet header of type 0x8847, then the label the
    engine gave the pseudowire, `in_label`, alone at the bottom of the
    stack with a live TTL, then the customer's frame) loses its headers;
    the customer's frame is what the engine relays to the routing engine as
    received on the unit. What breaks these is in `faults`."""

    def __init__(self, unit, in_label):
        self.unit, self.in_label = unit, in_label
        self.faults = []

    def from_core(self, wire):
        """The customer's frame a core frame carries, or None (a fault)."""
        if len(wire) < 18 or struct.unpack("!H", wire[12:14])[0] != ETHERTYPE_MPLS:
            self.faults.append("not an MPLS frame: %r" % wire[:18])
            return None
        (entry,) = struct.unpack("!I", wire[14:18])
        label, s, ttl = entry >> 12, (entry >> 8) & 1, entry & 0xff
        if label != self.in_label or not s or ttl == 0:
            self.faults.append("label %d, bottom %d, TTL %d: not the pseudowire's" %
                               (label, s, ttl))
            return None
        inner = wire[18:]
        if len(inner) < 14:
            self.faults.append("a pseudowire frame of %d bytes" % len(inner))
            return None
        return inner

    # ----- toward the core

    PFE_PROTO_VPLS = 27    # the engines' protocol of AF 50

    def route(self, routes, dst):
        """The next-hop index of the VPLS route of MAC dst among the
        RouteState `routes` that goes by the pseudowire's unit, or None."""
        for (proto, table, plen, key), nh in routes.prefixes.items():
            if proto == self.PFE_PROTO_VPLS and plen == 64 and key == b"\0\0" + dst and \
                    routes.prefix_ifl.get((proto, table, plen, key)) == self.unit:
                return nh
        return None

    def to_core(self, routes, ttp, own_mac, core_mac):
        """What the engine sends toward the core for a packet our kernel
        sent it (a TTP header as parse_ttp_from_re reads it): a VPLS
        layer-3 packet on the unit is a customer's frame for the far end.
        The engine looks its destination up in the instance: the MAC
        route by the unit, whose next hop pushes the pseudowire's label
        (the next hop's label-stack entries when it gives them, else its
        descriptor's labels, TTL 255), outermost first, bottom last. The
        frame goes behind them in an Ethernet header of type 0x8847 from
        own_mac to core_mac. Returns (the unit index the next hop names,
        the wire frame), or None: for a packet of another kind or unit,
        and, with a fault, for one that has no labelled route to take (a
        flood toward the pseudowire is not modelled)."""
        if ttp is None or ttp[0] != TTP_OUT_L3 or ttp[3] != self.unit:
            return None
        if ttp[1] != self.PFE_PROTO_VPLS:
            self.faults.append("protocol %d on the pseudowire's unit" % ttp[1])
            return None
        frame = ttp[8][:ttp[4]]
        if len(frame) < 14 or len(frame) != ttp[4]:
            self.faults.append("a customer frame of %d bytes, header says %d" %
                               (len(frame), ttp[4]))
            return None
        index = self.route(routes, frame[:6])
        nh = routes.nexthops.get(index) if index is not None else None
        entries = [] if nh is None else \
            [(label, exp, ttl) for label, exp, _, ttl in nh["stack"]] or \
            [(label, 0, 255) for label in nh["tag_labels"] if label]
        if not entries:
            self.faults.append("a frame for %s with no labelled route: nh %r %r" %
                               (frame[:6].hex(), index, nh))
            return None
        out = core_mac + own_mac + struct.pack("!H", ETHERTYPE_MPLS)
        for i, (label, exp, ttl) in enumerate(entries):
            bottom = i == len(entries) - 1
            out += struct.pack("!I", label << 12 | exp << 9 | bottom << 8 | (ttl or 255))
        return nh["ifl"], out + frame
