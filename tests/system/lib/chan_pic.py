"""The test engine's channelised PIC model: one FPC whose PICs hold
channelised SONET and T3 ports, as trees of controllers and channel
devices, and serial ports. It takes the IF-management messages an engine is handed and
checks each device add of its FPC against the port's medium (the name's
prefix by port type), a declared PIC and port, and its tree: a root (a
name without ':') comes with no parent; a channel comes after its parent,
which must be held, and its name is the parent's location with one more
':N'; a device is removed only after every channel below it. Messages
naming a device not held, and second adds, are faults too. Devices of
other FPCs (the routing engine's own) are held unchecked.

The media "set" messages ({u32 device index, u32 option code or time-slot
control, value}, 12 bytes, big-endian) come only for the devices named
configured, those the kernel took a configuration for (device flag
0x4000, which the engines are never sent); a time-slot map stays within
its medium's slots (24 for a T1, 31 for an E1). What they carry is kept in
`sets` as (name, subtype, word at 4, word at 8)."""
import struct

import pfe_engine as P

# The media "set" messages: SONET (18, 19), POS (42, 43), DS3 (49, 50,
# 122), E3 (74, 75), DS1 (76, 77, 83 the time-slot map), DS0 (93, 94) and
# EIA-530 (118-120).
SET_SUBTYPES = (18, 19, 42, 43, 49, 50, 122, 74, 75, 76, 77, 83, 93, 94, 118, 119, 120)
SET_TIMESLOT = 83
# Port type -> the time slots of its medium (channel and plain T1 and E1
# ports).
SLOTS = {43: 24, 45: 31, 19: 24, 18: 31}

# Port type -> the name prefix of its medium; 19, 18, 8 and 9 are the
# plain T1, E1, T3 and E3 ports.
MEDIA = {46: "coc12-", 47: "cstm1-", 66: "coc3-", 85: "cstm4-", 49: "ct3-", 48: "ce1-",
         41: "t3-", 42: "e3-", 43: "t1-", 45: "e1-", 44: "ds-", 39: "so-", 40: "so-", 52: "se-",
         19: "t1-", 18: "e1-", 8: "t3-", 9: "e3-"}


def location(name):
    """The part of a device name after its prefix ("0/1/0:1" of
    "ct3-0/1/0:1")."""
    return name.split("-", 1)[1] if "-" in name else name


