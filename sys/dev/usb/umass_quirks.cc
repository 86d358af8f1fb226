// Which transport and command set a mass-storage interface speaks: the
// device table first, then the interface's class codes.

#include "dev/usb/umass.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Matching goes from the most specific knowledge to the least: one device coded in
// umass_match_proto itself, then the first fitting row of umass_devdescrs, then a protocol word
// built from the interface's subclass and protocol codes, with no quirks. The result carries a
// probe value beside the two words, and ENXIO in its place when nothing fits. The walk stops at
// the first match, so row order is part of the data.
constexpr int32_t WILDCARD = -1;
// It must differ from WILDCARD, or an any-vendor row would end the walk. USB ids have 16 bits, so
// neither negative value can equal a real one.
constexpr int32_t TABLE_END = -2;
constexpr uint8_t UICLASS_MASS = 8;

struct umass_devdescr {
	int32_t vendor, product, release;
	uint16_t proto;
	uint16_t quirks;
};

// Rows for one release must stand before the any-release row of the same product. For
// 0x054c/0x0010, release 0x0600 stops at its own row with quirks 0x1000, while release 0x0400
// passes both and gets 0x0000 from the third.
constexpr umass_devdescr umass_devdescrs[] = {
	{0x0a17, WILDCARD, WILDCARD, 0x0204, 0x0002},
	{0x04cb, 0x0100, WILDCARD, 0x0204, 0x0002},
	{0x05e3, 0x0702, WILDCARD, 0x0101, 0x008c},
	{0x05e3, 0x0701, WILDCARD, 0x0201, 0x008c},
	{0x05e3, 0x0700, WILDCARD, 0x0101, 0x008c},
	{0x05e3, 0x0760, WILDCARD, 0x0101, 0x0200},
	{0x04a4, 0x001e, WILDCARD, 0x0204, 0x0400},
	{0x03f0, 0x0207, WILDCARD, 0x0204, 0x0005},
	{0x149a, 0x2107, WILDCARD, 0x0101, 0x0200},
	{0x05ab, 0x081a, WILDCARD, 0x0202, 0x0025},
	{0x04bb, 0x0204, WILDCARD, 0x0101, 0x0000},
	{0x04bb, 0x0206, WILDCARD, 0x0101, 0x0000},
	{0x059b, 0x0001, WILDCARD, 0x0101, 0x0001},
	{0x0789, 0x0033, WILDCARD, 0x0100, 0x0000},
	{0x0789, 0x00b3, WILDCARD, 0x0101, 0x0000},
	{0x0411, 0x001c, WILDCARD, 0x0101, 0x008c},
	{0x07af, 0x0006, WILDCARD, 0x0102, 0x0005},
	{0x22b8, 0x4810, WILDCARD, 0x0101, 0x0908},
	{0x08ec, 0x0010, WILDCARD, 0x0101, 0x0182},
	{0x08ec, 0x0011, WILDCARD, 0x0201, 0x0000},
	{0x0aec, 0x3260, WILDCARD, 0x0101, 0x0008},
	{0x07b4, 0x0102, WILDCARD, 0x0101, 0x0200},
	{0x07c4, 0xa400, WILDCARD, 0x0201, 0x0500},
	{0x04da, 0x0d0a, WILDCARD, 0x0101, 0x0000},
	{0x04da, 0x0d0e, WILDCARD, 0x0101, 0x0000},
	{0x093b, 0x0011, WILDCARD, 0x0101, 0x0001},
	{0x0d7d, 0x1300, WILDCARD, 0x0101, 0x0080},
	{0x0d7d, 0x1400, WILDCARD, 0x0101, 0x0080},
	{0x0d7d, 0x1420, WILDCARD, 0x0101, 0x0080},
	{0x0781, 0x7104, WILDCARD, 0x0101, 0x0080},
	{0x0781, 0x7112, WILDCARD, 0x0101, 0x0080},
	{0x0781, 0x7113, WILDCARD, 0x0101, 0x0080},
	{0x04ce, 0x0002, WILDCARD, 0x0201, 0x0400},
	{0x04e6, 0x0001, WILDCARD, 0x0204, 0x0015},
	{0x066f, 0x8008, WILDCARD, 0x0101, 0x0010},
	{0x07cc, 0x0330, WILDCARD, 0x0101, 0x0080},
	{0x054c, 0x0010, 0x0500, 0x0802, 0x1000},
	{0x054c, 0x0010, 0x0600, 0x0802, 0x1000},
	{0x054c, 0x0010, WILDCARD, 0x0802, 0x0000},
	{0x054c, 0x002e, WILDCARD, 0x0802, 0x0000},
	{0x054c, 0x0032, WILDCARD, 0x0802, 0x0000},
	{0x0a16, 0x9988, WILDCARD, 0x0201, 0x0080},
	{0x090a, 0x1100, WILDCARD, 0x0402, 0x0000},
	{0x126f, 0x1325, WILDCARD, 0x0101, 0x0000},
	{0x1058, 0x0400, WILDCARD, 0x0101, 0x008c},
	{0x094f, 0x0101, WILDCARD, 0x0204, 0x0008},
	{TABLE_END, TABLE_END, TABLE_END, 0, 0},
};

