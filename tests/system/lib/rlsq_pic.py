"""The test engine's model of the PICs behind a redundant lsq device: it
keeps the bundles and member links each lsq PIC was told of by the
multilink IFD ioctls (IF management, subtype 10: {u32 device index, u8
code, 3 zero bytes, 68-byte body}, big-endian), the redundancy updates
(code 26: {u32 redundant device, u32 primary, u32 secondary, u8 flags
0x04 primary active, 0x08 secondary active}), and reports the health of
a PIC (IF management subtype 154: {u32 device index, u32 status}, 1 up,
2 down) as a PIC does when it fails or comes back.

A bundle announced twice, a link announced twice or on a bundle not
held, a delete of what is not held, or an ioctl of the wrong size is a
fault."""
import struct

import pfe_engine as P

BUNDLE_ADD, BUNDLE_DELETE, BUNDLE_UP, BUNDLE_DOWN = 9, 10, 11, 12
LINK_ADD, LINK_DELETE, LINK_UP, LINK_DOWN = 16, 17, 18, 19
RLSQ_UPDATE = 26
ML_IOCTL_LEN = 76
HEALTH_UP, HEALTH_DOWN = 1, 2
PRIMARY_ACTIVE, SECONDARY_ACTIVE = 0x04, 0x08


def health(index, status):
    """The PIC of device index reports its health."""
    return P.ipc_unit(P.health_msg(index, status))


class RlsqPicView(P.IfmModel):
    """Devices and units by the engine's messages, and per lsq PIC its
    bundles and member links from the ioctls, in order."""

    def __init__(self):
        self.devices = {}     # device index -> name
        self.units = {}       # unit index -> "device.unit"
        self.bundles = {}     # bundle unit index -> device index of its PIC
        self.up = set()       # bundle unit indexes the PIC was told are up
        self.links = {}       # (bundle unit, member unit) -> (link index, nh, flags)
        self.updates = []     # (redundant, primary, secondary, flags) of code 26
        self.log = []         # (code, bundle unit, member unit) of every bundle ioctl
                              # and (IFL_REMOVE, unit, None) of every unit removed
        self.faults = []
        self.seen = 0

    def apply(self, st, pl):
        if st == P.IFD_ADD and len(pl) == P.IFM_SIZES[st]:
            f = P.decode_ifm(st, pl)
            self.devices[f["index"]] = f["name"]
        elif st == P.IFL_ADD and len(pl) == P.IFM_SIZES[st]:
            f = P.decode_ifm(st, pl)
            self.units[f["index"]] = "%s.%d" % (self.devices.get(f["device"], "?"),
                                                f["subunit"])
        elif st == P.IFL_REMOVE and len(pl) == 4:
            # A removed bundle unit takes its bundle with it.
            index = struct.unpack("!I", pl)[0]
            if index in self.bundles:
                if any(b == index for b, _ in self.links):
                    self.fault("bundle unit %d removed while it holds links" % index)
                del self.bundles[index]
                self.up.discard(index)
            self.log.append((P.IFL_REMOVE, index, None))
        elif st == P.IFD_IOCTL and len(pl) >= 5:
            self.ioctl(pl)

    def ioctl(self, pl):
        dev, code = struct.unpack_from("!I", pl, 0)[0], pl[4]
        if len(pl) != ML_IOCTL_LEN:
            return self.fault("ioctl %d of %d bytes" % (code, len(pl)))
        if code == RLSQ_UPDATE:
            r, p, s = struct.unpack_from("!III", pl, 8)
            if r != dev:
                self.fault("redundancy update of %d sent for device %d" % (r, dev))
            self.updates.append((r, p, s, pl[20]))
            return
        bundle, member = struct.unpack_from("!II", pl, 8)
        if code in (BUNDLE_ADD, BUNDLE_DELETE, BUNDLE_UP, BUNDLE_DOWN):
            self.log.append((code, bundle, None))
            held = bundle in self.bundles
            if code == BUNDLE_ADD:
                if held:
                    self.fault("bundle %d announced twice" % bundle)
                self.bundles[bundle] = dev
            elif not held:
                self.fault("bundle ioctl %d for %d, not held" % (code, bundle))
            elif code == BUNDLE_DELETE:
                if any(b == bundle for b, _ in self.links):
                    self.fault("bundle %d deleted while it holds links" % bundle)
                del self.bundles[bundle]
                self.up.discard(bundle)
            elif code == BUNDLE_UP:
                self.up.add(bundle)
            else:
                self.up.discard(bundle)
            return
        if code not in (LINK_ADD, LINK_DELETE, LINK_UP, LINK_DOWN):
            return
        self.log.append((code, bundle, member))
        key = (bundle, member)
        if code == LINK_ADD:
            if key in self.links:
                self.fault("link %d announced twice on bundle %d" % (member, bundle))
            if self.bundles.get(bundle) != dev:
                self.fault("link %d on bundle %d, not held by that PIC" % (member, bundle))
            nh = struct.unpack_from("!I", pl, 24)[0]
            self.links[key] = (pl[18], nh, pl[40])
        elif code == LINK_DELETE:
            if self.links.pop(key, None) is None:
                self.fault("link %d deleted from bundle %d, not held" % (member, bundle))
        elif key not in self.links:
            self.fault("link ioctl %d for %d on %d, not held" % (code, member, bundle))

    def named(self, index):
        return self.units.get(index, "#%d" % index)

    def picture(self):
        """By names: each PIC's bundles, and (bundle, member) -> (link
        index, next hop); the redundancy flags are the add's, not state."""
        return ({self.named(b): self.devices.get(d) for b, d in self.bundles.items()},
                {(self.named(b), self.named(m)): (i, nh)
                 for (b, m), (i, nh, _) in self.links.items()})

    def flags(self):
        """(bundle, member) -> the redundancy flags the link was added with."""
        return {(self.named(b), self.named(m)): f for (b, m), (_, _, f) in self.links.items()}
