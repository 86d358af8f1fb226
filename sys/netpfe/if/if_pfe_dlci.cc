// DLCI channels of frame-relay devices to the engines (see if_pfe_dlci.h).

#include "netpfe/if/if_pfe_dlci.h"

#include "net/if_gen.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd_ioctl.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/if/if_pfe_subs.h"
#include "netpfe/peer/pfe_proxy.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/endian.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Turns the frame-relay layer's DLCI requests into channel mappings on the device and 72-byte IFD
// ioctl messages to the peers. if_msg_dlci_ioctl updates the maps and queues a snapshot of the
// unit on the device's ifstate record; if_msg_dlci_ioctl_update later builds one peer's message
// from that snapshot, and if_msg_dlci_ioctl_op_done clears a deleted channel. A full update goes
// through if_msg_dlci_map_ifdupdate, which either has the frame-relay service send its nodes or
// delivers the queued snapshots. The maps reached by if_pfe_ifc_of tie these paths together: a
// channel is allocated, released, then cleared, in that order.
MALLOC_DECLARE(M_IFSTATE);

// May be null, as may its entries, so the uses here test both first; without it
// DLCI_IOCTL_GET_CHAN answers 0xFFFF.
const fr_dlci_ops *fr_dlci_service;

using namespace ifm;

namespace {

// The unit's state as the engines take it (multilink frame-relay member
// links are not built: every unit sends its own state byte).
uint16_t
unit_state(const ifl *l)
{
	return l->ifl_state;
}

// The 72-byte message in host order, converted.
void
fill(uint8_t *p, uint32_t devindex, uint8_t op, uint16_t dlci, uint16_t state,
    uint32_t l1index, uint32_t chan, uint32_t iflindex)
{
	memset(p, 0, IF_MSG_IFD_IOCTL_BYTES);
	host32_put(p + 0, devindex);
	p[4] = op;
	p[5] = 4;
	host16_put(p + 8, dlci);
	host16_put(p + 14, state);
	// The op decides the layout: the queued form has the level-1 index at offset 16 and the
	// channel at 20, the plain form has the channel itself at 16.
	if (if_pfe_need_qifl_ipc(op)) {
		host32_put(p + 16, l1index);
		host32_put(p + 20, chan);
		host32_put(p + 24, iflindex);
	} else {
		host32_put(p + 16, chan);
	}
	if_msg_ifd_ioctl_convert(p);
}

int
send(pfe_peer *peer, uint16_t key, const uint8_t *host)
{
	bool sent;
	if (int e = if_msg_ifd_ioctl_send(peer, key, host, &sent))
		return e;
	// Success also covers a peer that was sent nothing, and no acknowledgement may be awaited from
	// that one.
	if (sent)
		peer_set_ack_required(peer);
	return 0;
}

// Lets a resync move the peer past the queued ioctls without sending them, since the service's own
// walk sends the DLCIs then.
int
dlci_seen(void *, rts_ifstate_substruct *, int)
{
	return 0;
}

} // namespace

void
if_pfe_ds0_dlci_index(const dlci_request *rq, uint32_t *dlci, uint32_t *addr, uint32_t **chan)
{
	const uint32_t w = rq->addr;
	const uint8_t o[4] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
	// Q.922: 6 DLCI bits in octet 1 and 4 in octet 2 (EA set ends the
	// 2-octet form); the 3-octet form's last octet adds 6 bits above its
	// D/C and EA bits; the 4-octet form's third adds 7, its last 6.
	uint32_t v;
	// For the word 0x18410000 the octets are 0x18 and 0x41: bit 0 of 0x41 is set, so the DLCI is 6
	// << 4 | 4 = 100.
	if (o[1] & 0x01)
		v = uint32_t(o[0] >> 2) << 4 | o[1] >> 4;
	else if (o[2] & 0x01)
		v = (uint32_t(o[0] >> 2) << 4 | o[1] >> 4) << 6 | o[2] >> 2;
	else
		v = ((uint32_t(o[0] >> 2) << 4 | o[1] >> 4) << 7 | o[2] >> 1) << 6 | o[3] >> 2;
	*dlci = v & 0xffff;
	*addr = w;
	*chan = rq->chan;
}

