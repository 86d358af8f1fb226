// Fuzz target for the engines' aggregate statistics replies ("Ae get
// info"): the input's first byte gives the bundle's member slots (low
// four bits plus one) and its LACP mode (bit 4: off); the rest is one
// reply payload, summed twice into a block whose slots hold member units
// 1000 + slot. A slot no valid record named must stay untouched, a short
// reply must change nothing, and the LACP part must keep the records'
// own counters and name only used slots.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/agg/if_lacp.h"
#include "netl2/if_agg_ae_stat.h"
#include "netpfe/stats/if_pfe_agg_stat.h"

using namespace kernel;

namespace {

uint32_t nslots;

int
slot_of(void *, uint32_t index)
{
	return index >= 1000 && index < 1000 + nslots ? int(index - 1000) : -1;
}

aeifd_lacp bundle;
agg_statblk blk, before;

} // namespace

FUZZ_TARGET(nullptr, 1, 4096)
{
	nslots = (data[0] & 0x0f) + 1u;
	bundle.al_mode = (data[0] & 0x10) != 0 ? LACP_MODE_OFF : LACP_MODE_ACTIVE;
	memset(&blk, 0, sizeof(blk));
	const uint8_t *p = data + 1;
	const uint32_t len = uint32_t(size - 1);
	for (int pass = 0; pass < 2; pass++) {
		before = blk;
		int e = agg_stat_accumulate(&blk, p, len, nslots, slot_of, nullptr);
		if (len < IF_MSG_AGG_GET_INFO_REPLY_LEN) {
			if (e != 22 || memcmp(&before, &blk, sizeof(blk)) != 0)
				abort();
			return;
		}
		if (e != 0)
			abort();
		(void)agg_stat_reply_id(p);
	}
	for (uint32_t s = 0; s < AGG_STAT_SLOTS; s++) {
		const agg_member_stat &m = blk.member[s];
		if (m.valid == 0) {
			agg_member_stat zero = {};
			if (memcmp(&m, &zero, sizeof(m)) != 0)
				abort();
		} else if (s >= nslots || m.ifl_index != 1000 + s) {
			abort();
		}
	}
	before = blk;
	ae_stat_fill_lacp(&blk, &bundle, nslots);
	for (uint32_t s = 0; s < AGG_STAT_SLOTS; s++) {
		const agg_member_stat &m = blk.member[s], &o = before.member[s];
		if (memcmp(&m, &o, offsetof(agg_member_stat, lacp_pkts)) != 0)
			abort();
		if (m.valid == 0 && memcmp(&m, &o, sizeof(m)) != 0)
			abort();
		if (m.valid != 0 && bundle.al_mode == LACP_MODE_OFF &&
		    (m.rcv_state != LACP_RCV_CURRENT || m.mux_state != 3 || m.lacp_events[0] != 0))
			abort();
	}
}
