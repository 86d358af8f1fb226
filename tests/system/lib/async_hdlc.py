"""RFC 1662 asynchronous HDLC-like framing, for a PPP peer on a serial
line: each frame between flags (0x7E), its 16-bit FCS (section C.2)
after it, least significant byte first, and the flag, the escape (0x7D)
and every control character of the async map sent as the escape and the
byte XOR 0x20 (section 4.2). The synchronous frames of the kernel's port
carry neither flags nor FCS: encode() makes a line's bytes of one,
Decoder gives back the frames a line's bytes carry."""

FLAG, ESC = 0x7E, 0x7D
# The FCS of a good frame, taken over the frame and its own FCS (C.2).
GOOD_FCS = 0xF0B8
# The async map before LCP negotiates one: every control character escaped.
DEFAULT_ACCM = 0xFFFFFFFF


def _table():
    t = []
    for b in range(256):
        v = b
        for _ in range(8):
            v = (v >> 1) ^ 0x8408 if v & 1 else v >> 1
        t.append(v)
    return t


_FCS_TABLE = _table()


def fcs16(data, fcs=0xFFFF):
    """The running FCS-16 of data (start with 0xFFFF)."""
    for b in data:
        fcs = (fcs >> 8) ^ _FCS_TABLE[(fcs ^ b) & 0xFF]
    return fcs


def _escaped(b, accm):
    return b in (FLAG, ESC) or (b < 0x20 and accm >> b & 1)


def encode(frame, accm=DEFAULT_ACCM):
    """One frame on the line: flag, the frame and its FCS escaped, flag."""
    fcs = fcs16(frame) ^ 0xFFFF
    out = bytearray([FLAG])
    for b in bytes(frame) + bytes([fcs & 0xFF, fcs >> 8]):
        if _escaped(b, accm):
            out += bytes([ESC, b ^ 0x20])
        else:
            out.append(b)
    out.append(FLAG)
    return bytes(out)


class Decoder:
    """The frames of a line's bytes, fed in pieces as they come: those
    whose FCS is good, without it; bad ones and runts are counted. An
    unescaped control character of the receiving async map is one a
    device in between added, and is dropped (4.2); an escape followed by
    the flag aborts the frame (4.3)."""

    def __init__(self, accm=DEFAULT_ACCM):
        self.accm = accm
        self.buf, self.esc = bytearray(), False
        self.bad_fcs = self.runts = self.aborts = 0

    def feed(self, data):
        frames = []
        for b in data:
            if b == FLAG:
                if self.esc:
                    self.aborts += 1
                elif self.buf:
                    frame = self._end(bytes(self.buf))
                    if frame is not None:
                        frames.append(frame)
                self.buf, self.esc = bytearray(), False
            elif b < 0x20 and self.accm >> b & 1:
                continue
            elif self.esc:
                self.buf.append(b ^ 0x20)
                self.esc = False
            elif b == ESC:
                self.esc = True
            else:
                self.buf.append(b)
        return frames

    def _end(self, raw):
        if len(raw) < 4:
            self.runts += 1
            return None
        if fcs16(raw) != GOOD_FCS:
            self.bad_fcs += 1
            return None
        return raw[:-2]