// Probe values: a product row with any release, one with this release,
// and the class codes.
constexpr int PROBE_VENDOR_PRODUCT = -20;
// Bus probing prefers the highest non-positive value, so -10 beats -20, which beats -40.
constexpr int PROBE_VENDOR_PRODUCT_REV = -10;
constexpr int PROBE_IFACE_CLASS = -40;

} // namespace

umass_match_result
umass_match_proto(const usb_interface_descriptor *id, int vendor, int product, int release)
{
	if (vendor == 0x057b && product == 0x0000) {
		// The two limits overlap at one release: 0x0128 gets CBI_I and NO_TEST_UNIT_READY, 0x0127
		// gets CBI with that quirk, and 0x0129 gets CBI_I without it.
		umass_match_result r{PROBE_VENDOR_PRODUCT,
			uint16_t(UMASS_PROTO_UFI | (release > 0x0127 ? UMASS_PROTO_CBI_I : UMASS_PROTO_CBI)),
			uint16_t(RS_NO_CLEAR_UA | FLOPPY_SPEED)};
		if (release < 0x0129)
			r.quirks |= NO_TEST_UNIT_READY;
		return r;
	}
	for (const umass_devdescr *d = umass_devdescrs; d->vendor != TABLE_END; d++) {
		// Such a row would claim every device and hide the class codes below.
		if (d->vendor == WILDCARD && d->product == WILDCARD && d->release == WILDCARD) {
			printf("umass: ignoring invalid wildcard quirk\n");
			continue;
		}
		if ((d->vendor == vendor || d->vendor == WILDCARD) &&
		    (d->product == product || d->product == WILDCARD)) {
			if (d->release == WILDCARD)
				return {PROBE_VENDOR_PRODUCT, d->proto, d->quirks};
			if (d->release == release)
				return {PROBE_VENDOR_PRODUCT_REV, d->proto, d->quirks};
		}
	}
	// The descriptor may be null up to here, since the table needs only the ids.
	if (id == nullptr || id->bInterfaceClass != UICLASS_MASS)
		return {ENXIO, 0, 0};
	uint16_t proto;
	switch (id->bInterfaceSubClass) {
	case 1: proto = UMASS_PROTO_RBC; break;
	case 2: case 5: proto = UMASS_PROTO_ATAPI; break;
	case 4: proto = UMASS_PROTO_UFI; break;
	case 6: proto = UMASS_PROTO_SCSI; break;
	default: return {ENXIO, 0, 0};
	}
	switch (id->bInterfaceProtocol) {
	case 0: proto |= UMASS_PROTO_CBI_I; break;
	case 1: proto |= UMASS_PROTO_CBI; break;
	case 2: case 0x50: proto |= UMASS_PROTO_BBB; break;
	default: return {ENXIO, 0, 0};
	}
	return {PROBE_IFACE_CLASS, proto, 0};
}

} // namespace kernel
