// HID report descriptors walked item by item.

#include "dev/usb/hid.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Decodes a descriptor's bytes into main items, keeping the global and local state in one current
// record. hid_start_parse sets up the walk, repeated hid_get_item calls copy that record out for a
// field or collection and move the bit position on, and hid_end_parse must follow on every path to
// free the state. hid_report_size, hid_locate and hid_is_collection are such walks, each run until
// it has its answer. hid_get_data reads no descriptor: it takes a location, such as hid_locate
// fills in, and extracts the value from a report.
void
hid_clear_local(hid_item_record *c)
{
	c->usage = 0;
	c->usage_minimum = 0;
	c->usage_maximum = 0;
	c->designator_index = 0;
	c->designator_minimum = 0;
	c->designator_maximum = 0;
	c->string_index = 0;
	c->string_minimum = 0;
	c->string_maximum = 0;
	c->set_delimiter = 0;
}

void
hid_advance(hid_item_record *c, uint32_t bits)
{
	c->loc.pos += bits;
}

} // namespace

hid_parse_state *
hid_start_parse(const void *d, unsigned len, int kindset)
{
	// The descriptor is not copied, so it must stay in place until hid_end_parse. The zeroed
	// memory gives the walk its empty push stack and clear flags, and the allocation may sleep.
	auto *s = static_cast<hid_parse_state *>(malloc(sizeof(hid_parse_state), M_TEMP,
	    M_WAITOK | M_ZERO));
	s->start = s->p = static_cast<const uint8_t *>(d);
	s->end = s->start + len;
	s->kindset = kindset;
	return s;
}

void
hid_end_parse(hid_parse_state *s)
{
	// A walk can stop with pushes not yet popped, as when hid_locate returns at its first match,
	// so the saved records are freed here.
	while (s->cur.next != nullptr) {
		hid_item_record *hi = s->cur.next->next;
		free(s->cur.next, M_TEMP);
		s->cur.next = hi;
	}
	free(s, M_TEMP);
}

