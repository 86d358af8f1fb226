// A logical device's resource items (small and large items of the Plug
// and Play ISA format) into its possible configurations: independent
// items form the base configuration, each dependent section one
// alternative that ends with the base configuration's entries.

#include "isa/pnp.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Small item tags.
enum : int {
	PNP_TAG_VERSION = 1,
	PNP_TAG_LOGICAL_DEVICE = 2,
	PNP_TAG_COMPAT_DEVICE = 3,
	PNP_TAG_IRQ_FORMAT = 4,
	PNP_TAG_DMA_FORMAT = 5,
	PNP_TAG_START_DEPENDANT = 6,
	PNP_TAG_END_DEPENDANT = 7,
	PNP_TAG_IO_RANGE = 8,
	PNP_TAG_IO_FIXED = 9,
	PNP_TAG_SMALL_VENDOR = 14,
	PNP_TAG_END = 15,
};
// Large item tags.
enum : int {
	PNP_TAG_MEMORY_RANGE = 1,
	PNP_TAG_ID_ANSI = 2,
	PNP_TAG_ID_UNICODE = 3,
	PNP_TAG_LARGE_VENDOR = 4,
	PNP_TAG_MEMORY32_RANGE = 5,
	PNP_TAG_MEMORY32_FIXED = 6,
};

// Entry 0 is the base configuration, which leaves room for eight dependent sections.
constexpr int PNP_MAX_CONFIGS = 9;

uint32_t
le16(const uint8_t *p)
{
	// Built byte by byte, so the item data needs no alignment: bytes 0x20 0x02 give 0x0220.
	return uint32_t(p[0] | p[1] << 8);
}

uint32_t
le32(const uint8_t *p)
{
	return le16(p) | le16(p + 2) << 16;
}

bool
verbose()
{
	return bootverbose != 0;
}

// An item's header: its tag byte, data and data length; false when it
// runs past end.
bool
pnp_item(const uint8_t *p, const uint8_t *end, uint8_t *tag, const uint8_t **data, int *len)
{
	if (p >= end)
		return false;
	*tag = p[0];
	// Bit 7 marks a large item, with a 16-bit length after the tag. A small item packs its kind in
	// bits 3 to 6 and its length in bits 0 to 2: 0x47 is kind 8, an I/O range, with 7 data bytes.
	if (p[0] & 0x80) {
		if (end - p < 3)
			return false;
		*len = int(le16(p + 1));
		*data = p + 3;
	} else {
		*len = p[0] & 7;
		*data = p + 1;
	}
	// Compares the length with the bytes left, so an item ending exactly at end is accepted and no
	// pointer past the data is formed.
	return *len <= end - *data;
}

// The fields an item must hold.
int
pnp_min_len(uint8_t tag)
{
	// These lengths cover the highest fixed offset each handler reads: a memory range is one
	// information byte and four 16-bit fields, 9 in all. A 0 means that the handler reads no fixed
	// field.
	if (tag & 0x80) {
		switch (tag & 0x7f) {
		case PNP_TAG_MEMORY_RANGE: return 9;
		case PNP_TAG_MEMORY32_RANGE: return 17;
		case PNP_TAG_MEMORY32_FIXED: return 9;
		default: return 0;
		}
	}
	switch ((tag >> 3) & 0xf) {
	case PNP_TAG_COMPAT_DEVICE: return 4;
	case PNP_TAG_IRQ_FORMAT: return 2;
	case PNP_TAG_DMA_FORMAT: return 1;
	case PNP_TAG_IO_RANGE: return 7;
	case PNP_TAG_IO_FIXED: return 3;
	default: return 0;
	}
}

void
add_range(isa_range *r, int *n, uint32_t start, uint32_t end, uint32_t size, uint32_t align)
{
	// A range of size 0 still takes a slot, so the ranges after it keep their index. The caller
	// has checked that a slot is free.
	r[*n] = size == 0 ? isa_range{} : isa_range{start, end, size, align};
	(*n)++;
}