uint32_t
if_get_dlcivlan_l1index(const ifl *l)
{
	const ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr)
		return 0;
	if (if_pfe_ifl_queued(d))
		return if_pfe_get_global_index(d, l->ifl_unit_chan);
	// A negative channel number is reported as 0, since the index is unsigned.
	int c = if_pfe_ifd_ifc_channel(d);
	return c < 0 ? 0 : uint32_t(c);
}

int
if_msg_dlci_ioctl(ifl *l, int op, void *, void *request)
{
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	auto *rq = static_cast<dlci_request *>(request);
	if (d == nullptr || rq == nullptr || rq->chan == nullptr)
		return EINVAL;
	uint32_t dlci, addr, *cell;
	const bool queued = if_pfe_ifl_queued(d);
	switch (op) {
	case DLCI_IOCTL_ADD: {
		if_pfe_ds0_dlci_index(rq, &dlci, &addr, &cell);
		// The map works on the request's cell, and what is left there is the channel the snapshot
		// carries below.
		if (int e = if_pfe_chan_map(d, IFC_CHAN_ALLOC, dlci, cell, nullptr, 0))
			return e;
		if (!queued)
			break;
		uint32_t unit = 0;
		int e = if_pfe_unit_chan_op(d, IFC_CHAN_ALLOC, &unit);
		if (e != 0 && d->ifd_type == IFD_PORT_QE3) {
			// An E3 port's unit goes on without a unit channel: its
			// delete then finds none to release.
			l->ifl_unit_chan = IFL_NO_UNIT_CHAN;
			break;
		}
		if (e != 0) {
			// Undo the DLCI's channel in full: no substructure will be queued, so no completion
			// would come to clear it.
			ifc *c = if_pfe_ifc_of(d);
			if (if_pfe_chan_map(d, IFC_CHAN_RELEASE, dlci, cell, nullptr, 0) == 0 &&
			    c != nullptr)
				(void)if_pfe_chan_map(d, IFC_CHAN_CLEAR, dlci, cell, c->ifc_bitstr,
				    if_pfe_max_chan(d));
			return e;
		}
		l->ifl_unit_chan = uint16_t(unit);
		break;
	}
	case DLCI_IOCTL_DELETE: {
		if_pfe_ds0_dlci_index(rq, &dlci, &addr, &cell);
		// Only released here; the clear comes later, at once below for an unpublished device or
		// else in the completion, so the index stays taken while peers may still use it.
		if (int e = if_pfe_chan_map(d, IFC_CHAN_RELEASE, dlci, cell, nullptr, 0))
			return e;
		if (!queued)
			break;
		uint32_t unit = l->ifl_unit_chan;
		if (d->ifd_type == IFD_PORT_QE3 && unit == IFL_NO_UNIT_CHAN)
			break;
		if (int e = if_pfe_unit_chan_op(d, IFC_CHAN_RELEASE, &unit))
			return e;
		break;
	}
	case DLCI_IOCTL_GET_CHAN:
		// The service is asked with the whole address word, not the decoded DLCI, and nothing is
		// sent to the peers.
		if_pfe_ds0_dlci_index(rq, &dlci, &addr, &cell);
		*cell = fr_dlci_service != nullptr && fr_dlci_service->get_chan != nullptr
		    ? fr_dlci_service->get_chan(d, addr) : 0xFFFF;
		return 0;
	case DLCI_IOCTL_UPDATE:
		if_pfe_ds0_dlci_index(rq, &dlci, &addr, &cell);
		break;
	default:
		return EINVAL;
	}
	ifc *c = if_pfe_ifc_of(d);
	// An ifc without IFC_F_MAPPED keeps the mapping made above, but the peers are told nothing.
	if (c != nullptr && !(c->ifc_flags & IFC_F_MAPPED))
		return 0;
	if (if_pfe_traced(d))
		kern_log(LOG_INFO, "if_msg_ioctl_t(%s #%d) op %d\n", d->ifd_name, int(dlci), op);
	if (!queued && if_pfe_msg_ifd_present(d) != 0)
		return 0;
	if (d->ifd_ifstate == nullptr || rq->node == nullptr) {
		// Not published yet: no peer was told of the DLCI, and a delete
		// is done at once.
		if (op == DLCI_IOCTL_DELETE && c != nullptr) {
			if (if_pfe_chan_map(d, IFC_CHAN_CLEAR, dlci, cell, c->ifc_bitstr,
			    if_pfe_max_chan(d)) == 0 && queued) {
				uint32_t unit = l->ifl_unit_chan;
				if (unit != IFL_NO_UNIT_CHAN)
					(void)if_pfe_unit_chan_op(d, IFC_CHAN_CLEAR, &unit);
			}
		}
		return 0;
	}
	auto *s = static_cast<if_pfe_dlci_subs *>(malloc(sizeof(if_pfe_dlci_subs), M_IFSTATE,
	    M_NOWAIT | M_ZERO));
	if (s == nullptr)
		return ENOMEM;
	s->head.subtype = IF_PFE_SUBS_DLCI_IOCTL;
	s->head.free_on_release = 1;
	s->head.rts_subs_op_done = if_msg_dlci_ioctl_op_done;
	s->node = rq->node;
	// Values are copied, not looked up later, so a peer served late gets the state of this request
	// even if the unit has changed since.
	s->devindex = uint16_t(d->ifd_index);
	s->devgen = d->ifd_gen;
	s->iflindex = l->ifl_index;
	s->unit_chan = l->ifl_unit_chan;
	s->state = unit_state(l);
	s->dlci = uint16_t(dlci);
	s->l1index = if_get_dlcivlan_l1index(l);
	s->chan = *cell;
	s->fpc = d->ifd_fpc;
	// Remapped now, so the update handler can put it in the message without the device.
	s->op = uint8_t(if_pfe_remap_cmd(d, op));
	s->flags = queued ? IF_PFE_DLCI_QUEUED : 0;
	rq->node->dn_subs = &s->head;
	ifd_change(d, 16);
	// IFS_OP_DEL is what makes the completion clear the channel; adds and updates both go as
	// IFS_OP_ADD.
	rts_ifstate_substruct_request(d->ifd_ifstate, &s->head,
	    op == DLCI_IOCTL_DELETE ? IFS_OP_DEL : IFS_OP_ADD);
	return 0;
}

