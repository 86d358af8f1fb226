// Member link-state changes to their aggregates (if_agg_linkstate.h).

#include "net/agg/if_agg_linkstate.h"

#include "net/agg/if_agg_ae.h"
#include "net/if_var.h"

namespace kernel {

// Picks the handler for a member's change by the type of the bundle its device is in: AE and FAB
// bundles go straight to the aggregated Ethernet functions, and everything else, a unit or device
// in no bundle included, goes to the installed table if that slot is set.
const agg_linkstate_ops *agg_linkstate;

void
agg_linkstate_ifl_change(ifl *l)
{
	const ifd *b = l != nullptr && l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_bundle : nullptr;
	if (b != nullptr && (b->ifd_type == AGG_TYPE_AE || b->ifd_type == AGG_TYPE_FAB)) {
		ae_linkstate_ifl_change(l);
		return;
	}
	if (l != nullptr && agg_linkstate != nullptr && agg_linkstate->ifl_change != nullptr)
		agg_linkstate->ifl_change(l);
}

void
agg_linkstate_ifd_change(ifd *d)
{
	if (d != nullptr && d->ifd_bundle != nullptr &&
	    (d->ifd_bundle->ifd_type == AGG_TYPE_AE || d->ifd_bundle->ifd_type == AGG_TYPE_FAB)) {
		ae_linkstate_ifd_change(d);
		return;
	}
	if (d != nullptr && agg_linkstate != nullptr && agg_linkstate->ifd_change != nullptr)
		agg_linkstate->ifd_change(d);
}

} // namespace kernel