int
pnp_parse_large(pnp_parse_target *t, uint8_t tag, const uint8_t *d, int len,
    isa_configuration *c)
{
	uint32_t id = t->logical;
	switch (tag & 0x7f) {
	case PNP_TAG_MEMORY_RANGE: {
		if (c->ic_nmem >= ISA_NMEM) {
			pnp_printf(id, "too many memory ranges\n");
			return 1;
		}
		// Addresses and size count units of 256 bytes, while the alignment is in bytes: a base
		// field of 0x0d00 means 0xd0000. The end stored below is the last byte of the highest
		// placement, hence hi + size - 1.
		uint32_t lo = le16(d + 1) << 8, hi = le16(d + 3) << 8, align = le16(d + 5);
		uint32_t size = le16(d + 7) << 8;
		// An alignment of 0 stands for 64K, which the 16-bit field cannot hold.
		if (align == 0)
			align = 0x10000;
		if (size != 0 && verbose())
			pnp_printf(id, "adding memory range %#x-%#x, size=%#x, align=%#x\n", lo,
			    hi + size - 1, size, align);
		add_range(c->ic_mem, &c->ic_nmem, lo, hi + size - 1, size, align);
		return 0;
	}
	case PNP_TAG_ID_ANSI: {
		// Leaves the last byte of the 100-byte desc for the terminator; a longer name is cut.
		int n = len < 99 ? len : 99;
		memcpy(t->desc, d, size_t(n));
		t->desc[n] = '\0';
		// Trims trailing blanks and control characters. The cast keeps bytes from 0x80 up from
		// comparing as negative, and a name of blanks ends up empty, which counts as no name.
		while (n > 0 && uint8_t(t->desc[n - 1]) <= ' ')
			t->desc[--n] = '\0';
		return 0;
	}
	case PNP_TAG_ID_UNICODE:
	case PNP_TAG_LARGE_VENDOR:
		return 0;
	case PNP_TAG_MEMORY32_RANGE: {
		if (c->ic_nmem >= ISA_NMEM) {
			pnp_printf(id, "too many memory ranges\n");
			return 1;
		}
		uint32_t lo = le32(d + 1), hi = le32(d + 5), align = le32(d + 9), size = le32(d + 13);
		if (size != 0 && verbose())
			pnp_printf(id, "adding memory32 range %#x-%#x, size=%#x, align=%#x\n", lo,
			    hi + size - 1, size, align);
		add_range(c->ic_mem, &c->ic_nmem, lo, hi + size - 1, size, align);
		return 0;
	}
	case PNP_TAG_MEMORY32_FIXED: {
		if (c->ic_nmem >= ISA_NMEM) {
			pnp_printf(id, "too many memory ranges\n");
			return 1;
		}
		uint32_t base = le32(d + 1), size = le32(d + 5);
		if (size == 0) {
			c->ic_mem[c->ic_nmem] = {};
			return 0;
		}
		if (verbose())
			pnp_printf(id, "adding fixed memory32 range %#x-%#x, size=%#x\n", base,
			    base + size - 1, size);
		add_range(c->ic_mem, &c->ic_nmem, base, base + size - 1, size, 1);
		return 0;
	}
	default:
		pnp_printf(id, "unexpected large tag %d\n", tag & 0x7f);
		return 0;
	}
}

int
pnp_parse_small(pnp_parse_target *t, uint8_t tag, const uint8_t *d, int, isa_configuration *c,
    int ldn)
{
	uint32_t id = t->logical;
	int kind = (tag >> 3) & 0xf;
	switch (kind) {
	case PNP_TAG_VERSION:
	case PNP_TAG_SMALL_VENDOR:
		return 0;
	case PNP_TAG_LOGICAL_DEVICE:
	case PNP_TAG_START_DEPENDANT:
	case PNP_TAG_END_DEPENDANT:
		if (verbose())
			pnp_printf(id, "unexpected small tag %d\n", kind);
		// pnp_parse_resources_to handles the section tags before they get here. Stopping at a
		// logical device tag keeps the next device's items out of this configuration.
		return 1;
	case PNP_TAG_COMPAT_DEVICE:
		// The first identifier wins, including one the caller put in the target before parsing.
		if (t->compat == 0)
			t->compat = le32(d);
		return 0;
	case PNP_TAG_IRQ_FORMAT: {
		if (c->ic_nirq >= ISA_NIRQ) {
			pnp_printf(id, "too many irqs\n");
			return 1;
		}
		uint32_t mask = le16(d);
		if (mask != 0 && verbose())
			pnp_printf(id, "adding irq mask %#02x\n", mask);
		c->ic_irqmask[c->ic_nirq++] = mask;
		return 0;
	}
	case PNP_TAG_DMA_FORMAT: {
		if (c->ic_ndrq >= ISA_NDRQ) {
			pnp_printf(id, "too many drqs\n");
			return 1;
		}
		uint32_t mask = d[0];
		if (mask != 0 && verbose())
			pnp_printf(id, "adding dma mask %#02x\n", mask);
		c->ic_drqmask[c->ic_ndrq++] = mask;
		return 0;
	}
	case PNP_TAG_IO_RANGE: {
		if (c->ic_nport >= ISA_NPORT) {
			pnp_printf(id, "too many ports\n");
			return 1;
		}
		// lo and hi bound the base address, not the whole range: 0x220 to 0x280 with size 0x10
		// reaches up to port 0x28f.
		uint32_t lo = le16(d + 1), hi = le16(d + 3), align = d[5], size = d[6];
		if (align == 0)
			align = 1;
		if (size != 0 && verbose())
			pnp_printf(id, "adding io range %#x-%#x, size=%#x, align=%#x\n", lo,
			    hi + size - 1, size, align);
		add_range(c->ic_port, &c->ic_nport, lo, hi + size - 1, size, align);
		// Must follow add_range, because the extra ranges are copies of the first port range in
		// this configuration.
		pnp_check_quirks(t->vendor, t->logical, ldn, c);
		return 0;
	}
	case PNP_TAG_IO_FIXED: {
		if (c->ic_nport >= ISA_NPORT) {
			pnp_printf(id, "too many ports\n");
			return 1;
		}
		uint32_t base = le16(d), size = d[2];
		if (size != 0 && verbose())
			pnp_printf(id, "adding fixed io range %#x-%#x, size=%#x, align=%#x\n", base,
			    base + size - 1, size, 1u);
		add_range(c->ic_port, &c->ic_nport, base, base + size - 1, size, 1);
		return 0;
	}
	case PNP_TAG_END:
		if (verbose())
			pnp_printf(id, "end config\n");
		return 1;
	default:
		pnp_printf(id, "unexpected small tag %d\n", kind);
		return 0;
	}
}

