// Multipoint entries of a unit's circuits: a VC map added to or removed
// from a multipoint unit is queued on the unit's ifstate record, so that
// every engine learns it in order (the engines' multipoint add and
// delete messages).

#include "netwan/atmpfe/if_pfe_atm.h"

#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_subs.h"
#include "netwan/atm/atm_var.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The record a circuit keeps while its entry travels; it names the
// circuit by unit and cookie, so that a circuit gone first leaves nothing
// pointing at it.
struct atm_mpt_subs {
	if_pfe_mpt_subs mpt;
	uint32_t cookie;
};
static_assert(offsetof(atm_mpt_subs, mpt) == 0);

void
vpci_mpt_update_all_done(rts_ifstate_substruct *node, int, int)
{
	auto *r = reinterpret_cast<atm_mpt_subs *>(node);
	ifl *l = ifl_by_index(r->mpt.iflindex);
	vpci_node *n = l != nullptr ? vpci_node_from_vpci_tree(l, r->cookie) : nullptr;
	if (n != nullptr && n->vn_mpt == node)
		n->vn_mpt = nullptr;
}

// The VPCI the engines know the circuit by.
uint32_t
mpt_vpci(const ifd *d, uint32_t cookie)
{
	if (if_pfe_atm_gen2(d))
		return cookie >> 16;
	return ((cookie << 8) & 0x1fff) | ((cookie >> 8) & 0xff);
}

} // namespace

int
if_msg_ifl_multipoint_request(ifl *l, uint32_t cookie, int action)
{
	if (action != IF_PFE_SUBS_ADD && action != IF_PFE_SUBS_DEL) {
		kern_log(LOG_ERR, "Unknown action code %d in if_msg_multipoint\n", action);
		return 0;
	}
	vpci_node *n = vpci_node_from_vpci_tree(l, cookie);
	if (n == nullptr) {
		kern_log(LOG_ERR, "VPCI node not present in the vpci tree: cookie %d\n", int(cookie));
		return 0;
	}
	if (l->ifl_ifstate == nullptr)
		return 0;
	auto *r = reinterpret_cast<atm_mpt_subs *>(n->vn_mpt);
	if (r == nullptr) {
		r = static_cast<atm_mpt_subs *>(malloc(sizeof(atm_mpt_subs), M_IFSTATE,
		    M_NOWAIT | M_ZERO));
		if (r == nullptr)
			return ENOMEM;
		r->mpt.head.subtype = IF_PFE_SUBS_MPT;
		r->mpt.head.free_on_release = 1;
		r->mpt.head.rts_subs_op_done = vpci_mpt_update_all_done;
		r->cookie = cookie;
		n->vn_mpt = &r->mpt.head;
	}
	ifd *d = l->ifl_ifd;
	r->mpt.fpc = d->ifd_fpc;
	r->mpt.iflindex = l->ifl_index;
	r->mpt.action = uint32_t(action);
	r->mpt.vpci = mpt_vpci(d, cookie);
	ifl_change(l, 128);
	rts_ifstate_substruct_request(l->ifl_ifstate, &r->mpt.head,
	    action == IF_PFE_SUBS_ADD ? IFS_OP_ADD : IFS_OP_DEL);
	return 0;
}

} // namespace kernel
