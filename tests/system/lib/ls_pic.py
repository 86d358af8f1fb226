"""The test engine's link-services PIC model: the bundle statistics a
link-services or multilink PIC keeps and answers. Each statistics
question the kernel sends for a bundle unit (IF-management type 3:
subtype 84 bundle information, 85 bundle errors, 161 class statistics,
173 detailed statistics; each an 8-byte payload {u32 unit index, u32
bundle id}, big-endian) is answered at once with counters of the PIC's
own, which move from one question to the next: the n-th answer to a
unit (n from 1, counted per unit and subtype) carries `figures(key, n)`,
key the unit's number in the order the PIC first heard of it (from 1).
The reply layouts are the PIC's (big-endian, 64-bit counters high word
first); every reply leads with the unit index it answers, which the
kernel keys it by.

What the answers hold, so that a reader can tell each field's way
through the kernel apart: every 64-bit counter has high bits set; the
bundle information carries a member link in slot 0 and a record naming
no member, with counters, in slot 1; its hello count has high bits the
kernel must drop; the class reply announces 12 classes of the 8 it
carries; the error reply counts 2 error records of the 8 it carries.

A device's global error question (the IFD ioctl, subtype 10, of the
multilink request code 15: {u32 device index, u8 code, ...}) is answered
with the PIC's global errors (subtype 86: sixteen u32, the first the
device index), `global_errors(key, n)` for the n-th answer to device
key; the engines' device statistics question (5) that follows it in the
same round is answered after it (media counters zero), so the kernel
holds the errors when its round ends.

A multilink dialer bundle's dialer information question (subtype 160:
{u32 unit index, u16 request id, u16 zero}) is answered with the
request id it names and `dialer_seconds(n)` seconds to disconnect for
the n-th question to that unit ({u32 unit index, u16 request id, u16
zero, u32 seconds}); a question naming request id 0, which no waiting
request has, is a fault.

A bundle's queue-statistics question (subtype 127: {u32 device index,
u32 unit index, u16 zero, u16 zero}; it names no request, its answers
are counted by the bundle) is answered with the queues of the device as
its add announced them, in pieces of at most QUEUES_PER_PIECE records:
each piece {u32 device index, u32 unit index, u32 word, u16 request id
0, u16, u32, u16 first queue, u16 queues in this piece, ...; from 224
the 192-byte queue records}, the word `queue_word(key, n)` for the n-th
question to unit key and the records `queue_record(key, n, q)`; a
device with no queues answers one empty piece.

`asked` lists (unit index, subtype, n, bundle id; for 127 the queues
answered) in the order the
questions came; questions of the wrong size, or for a unit the PIC was
never told of, are in `faults` (and answered all the same when their
unit index can be read)."""
import struct

import pfe_engine as P

INFO, ERR, CLASS, DETAIL = 84, 85, 161, 173
QUESTIONS = (INFO, ERR, CLASS, DETAIL)
INFO_LEN, ERR_LEN, CLASS_LEN, DETAIL_LEN = 1416, 656, 8 + 8 * 136, 208 + 8 * 136
ANNOUNCED_CLASSES, ERR_RECORDS = 12, 2
MEMBER = 0x700    # member unit index of link slot 0 (plus the key)


def counter(key, n, k):
    """Counter k of the n-th answer to unit key: high bits name the unit,
    the low ones the answer and the counter."""
    return (key << 36) | (n << 20) | k


def figures(key, n):
    """What the n-th answer to unit key says, by field: bundle counters
    c[0..15]; link slot 0 (member index, counters L0-L7, hello word) and
    slot 1's counters (its member index 0); errors w[0..19] (w[0] the
    unit index, filled in by the answer) and records rec[r][0..17]; class
    records (word, 16 counters) and the detailed counters d[0..23]."""
    f = {"c": [counter(key, n, k) for k in range(16)],
         "member": MEMBER + key,
         "L": [counter(key, n, 0x100 + k) for k in range(8)],
         "hello": 0x50000 | (10 * n + key),
         "L1": [counter(key, n, 0x200 + k) for k in range(8)],
         "w": [(key << 24) | (n << 12) | k for k in range(20)],
         "rec": [[(key << 24) | (n << 12) | (0x100 * (r + 1)) | k for k in range(18)]
                 for r in range(8)],
         "cls": [(0x100 + r, [counter(key, n, 0x300 + 16 * r + k) for k in range(16)])
                 for r in range(8)],
         "d": [counter(key, n, 0x400 + k) for k in range(24)],
         "dcls": [(0x200 + r, [counter(key, n, 0x500 + 16 * r + k) for k in range(16)])
                  for r in range(8)]}
    f["w"][19] = ERR_RECORDS
    return f


GLOBAL_ERR, ML_GLOBAL_ERROR = 86, 15
DIALER_INFO = 160


