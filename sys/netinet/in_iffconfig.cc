// The family-flag rule every IPv4 binding applies: a configuration sets
// only the bits it owns, and the kernel keeps its own across a change.

#include "netinet/in_caps.h"
#include "netinet/in_procs.h"

namespace kernel {

static_assert(offsetof(in_iff, base) == 0);

uint64_t
in_iff_config_mask()
{
	uint32_t low = in_is_state_replica() ? IN_IFF_CFG_LOW_REPLICA : IN_IFF_CFG_LOW;
	return uint64_t(IN_IFF_CFG_HIGH) << 32 | low;
}

uint64_t
in_iff_config_flags(uint64_t requested, uint64_t old)
{
	uint64_t mask = in_iff_config_mask();
	return (requested & mask) | (old & ~mask);
}

bool
in_iff_config_unchanged(const iff *f, const iff_config_req *rq)
{
	return f->iff_mtu == rq->mtu && f->iff_flags == in_iff_config_flags(rq->flags, f->iff_flags);
}

} // namespace kernel
