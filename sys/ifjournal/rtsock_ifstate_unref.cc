// Releases deferred on a record: a node on the record's substructures
// whose completion, once every client has passed what was pending, runs
// the release. The next-hop layer's delayed releases of next hops and of
// composite lists are such nodes.

#include "ifjournal/rtsock_ifstate.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

struct deferred {
	rts_ifstate_substruct subs;
	void (*release)(void *arg);
	void *arg;
};

void
deferred_done(rts_ifstate_substruct *node, int, int)
{
	auto *d = reinterpret_cast<deferred *>(node);
	if (d->arg == nullptr)
		return;
	void *arg = d->arg;
	d->arg = nullptr;
	d->release(arg);
}

// The node subtypes of the two kinds of next-hop release, and what a
// release that finds the reference gone reports.
struct unref_kind {
	uint8_t subtype;
	const char *gone;
};
constexpr unref_kind unref_kinds[2] = {
	{13, "rtsf->id.rts_oldrnh->rnh_refcnt >= 1"},
	{10, "rnhsf->id.rnhs_subnh->rnh_refcnt >= 1"},
};

template <int Kind>
void
release_nh(void *arg)
{
	auto *nh = static_cast<rnh *>(arg);
	if (nh->rnh_refcnt < 1)
		panic("%s", unref_kinds[Kind].gone);
	rts_ifs_unref_stats.completed[Kind]++;
	rnh_unref(nh);
}

const rnh_ifstate_defer_ops defer_ops = {rts_ifstate_delay_unref, rts_ifstate_defer};

} // namespace

bool
rts_ifstate_defer(rts_ifstate *record, uint8_t subtype, void (*release)(void *arg), void *arg)
{
	if (record == nullptr || rts_ifstate_substructs(record) == nullptr)
		return false;
	auto *d = static_cast<deferred *>(malloc(sizeof(deferred), M_IFSTATE, M_WAITOK | M_ZERO));
	d->release = release;
	d->arg = arg;
	d->subs.subtype = subtype;
	d->subs.free_on_release = 1;
	d->subs.rts_subs_op_done = deferred_done;
	// With nothing pending for any client the node completes at once.
	rts_ifstate_substruct_request(record, &d->subs, IFS_OP_ADD);
	return true;
}

void
rts_ifstate_delay_unref(rts_ifstate *record, rnh *nh, int kind)
{
	if (nh == nullptr || rnh_is_private(nh) || record == nullptr ||
	    rts_ifstate_substructs(record) == nullptr)
		return;
	// The first reference of a next hop waiting for release revives it.
	rnh_ref(nh);
	rts_ifs_unref_stats.queued[kind]++;
	(void)rts_ifstate_defer(record, unref_kinds[kind].subtype,
	    kind == 0 ? release_nh<0> : release_nh<1>, nh);
}

void
rts_ifstate_defer_install()
{
	rnh_ifstate_defer = &defer_ops;
}

} // namespace kernel