bool
is_small(uint8_t tag, int kind)
{
	// Without the test of bit 7, large tag 0xb0 would pass for kind 6, the start of a dependent
	// section.
	return !(tag & 0x80) && ((tag >> 3) & 0xf) == kind;
}

} // namespace

int
pnp_parse_desc(pnp_parse_target *t, uint8_t tag, const uint8_t *data, int len,
    isa_configuration *config, int ldn)
{
	// The handlers index their data without further length checks, so this test has to come before
	// both of them.
	if (len < pnp_min_len(tag)) {
		pnp_printf(t->logical, "malformed resources\n");
		return 1;
	}
	if (tag & 0x80)
		return pnp_parse_large(t, tag, data, len, config);
	return pnp_parse_small(t, tag, data, len, config, ldn);
}

const uint8_t *
pnp_scan_resources(pnp_parse_target *t, const uint8_t *data, int len,
    isa_configuration *config, int ldn, pnp_scan_cb *cb)
{
	const uint8_t *p = data, *end = data + len;
	while (p < end) {
		uint8_t tag;
		const uint8_t *d;
		int n;
		if (!pnp_item(p, end, &tag, &d, &n))
			return nullptr;
		p = d + n;
		// The callback sees the end tag before the scan stops. Small tags from 0x78 to 0x7f are
		// kind 15, whatever length they carry.
		if (cb(t, tag, d, n, config, ldn) != 0 || (!(tag & 0x80) && tag >= 0x78))
			return p;
	}
	return p;
}

const uint8_t *
pnp_parse_dependant(pnp_parse_target *t, const uint8_t *data, int len,
    isa_configuration *config, int ldn)
{
	return pnp_scan_resources(t, data, len, config, ldn, pnp_parse_desc);
}

// Takes memory, ports, lines and channels in that order and places from's entries after those to
// already has. When a kind is full it returns at once; entries copied before that stay in to.
bool
pnp_merge_resources(const isa_configuration *from, isa_configuration *to)
{
	struct Kind {
		const char *msg;
		int nfrom;
		int *nto;
	} kinds[] = {
		{"too many memory ranges\n", from->ic_nmem, &to->ic_nmem},
		{"too many port ranges\n", from->ic_nport, &to->ic_nport},
		{"too many irq ranges\n", from->ic_nirq, &to->ic_nirq},
		{"too many drq ranges\n", from->ic_ndrq, &to->ic_ndrq},
	};
	for (int k = 0; k < 4; k++) {
		for (int i = 0; i < kinds[k].nfrom; i++) {
			int &n = *kinds[k].nto;
			if (n >= ISA_NRES) {
				printf("isa: %s", kinds[k].msg);
				return false;
			}
			switch (k) {
			case 0: to->ic_mem[n] = from->ic_mem[i]; break;
			case 1: to->ic_port[n] = from->ic_port[i]; break;
			case 2: to->ic_irqmask[n] = from->ic_irqmask[i]; break;
			default: to->ic_drqmask[n] = from->ic_drqmask[i]; break;
			}
			n++;
		}
	}
	return true;
}

