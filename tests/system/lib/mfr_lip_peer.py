"""The far end of an MFR member link: the link integrity protocol of
FRF.16.1 as a small peer. A control frame is the fragmentation header
octet 0xE1 (B, E and C set), 0x00, the message type, then information
elements (type, length counting both octets, value). The peer answers
an ADD_LINK with ADD_LINK_ACK and its own ADD_LINK (once a round), a
HELLO with HELLO_ACK echoing its timestamp (while acking is on), a
REMOVE_LINK with REMOVE_LINK_ACK; its own frames carry its bundle and
link identifications and a magic number of its own. take(frame) reads a
frame the kernel sent (with the header); send(frame) hands one up."""
import random
import struct
import time

HDR = b"\xe1\x00"
ADD_LINK, ADD_LINK_ACK, ADD_LINK_REJ, HELLO, HELLO_ACK, REMOVE_LINK, REMOVE_LINK_ACK = \
    range(1, 8)
IE_BUNDLE, IE_LINK, IE_MAGIC, IE_TS, IE_VENDOR, IE_CAUSE = 1, 2, 3, 5, 6, 7


def element(t, value):
    return bytes([t, len(value) + 2]) + value


def parse(frame):
    """(message type, [(element type, value)]) of a control frame, or
    None for a frame that is not one or whose elements run past it."""
    if len(frame) < 3 or frame[:2] != HDR:
        return None
    at, ies = 3, []
    while at < len(frame):
        if at + 2 > len(frame) or frame[at + 1] < 2 or at + frame[at + 1] > len(frame):
            return None
        ies.append((frame[at], frame[at + 2:at + frame[at + 1]]))
        at += frame[at + 1]
    return frame[2], ies


class MfrLipPeer:
    def __init__(self, send, bundle_id=b"far-bundle", link_id=b"far-link"):
        self.send = send
        self.bundle_id, self.link_id = bundle_id + b"\0", link_id + b"\0"
        self.acking = True
        self.magic = random.randrange(1, 1 << 32)
        self.added = False
        # What the kernel sent: dicts of time, type, ies {type: value}
        # and order [types]; and faults.
        self.received, self.faults = [], []

    def _magic(self):
        return element(IE_MAGIC, struct.pack("!I", self.magic))

    def frame(self, t, *ies):
        return HDR + bytes([t]) + b"".join(ies)

    def ids(self):
        return element(IE_BUNDLE, self.bundle_id) + element(IE_LINK, self.link_id)

    def hello(self, timestamp):
        """Sends a HELLO carrying the timestamp value given."""
        self.send(self.frame(HELLO, self._magic(), element(IE_TS, timestamp)))

    def take(self, frame):
        got = parse(frame)
        if got is None:
            self.faults.append(frame.hex())
            return
        t, ies = got
        self.received.append({"time": time.time(), "type": t, "ies": dict(ies),
                              "order": [i for i, _ in ies]})
        d = dict(ies)
        if t == ADD_LINK:
            self.send(self.frame(ADD_LINK_ACK, self.ids(), self._magic()))
            if not self.added:
                self.added = True
                self.send(self.frame(ADD_LINK, self.ids(), self._magic()))
        elif t == HELLO and self.acking:
            echo = element(IE_TS, d[IE_TS]) if IE_TS in d else b""
            self.send(self.frame(HELLO_ACK, self._magic(), echo))
        elif t == REMOVE_LINK:
            self.send(self.frame(REMOVE_LINK_ACK, self._magic()))

    def of(self, t, since=0.0):
        return [r for r in self.received if r["type"] == t and r["time"] >= since]
