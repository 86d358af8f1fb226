// A redundant lsq device in the aggregate layer: which child its bundle
// state leaves out, and the refresh of its units' aggregate next hops
// after the active child moved.

#include "netwan/ls/ls_rlsq_agg.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/rt/rt_pfe_agg.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_rlsq.h"
#include "netwan/ls/ls_rlsq_dev.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t CHILD_DOWN = 0x1 | 0x2 | 0x8;	// the device bits that keep a child down

} // namespace

bool
if_pfe_rlsq_ignore_link(ifd *r, ifd *c)
{
	kassert(r != nullptr && r->ifd_type == LS_PT_RLSQ);
	const ls_rlsq_dev *d = ls_rlsq_of(r);
	if (d == nullptr)
		return false;
	const ifd *o = nullptr;
	for (ifd *k : d->rd_child)
		if (k != nullptr && k != c) {
			o = k;
			break;
		}
	const bool o_up = o != nullptr && !(o->ifd_ifflags & CHILD_DOWN);
	const bool primary = c != nullptr && d->rd_child[0] == c;
	if (if_pfe_traced(r))
		kern_log(LOG_DEBUG,
		    "%s: pifd %s cifd %s oifd %s oifd_up %d aggstate %d ml_primary %d\n",
		    "if_pfe_rlsq_ignore_link", r->ifd_name, c != nullptr ? c->ifd_name : "",
		    o != nullptr ? o->ifd_name : "", int(o_up), int(d->rd_state), int(primary));
	return rlsq_ignore_link(d->rd_state, primary, o_up);
}

void
if_pfe_rlsq_chk_nexthops(void *, ifl *l)
{
	// Units that never got an aggregate next hop have nothing to re-report.
	if (l == nullptr || rt_pfe_agg_info(l) == nullptr)
		return;
	rt_pfe_nh_agg_report_membership_change(l);
	rt_pfe_agg_active_nh_update(l);
}

} // namespace kernel
