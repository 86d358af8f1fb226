// Delayed releases of sub next hops: a next hop that an indirect,
// composite or multicast next hop, or a family's reverse-path routes, stop
// using keeps a reference until every ifstate client has passed the change
// that left it, so no client is handed an index that names something else.
// The interface-state journal keeps the reference on the holder's record.

#include "net/rnh/rnh.h"
#include "net/route/route.h"

namespace kernel {

rts_ifs_unref_stats_t rts_ifs_unref_stats;
const rnh_ifstate_defer_ops *rnh_ifstate_defer;

void
rnh_delay_ifs_unref(rts_ifstate *record, rnh *nh)
{
	if (rnh_ifstate_defer != nullptr)
		rnh_ifstate_defer->delay_unref(record, nh, 1);
}

void
rnh_delay_holder_unref(rnh *holder, rnh *old)
{
	if (old == nullptr)
		return;
	rnh_delay_ifs_unref(holder != nullptr ? holder->rnh_ifstate : nullptr, old);
	rnh_unref(old);
}

} // namespace kernel