def dialer_seconds(n):
    """The seconds to disconnect of the n-th dialer question to a unit."""
    return 3600 + 7 * n



IFL_QSTATS, QHEAD_LEN, QREC_LEN, QUEUES_PER_PIECE = 127, 224, 192, 4


def queue_word(key, n):
    """The queue-statistics word of the n-th answer to unit key."""
    return 0x51000000 | (key << 16) | n


def queue_record(key, n, q):
    """The 192-byte record of queue q in the n-th answer to unit key:
    Q0, Q1 at 0 and 8, u32 at 16-43 (of which 16-28 are read), R0-R3 at
    48, S0-S3 at 64, Q2-Q7 at 80, T0-T3 at 128, U0-U3 at 160."""
    c = lambda k: counter(key, n, 0x600 + 0x40 * q + k)
    rec = bytearray(QREC_LEN)
    struct.pack_into("!QQ", rec, 0, c(0), c(1))
    struct.pack_into("!7I", rec, 16, *[(key << 24) | (n << 12) | (q << 4) | k for k in range(7)])
    struct.pack_into("!4I", rec, 48, *[(q << 8) | 0x80 | k for k in range(4)])
    struct.pack_into("!4I", rec, 64, *[(q << 8) | 0x90 | k for k in range(4)])
    struct.pack_into("!6Q", rec, 80, *[c(2 + k) for k in range(6)])
    struct.pack_into("!4Q", rec, 128, *[c(0x10 + k) for k in range(4)])
    struct.pack_into("!4Q", rec, 160, *[c(0x20 + k) for k in range(4)])
    return bytes(rec)


def global_errors(key, n):
    """The sixteen global error counters of the n-th answer to device key
    (the first is replaced by the device index)."""
    return [(key << 24) | (n << 12) | (0x800 + k) for k in range(16)]


def info_reply(unit, bid, f):
    body = bytearray(INFO_LEN)
    struct.pack_into("!II", body, 0, unit, bid)
    struct.pack_into("!16Q", body, 8, *f["c"])
    for slot, member, counters, hello in ((0, f["member"], f["L"], f["hello"]),
                                          (1, 0, f["L1"], 0x77)):
        at = 136 + 80 * slot
        struct.pack_into("!II8QII", body, at, 0, member, *counters, hello, 0)
    return bytes(body)


def err_reply(unit, f):
    body = bytearray(ERR_LEN)
    struct.pack_into("!20I", body, 0, unit, *f["w"][1:])
    for r, rec in enumerate(f["rec"]):
        struct.pack_into("!18I", body, 80 + 72 * r, *rec)
    return bytes(body)


def class_records(body, at, records):
    for r, (word, counters) in enumerate(records):
        struct.pack_into("!II16Q", body, at + 136 * r, word, 0, *counters)


def class_reply(unit, f):
    body = bytearray(CLASS_LEN)
    struct.pack_into("!II", body, 0, unit, ANNOUNCED_CLASSES)
    class_records(body, 8, f["cls"])
    return bytes(body)


def detail_reply(unit, f):
    body = bytearray(DETAIL_LEN)
    struct.pack_into("!II", body, 0, unit, ANNOUNCED_CLASSES)
    struct.pack_into("!24Q", body, 16, *f["d"])
    class_records(body, 208, f["dcls"])
    return bytes(body)


