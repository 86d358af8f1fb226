// Channel counters into a time-division device's traffic record
// (if_tdm_counters.h).

#include "netwan/if_tdm_counters.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "sys/endian.h"

namespace kernel {

namespace {

// Where each counter lands in the record, how wide the block keeps it
// and how wide the record.
struct slot {
	uint8_t to, from_width, to_width;
};
constexpr slot SLOTS[TDM_CHAN_COUNTERS] = {
	{0, 8, 8}, {8, 8, 8}, {16, 8, 8}, {24, 8, 8}, {64, 4, 8}, {72, 4, 8}, {104, 4, 4}, {108, 4, 4},
};
static_assert(108 + 4 <= sizeof(ifd::ifd_counters), "the record holds every counter");

uint64_t
sum(const uint8_t *block, const tdm_chan_sum &s, uint8_t width)
{
	if (width == 4) {
		uint32_t v = host32_get(block + s.a);
		if (s.b != TDM_CHAN_NONE)
			v += host32_get(block + s.b);
		return v;
	}
	uint64_t v = host64_get(block + s.a);
	if (s.b != TDM_CHAN_NONE)
		v += host64_get(block + s.b);
	return v;
}

} // namespace

void
tdm_chan_counters_put(ifd *d, if_pfe_context *c, const uint8_t *block,
    const tdm_chan_counters &m)
{
	uint8_t *t = d->ifd_counters;
	for (size_t i = 0; i < TDM_CHAN_COUNTERS; i++) {
		const slot &s = SLOTS[i];
		const uint64_t v = sum(block, m.at[i], s.from_width);
		if (s.to_width == 4)
			host32_put(t + s.to, uint32_t(v));
		else
			host64_put(t + s.to, v);
	}
	c->pc_cur.pc_t[6] += sum(block, m.engine, 8);
}

} // namespace kernel