class ChanPicModel(P.IfmModel):
    def __init__(self, fpc, pics, configured=()):
        self.fpc = fpc
        self.pics = dict(pics)    # PIC slot -> its number of ports
        self.configured = set(configured)
        self.sets = []
        self.devices = {}         # device index -> {"name", "parent", "ours", "porttype"}
        self.added = []           # (name, parent name or None) of each add, in order
        self.faults = []
        self.seen = 0
        self.history = {}         # device index -> its last subtypes, in order

    def peer_info(self, rules, **kw):
        return P.peer_info_with_rules(11, self.fpc, rules, slot=self.fpc, **kw)

    def apply(self, st, pl):
        if st in P.IFM_CFG_SIZES and P.IFM_CFG_SIZES[st] != len(pl):
            return self.fault("subtype %d of %d bytes" % (st, len(pl)))
        if st in SET_SUBTYPES:
            return self._set(st, pl)
        f = P.decode_ifm(st, pl)
        if f is None:
            return
        if st == P.IFD_ADD:
            return self._add(f)
        if st == P.IFL_ADD:
            if f["device"] != 0 and f["device"] not in self.devices:
                self.fault("unit %d on a device not held: %d" % (f["index"], f["device"]))
            return
        index = f.get("index")
        if index is None or st in (P.IFL_REMOVE, P.IFL_CONFIG_FLAGS, P.IFL_CONFIG_ENCAP):
            return
        if index not in self.devices:
            return self.fault("subtype %d for a device not held: %d (after %r)" %
                              (st, index, self.history.get(index, [])[-6:]))
        self.history.setdefault(index, []).append(st)
        if st == P.IFD_REMOVE:
            below = [d["name"] for d in self.devices.values() if d["parent"] == index]
            if below:
                self.fault("%s removed before its channels %r" %
                           (self.devices[index]["name"], below))
            del self.devices[index]

    def _add(self, f):
        index, name, parent = f["index"], f["name"], f["parent"]
        if index in self.devices:
            return self.fault("second add of device %d (%s)" % (index, name))
        ours = f["fpc"] == self.fpc
        self.history.setdefault(index, []).append((P.IFD_ADD, name))
        self.devices[index] = {"name": name, "parent": parent, "ours": ours,
                               "porttype": f["porttype"]}
        if not ours:
            return
        p = self.devices.get(parent)
        self.added.append((name, p["name"] if p is not None else None))
        prefix = MEDIA.get(f["porttype"])
        if prefix is None or not name.startswith(prefix):
            self.fault("%s of port type %d" % (name, f["porttype"]))
        if f["pic"] not in self.pics or f["port"] >= self.pics[f["pic"]]:
            self.fault("%s on PIC %d port %d, not a declared port" % (name, f["pic"], f["port"]))
        elif not location(name).startswith("%d/%d/%d" % (self.fpc, f["pic"], f["port"])):
            self.fault("%s added at %d/%d/%d" % (name, f["fpc"], f["pic"], f["port"]))
        if ":" not in name:
            if parent != 0:
                self.fault("root %s under device %d" % (name, parent))
            return
        if p is None or not p["ours"]:
            return self.fault("channel %s before its parent %d" % (name, parent))
        if location(name).rsplit(":", 1)[0] != location(p["name"]):
            self.fault("channel %s below %s" % (name, p["name"]))

    def _set(self, st, pl):
        if len(pl) != 12:
            return self.fault("set message %d of %d bytes" % (st, len(pl)))
        index, word, value = struct.unpack("!III", pl)
        d = self.devices.get(index)
        if d is None:
            return self.fault("set message %d for a device not held: %d" % (st, index))
        if not d["ours"]:
            return
        self.sets.append((d["name"], st, word, value))
        if d["name"] not in self.configured:
            self.fault("set message %d for %s, which has no configuration" % (st, d["name"]))
        if st == SET_TIMESLOT:
            slots = SLOTS.get(d["porttype"])
            if slots is None or value >> slots:
                self.fault("time-slot mask 0x%x for %s of port type %d" %
                           (value, d["name"], d["porttype"]))

    def held(self):
        """The names of its FPC's devices it holds."""
        return sorted(d["name"] for d in self.devices.values() if d["ours"])


# "SONET get info" (20): the kernel's 12-byte question {u32 device index,
# u16 request id, u16 second id word}, the PIC's 2848-byte answer {the
# device index, the two id words, u16 link count, u16 reply length, a
# word, four link blocks of 488 bytes from 16, four optics blocks of 220
# from 1968}.
SONET_GET_INFO, SONET_INFO_LEN = 20, 2848


class SonetInfoAnswers:
    """Answers each SONET get-info question a connection receives with one
    link of zero counters; keeps the device indexes it answered for."""

    def __init__(self, conn):
        self.conn = conn
        self.seen = 0
        self.answered = []

    def run(self):
        for rec in self.conn.records[self.seen:]:
            for (t, st, err, pl) in P.parse_unit(rec) or []:
                if t != P.IPC_IFM or st != SONET_GET_INFO or len(pl) < 8:
                    continue
                body = bytearray(SONET_INFO_LEN)
                body[0:8] = pl[0:8]
                struct.pack_into("!HH", body, 8, 1, SONET_INFO_LEN)
                self.conn.send_record(P.ipc_unit(P.ipc_msg(P.IPC_IFM, SONET_GET_INFO,
                                                           bytes(body))))
                self.answered.append(struct.unpack("!I", pl[:4])[0])
        self.seen = len(self.conn.records)
