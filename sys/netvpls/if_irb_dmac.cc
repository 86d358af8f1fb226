// The destination-MAC filters of IRB units as the engines learn them:
// while a unit is bound to a VPLS table, each change of its filter is
// queued as a substructure (kind 4) of the unit's ifstate record, so that
// every interested engine hears of it in order; an engine that learns
// the unit anew gets the whole filter instead.

#include "netvpls/if_irb_var.h"

#include "net/if_pointchange.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/if/if_pfe_subs.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_proxy.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

using namespace ifm;

namespace {

#define MACF "%02x:%02x:%02x:%02x:%02x:%02x"
#define MACA(m) (m)[0], (m)[1], (m)[2], (m)[3], (m)[4], (m)[5]

rts_ifstate *
unit_record(const ifl *l)
{
	return l->ifl_ifstate != nullptr && rts_ifstate_substructs(l->ifl_ifstate) != nullptr ?
	    l->ifl_ifstate : nullptr;
}

bool
bound(const irb_unit *u)
{
	return u != nullptr && u->iu_rtb_index != IRB_RTB_NONE;
}

irb_filter_subs *
subs_new()
{
	auto *s = static_cast<irb_filter_subs *>(
	    malloc(sizeof(irb_filter_subs), M_IFSTATE, M_NOWAIT | M_ZERO));
	if (s != nullptr) {
		s->head.subtype = IRB_SUBS_FILTER;
		s->head.free_on_release = 1;
		s->head.present = 1;
		s->head.rts_subs_op_done = irb_filter_ifs_op_done;
	}
	return s;
}

// Fills the substructure and queues it on the unit's record (without a
// record no engine knows the unit yet, and it is dropped).
void
subs_queue(ifl *l, irb_filter_subs *s, i802_entry *e, uint16_t code, uint8_t plen,
    const uint8_t *mac, int op)
{
	s->entry = e;
	s->devindex = l->ifl_ifd->ifd_index;
	s->spare = 0;
	s->code = code;
	s->plen = plen;
	memcpy(s->mac, mac, ETHER_ADDR_LEN);
	s->iflidx = l->ifl_index;
	rts_ifstate *rec = unit_record(l);
	if (rec == nullptr) {
		if (e != nullptr && e->pending == s)
			e->pending = nullptr;
		free(s, M_IFSTATE);
		return;
	}
	ifl_change(l, 128);
	rts_ifstate_substruct_request(rec, &s->head, op);
}

int
send_dmac(pfe_peer *peer, const ifd *d, uint32_t devindex, uint16_t code, uint16_t plen,
    const uint8_t *mac, uint32_t iflidx, bool *refused)
{
	int error;
	uint8_t *p = build(peer, IRB_MSG_DMAC, IRB_MSG_DMAC_LEN, device_key(d, peer),
	    peer_class_bit(peer), &error);
	if (p == nullptr) {
		*refused = error == 0;
		return error;
	}
	*refused = false;
	be32_put(p + offsetof(irb_dmac_msg, dm_devindex), devindex);
	be16_put(p + offsetof(irb_dmac_msg, dm_code), code);
	be16_put(p + offsetof(irb_dmac_msg, dm_plen), plen);
	memcpy(p + offsetof(irb_dmac_msg, dm_mac), mac, ETHER_ADDR_LEN);
	be32_put(p + offsetof(irb_dmac_msg, dm_iflidx), iflidx);
	return peer_send(peer, p);
}

int
subs_seen(void *, rts_ifstate_substruct *, int)
{
	return 0;
}

} // namespace

int
irb_mfilter(ifd *d, const void *rqv, int)
{
	auto *rq = static_cast<const ether_mfilter_req *>(rqv);
	const char *dname = d != nullptr ? d->ifd_name : "irb";
	if (rq == nullptr) {
		if (irb_kernel_debug)
			kern_log(LOG_CRIT, "%s: (%s) mf is NULL\n", "irb_mfilter", dname);
		return EINVAL;
	}
	ifl *l = rq->l;
	irb_unit *u = irb_unit_get(l);
	if (u == nullptr) {
		const uint8_t zero[ETHER_ADDR_LEN] = {};
		const uint8_t *mac = rq->addr != nullptr ? rq->addr : zero;
		kern_log(LOG_ERR, "%s: ifl pointer is not set for " MACF "\n", dname, MACA(mac));
		return EINVAL;
	}
	irb_filter_subs *s = nullptr;
	i802_entry *e = nullptr;
	const uint8_t *mac = rq->addr;
	uint16_t code;
	int qop;
	if (rq->op == ETHER_MFILTER_ADD) {
		e = rq->entry;
		if (e == nullptr) {
			if (irb_kernel_debug)
				kern_log(LOG_ERR, "%s: newf is NULL\n", dname);
			return EINVAL;
		}
		mac = e->addr;
		if (bound(u)) {
			if ((s = subs_new()) == nullptr)
				return ENOMEM;
			e->pending = s;
			e->hwindex = 0;
		}
		code = IRB_DMAC_ADD;
		qop = IFS_OP_ADD;
	} else if (rq->op == ETHER_MFILTER_DELETE) {
		if (mac == nullptr)
			return EINVAL;
		if (irb_kernel_debug)
			kern_log(LOG_NOTICE, "%s: Deleting " MACF "\n", dname, MACA(mac));
		if (bound(u)) {
			s = static_cast<irb_filter_subs *>(rq->pending);
			if (s == nullptr && (s = subs_new()) == nullptr)
				return ENOMEM;
		}
		code = IRB_DMAC_DELETE;
		qop = IFS_OP_DEL;
	} else {
		return EINVAL;
	}
	if (s != nullptr)
		subs_queue(l, s, rq->op == ETHER_MFILTER_ADD ? e : nullptr, code, rq->plen, mac, qop);
	ifl_change(l, 144);
	return 0;
}

