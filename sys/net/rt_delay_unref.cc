// Delayed releases of sub next hops: a next hop that an indirect,
// composite or multicast next hop, or a family's reverse-path routes, stop
// using keeps a reference until every ifstate client has passed the change
// that left it, so no client is handed an index that names something else.

#include "ifjournal/rtsock_ifstate.h"
#include "net/rnh.h"
#include "net/route.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

rts_ifs_unref_stats_t rts_ifs_unref_stats;

namespace {

enum : uint8_t { RTS_SUBS_DELAY_SUBNH = 10 };

struct rnh_delay_subnh {
	rts_ifstate_substruct subs;
	rnh *nh;
};

void
rnh_delay_subnh_done(rts_ifstate_substruct *node, int, int)
{
	auto *d = reinterpret_cast<rnh_delay_subnh *>(node);
	if (d->nh == nullptr)
		return;
	if (d->nh->rnh_refcnt < 1)
		panic("rnhsf->id.rnhs_subnh->rnh_refcnt >= 1");
	rnh *nh = d->nh;
	d->nh = nullptr;
	rts_ifs_unref_stats.completed[1]++;
	rnh_unref(nh);
}

} // namespace

void
rnh_delay_ifs_unref(rts_ifstate *record, rnh *nh)
{
	if (record == nullptr || nh == nullptr || rnh_is_private(nh) ||
	    rts_ifstate_substructs(record) == nullptr)
		return;
	auto *d = static_cast<rnh_delay_subnh *>(malloc(sizeof(rnh_delay_subnh), M_IFSTATE,
	    M_WAITOK | M_ZERO));
	// The first reference of a next hop waiting for release revives it.
	rnh_ref(nh);
	d->nh = nh;
	d->subs.subtype = RTS_SUBS_DELAY_SUBNH;
	d->subs.free_on_release = 1;
	d->subs.rts_subs_op_done = rnh_delay_subnh_done;
	rts_ifs_unref_stats.queued[1]++;
	// With nothing pending for any client the node completes at once.
	rts_ifstate_substruct_request(record, &d->subs, IFS_OP_ADD);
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
