#pragma once
// The fabric queue statistics cache: 24 counters for every (destination
// FPC, source FPC, PFE) of the platform, as the engines last reported
// them, and the time of the last refresh.

#include "sys/types.h"

namespace kernel {

struct cos_fqstats_block {
	uint64_t counter[24];
};
static_assert(sizeof(cos_fqstats_block) == 192);

// Uptime in tenths of a second of the last refresh; 0 until the first.
extern uint32_t fqstats_last_update;

// The block of (a, b, PFE): index (a x FPC slots + b) x PFEs per FPC +
// PFE. Null for an index at or past its platform bound, or when the
// cache (allocated zeroed on first use, never released) cannot be had.
cos_fqstats_block *rts_cos_get_fqstats(uint32_t a, uint32_t b, uint32_t pfe);
// The uptime in tenths of a second, as the refreshes count it.
uint32_t fqstats_uptime_tenths();
// Whether the cache must be refreshed: never filled, a forced refresh,
// or more than a second old.
bool fqstats_stats_need_refresh(uint32_t last_update, bool forced);

} // namespace kernel
