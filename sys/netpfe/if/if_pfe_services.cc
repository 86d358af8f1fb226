// Services channels and alias channels of services units.

#include "netpfe/if/if_pfe_services.h"

#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_subs.h"
#include "net/if_var.h"
#include "net/if_pointchange.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/syslog.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The alias message of one direction: inbound names the unit then its
// alias, outbound the alias then the unit.
int
alias_send(bool inbound, uint32_t iflindex, uint32_t alias, uint16_t fpc, uint16_t pic,
    uint32_t action, pfe_peer *peer)
{
	uint16_t subtype;
	switch (action) {
	case IF_PFE_SUBS_ADD: subtype = IFM_IFL_ALIAS_ADD; break;
	case IF_PFE_SUBS_DEL: subtype = IFM_IFL_ALIAS_DELETE; break;
	default: return 0;
	}
	return inbound ? if_msg_ifl_alias_update(iflindex, alias, fpc, pic, subtype, peer)
		       : if_msg_ifl_alias_update(alias, iflindex, fpc, pic, subtype, peer);
}

int
update_pfe(bool inbound, uint32_t iflindex, pfe_peer *peer, int op)
{
	ifl *l = ifl_by_index(iflindex);
	if (l == nullptr || l->ifl_ifd == nullptr || l->ifl_alias == 0 ||
	    !if_pfe_services_ifl_is_interesting(l->ifl_encaps))
		return 0;
	// The inbound alias of an added unit went out with it (its alias add).
	if (inbound && op == IFS_OP_ADD)
		return 0;
	uint32_t action = op == IFS_OP_ADD ? uint32_t(IF_PFE_SUBS_ADD)
	    : op == IFS_OP_DEL ? uint32_t(IF_PFE_SUBS_DEL) : 0u;
	return alias_send(inbound, l->ifl_index, l->ifl_alias, l->ifl_ifd->ifd_fpc,
	    l->ifl_ifd->ifd_picslot, action, peer);
}

int
update_substruct(bool inbound, void *peer, rts_ifstate_substruct *n)
{
	auto *s = reinterpret_cast<if_pfe_alias_subs *>(n);
	return alias_send(inbound, s->iflindex, s->alias, s->fpc, s->pic, s->action,
	    static_cast<pfe_peer *>(peer));
}

} // namespace

int
if_pfe_services_alias_queue(ifl *l, uint8_t kind, uint32_t action, uint32_t alias)
{
	if (l == nullptr || l->ifl_ifd == nullptr || l->ifl_ifstate == nullptr ||
	    rts_ifstate_substructs(l->ifl_ifstate) == nullptr ||
	    (kind != IF_PFE_SUBS_IALIAS && kind != IF_PFE_SUBS_OALIAS) ||
	    (action != IF_PFE_SUBS_ADD && action != IF_PFE_SUBS_DEL))
		return EINVAL;
	auto *s = static_cast<if_pfe_alias_subs *>(
	    malloc(sizeof(if_pfe_alias_subs), M_IFSTATE, M_NOWAIT | M_ZERO));
	if (s == nullptr)
		return ENOMEM;
	s->head.subtype = kind;
	s->head.free_on_release = 1;
	s->action = action;
	s->iflindex = l->ifl_index;
	s->alias = alias;
	s->fpc = l->ifl_ifd->ifd_fpc;
	s->pic = l->ifl_ifd->ifd_picslot;
	ifl_change(l, 128);
	rts_ifstate_substruct_request(l->ifl_ifstate, &s->head, IFS_OP_ADD);
	return 0;
}

