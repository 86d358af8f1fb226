// Substructure changes of units and devices turned into the engines'
// multipoint and channel messages, and the pass-through requests queued on
// a device.

#include "netpfe/if/if_pfe_subs.h"
#include "netpfe/if/if_pfe.h"
#include "net/if_fr_dlci.h"
#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "net/if_vc.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

int
if_msg_ifl_multipoint_update(void *arg, rts_ifstate_substruct *node, int)
{
	auto *peer = static_cast<pfe_peer *>(arg);
	auto *s = reinterpret_cast<if_pfe_mpt_subs *>(node);
	switch (s->action) {
	case IF_PFE_SUBS_ADD:
		return if_msg_ifl_multipoint_add(s->fpc, s->iflindex, s->vpci, peer);
	case IF_PFE_SUBS_DEL:
		return if_msg_ifl_multipoint_delete(s->fpc, s->iflindex, s->vpci, peer);
	default:
		return 0;
	}
}

int
if_msg_ifl_channel_update(void *arg, rts_ifstate_substruct *node, int)
{
	auto *peer = static_cast<pfe_peer *>(arg);
	auto *s = reinterpret_cast<if_pfe_chan_subs *>(node);
	switch (s->action) {
	case IF_PFE_SUBS_ADD: {
		// The unit may have gone since the change was queued: its
		// delete follows and nothing is to be added.
		ifl *l = ifl_by_index(s->iflindex);
		if (l == nullptr)
			return 0;
		ifl *target = s->target != 0 ? ifl_by_index(s->target) : nullptr;
		return if_msg_ifl_channel_add(l, s->channel, target, peer);
	}
	case IF_PFE_SUBS_DEL:
		return if_msg_ifl_channel_delete(s->iflindex, s->channel, s->target, peer, s->key,
		    s->devindex);
	default:
		return 0;
	}
}

int
if_pfe_mpt_subs_queue(ifl *l, rts_ifstate_substruct **slot, uint32_t size,
    void (*done)(rts_ifstate_substruct *node, int op, int forced), uint32_t action,
    uint32_t vpci, if_pfe_mpt_subs **out)
{
	auto *s = reinterpret_cast<if_pfe_mpt_subs *>(*slot);
	if (s == nullptr) {
		s = static_cast<if_pfe_mpt_subs *>(malloc(size, M_IFSTATE, M_NOWAIT | M_ZERO));
		if (s == nullptr)
			return ENOMEM;
		s->head.subtype = IF_PFE_SUBS_MPT;
		s->head.free_on_release = 1;
		s->head.rts_subs_op_done = done;
		*slot = &s->head;
	}
	s->fpc = l->ifl_ifd->ifd_fpc;
	s->iflindex = l->ifl_index;
	s->action = action;
	s->vpci = vpci;
	*out = s;
	ifl_change(l, 128);
	rts_ifstate_substruct_request(l->ifl_ifstate, &s->head,
	    action == IF_PFE_SUBS_ADD ? IFS_OP_ADD : IFS_OP_DEL);
	return 0;
}

uint32_t
if_pfe_mpt_dlci_chan(const ifd *d, const ifvc *vc)
{
	const ifc *c = if_pfe_ifc_of(d);
	if (c != nullptr && c->ifc_ioctl != nullptr && fr_dlci_service != nullptr &&
	    fr_dlci_service->ifvc_chan != nullptr)
		return fr_dlci_service->ifvc_chan(vc);
	return vc->ifvc_num;
}

bool
if_pfe_ifl_fr_multipoint(const ifl *l)
{
	return l != nullptr && l->ifl_ifd != nullptr &&
	    if_pfe_fr_encaps(uint8_t(l->ifl_ifd->ifd_encaps)) && !(l->ifl_flags & 0x10);
}

void
ifl_pfe_resync_multipoint_ifl(ifl *l, pfe_peer *peer)
{
	if (!if_pfe_ifl_fr_multipoint(l))
		return;
	const ifd *d = l->ifl_ifd;
	for (ifvc *vc = ifvc_findnext(l, nullptr); vc != nullptr; vc = ifvc_findnext(l, vc))
		if (int e = if_msg_ifl_multipoint_add(uint16_t(d->ifd_fpc), l->ifl_index,
		    if_pfe_mpt_dlci_chan(d, vc), peer)) {
			if (if_pfe_traced(d))
				kern_log(LOG_DEBUG, "%s: multipoint update ret %x\n",
				    "ifl_pfe_resync_multipoint_ifl", unsigned(e));
			return;
		}
}

rts_ifstate *
if_pfe_subs_record(const ifd *d)
{
	if (d == nullptr || d->ifd_ifstate == nullptr ||
	    rts_ifstate_substructs(d->ifd_ifstate) == nullptr)
		return nullptr;
	return d->ifd_ifstate;
}

void
if_pfe_subs_queue(ifd *d, rts_ifstate_substruct *s)
{
	ifd_change(d, 16);
	rts_ifstate_substruct_request(d->ifd_ifstate, s, IFS_OP_ADD);
}

int
if_msg_set_pass_thru(ifd *d, uint32_t option, uint8_t value, uint16_t word)
{
	if (if_pfe_subs_record(d) == nullptr)
		return EINVAL;
	auto *s = if_pfe_subs_alloc<if_pfe_pass_thru_subs>(IF_PFE_SUBS_PASS_THRU);
	if (s == nullptr)
		return ENOMEM;
	s->option = option;
	s->value = value;
	s->word = word;
	if_pfe_subs_queue(d, &s->head);
	return 0;
}

int
if_pfe_subs_deliver(pfe_peer *peer, rts_ifstate *record, uint8_t kind, rts_subs_update_t fn)
{
	if (peer == nullptr || record == nullptr || peer->pfe_ifs_client == nullptr)
		return 0;
	return rts_ifstate_substruct_update(record, peer->pfe_ifs_client, kind, fn, peer);
}

int
if_pfe_send_ifd_delete_subs(pfe_peer *peer, rts_ifstate *record)
{
	if (peer == nullptr || record == nullptr)
		return 0;
	return if_pfe_subs_deliver(peer, record, IF_PFE_SUBS_DLCI_IOCTL, if_msg_dlci_ioctl_update);
}

} // namespace kernel