int
hid_get_item(hid_parse_state *s, hid_item_record *h)
{
	hid_item_record *c = &s->cur;
top:
	// Once broken, the walk stays ended: s->p may already be past the bad item, and another call
	// would otherwise carry on behind it.
	if (s->broken)
		return 0;
	if (s->multimax != 0) {
		// A variable item is handed out one field per call. With size 8, count 3 and usages 0x30
		// and 0x31, starting at bit 0, the calls give 0x30 at bit 0, 0x31 at bit 8 and 0x31 again
		// at bit 16, the last usage serving the fields left over.
		if (s->multi < s->multimax) {
			if (s->nu != 0)
				c->usage = s->usages[s->multi < s->nu ? s->multi : s->nu - 1];
			s->multi++;
			*h = *c;
			hid_advance(c, c->loc.size);
			h->next = nullptr;
			return 1;
		}
		// The count is global state and was set to 1 for the single fields, so the next main item
		// needs the real value back.
		c->loc.count = s->multimax;
		s->multimax = 0;
		s->nu = 0;
		hid_clear_local(c);
	}
	for (;;) {
		const uint8_t *p = s->p;
		if (p >= s->end)
			return 0;
		unsigned bSize, bType, bTag;
		unsigned left = unsigned(s->end - p);
		uint8_t bSizeByte = *p++;
		left--;
		if (bSizeByte == 0xfe) {
			// A long item: its size and tag, then its data.
			if (left < 3) {
				s->broken = true;
				return 0;
			}
			bSize = p[0] | p[1] << 8;
			bTag = p[2];
			p += 3;
			left -= 3;
			bType = 0xff;
		} else {
			// A short item's first byte holds tag, type and size: 0x75 splits into tag 7, type 1
			// and one data byte, which sets the report size. Size code 3 stands for four bytes.
			bTag = bSizeByte >> 4;
			bType = (bSizeByte >> 2) & 3;
			bSize = bSizeByte & 3;
			if (bSize == 3)
				bSize = 4;
		}
		if (bSize > left) {
			s->broken = true;	// its data runs past the descriptor
			return 0;
		}
		int32_t dval;
		switch (bSize) {
		case 0:
			dval = 0;
			break;
		case 1:
			dval = int8_t(p[0]);
			break;
		case 2:
			dval = int16_t(p[0] | p[1] << 8);
			break;
		case 4:
			dval = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
			    uint32_t(p[3]) << 24);
			break;
		default:
			printf("BAD LENGTH %u\n", bSize);
			s->p = p + bSize;
			continue;
		}
		s->p = p + bSize;
		switch (bType) {
		case 0:	// main
			switch (bTag) {
			case 8:	// input
			case 9:	// output
			case 11: { // feature
				hid_kind kind = bTag == 8 ? hid_input : bTag == 9 ? hid_output :
				    hid_feature;
				// Kinds not asked for leave the bit position alone, as input, output and feature
				// reports are laid out separately.
				if (!(s->kindset & (1 << kind))) {
					hid_clear_local(c);
					s->nu = 0;
					s->minset = 0;
					continue;
				}
				c->kind = kind;
				c->flags = uint32_t(dval);
				if (c->loc.size > HID_MAX_REPORT_SIZE ||
				    c->loc.count > HID_MAX_REPORT_COUNT) {
					s->broken = true;
					return 0;
				}
				if (c->flags & HIO_VARIABLE) {
					s->multimax = c->loc.count;
					s->multi = 0;
					c->loc.count = 1;
					if (s->minset) {
						// The range is added after usages already listed and stops near the
						// table's end, so a huge span in the descriptor costs few steps.
						for (int32_t i = c->usage_minimum;
						    i <= c->usage_maximum
						    && s->nu < HID_MAXUSAGE - 1; i++)
							s->usages[s->nu++] = i;
						s->minset = 0;
					}
					goto top;
				}
				*h = *c;
				h->next = nullptr;
				hid_advance(c, c->loc.size * c->loc.count);
				hid_clear_local(c);
				s->minset = 0;
				return 1;
			}
			case 10:	// collection
				c->kind = hid_collection;
				c->collection = dval;
				c->collevel++;
				*h = *c;
				h->next = nullptr;
				hid_clear_local(c);
				s->nu = 0;
				return 1;
			case 12:	// end collection
				c->kind = hid_endcollection;
				c->collevel--;
				*h = *c;
				h->next = nullptr;
				hid_clear_local(c);
				s->nu = 0;
				return 1;
			default:
				printf("Main bTag=%u\n", bTag);
				break;
			}
			break;
		case 1:	// global
			switch (bTag) {
			case 0:
				c->_usage_page = int32_t(uint32_t(dval) << 16);
				break;
			case 1:
				c->logical_minimum = dval;
				break;
			case 2:
				c->logical_maximum = dval;
				break;
			case 3:
				c->physical_minimum = dval;
				break;
			case 4:
				c->physical_maximum = dval;
				break;
			case 5:
				c->unit_exponent = dval;
				break;
			case 6:
				c->unit = dval;
				break;
			case 7:
				c->loc.size = uint32_t(dval);
				break;
			case 8:
				c->report_ID = dval;
				break;
			case 9:
				c->loc.count = uint32_t(dval);
				break;
			case 10: {	// push
				if (s->depth == HID_MAX_PUSH) {
					s->broken = true;
					return 0;
				}
				// The copy keeps the old next pointer, which links it to earlier pushes, and a pop
				// restores that pointer with the rest.
				auto *hi = static_cast<hid_item_record *>(malloc(sizeof(hid_item_record),
				    M_TEMP, M_WAITOK));
				*hi = *c;
				c->next = hi;
				s->depth++;
				break;
			}
			case 11: {	// pop
				hid_item_record *hi = c->next;
				if (hi == nullptr) {
					s->broken = true;
					return 0;
				}
				// A pop brings back the global state but must not rewind the position, or later
				// fields would overlap those already returned.
				uint32_t pos = c->loc.pos;
				*c = *hi;
				c->loc.pos = pos;
				free(hi, M_TEMP);
				s->depth--;
				break;
			}
			default:
				printf("Global bTag=%u\n", bTag);
				break;
			}
			break;
		case 2: {	// local
			// A one- or two-byte usage is joined to the current page: page 1 and usage 0x30 give
			// 0x00010030. The mask drops the sign bits dval may carry; a four-byte usage already
			// includes its page.
			int32_t usage = (bSize == 1 || bSize == 2) ?
			    int32_t(uint32_t(c->_usage_page) | (uint32_t(dval) &
			    (bSize == 1 ? 0xffu : 0xffffu))) : dval;
			switch (bTag) {
			case 0:
				c->usage = usage;
				if (s->nu < HID_MAXUSAGE)
					s->usages[s->nu++] = usage;
				break;
			case 1:
				s->minset = 1;
				c->usage_minimum = usage;
				break;
			case 2:
				c->usage_maximum = usage;
				break;
			case 3:
				c->designator_index = dval;
				break;
			case 4:
				c->designator_minimum = dval;
				break;
			case 5:
				c->designator_maximum = dval;
				break;
			case 7:
				c->string_index = dval;
				break;
			case 8:
				c->string_minimum = dval;
				break;
			case 9:
				c->string_maximum = dval;
				break;
			case 10:
				c->set_delimiter = dval;
				break;
			default:
				printf("Local bTag=%u\n", bTag);
				break;
			}
			break;
		}
		default:
			printf("default bType=%u\n", bType);
			break;
		}
	}
}

