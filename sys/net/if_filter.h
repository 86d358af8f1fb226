#pragma once
// A family's filter block: the filter and policer indexes of its two
// directions and the dialer filter. A change record has the same layout:
// its three presence bytes tell which values it carries, and only those
// are copied into the family. The family keeps its presence bytes clear.

#include "sys/types.h"

namespace kernel {

struct iff;

struct iff_filter_block {
	uint8_t iffb_present[3];	// presence bytes A, B, C
	uint8_t iffb_spare0;
	uint8_t iffb_first;		// the first filter byte
	uint8_t iffb_spare1;
	uint16_t iffb_words[16];	// filter words 1 to 16
	uint16_t iffb_dialer;		// the dialer filter index
	uint16_t iffb_word17;
	uint16_t iffb_policer[2][4];	// the two policer groups
	uint8_t iffb_spare2[2];
};
static_assert(sizeof(iff_filter_block) == 60);
static_assert(offsetof(iff_filter_block, iffb_first) == 4 &&
    offsetof(iff_filter_block, iffb_words) == 6 &&
    offsetof(iff_filter_block, iffb_dialer) == 38 &&
    offsetof(iff_filter_block, iffb_word17) == 40 &&
    offsetof(iff_filter_block, iffb_policer) == 42);

// Copies the present values of a change record into the family: 1 when
// anything changed, else 0 (0 for a null record). A new dialer filter
// index enters the unit into the dialer layer's monitor list or takes the
// family out of the unit's dialer filter state.
int iff_copy_filter(iff *f, const uint8_t *record);

} // namespace kernel
