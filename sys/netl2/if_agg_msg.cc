// A member unit joining or leaving a bundle unit, told to the engines
// (if_agg_bundle.h). The bundle-name tree's engine bits say which engines
// already hold both the bundle unit and the member's family; the others
// learn the membership when the second of the two reaches them.

#include "netl2/if_agg_bundle.h"

#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/rt/rt_pfe_agg_member.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

namespace {

// The engine bits (listener index mod 32) that hold both units.
uint32_t
engines_holding(const ifl *bundle, const ifl *member)
{
	char name[AGG_BNAME_LEN];
	snprintf(name, sizeof(name), "%s.%d", bundle->ifl_ifd->ifd_name, int(bundle->ifl_unit));
	const agg_bnode *b = agg_get_bnode_from_name(name);
	if (b == nullptr)
		return 0;
	const uint32_t n = agg_max_links < AGG_BNODE_SLOTS ? agg_max_links : AGG_BNODE_SLOTS;
	for (uint32_t i = 0; i < n; i++)
		if (b->ab_slots[i].as_ifl == member)
			return b->ab_peers & b->ab_slots[i].as_peers;
	return 0;
}

} // namespace

int
if_pfe_agg_msg(ifl *bundle, int op, ifl *member)
{
	if ((op != 1 && op != 3) || bundle == nullptr || member == nullptr ||
	    bundle->ifl_ifd == nullptr)
		return EINVAL;
	const uint32_t holding = engines_holding(bundle, member);
	int error = 0;
	for (int i = 0; i < PFE_LISTENERS && error == 0; i++) {
		pfe_peer *p = pfe_listeners[i];
		if (!(holding & (1u << (i % 32))) || !if_pfe_state_active(p))
			continue;
		error = op == 1 ? if_msg_agg_add(bundle, member, p) :
		    if_msg_agg_remove(bundle, member, p, 0, 0);
		if (error == 0)
			error = peer_flush(p);
	}
	if (error != 0)
		kern_log(LOG_CRIT, "bundle %s.%d: link[iflidx = %u] %s PFE message failed\n",
		    bundle->ifl_ifd->ifd_name, int(bundle->ifl_unit), member->ifl_index,
		    op == 1 ? "Add" : "Delete");
	return error;
}

} // namespace kernel
