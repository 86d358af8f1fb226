"""The user side (DTE) of frame-relay LMI on DLCI 0, written from ANSI
T1.617 Annex D (itu=False: locking shift 0x95, report type 0x01, link
integrity verification 0x03, PVC status 0x07) and ITU-T Q.933 Annex A
(no shift; 0x51, 0x53, 0x57), as the far end of a network-side port.
poll() builds the next STATUS ENQUIRY: every n391-th asks for full
status, the others for link integrity only; send sequences count 1 to
255 and round to 1, the receive sequence is the last one the network
sent. take(frame) reads a STATUS of the network side. tick() sends a
poll every `interval` seconds through send(frame) while polling is on."""
import time

HEAD = b"\x00\x01\x03\x08\x00"
ENQUIRY, STATUS = 0x75, 0x7D
FULL, LINK, ASYNC = 0, 1, 2


def next_seq(n):
    return n % 255 + 1


class FrLmiUser:
    def __init__(self, send, interval=2.0, n391=6, itu=False):
        self.send, self.interval, self.n391, self.itu = send, interval, n391, itu
        self.polling = True
        self.tx = self.rx = 0
        self.last = 0.0
        # (time, report type, send sequence, receive sequence) sent, and
        # the STATUS messages read: dicts of time, report, tx, rx (None
        # without a link integrity element), pvcs {DLCI: status octet}
        # and faults (what did not parse).
        self.polls, self.statuses, self.faults = [], [], []

    def _ids(self):
        return (0x51, 0x53, 0x57) if self.itu else (0x01, 0x03, 0x07)

    def poll(self):
        rt, liv, _ = self._ids()
        self.tx = next_seq(self.tx)
        report = FULL if self.tx % self.n391 == 0 else LINK
        self.polls.append((time.time(), report, self.tx, self.rx))
        return HEAD + bytes([ENQUIRY]) + (b"" if self.itu else b"\x95") + \
            bytes([rt, 1, report, liv, 2, self.tx, self.rx])

    def tick(self):
        if self.polling and time.time() - self.last >= self.interval:
            self.last = time.time()
            self.send(self.poll())

    def take(self, frame):
        """Reads a STATUS the network side sent; None for any other frame."""
        if not frame.startswith(HEAD) or len(frame) < 6 or frame[5] != STATUS:
            return None
        rt, liv, pvc = self._ids()
        at = 6
        if not self.itu:
            if len(frame) < 7 or frame[6] != 0x95:
                self.faults.append("no locking shift: %s" % frame.hex())
                return None
            at = 7
        got = {"time": time.time(), "report": None, "tx": None, "rx": None, "pvcs": {},
               "frame": frame}
        while at < len(frame):
            if at + 2 > len(frame) or at + 2 + frame[at + 1] > len(frame):
                self.faults.append("element past the message: %s" % frame.hex())
                break
            ie, n, body = frame[at], frame[at + 1], frame[at + 2:at + 2 + frame[at + 1]]
            if ie == rt and n == 1:
                got["report"] = body[0]
            elif ie == liv and n == 2:
                got["tx"], got["rx"] = body[0], body[1]
            elif ie == pvc and n == 3:
                dlci = (body[0] & 0x3F) << 4 | (body[1] >> 3) & 0x0F
                got["pvcs"][dlci] = body[2]
            else:
                self.faults.append("element %#x of %d bytes" % (ie, n))
            at += 2 + n
        if got["tx"] is not None:
            self.rx = got["tx"]
        self.statuses.append(got)
        return got

    def answers(self):
        """The STATUS messages that answer polls (all but asynchronous)."""
        return [s for s in self.statuses if s["report"] in (FULL, LINK)]

    def asyncs(self):
        return [s for s in self.statuses if s["report"] == ASYNC]
