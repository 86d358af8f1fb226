// Outbound alias channels: a unit's services channel named to the
// engines under its outbound alias index (the unit index with 0x2000
// set), queued as a substructure of the unit's ifstate record.

#include "ifjournal/rtsock_ifstate.h"
#include "net/if_gen.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "net/if_pointchange.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_services.h"
#include "netpfe/if/if_pfe_subs.h"
#include "netpfe/if/if_pfe_services_chan.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

uint8_t services_ifl_bitstr[SERVICES_IFL_BITS / 8];

namespace {

constexpr uint32_t OALIAS_BIT = 0x2000;

bool
marked(uint32_t i)
{
	return (services_ifl_bitstr[i >> 3] >> (i & 7)) & 1;
}

void
mark(uint32_t i, bool on)
{
	uint8_t &b = services_ifl_bitstr[i >> 3];
	b = on ? uint8_t(b | (1u << (i & 7))) : uint8_t(b & ~(1u << (i & 7)));
}

// Private units, index 0 and the control units of services devices have
// no outbound channel.
bool
left_alone(const ifl *l)
{
	return (l->ifl_kflags & IFLKF_PRIVATE) || l->ifl_index == 0 ||
	    (l->ifl_unit == SERVICES_CONTROL_UNIT && l->ifl_ifd != nullptr &&
		if_pfe_services_ifds_using_control_ifl(l->ifl_ifd->ifd_type));
}

const char *
dev_name(const ifl *l)
{
	return l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "";
}

} // namespace

int
ifl_oalias_channel_substruct_add(ifl *l, int op)
{
	static const char fn[] = "ifl_oalias_channel_substruct_add";
	if (l == nullptr || l->ifl_ifstate == nullptr ||
	    rts_ifstate_substructs(l->ifl_ifstate) == nullptr)
		return EINVAL;
	uint16_t channel;
	if (op == IF_PFE_SUBS_DEL) {
		if (l->ifl_ochannel == 0) {
			kern_log(LOG_CRIT, "%s: Trying to delete channel 0, ifl %d\n", fn,
			    int(l->ifl_index));
			return EINVAL;
		}
		channel = l->ifl_ochannel;
	} else {
		if (l->ifl_ochannel != 0) {
			kern_log(LOG_CRIT, "%s: Trying to create channel %d (exists), ifl %d\n", fn,
			    int(l->ifl_ochannel), int(l->ifl_index));
			return EEXIST;
		}
		channel = uint16_t(if_pfe_services_replicated_value(SERVICES_OBJ_OCHANNEL));
		if (int e = if_pfe_services_channel_op(IF_PFE_SVC_CHAN_ALLOC, &channel)) {
			kern_log(LOG_CRIT, "%s: Channel op %d failed with error %d\n", fn, 1, e);
			return e;
		}
	}
	auto *s = static_cast<if_pfe_alias_subs *>(
	    malloc(sizeof(if_pfe_alias_subs), M_IFSTATE, M_NOWAIT | M_ZERO));
	if (s == nullptr) {
		if (op != IF_PFE_SUBS_DEL)
			(void)if_pfe_services_channel_op(IF_PFE_SVC_CHAN_FREE, &channel);
		return ENOMEM;
	}
	l->ifl_ochannel = op == IF_PFE_SUBS_DEL ? 0 : channel;
	s->head.subtype = IF_PFE_SUBS_OALIAS;
	s->head.free_on_release = 1;
	s->head.rts_subs_op_done = ifl_oalias_channel_subs_op_done;
	s->action = op == IF_PFE_SUBS_DEL ? IF_PFE_SUBS_DEL : IF_PFE_SUBS_ADD;
	s->iflindex = l->ifl_index;
	s->alias = l->ifl_index | OALIAS_BIT;
	s->channel = channel;
	if (l->ifl_ifd != nullptr) {
		s->fpc = l->ifl_ifd->ifd_fpc;
		s->pic = l->ifl_ifd->ifd_picslot;
	}
	if (services_debug)
		kern_log(LOG_DEBUG, "%s: op %d, channel %d, ifl %d\n", fn, op, int(channel),
		    int(l->ifl_index));
	ifl_change(l, 0x200);
	rts_ifstate_substruct_request(l->ifl_ifstate, &s->head,
	    op == IF_PFE_SUBS_DEL ? IFS_OP_DEL : IFS_OP_ADD);
	return 0;
}

void
ifl_oalias_channel_subs_op_done(rts_ifstate_substruct *node, int op, int deleted)
{
	auto *s = reinterpret_cast<if_pfe_alias_subs *>(node);
	if (services_debug)
		kern_log(LOG_DEBUG, "%s: op %d, deleted %d, channel %d, ifl_index %d\n",
		    "ifl_oalias_channel_subs_op_done", op, deleted, int(s->channel), int(s->iflindex));
	if (op != IFS_OP_DEL)
		return;
	uint16_t c = s->channel;
	if (if_pfe_services_channel_op(IF_PFE_SVC_CHAN_FREE, &c) != 0)
		kern_log(LOG_CRIT, "%s: Channel op %d failed\n", "ifl_oalias_channel_subs_op_done", 3);
}