void
irb_filter_ifs_op_done(rts_ifstate_substruct *node, int op, int)
{
	auto *s = reinterpret_cast<irb_filter_subs *>(node);
	if (op != IFS_OP_ADD && op != IFS_OP_CHG)
		return;
	// The entry is looked up, never followed: it may have gone with its
	// unit or filter since.
	irb_unit *u = irb_unit_get(irb_ifl_by_index(s->iflidx));
	if (u == nullptr)
		return;
	for (i802_entry *e = u->iu_filter.root; e != nullptr; e = e->next)
		if (e == s->entry && e->pending == s)
			e->pending = nullptr;
}

int
irb_dest_filters_propagate(ifl *l, int op)
{
	irb_unit *u = irb_unit_get(l);
	if (u == nullptr)
		return EINVAL;
	for (i802_entry *e = u->iu_filter.root; e != nullptr; e = e->next) {
		auto *s = static_cast<irb_filter_subs *>(e->pending);
		const bool had = s != nullptr;
		if (s == nullptr && (s = subs_new()) == nullptr)
			return ENOMEM;
		uint16_t code;
		int qop;
		if (op == 1) {
			code = had ? IRB_DMAC_PROP_CHANGE : IRB_DMAC_PROP_ADD;
			qop = had ? IFS_OP_CHG : IFS_OP_ADD;
		} else if (op == 2) {
			code = IRB_DMAC_PROP_CHANGE;
			qop = IFS_OP_CHG;
		} else {
			code = IRB_DMAC_PROP_DELETE;
			qop = IFS_OP_DEL;
		}
		e->pending = op == 3 ? nullptr : s;
		subs_queue(l, s, op == 3 ? nullptr : e, code, e->len, e->addr, qop);
	}
	return 0;
}

int
irb_ether_filter_ifs_update(void *arg, rts_ifstate_substruct *node, int)
{
	auto *a = static_cast<peer_substruct_args *>(arg);
	auto *s = reinterpret_cast<irb_filter_subs *>(node);
	ifd *d = ifd_by_index(uint16_t(s->devindex));
	if (a == nullptr || a->peer == nullptr || d == nullptr)
		return 0;
	bool refused;
	int error = send_dmac(a->peer, d, s->devindex, s->code, s->plen, s->mac, s->iflidx, &refused);
	if (error == 0 && !refused)
		peer_set_ack_required(a->peer);
	return error;
}

int
irb_send_dmac_filters(ifl *l, pfe_peer *peer)
{
	irb_unit *u = irb_unit_get(l);
	if (u == nullptr || peer == nullptr)
		return EINVAL;
	ifd *d = l->ifl_ifd;
	for (const i802_entry *e = u->iu_filter.root; e != nullptr; e = e->next) {
		bool refused;
		int error = send_dmac(peer, d, d->ifd_index, IRB_DMAC_ADD, e->len, e->addr,
		    l->ifl_index, &refused);
		if (error != 0)
			return error;
		if (refused)
			break;	// the peer wants no more of these
		peer_set_ack_required(peer);
	}
	return 0;
}

int
if_pfe_irb_ifl_update(ifl *l, int op, pfe_peer *peer)
{
	irb_unit *u = irb_unit_get(l);
	if (u == nullptr || peer == nullptr)
		return EINVAL;
	rts_ifstate *rec = unit_record(l);
	if (op == IFS_OP_CHG) {
		int error;
		if (uint8_t *p = build(peer, IRB_MSG_RTB, IRB_MSG_RTB_LEN, device_key(l->ifl_ifd, peer),
			peer_class_bit(peer), &error)) {
			be32_put(p, l->ifl_index);
			be16_put(p + 4, u->iu_rtb_index);
			if ((error = peer_send(peer, p)) != 0)
				return error;
		} else if (error != 0) {
			return error;
		}
		if (rec != nullptr)
			if ((error = peer_ifs_substruct_update_with_args(peer, rec, IRB_SUBS_FILTER, l,
			    irb_ether_filter_ifs_update)) != 0)
				return error;
		(void)peer_flush(peer);
		return 0;
	}
	if (op == IFS_OP_ADD && bound(u)) {
		if (int error = irb_send_dmac_filters(l, peer))
			return error;
		// What was queued before is in the whole filter it just got.
		if (rec != nullptr)
			return if_pfe_subs_deliver(peer, rec, IRB_SUBS_FILTER, subs_seen);
	}
	return 0;
}

} // namespace kernel
