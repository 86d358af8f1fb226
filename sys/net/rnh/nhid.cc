// The next-hop index space over two 32-bit index tables.

#include "net/rnh/nhid.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

// Splits one index space over two tables at nhid_max: smaller indexes go to the base table
// unchanged, the rest to the extended table after subtracting nhid_max. Allocation and walks add
// the limit back, so callers handle system-wide indexes only. nhid_init must come first, since
// insert, lookup and removal use the tables without a null check.
itable32 *rnhtable;
itable32 *rnhtable_ext;
uint32_t rnhtable_public_entry_start;
static uint32_t nhid_rsvd, nhid_priv, nhid_max = NHID_DEFAULT_MAXIDX;

SYSCTL_UINT(_net, OID_AUTO, rnh_public_entry_start, CTLFLAG_RD,
    &rnhtable_public_entry_start, 0, "first public next-hop index");

void
nhid_init(uint32_t reserved, uint32_t priv)
{
	rnhtable = itable32_create(reserved, priv);
	if (rnhtable == nullptr)
		panic("Could not create rnhtable");
	// No reserved or private part here: the extended table serves the general range only.
	rnhtable_ext = itable32_create(0, 0);
	if (rnhtable_ext == nullptr)
		panic("Could not create rnhtable_ext");
	itable32_set_packed(rnhtable, 1);
	itable32_set_packed(rnhtable_ext, 1);
	nhid_rsvd = reserved;
	nhid_priv = priv;
	rnhtable_public_entry_start = reserved + priv;
	// Needs both tables in place. A limit set before init was merely stored in nhid_max and
	// reaches the tables here.
	nhid_set_maxidx(nhid_max);
}

void
nhid_fini()
{
	if (rnhtable != nullptr)
		(void)itable32_destroy(rnhtable);
	if (rnhtable_ext != nullptr)
		(void)itable32_destroy(rnhtable_ext);
	rnhtable = rnhtable_ext = nullptr;
	// A later nhid_init starts from the default limit again, not from the last one set.
	nhid_max = NHID_DEFAULT_MAXIDX;
}

// Extended indexes are worked out from the current nhid_max at each call, so moving the limit
// renumbers entries already in the extended table. With the default 131070 the extended table's
// maximum is 2097148 - 131070 = 1966078.
void
nhid_set_maxidx(uint32_t limit)
{
	nhid_max = limit;
	if (rnhtable != nullptr)
		itable32_set_maxindex(rnhtable, limit);
	if (rnhtable_ext != nullptr)
		itable32_set_maxindex(rnhtable_ext, NHID_SPACE_END - limit);
}

uint32_t nhid_get_public_base() { return nhid_rsvd + nhid_priv; }
uint32_t nhid_get_extended_base() { return nhid_max; }
uint32_t nhid_get_rnhtable_maxindex() { return nhid_max; }
uint32_t nhid_get_rnhtable_ext_maxindex() { return NHID_SPACE_END - nhid_max; }

int
nhid_map_to_itable32_range(uint8_t c)
{
	switch (c) {
	case NHID_RESERVED: return ITABLE_RANGE_RESERVED;
	case NHID_PRIVATE: return ITABLE_RANGE_PRIVATE;
	case NHID_REGULAR: case NHID_EXTENDED: case NHID_PUBLIC: return ITABLE_RANGE_GENERAL;
	case NHID_ANY: return ITABLE_WALK_ALL;
	default: return 0;
	}
}

const char *
nhid_range_to_string(uint8_t c)
{
	switch (c) {
	case NHID_RESERVED: return "reserved";
	case NHID_PRIVATE: return "private";
	case NHID_REGULAR: return "regular";
	case NHID_EXTENDED: return "extended";
	case NHID_PUBLIC: return "public";
	case NHID_ANY: return "any";
	default: return "unknown";
	}
}

int
nhid_alloc_idx(rnh *nh, uint32_t *index, uint8_t c)
{
	if (index == nullptr)
		return EINVAL;
	// The reserved class gets EINVAL: its indexes are never handed out here.
	int range = nhid_map_to_itable32_range(c);
	if (range != ITABLE_RANGE_PRIVATE && range != ITABLE_RANGE_GENERAL)
		return EINVAL;
	// The range alone cannot tell extended from regular, as both map to the general one, so the
	// class picks the table. Entry 5 of the extended table becomes index 131075 under the default
	// limit.
	if (c == NHID_EXTENDED) {
		uint32_t i;
		int error = itable32_alloc(rnhtable_ext, nh, &i, range);
		if (error == 0)
			*index = i + nhid_max;
		return error;
	}
	return itable32_alloc(rnhtable, nh, index, range);
}

int
nhid_insert_idx(rnh *nh, uint32_t index)
{
	if (index >= NHID_SPACE_END)
		return EINVAL;
	if (index < nhid_max)
		return itable32_insert(rnhtable, nh, index);
	return itable32_insert(rnhtable_ext, nh, index - nhid_max);
}

rnh *
nhid_lookup_idx(uint32_t index)
{
	if (index < nhid_max)
		return static_cast<rnh *>(itable32_lookup(rnhtable, index));
	return static_cast<rnh *>(itable32_lookup(rnhtable_ext, index - nhid_max));
}

// rnh_delete uses this while an ifstate record is still queued and leaves the removal for when
// that record is freed.
int
nhid_invalidate_idx(uint32_t index)
{
	if (index < nhid_max)
		return itable32_invalidate(rnhtable, index);
	return itable32_invalidate(rnhtable_ext, index - nhid_max);
}

void
nhid_remove_idx(uint32_t index)
{
	if (index < nhid_max)
		itable32_remove(rnhtable, index);
	else
		itable32_remove(rnhtable_ext, index - nhid_max);
}

// Returns the entry after *from, or the first when from is null; *out is written only when one is
// found.
rnh *
nhid_getnext_idx(const uint32_t *from, uint32_t *out, uint8_t c)
{
	int walk = c == NHID_ANY || c == NHID_PUBLIC || c == NHID_REGULAR || c == NHID_EXTENDED
	    ? ITABLE_WALK_ALL : (c == NHID_PRIVATE || c == NHID_RESERVED) ? ITABLE_WALK_PRIVATE : 0;
	if (walk == 0)
		return nullptr;
	uint32_t idx;
	if (c != NHID_EXTENDED && (from == nullptr || *from < nhid_max)) {
		// Skipped entries become the next starting point. With 10 reserved and 20 private, a
		// regular walk passes over indexes below 30.
		for (const uint32_t *f = from;; f = &idx) {
			void *v = itable32_getnext(rnhtable, f, &idx, walk);
			if (v == nullptr || idx >= nhid_max)
				break;
			// a private walk stops at the private range's end
			if (c == NHID_PRIVATE && idx < nhid_rsvd)
				continue;
			if ((c == NHID_REGULAR || c == NHID_PUBLIC) && idx < nhid_rsvd + nhid_priv)
				continue;
			*out = idx;
			return static_cast<rnh *>(v);
		}
	}
	if (c != NHID_ANY && c != NHID_PUBLIC && c != NHID_EXTENDED)
		return nullptr;
	uint32_t rel;
	// Stays null when the walk crosses over from the base table, so the extended table is read
	// from its first entry.
	const uint32_t *f = nullptr;
	if (from != nullptr && *from >= nhid_max) {
		rel = *from - nhid_max;
		f = &rel;
	}
	void *v = itable32_getnext(rnhtable_ext, f, &idx, ITABLE_WALK_ALL);
	if (v == nullptr)
		return nullptr;
	*out = idx + nhid_max;
	return static_cast<rnh *>(v);
}

} // namespace kernel
