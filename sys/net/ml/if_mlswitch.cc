// Switching a multilink member over to its redundant partner.

#include "net/if_alias.h"
#include "net/ml/if_mlops.h"
#include "net/if_var.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Picks one of two hook records by a multilink member's kind and uses it to move traffic duty from
// the member to its redundant partner. The delete and APS-down handlers share one path: find the
// partner, ask can_switchover, then call perform. A missing partner, record or hook ends the
// attempt with 0.
const ml_switch_ops *ml_switch_mlfr;
const ml_switch_ops *ml_switch_mlppp;

namespace {

// The medium that switches the member over, or null.
const ml_switch_ops *
switch_ops(ifl *link)
{
	ml_member m = {};
	if (link == nullptr || ml_member_of == nullptr || !ml_member_of(link->ifl_index, &m))
		return nullptr;
	// Only MLFR is tested for mm_redundant here; an MLPPP member goes straight to its record's own
	// can_switchover.
	if (m.mm_kind == ML_MEMBER_MLFR)
		return m.mm_redundant ? ml_switch_mlfr : nullptr;
	if (m.mm_kind == ML_MEMBER_MLPPP)
		return ml_switch_mlppp;
	return nullptr;
}

} // namespace

bool
ml_can_switchover_to_rlink(ifl *link, ifl *partner, int trigger)
{
	const ml_switch_ops *ops = switch_ops(link);
	return ops != nullptr && ops->can_switchover != nullptr &&
	    ops->can_switchover(link, partner, trigger);
}

int
ml_perform_switchover(ifl *from, ifl *to)
{
	if (from == nullptr || to == nullptr)
		return 0;
	kern_log(LOG_DEBUG, "%s: Switching over from %s.%u to %s.%u\n", "ml_perform_switchover",
	    from->ifl_ifd->ifd_name, from->ifl_unit, to->ifl_ifd->ifd_name, to->ifl_unit);
	// The record comes from the member being left. can_switchover is not asked again, so a direct
	// caller skips that check.
	const ml_switch_ops *ops = switch_ops(from);
	return ops != nullptr && ops->perform != nullptr ? ops->perform(from, to) : 0;
}

int
ml_attempt_link_switchover(ifl *link, int trigger)
{
	ifl *partner = link != nullptr ? ifl_get_redundant_ifl(link) : nullptr;
	if (partner == nullptr || !ml_can_switchover_to_rlink(link, partner, trigger))
		return 0;
	return ml_perform_switchover(link, partner);
}

int
ml_handle_delete_from_link(ifl *link)
{
	// A member whose hardware is still present stays put on deletion; the APS path has no such
	// test.
	ml_member m = {};
	if (link == nullptr || ml_member_of == nullptr || !ml_member_of(link->ifl_index, &m) ||
	    m.mm_hw_present)
		return 0;
	return ml_attempt_link_switchover(link, ML_SW_DELETE);
}

int
ml_handle_sonet_aps_active_down(ifl *link)
{
	return ml_attempt_link_switchover(link, ML_SW_APS_DOWN);
}

} // namespace kernel
