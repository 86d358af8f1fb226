// Route-class counters live in the forwarding engines; the peer layer's
// filter relay answers for them through its slots.

#include "net/dfw/dfw_store.h"
#include "sys/errno.h"

namespace kernel {

int
dfw_pfe_rt_stats_get(int kind, uint16_t class_index, uint32_t ifl_index, int af,
    uint16_t flags, mbuf **out, iff *f)
{
	if (dfw_pfe == nullptr || dfw_pfe->rt_stats_get == nullptr)
		return EOPNOTSUPP;
	return dfw_pfe->rt_stats_get(kind, class_index, ifl_index, af, flags, out, f);
}

int
dfw_pfe_rt_stats_clear(int kind, uint16_t class_index, uint32_t ifl_index, int af, iff *f)
{
	if (dfw_pfe == nullptr || dfw_pfe->rt_stats_clear == nullptr)
		return EOPNOTSUPP;
	return dfw_pfe->rt_stats_clear(kind, class_index, ifl_index, af, f);
}

} // namespace kernel