int
ifl_ialias_channel_substruct_add(ifl *l, int op, services_user_rec *rec)
{
	static const char fn[] = "ifl_ialias_channel_substruct_add";
	if (l == nullptr || rec == nullptr)
		return EINVAL;
	if (services_debug)
		kern_log(LOG_DEBUG, "%s: ifl_index %d, op %d, channel %d\n", fn, int(l->ifl_index), op,
		    int(rec->sur_channel));
	if (if_pfe_services_ifl_is_interesting(l->ifl_encaps)) {
		kern_log(LOG_CRIT, "%s,substruct should not be queued on sp ifl:%d", fn,
		    int(l->ifl_index));
		return EINVAL;
	}
	if (l->ifl_ifd == nullptr || l->ifl_ifstate == nullptr ||
	    rts_ifstate_substructs(l->ifl_ifstate) == nullptr)
		return EINVAL;
	auto *s = op == IF_PFE_SUBS_DEL && rec->sur_ialias != nullptr
	    ? reinterpret_cast<if_pfe_alias_subs *>(rec->sur_ialias)
	    : static_cast<if_pfe_alias_subs *>(
		  malloc(sizeof(if_pfe_alias_subs), M_IFSTATE, M_NOWAIT | M_ZERO));
	if (s == nullptr)
		return ENOMEM;
	if (op == IF_PFE_SUBS_ADD)
		rec->sur_ialias = &s->head;
	s->head.subtype = IF_PFE_SUBS_IALIAS;
	s->head.free_on_release = 1;
	s->head.rts_subs_op_done = ifl_ialias_channel_subs_op_done;
	s->action = uint32_t(op);
	s->iflindex = l->ifl_index;
	s->alias = l->ifl_alias;
	s->channel = rec->sur_channel;
	s->fpc = l->ifl_ifd->ifd_fpc;
	s->pic = l->ifl_ifd->ifd_picslot;
	ifl_change(l, 0x100);
	rts_ifstate_substruct_request(l->ifl_ifstate, &s->head,
	    op == IF_PFE_SUBS_ADD ? IFS_OP_ADD : IFS_OP_DEL);
	return 0;
}

void
ifl_ialias_channel_subs_op_done(rts_ifstate_substruct *node, int op, int)
{
	auto *s = reinterpret_cast<if_pfe_alias_subs *>(node);
	if (services_debug)
		kern_log(LOG_DEBUG, "%s: op %d, ifl_index %d, ifl_alias_index %d\n",
		    "ifl_ialias_channel_subs_op_done", op, int(s->iflindex), int(s->alias));
	if (op == IFS_OP_DEL) {
		uint16_t c = s->channel;
		if (c != 0 && if_pfe_services_channel_op(IF_PFE_SVC_CHAN_FREE, &c) != 0)
			kern_log(LOG_CRIT, "%s: Channel op %d failed\n", "ifl_ialias_channel_subs_op_done",
			    3);
		if (s->alias == 0)
			__assert_fail_kernel("ifl_idx_t_getval(idx)", __FILE__, __LINE__);
		(void)itable32_invalidate(iftable[0], s->alias);
		if (services_user_rec *r = if_pfe_services_user_find(s->iflindex);
		    r != nullptr && r->sur_ialias == node)
			r->sur_ialias = nullptr;
		return;
	}
	if (services_user_rec *r = if_pfe_services_user_find(s->iflindex);
	    r != nullptr && r->sur_ialias == node)
		r->sur_ialias = nullptr;
}

int
if_pfe_services_ialias_channel_pfe_update_pfe(uint32_t iflindex, uint8_t, pfe_peer *peer, int op)
{
	return update_pfe(true, iflindex, peer, op);
}

int
if_pfe_services_oalias_channel_pfe_update_pfe(uint32_t iflindex, uint8_t, pfe_peer *peer, int op)
{
	return update_pfe(false, iflindex, peer, op);
}

int
if_pfe_services_ialias_channel_pfe_update_substruct(void *peer, rts_ifstate_substruct *n, int)
{
	return update_substruct(true, peer, n);
}

int
if_pfe_services_oalias_channel_pfe_update_substruct(void *peer, rts_ifstate_substruct *n, int)
{
	return update_substruct(false, peer, n);
}

} // namespace kernel