void
if_msg_dlci_ioctl_op_done(rts_ifstate_substruct *node, int op, int forced)
{
	auto *s = reinterpret_cast<if_pfe_dlci_subs *>(node);
	if (op != IFS_OP_DEL || forced != 0)
		return;
	// The device may be gone or made again by now; a new generation has maps of its own, in which
	// this channel may belong to another DLCI.
	ifd *d = ifd_by_index(s->devindex);
	ifc *c = d != nullptr && d->ifd_gen == s->devgen ? if_pfe_ifc_of(d) : nullptr;
	if (c == nullptr || if_pfe_msg_ifd_present(d) != 0)
		return;
	uint32_t chan = s->chan;
	if (if_pfe_chan_map(d, IFC_CHAN_CLEAR, s->dlci, &chan, c->ifc_bitstr,
	    if_pfe_max_chan(d)) != 0)
		return;
	if ((s->flags & IF_PFE_DLCI_QUEUED) && s->unit_chan != IFL_NO_UNIT_CHAN) {
		uint32_t unit = s->unit_chan;
		(void)if_pfe_unit_chan_op(d, IFC_CHAN_CLEAR, &unit);
	}
}

int
if_msg_dlci_ioctl_update(void *arg, rts_ifstate_substruct *node, int)
{
	auto *peer = static_cast<pfe_peer *>(arg);
	auto *s = reinterpret_cast<if_pfe_dlci_subs *>(node);
	uint8_t host[IF_MSG_IFD_IOCTL_BYTES];
	fill(host, s->devindex, s->op, s->dlci, s->state, s->l1index, s->chan, s->iflindex);
	// Keyed by the stored slot, so this works without finding the device.
	return send(peer, slot_key(s->fpc, 0, peer), host);
}