class LsStatsPic(P.IfmModel):
    """The PIC of every link-services device the engine is told of."""

    RULES = P.ifm_rules((P.IFD_ADD, P.IFL_ADD, P.IFD_IOCTL, P.IFD_STATS, DIALER_INFO,
                         IFL_QSTATS) + QUESTIONS)

    def __init__(self):
        self.devices = {}     # device index -> name
        self.nqueues = {}     # device index -> queues its add announced
        self.units = {}       # unit index -> "device.unit"
        self.named = {}       # "device.unit" or device name -> its last index
        self.keys = {}        # unit index -> key (from 1, in the order first asked of)
        self.dkeys = {}       # device index -> key, likewise
        self.counts = {}      # (unit index, subtype) -> answers given
        self.asked = []
        self.faults = []
        self.out = []         # replies not yet sent
        self.seen = 0

    def key(self, unit):
        return self.keys.setdefault(unit, len(self.keys) + 1)

    def apply(self, st, pl):
        if st in (P.IFD_ADD, P.IFL_ADD):
            f = P.decode_ifm(st, pl)
            if f is None:
                return self.fault("subtype %d of %d bytes" % (st, len(pl)))
            if st == P.IFD_ADD:
                self.devices[f["index"]] = f["name"]
                self.nqueues[f["index"]] = f["nqueues"]
                self.named[f["name"]] = f["index"]
            else:
                self.units[f["index"]] = "%s.%d" % (self.devices.get(f["device"], "?"),
                                                    f["subunit"])
                self.named[self.units[f["index"]]] = f["index"]
            return
        if st == P.IFD_IOCTL and len(pl) >= 5 and pl[4] == ML_GLOBAL_ERROR:
            return self.global_error(struct.unpack_from("!I", pl, 0)[0])
        if st == P.IFD_STATS:
            for _, index, rid in P.ifm_stats_questions([(P.IPC_IFM, st, 0, pl)]):
                self.out.append(P.ifd_stats_reply(rid, index, []))
            return
        if st == DIALER_INFO:
            return self.dialer_info(pl)
        if st == IFL_QSTATS:
            return self.queue_stats(pl)
        if st not in QUESTIONS:
            return
        if len(pl) != 8:
            self.fault("question %d of %d bytes" % (st, len(pl)))
            if len(pl) < 4:
                return
        unit = struct.unpack_from("!I", pl, 0)[0]
        bid = struct.unpack_from("!I", pl, 4)[0] if len(pl) >= 8 else None
        if unit not in self.units:
            self.fault("question %d for unit %d, never added" % (st, unit))
        n = self.counts.get((unit, st), 0) + 1
        self.counts[(unit, st)] = n
        self.asked.append((unit, st, n, bid))
        f = figures(self.key(unit), n)
        body = {INFO: lambda: info_reply(unit, bid or 0, f), ERR: lambda: err_reply(unit, f),
                CLASS: lambda: class_reply(unit, f), DETAIL: lambda: detail_reply(unit, f)}[st]()
        self.out.append(P.ipc_msg(P.IPC_IFM, st, body))

    def dialer_info(self, pl):
        if len(pl) != 8:
            return self.fault("dialer question of %d bytes" % len(pl))
        unit, rid = struct.unpack_from("!IH", pl, 0)
        if unit not in self.units:
            self.fault("dialer question for unit %d, never added" % unit)
        if rid == 0:
            self.fault("dialer question for unit %d without a request id" % unit)
        n = self.counts.get((unit, DIALER_INFO), 0) + 1
        self.counts[(unit, DIALER_INFO)] = n
        self.asked.append((unit, DIALER_INFO, n, rid))
        body = struct.pack("!IHHI", unit, rid, 0, dialer_seconds(n))
        self.out.append(P.ipc_msg(P.IPC_IFM, DIALER_INFO, body))

    def queue_stats(self, pl):
        if len(pl) != 12:
            return self.fault("queue question of %d bytes" % len(pl))
        device, unit, rid, rest = struct.unpack("!IIHH", pl)
        if unit not in self.units or device not in self.devices:
            self.fault("queue question for device %d unit %d, never added" % (device, unit))
        elif not self.units[unit].startswith(self.devices[device] + "."):
            self.fault("queue question for unit %d of device %d" % (unit, device))
        if rid != 0 or rest != 0:
            self.fault("queue question with words %d %d" % (rid, rest))
        n = self.counts.get((unit, IFL_QSTATS), 0) + 1
        self.counts[(unit, IFL_QSTATS)] = n
        key, q = self.key(unit), self.nqueues.get(device, 0)
        self.asked.append((unit, IFL_QSTATS, n, q))
        for first in range(0, max(q, 1), QUEUES_PER_PIECE):
            count = min(QUEUES_PER_PIECE, q - first)
            body = bytearray(QHEAD_LEN)
            struct.pack_into("!IIIHHIHHI", body, 0, device, unit, queue_word(key, n), 0, 0, 0,
                             first, count, 0)
            body += b"".join(queue_record(key, n, first + j) for j in range(count))
            self.out.append(P.ipc_msg(P.IPC_IFM, IFL_QSTATS, bytes(body)))

    def global_error(self, device):
        if device not in self.devices:
            self.fault("global errors of device %d, never added" % device)
        n = self.counts.get((device, GLOBAL_ERR), 0) + 1
        self.counts[(device, GLOBAL_ERR)] = n
        self.asked.append((device, GLOBAL_ERR, n, None))
        words = global_errors(self.dkeys.setdefault(device, len(self.dkeys) + 1), n)
        words[0] = device
        self.out.append(P.ipc_msg(P.IPC_IFM, GLOBAL_ERR, struct.pack("!16I", *words)))

    def device_named(self, name):
        """The index the device of that name was last added with (an index
        may be given again once its device is gone); None when not heard
        of."""
        return self.named.get(name)

    def unit_named(self, name):
        """The index of the unit "device.unit", likewise."""
        return self.named.get(name)

    def tick(self, conn):
        """Takes what the connection brought and answers each question."""
        self.apply_records(conn.records)
        for m in self.out:
            conn.send_record(P.ipc_unit(m))
        self.out = []