int
hid_report_size(const void *buf, unsigned len, hid_kind k, uint8_t *idp)
{
	hid_parse_state *d = hid_start_parse(buf, len, 1 << k);
	hid_item_record h;
	int id = 0;
	uint32_t lo = 0, hi = 0;
	bool any = false;
	while (hid_get_item(d, &h)) {
		if (h.kind != k)
			continue;
		// The first nonzero report ID picks the report to measure, and fields of other reports are
		// then skipped.
		if (id == 0 && h.report_ID != 0)
			id = h.report_ID;
		if (h.report_ID != id)
			continue;
		uint64_t end = uint64_t(h.loc.pos) + uint64_t(h.loc.size) * h.loc.count;
		if (!any) {
			lo = h.loc.pos;
			any = true;
		}
		hi = end > 0xffffffffu ? 0xffffffffu : uint32_t(end);
	}
	hid_end_parse(d);
	*idp = uint8_t(id);
	// Positions run on from one report to the next, so the start is subtracted. Fields spanning 32
	// bits give 4 bytes, or 5 when a report ID byte goes in front.
	uint64_t span = any ? hi - lo : 0;
	return int((span + (id != 0 ? 8 : 0) + 7) / 8);
}

int
hid_locate(const void *desc, unsigned size, uint32_t u, hid_kind k, hid_location *loc,
    uint32_t *flags)
{
	hid_parse_state *d = hid_start_parse(desc, size, 1 << k);
	hid_item_record h;
	while (hid_get_item(d, &h)) {
		if (h.kind == k && !(h.flags & HIO_CONST) && uint32_t(h.usage) == u) {
			if (loc != nullptr)
				*loc = h.loc;
			if (flags != nullptr)
				*flags = h.flags;
			hid_end_parse(d);
			return 1;
		}
	}
	hid_end_parse(d);
	// Size 0 marks the usage as not found, and hid_get_data returns 0 for such a location.
	if (loc != nullptr)
		loc->size = 0;
	return 0;
}

int32_t
hid_get_data(const uint8_t *buf, unsigned len, const hid_location *loc)
{
	uint32_t hpos = loc->pos, hsize = loc->size;
	if (hsize == 0 || hsize > 32)
		return 0;
	uint64_t last = uint64_t(hpos) + hsize - 1;
	if (last / 8 >= len)
		return 0;
	uint64_t data = 0;
	// A 32-bit field off a byte boundary touches five bytes, hence the 64-bit accumulator.
	// Position 12 with size 12 reads bytes 1 and 2, then shifts right by 4.
	for (uint32_t i = hpos / 8, n = 0; i <= last / 8; i++, n++)
		data |= uint64_t(buf[i]) << (n * 8);
	data >>= hpos % 8;
	uint32_t v = uint32_t(data & (hsize == 32 ? 0xffffffffull : ((1ull << hsize) - 1)));
	// Copies the field's sign bit upwards, so a 12-bit 0xfff becomes -1. A full 32-bit field needs
	// none of this, and shifting 1u by 32 would be undefined.
	if (hsize < 32 && (v & (1u << (hsize - 1))))
		v |= ~((1u << hsize) - 1);
	return int32_t(v);
}

int
hid_is_collection(const void *desc, unsigned size, uint32_t usage)
{
	hid_parse_state *hd = hid_start_parse(desc, size, 0);
	hid_item_record hi;
	// An empty kind set lets only collections and their ends through, and just the first such item
	// is examined.
	int r = hid_get_item(hd, &hi) && hi.kind == hid_collection &&
	    uint32_t(hi.usage) == usage;
	hid_end_parse(hd);
	return r;
}

} // namespace kernel