int
if_msg_send_dlci_ioctl(ifd *d, pfe_peer *peer, dlci_node *node, int command)
{
	if (d == nullptr || node == nullptr || node->dn_ifl == nullptr)
		return EINVAL;
	const dlci_request rq = {node->dn_dlci, &node->dn_chan, node};
	uint32_t dlci, addr, *cell;
	if_pfe_ds0_dlci_index(&rq, &dlci, &addr, &cell);
	ifl *l = node->dn_ifl;
	const bool queued = if_pfe_ifl_queued(d);
	uint8_t host[IF_MSG_IFD_IOCTL_BYTES];
	fill(host, d->ifd_index, uint8_t(if_pfe_remap_cmd(d, command)), uint16_t(dlci),
	    unit_state(l), queued ? if_get_dlcivlan_l1index(l) : 0, node->dn_chan, l->ifl_index);
	return send(peer, device_key(d, peer), host);
}

int
if_msg_dlci_map_ifdupdate(ifd *d, pfe_peer *peer, int resync)
{
	if (d == nullptr || if_pfe_ifc_of(d) == nullptr)
		return 0;
	int first = 0;
	// Keeps the first error while the later steps still run.
	auto note = [&first](int e) {
		if (first == 0)
			first = e;
	};
	if (resync == 1) {
		if (fr_dlci_service != nullptr && fr_dlci_service->resync != nullptr)
			note(fr_dlci_service->resync(d, peer, if_msg_send_dlci_ioctl));
		note(if_pfe_subs_deliver(peer, d->ifd_ifstate, IF_PFE_SUBS_DLCI_IOCTL, dlci_seen));
	} else {
		note(if_pfe_subs_deliver(peer, d->ifd_ifstate, IF_PFE_SUBS_DLCI_IOCTL,
		    if_msg_dlci_ioctl_update));
	}
	note(if_pfe_subs_deliver(peer, d->ifd_ifstate, IF_PFE_SUBS_DLCI0, if_pfe_ctlr_dlci0_dummy_delete));
	return first;
}

int
if_pfe_dlci_chan_info(ifl *l, if_info *info, uint32_t offset)
{
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	const ifc *c = if_pfe_ifc_of(d);
	uint32_t key = 0;
	if (c == nullptr || c->ifc_ioctl == nullptr || fr_dlci_service == nullptr ||
	    fr_dlci_service->unit_dlci == nullptr || !fr_dlci_service->unit_dlci(l, &key))
		return 0;
	uint32_t chan = 0;
	// The channel does not affect the length, so a length-only call skips the ioctl.
	if (info != nullptr) {
		dlci_request rq = {key, &chan, nullptr};
		if (c->ifc_ioctl(l, DLCI_IOCTL_GET_CHAN, nullptr, &rq) != 0) {
			kern_log(LOG_CRIT, "%s: IF_MSG_IOCTL_CHAN_FIND failed for ifl(%u) - %p dlci %d\n",
			    "if_pfe_dlci_chan_linfo", l->ifl_index, static_cast<void *>(l), int(key));
			chan = 0;
		}
	}
	const if_obj_entry e = {IF_OBJ_SCHED_DLCI, IF_OBJ_DLCI_CHAN, chan};
	uint32_t len = if_info_obj_index(info, 1, &e, offset);
	// offset + len places these items straight after the channel entry.
	len += uint32_t(if_pfe_scheduled_dlci_info(l, info, offset + len));
	return int(len);
}

} // namespace kernel
