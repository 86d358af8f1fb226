// The fabric queue statistics cache (net/cos/cos_fqstats.h).

#include "net/cos/cos_fqstats.h"

#include "sys/malloc.h"
#include "sys/time.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

// Holds the fabric counters in one flat array, allocated on the first valid lookup, and supplies
// the clock and age test that decide when they are refreshed.
uint32_t fqstats_last_update;

namespace {

cos_fqstats_block *rts_cos_fqstats_table;

} // namespace

cos_fqstats_block *
rts_cos_get_fqstats(uint32_t a, uint32_t b, uint32_t pfe)
{
	const uint32_t slots = vlx_router_max_fpc_slots;
	const uint32_t pfes = vlx_router_max_pfe_per_fpc > 0 ? uint32_t(vlx_router_max_pfe_per_fpc)
	                                                      : 0;
	if (a >= slots || b >= slots || pfe >= pfes)
		return nullptr;
	if (rts_cos_fqstats_table == nullptr) {
		rts_cos_fqstats_table = static_cast<cos_fqstats_block *>(malloc(
		    size_t(slots) * slots * pfes * sizeof(cos_fqstats_block), M_TEMP,
		    M_NOWAIT | M_ZERO));
		if (rts_cos_fqstats_table == nullptr)
			return nullptr;
	}
	// With 8 slots and 4 PFEs per FPC, (2, 3, 1) gives (2 * 8 + 3) * 4 + 1 = 77.
	return &rts_cos_fqstats_table[(size_t(a) * slots + b) * pfes + pfe];
}

uint32_t
fqstats_uptime_tenths()
{
	timeval t;
	microuptime(&t);
	const uint32_t u = uint32_t(t.tv_usec);
	// Divides by about 100000 with shifts: 500000 becomes 656250, and >> 17 gives 5. 999999 gives
	// 10, which equals the start of the next second, so the count does not step back.
	return uint32_t(t.tv_sec) * 10 + ((u + u / 4 + u / 16) >> 17);
}

bool
fqstats_stats_need_refresh(uint32_t last_update, bool forced)
{
	return last_update == 0 || forced || last_update + 10 < fqstats_uptime_tenths();
}

} // namespace kernel
