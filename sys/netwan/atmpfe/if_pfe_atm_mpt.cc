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
	if_pfe_mpt_subs *s = nullptr;
	if (int e = if_pfe_mpt_subs_queue(l, &n->vn_mpt, sizeof(atm_mpt_subs),
	    vpci_mpt_update_all_done, uint32_t(action), mpt_vpci(l->ifl_ifd, cookie), &s))
		return e;
	// The done callback finds the circuit again by its cookie.
	reinterpret_cast<atm_mpt_subs *>(s)->cookie = cookie;
	return 0;
}

} // namespace kernel