int
if_pfe_services_oalias_channel_request(int op, ifl *l)
{
	static const char fn[] = "if_pfe_services_oalias_channel_request";
	if (l == nullptr)
		return EINVAL;
	if (services_debug)
		kern_log(LOG_DEBUG, "%s: op %d, ifl_index %d, channel %d, svc_count %d\n", fn, op,
		    int(l->ifl_index), int(l->ifl_ochannel), int(input_services_count));
	if (left_alone(l))
		return 0;
	if (l->ifl_index >= SERVICES_IFL_BITS) {
		kern_log(LOG_CRIT, "%s:%s.%d ifl index beyond the outbound table: %d\n", fn,
		    dev_name(l), int(l->ifl_unit), int(l->ifl_index));
		return EINVAL;
	}
	switch (op) {
	case IF_PFE_SUBS_ADD: {
		if (l->ifl_index > max_ifl_index)
			max_ifl_index = l->ifl_index;
		const uint16_t want =
		    if_pfe_services_replicating_backup()
		    ? uint16_t(if_pfe_services_replicated_value(SERVICES_OBJ_OCHANNEL)) : 0;
		if (want != 0 && l->ifl_ochannel != 0 && l->ifl_ochannel != want) {
			// The master chose another number: the old one goes first, the
			// unit stays marked.
			if (int e = ifl_oalias_channel_substruct_add(l, IF_PFE_SUBS_DEL))
				return e;
		} else {
			if (marked(l->ifl_index)) {
				kern_log(LOG_CRIT, "%s:%s.%d ifl index already marked as used: %d\n", fn,
				    dev_name(l), int(l->ifl_unit), int(l->ifl_index));
				return EEXIST;
			}
			mark(l->ifl_index, true);
			services_ifl_count++;
		}
		if (int e = ifl_oalias_channel_substruct_add(l, IF_PFE_SUBS_ADD)) {
			// Nothing half-done: the unit is left without channel and unmarked.
			if (marked(l->ifl_index) && l->ifl_ochannel == 0) {
				mark(l->ifl_index, false);
				services_ifl_count--;
			}
			return e;
		}
		return 0;
	}
	case IF_PFE_SUBS_DEL:
		if (!marked(l->ifl_index)) {
			kern_log(LOG_CRIT, "%s:%s.%d ifl index is NOT marked as used: %d\n", fn,
			    dev_name(l), int(l->ifl_unit), int(l->ifl_index));
			return ENOENT;
		}
		mark(l->ifl_index, false);
		services_ifl_count--;
		return l->ifl_ochannel != 0 ? ifl_oalias_channel_substruct_add(l, IF_PFE_SUBS_DEL) : 0;
	default:
		return 0;
	}
}

int
if_pfe_services_oalias_channel_resync(ifl *l, pfe_peer *peer, services_control_rec *control)
{
	if (l == nullptr)
		return 0;
	const uint32_t second = l->ifl_index | OALIAS_BIT;
	if (services_debug)
		kern_log(LOG_DEBUG,
		    "%s: Sending update message to pfe peer %p, ifl %d, oalias index %d channel %d\n",
		    "if_pfe_services_oalias_channel_resync", static_cast<void *>(peer),
		    int(l->ifl_index), int(second), int(l->ifl_ochannel));
	if (left_alone(l) || l->ifl_ochannel == 0)
		return 0;
	if (control != nullptr) {
		if (control->scr_ifl != nullptr)
			(void)if_msg_ifl_channel_add_index(control->scr_ifl, l->ifl_ochannel, second, peer);
		return 0;
	}
	int result = 0;
	for (patnode *n = patricia_find_next(&services_control_ifl_root, nullptr); n != nullptr;
	     n = patricia_find_next(&services_control_ifl_root, n)) {
		auto *r = reinterpret_cast<services_control_rec *>(n);
		if (r->scr_ifl != nullptr)
			result = if_msg_ifl_channel_add_index(r->scr_ifl, l->ifl_ochannel, second, peer);
	}
	return result;
}

int
if_pfe_services_ialias_channel_update(pfe_peer *peer, rts_ifstate_substruct *node, int op)
{
	auto *s = reinterpret_cast<if_pfe_alias_subs *>(node);
	if (services_debug)
		kern_log(LOG_DEBUG, "%s: Channel update for %d, alias index %d channel %d, op %d\n",
		    "if_pfe_services_ialias_channel_update", int(s->iflindex), int(s->alias),
		    int(s->channel), op);
	return if_pfe_services_channel_update(peer, s->alias, s->channel, op);
}

} // namespace kernel
