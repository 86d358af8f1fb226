// A family's filter block and the change records that update it.

#include "net/if_filter.h"

#include "net/if_dialer.h"
#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

static_assert(sizeof(iff_filter_block) == sizeof(iff::iff_filters));

// Which presence bit carries which value, and where the value sits (the
// same place in the record and in the family).
struct filter_item {
	uint8_t byte;	// presence byte: 0 A, 1 B, 2 C
	uint8_t bit;
	uint8_t offset;
	uint8_t size;
};

constexpr uint8_t word_at(int n) { return uint8_t(offsetof(iff_filter_block, iffb_words) + 2 * (n - 1)); }

constexpr filter_item filter_items[] = {
	{0, 0, offsetof(iff_filter_block, iffb_first), 1},
	{0, 1, word_at(1), 2}, {0, 2, word_at(2), 2}, {1, 6, word_at(3), 2},
	{0, 3, word_at(4), 2}, {0, 4, word_at(5), 2}, {0, 6, word_at(6), 2},
	{2, 1, word_at(7), 2}, {2, 2, word_at(8), 2}, {0, 7, word_at(9), 2},
	{1, 0, word_at(10), 2}, {1, 1, word_at(11), 2}, {1, 2, word_at(12), 2},
	{1, 3, word_at(13), 2}, {1, 4, word_at(14), 2}, {1, 5, word_at(15), 2},
	{0, 5, word_at(16), 2},
	{2, 0, offsetof(iff_filter_block, iffb_word17), 2},
	{2, 3, offsetof(iff_filter_block, iffb_policer), 8},
	{2, 4, offsetof(iff_filter_block, iffb_policer) + 8, 8},
};
constexpr filter_item dialer_item = {1, 7, offsetof(iff_filter_block, iffb_dialer), 2};

bool
item_present(const uint8_t *record, const filter_item &it)
{
	return record[it.byte] & (1u << it.bit);
}

// A unit's dialer filter follows the family's dialer filter index.
void
iff_dialer_filter_changed(iff *f, uint16_t index)
{
	ifl *l = f->iff_ifl;
	if (l == nullptr)
		return;
	uint8_t bit = dflt_family_bit(f->iff_af);
	if (index != 0) {
		dflt_add_to_list(l->ifl_index);
		if (!is_dialer_connected(l))
			return;
		dialer_filter_state *st = dflt_get_filter_info(l);
		if (st == nullptr)
			return;
		st->dfi_flags = uint8_t((st->dfi_flags | bit | DFI_ACTIVE) & ~DFLT_IDLE);
		st->dfi_timer = 0;
		ifl_change(l, 16);
		return;
	}
	dialer_filter_state *st = dflt_get_filter_info(l);
	if (st == nullptr || !(st->dfi_flags & DFI_FAMILIES))
		return;
	st->dfi_flags &= uint8_t(~bit);
	if (!(st->dfi_flags & DFI_FAMILIES)) {
		st->dfi_flags |= DFLT_IDLE;
		st->dfi_timer = 0;
	}
	if (st->dfi_flags & DFLT_IDLE)
		dflt_remove_from_list(l->ifl_index);
}

} // namespace

int
iff_copy_filter(iff *f, const uint8_t *record)
{
	if (record == nullptr)
		return 0;
	int changed = 0;
	for (const filter_item &it : filter_items) {
		if (!item_present(record, it) ||
		    memcmp(f->iff_filters + it.offset, record + it.offset, it.size) == 0)
			continue;
		memcpy(f->iff_filters + it.offset, record + it.offset, it.size);
		changed = 1;
	}
	if (item_present(record, dialer_item) &&
	    memcmp(f->iff_filters + dialer_item.offset, record + dialer_item.offset, 2) != 0) {
		uint16_t index;
		memcpy(&index, record + dialer_item.offset, 2);
		memcpy(f->iff_filters + dialer_item.offset, &index, 2);
		iff_dialer_filter_changed(f, index);
		changed = 1;
	}
	return changed;
}

} // namespace kernel
