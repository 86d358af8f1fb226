// Services channels and alias channels of services units.

#include "netpfe/if/if_pfe_services.h"

#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_msg_var.h"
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

constexpr uint32_t OALIAS_BIT = 0x2000;

int
channel_msg(pfe_peer *peer, uint32_t iflindex, uint32_t second, uint32_t channel, uint32_t action)
{
	return if_pfe_services_channel_ifl_update(peer, iflindex, second, channel,
	    action == IF_PFE_SUBS_ADD ? 1 : 3);
}

} // namespace

int
if_pfe_services_channel_ifl_update(pfe_peer *peer, uint32_t iflindex, uint32_t second,
    uint32_t channel, int op)
{
	int error;
	uint8_t *p = ifm::build(peer, op == 1 ? IFM_IFL_CHANNEL_ADD : IFM_IFL_CHANNEL_DELETE, 24,
	    255, 0, &error);
	if (p == nullptr)
		return error;
	be32_put(p, channel);
	be32_put(p + 4, iflindex);
	be32_put(p + 8, second);
	be16_put(p + 12, uint16_t(SERVICES_CONTROL_UNIT));
	return peer_send(peer, p);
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
if_pfe_services_ialias_channel_pfe_update_pfe(uint32_t iflindex, uint8_t encaps, pfe_peer *peer,
    int op)
{
	const services_user_rec *r = if_pfe_services_user_find(iflindex);
	if (r == nullptr)
		return 0;
	// A services unit is its own alias.
	const uint32_t second = if_pfe_services_ifl_is_interesting(encaps) ? iflindex : r->sur_alias;
	if (r->sur_channel == 0) {
		kern_log(LOG_ERR, "\r\n %s %d\r\n", "if_pfe_services_ialias_channel_pfe_update_pfe",
		    2651);
		return 0;
	}
	return if_pfe_services_channel_ifl_update(peer, iflindex, second, r->sur_channel,
	    op == IFS_OP_ADD ? 1 : 3);
}

int
if_pfe_services_oalias_channel_pfe_update_pfe(uint32_t iflindex, uint8_t, pfe_peer *peer, int)
{
	const ifl *l = ifl_by_index(iflindex);
	if (l == nullptr || l->ifl_index != iflindex || l->ifl_ochannel == 0)
		return 0;
	return if_pfe_services_channel_ifl_update(peer, iflindex, iflindex | OALIAS_BIT,
	    l->ifl_ochannel, 1);
}

int
if_pfe_services_ialias_channel_pfe_update_substruct(void *arg, rts_ifstate_substruct *n, int op)
{
	static const char fn[] = "if_pfe_services_ialias_channel_pfe_update_substruct";
	auto *peer = static_cast<pfe_peer *>(arg);
	auto *s = reinterpret_cast<if_pfe_alias_subs *>(n);
	if (services_debug)
		kern_log(LOG_DEBUG, "%s: alias index %d, ifl_index %d op %d\n", fn, int(s->alias),
		    int(s->iflindex), op);
	if (int e = if_msg_ifl_alias_update(s->iflindex, s->alias, s->fpc, s->pic,
	    s->action == IF_PFE_SUBS_ADD ? IFM_IFL_ALIAS_ADD : IFM_IFL_ALIAS_DELETE, peer))
		return e;
	if (s->channel == 0) {
		kern_log(LOG_ERR, "\r\n %s %d\r\n", fn, 2612);
		return 0;
	}
	return channel_msg(peer, s->iflindex, s->alias, s->channel, s->action);
}

int
if_pfe_services_oalias_channel_pfe_update_substruct(void *arg, rts_ifstate_substruct *n, int op)
{
	static const char fn[] = "if_pfe_services_oalias_channel_pfe_update_substruct";
	auto *peer = static_cast<pfe_peer *>(arg);
	auto *s = reinterpret_cast<if_pfe_alias_subs *>(n);
	const uint32_t second = s->iflindex | OALIAS_BIT;
	if (services_debug)
		kern_log(LOG_DEBUG,
		    "%s: Sending update message to pfe peer %p, ifl %d, oalias index %d channel %d, "
		    "op %d\n", fn, static_cast<void *>(peer), int(s->iflindex), int(second),
		    int(s->channel), op);
	if (s->channel == 0) {
		kern_log(LOG_ERR, "\r\n %s %d \r\n", fn, 2282);
		return 0;
	}
	return channel_msg(peer, s->iflindex, second, s->channel, s->action);
}

} // namespace kernel