void
pnp_parse_resources_to(pnp_parse_target *t, const uint8_t *data, int len, int ldn)
{
	// The parsers append at each configuration's counts, so these must start at 0, as M_ZERO
	// ensures.
	auto *configs = static_cast<isa_configuration *>(malloc(
	    sizeof(isa_configuration) * PNP_MAX_CONFIGS, M_DEVBUF, M_NOWAIT | M_ZERO));
	if (configs == nullptr) {
		printf("isa: No memory to parse PNP data\n");
		return;
	}
	int priorities[PNP_MAX_CONFIGS] = {};
	int ncfgs = 1, cur = 0;
	const uint8_t *section = nullptr;	// the open dependent section's first item
	const uint8_t *p = data, *end = data + len;
	// A section is parsed once its end is known: the main loop steps over its items, then this
	// walks them again into the section's own configuration.
	auto finish = [&](const uint8_t *upto) {
		(void)pnp_parse_dependant(t, section, int(upto - section), &configs[cur], ldn);
		section = nullptr;
	};
	while (p < end) {
		uint8_t tag;
		const uint8_t *d;
		int n;
		if (!pnp_item(p, end, &tag, &d, &n))
			break;
		const uint8_t *item = p;
		p = d + n;
		if (is_small(tag, PNP_TAG_START_DEPENDANT)) {
			// A new start tag also closes the section before it. This comes ahead of the limit
			// check, so the last section that fits is still parsed when one too many follows.
			if (section != nullptr)
				finish(item);
			if (ncfgs >= PNP_MAX_CONFIGS) {
				pnp_printf(t->logical, "too many dependant configs (%d)\n",
				    PNP_MAX_CONFIGS - 1);
				break;
			}
			cur = ncfgs++;
			// The priority byte is optional; a section without it gets 1.
			priorities[cur] = n > 0 ? d[0] : 1;
			if (verbose())
				pnp_printf(t->logical, "start dependent (%d)\n", priorities[cur]);
			section = p;
			continue;
		}
		if (is_small(tag, PNP_TAG_END_DEPENDANT)) {
			if (section == nullptr) {
				pnp_printf(t->logical, "malformed resources\n");
				break;
			}
			finish(item);
			if (verbose())
				pnp_printf(t->logical, "end dependent\n");
			// Independent items already collected stay in the base.
			cur = 0;
			continue;
		}
		if (is_small(tag, PNP_TAG_END)) {
			if (section != nullptr)
				pnp_printf(t->logical, "malformed resources\n");
			break;
		}
		// Items inside an open section are left for finish; the others go straight into the base
		// configuration.
		if (section == nullptr && pnp_parse_desc(t, tag, d, n, &configs[0], ldn) != 0)
			break;
	}
	// With no sections the base is the one configuration. Otherwise it is not added itself but
	// merged into each alternative: a base line plus two sections gives two configurations, each
	// ending with that line.
	if (ncfgs == 1) {
		(void)t->add(t->arg, 0, &configs[0]);
	} else {
		for (int i = 1; i < ncfgs; i++) {
			(void)pnp_merge_resources(&configs[0], &configs[i]);
			(void)t->add(t->arg, priorities[i], &configs[i]);
		}
	}
	// The array goes away here, so t->add must not keep the pointer it was given.
	free(configs, M_DEVBUF);
}

namespace {

int
pnp_add_to_bus(void *arg, int priority, isa_configuration *config)
{
	auto dev = static_cast<device_t>(arg);
	return ISA_ADD_CONFIG(device_get_parent(dev), dev, priority, config);
}

} // namespace

void
pnp_parse_resources(device_t dev, const uint8_t *data, int len, int ldn)
{
	device_t isa = device_get_parent(dev);
	pnp_parse_target t{};
	uintptr_t v = 0;
	if (BUS_READ_IVAR(isa, dev, ISA_IVAR_VENDORID, &v) == 0)
		t.vendor = uint32_t(v);
	if (BUS_READ_IVAR(isa, dev, ISA_IVAR_LOGICALID, &v) == 0)
		t.logical = uint32_t(v);
	if (BUS_READ_IVAR(isa, dev, ISA_IVAR_COMPATID, &v) == 0)
		t.compat = uint32_t(v);
	// Remembered so that the identifier is written back below when the items supplied it, not when
	// the device already had one.
	uint32_t had_compat = t.compat;
	t.add = pnp_add_to_bus;
	t.arg = dev;
	pnp_parse_resources_to(&t, data, len, ldn);
	// desc is part of a local variable, so the device needs its own copy.
	if (t.desc[0] != '\0')
		device_set_desc_copy(dev, t.desc);
	if (had_compat == 0 && t.compat != 0)
		(void)BUS_WRITE_IVAR(isa, dev, ISA_IVAR_COMPATID, t.compat);
}

} // namespace kernel
