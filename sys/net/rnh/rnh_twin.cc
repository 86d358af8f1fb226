// Labelled twins of neighbour entries (rnh_twin.h).

#include "net/rnh/rnh_twin.h"

#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/socket.h"

namespace kernel {

// Finds, registers and releases labelled twins through the borrowed label table, pairing each
// registration with a reference on the parent. Without that table lookups find nothing and
// registration fails.
rnh *
rnh_twin_find(const uint8_t *tag, const rnh *parent)
{
	if (rnh_derived == nullptr || parent == nullptr)
		return nullptr;
	return rnh_derived->find(tag, parent->rnh_index, RNH_TWIN_KEY);
}

bool
rnh_twin_parent_usable(const uint8_t *tag, const rnh *parent)
{
	if (rnh_derived == nullptr || parent == nullptr)
		return false;
	const iff *pf = parent->rnh_iff;
	if (!rnh_derived->pe_ce(tag))
		return pf != nullptr;
	return pf != nullptr && pf->iff_ifl != nullptr &&
	    iff_by_index(pf->iff_ifl->ifl_index, AF_TAG) != nullptr;
}

int
rnh_twin_ride(rnh *twin, rnh **slot, rnh *parent)
{
	if (rnh_derived == nullptr)
		return ENOMEM;
	rnh_ref(parent);
	*slot = parent;
	if (rnh_derived->insert(twin, rnh_get_tag(twin), parent->rnh_index, RNH_TWIN_KEY) != 0) {
		// The reference was taken before the insert, so a failed insert has to give it back.
		rnh_twin_let_go(slot);
		return ENOMEM;
	}
	return 0;
}

void
rnh_twin_let_go(rnh **slot)
{
	rnh *p = *slot;
	*slot = nullptr;
	rnh_unref(p);
}

void
rnh_twin_leave(rnh *twin, rnh **slot)
{
	if (rnh_derived != nullptr)
		rnh_derived->forget(twin);
	rnh_twin_let_go(slot);
}

void
rnh_twins_release(rnh *nh, void (*fn)(rnh *twin))
{
	if (rnh_derived == nullptr)
		return;
	nh->rnh_refcnt++;
	rnh_derived->walk(nh->rnh_index, fn, 1);
	// Lowered directly rather than through rnh_unref, so a count returning to zero here does not
	// start another release of nh.
	nh->rnh_refcnt--;
}

} // namespace kernel
