// The multipoint entries of frame-relay units: a static map's DLCI on a
// multipoint unit is told to the engines as a substructure of the unit's
// ifstate record, one per DLCI while it travels.

#include "netwan/fr/fr_var.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_subs.h"

namespace kernel {

namespace {

// The entry names its DLCI by unit and key, so that a DLCI gone before
// every client saw it leaves nothing pointing at it.
struct fr_mpt_subs {
	if_pfe_mpt_subs mpt;
	uint32_t key;
};
static_assert(offsetof(fr_mpt_subs, mpt) == 0);

} // namespace

int
if_pfe_mpt_send_msg(ifl *l, uint32_t hdlci, int op)
{
	if (op != 1 && op != 2)
		return 0;
	fr_dlci *n = dlci_node_from_dlci_tree(l, hdlci);
	if (n == nullptr || l->ifl_ifstate == nullptr)
		return 0;
	if_pfe_mpt_subs *s = nullptr;
	if (int e = if_pfe_mpt_subs_queue(l, &n->dn_mpt, sizeof(fr_mpt_subs),
	    dlci_mpt_update_all_done, op == 1 ? IF_PFE_SUBS_ADD : IF_PFE_SUBS_DEL,
	    if_pfe_mpt_dlci_chan(l->ifl_ifd, &n->dn_vc), &s))
		return e;
	// The done callback finds the DLCI again by its key.
	reinterpret_cast<fr_mpt_subs *>(s)->key = n->dn.dn_dlci;
	return 0;
}

void
dlci_mpt_update_all_done(rts_ifstate_substruct *node, int, int)
{
	auto *s = reinterpret_cast<fr_mpt_subs *>(node);
	ifl *l = ifl_by_index(s->mpt.iflindex);
	fr_dev *fd = l != nullptr ? fr_dev_of(l->ifl_ifd) : nullptr;
	fr_dlci *n = fd != nullptr ? fr_tree_find(fd->fd_tree, s->key) : nullptr;
	if (n != nullptr && n->dn.dn_ifl == l && n->dn_mpt == node)
		n->dn_mpt = nullptr;
}

} // namespace kernel
