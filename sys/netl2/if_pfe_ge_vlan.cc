// VLAN channels of Ethernet ports: each VLAN unit gets a channel index of
// its port, and the engines learn the unit's tags and channel through the
// IFD ioctl message, queued as a substructure (kind 3) of the port's
// ifstate record and sent to each peer by the device update. A deleted
// unit's channel is released in two phases (the port's channel record):
// released when the deletion is queued, cleared out of the channel map only
// in the deletion's completion, once every interested peer has been handed
// it, so that no new unit takes a channel an engine may still map to the
// old one.

#include "netl2/if_pfe_ge.h"
#include "netpfe/peer/pfe_type_set.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_vlan.h"
#include "net/if_pointchange.h"
#include "ifjournal/rtsock_ifstate.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/if/if_pfe_ifd_ioctl.h"
#include "netpfe/if/if_pfe_subs.h"
#include "netpfe/peer/pfe_proxy.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

using namespace ifm;

namespace {

constexpr uint32_t ETHER_CONTROL_UNIT = 32767;

struct ge_vlan_subs {
	rts_ifstate_substruct head;
	uint16_t devindex;
	uint32_t devgen;
	uint32_t chan;
	uint32_t iflindex;
	uint16_t outer;
	ge_vlan_ioctl fields;
	bool released;		// the channel was cleared when no peer had to hear of it
	bool held;		// the port's map holds the channel (released, to be cleared)
};

// Clears a released channel out of the port's map; the device is looked
// up again (by index and generation) as it may be gone by then.
void
chan_clear(ifd *d, uint16_t vid, uint32_t chan)
{
	ifc *r = if_pfe_ifc_of(d);
	if (r == nullptr || r->ifc_bitstr == nullptr)
		return;
	(void)if_pfe_chan_map(d, IFC_CHAN_CLEAR, vid, &chan, r->ifc_bitstr, if_pfe_max_chan(d));
}

// The deletion reached every peer: the channel may be taken again.
void
if_msg_vlan_ioctl_op_done(rts_ifstate_substruct *node, int op, int)
{
	auto *s = reinterpret_cast<ge_vlan_subs *>(node);
	if (op != IFS_OP_DEL || s->released || !s->held)
		return;
	ifd *d = ifd_by_index(s->devindex);
	if (d != nullptr && d->ifd_gen == s->devgen)
		chan_clear(d, s->outer, s->chan);
}

// The message for one peer: the command remapped for the port, the long
// form where the port or the command asks for it, then converted.
int
vlan_send(ifd *d, pfe_peer *peer, int cmd, ge_vlan_ioctl v, bool long_form)
{
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	int error;
	uint8_t *p = build(peer, IF_MSG_IFD_IOCTL_SUBTYPE, IF_MSG_IFD_IOCTL_BYTES, device_key(d, peer),
	    peer_class_bit(peer), &error);
	if (p == nullptr)
		return error;
	v.devindex = d->ifd_index;
	v.cmd = uint8_t(if_pfe_remap_cmd(d, cmd));
	uint8_t host[IF_MSG_IFD_IOCTL_BYTES];
	if_msg_ge_vlan_fill(host, v, long_form || ge_vlan_long_form(d, v.cmd));
	if_msg_ifd_ioctl_convert(host);
	memcpy(p, host, sizeof(host));
	return peer_send(peer, p);
}

ge_vlan_ioctl
vlan_fields(const ether_vlan_part *v, uint32_t chan, uint32_t unit, uint32_t offset)
{
	ge_vlan_ioctl f = {};
	f.outer = ether_vlan_be16(v->ev_outer);
	f.inner = ether_vlan_be16(v->ev_inner);
	f.tags = ether_vlan_be16(v->ev_tags);
	f.tagword2 = ether_vlan_be16(v->ev_pad1);
	f.native = ether_vlan_be16(v->ev_native);
	f.tagword4 = ether_vlan_be16(v->ev_pad2);
	f.chanword = chan | offset;
	f.unit = unit;
	return f;
}

// The sender of a queued VLAN ioctl to one peer.
int
if_msg_vlan_ioctl_update(void *arg, rts_ifstate_substruct *node, int op)
{
	auto *a = static_cast<peer_substruct_args *>(arg);
	auto *s = reinterpret_cast<ge_vlan_subs *>(node);
	int error = vlan_send(static_cast<ifd *>(a->value), a->peer,
	    op == IFS_OP_DEL ? GE_VLAN_CMD_DELETE : GE_VLAN_CMD_ADD, s->fields, false);
	if (error == 0)
		peer_set_ack_required(a->peer);
	return error;
}

int
subs_seen(void *, rts_ifstate_substruct *, int)
{
	return 0;
}

int
resync_one(ifd *d, vlan_node *n, void *, void *peer, int)
{
	const ether_vlan_part *v = ether_ifl_vlan(n->vn_ifl);
	if (v == nullptr)
		return EINVAL;
	// The resynchronisation also takes the long form for per-unit
	// scheduling or queued units (media flags 0x10, 0x400, 0x4000).
	const bool long_form = (d->ifd_linkflags & (0x10 | 0x400 | 0x4000)) != 0;
	return vlan_send(d, static_cast<pfe_peer *>(peer), GE_VLAN_CMD_ADD,
	    vlan_fields(v, n->vn_chan, n->vn_ifl != nullptr ? n->vn_ifl->ifl_index : 0,
		ge_port_offset(d)),
	    long_form);
}

// The control unit of ports 77, 88 and 89 has a channel fixed by its port
// number, outside the channel map.
bool
fixed_control_chan(const ifd *d, const ifl *l)
{
	return pfe_type_in(d->ifd_type, {77, 88, 89}) && l != nullptr &&
	    l->ifl_unit == ETHER_CONTROL_UNIT;
}

} // namespace

bool
ge_vlan_ioctl_port(uint16_t t)
{
	return t == 24 || t == 28 || ge_tagged_vlan_port(t);
}

int
ge_vlan_hook(ifd *d, ifl *l, int op, int, ether_vlan_desc *desc)
{
	if (ge_state_of(d) == nullptr)
		return EINVAL;
	vlan_node *n = desc->node;
	rts_ifstate *rec = ge_ifstate_record(d);
	const ether_vlan_part *v =
	    reinterpret_cast<const ether_vlan_part *>(n->vn_cfg + ETHER_VLAN_PART_OFF);
	uint16_t vid = ether_vlan_be16(v->ev_outer);
	if (op == ETHER_VLAN_HOOK_ADD) {
		ge_vlan_subs *s = nullptr;
		if (rec != nullptr) {
			s = static_cast<ge_vlan_subs *>(
			    malloc(sizeof(ge_vlan_subs), M_IFSTATE, M_NOWAIT | M_ZERO));
			if (s == nullptr)
				return ENOMEM;
		}
		uint32_t c = 0;
		if (fixed_control_chan(d, l))
			c = uint32_t(ge_state_of(d)->gs_port) + 16;
		else if (int e = if_pfe_chan_map(d, IFC_CHAN_ALLOC, vid, &c, nullptr, 0)) {
			free(s, M_IFSTATE);
			return e;
		}
		*desc->chan = c;
		if (s != nullptr) {
			s->head.subtype = GE_SUBS_VLAN_IOCTL;
			s->head.rts_subs_op_done = if_msg_vlan_ioctl_op_done;
			s->devindex = d->ifd_index;
			s->devgen = d->ifd_gen;
			s->chan = c;
			s->iflindex = l->ifl_index;
			s->outer = vid;
			s->fields = vlan_fields(v, c, l->ifl_index, ge_port_offset(d));
			n->vn_card = s;
			ifd_change(d, 16);
			rts_ifstate_substruct_request(rec, &s->head, IFS_OP_ADD);
		}
		return 0;
	}
	if (op != ETHER_VLAN_HOOK_DELETE)
		return EINVAL;
	// A channel the map does not hold (the port's map was switched since)
	// is not cleared; the engines still hear of the deletion.
	uint32_t c = *desc->chan;
	bool held = !fixed_control_chan(d, l) &&
	    if_pfe_chan_map(d, IFC_CHAN_RELEASE, vid, &c, nullptr, 0) == 0;
	auto *s = static_cast<ge_vlan_subs *>(n->vn_card);
	n->vn_card = nullptr;
	if (s == nullptr || rec == nullptr) {
		if (held)
			chan_clear(d, vid, c);	// no engine heard of it: free at once
		return 0;
	}
	s->held = held;
	ifd_change(d, 16);
	rts_ifstate_substruct_request(rec, &s->head, IFS_OP_DEL);
	if (s->head.del == 0) {
		// No peer is to hear of the deletion (none had seen the add, or
		// none is connected): nothing maps the channel any more.
		s->released = true;
		if (held)
			chan_clear(d, vid, c);
	}
	return 0;
}

int
ge_vlan_update(ifd *d, pfe_peer *peer, int mode)
{
	if (!ge_vlan_ioctl_port(d->ifd_type))
		return 0;
	rts_ifstate *rec = ge_ifstate_record(d);
	if (mode == 1) {
		// A full resynchronisation sends every VLAN again; the queued
		// changes are then only marked seen.
		if (int e = ether_vlan_resync(d, nullptr, peer, resync_one))
			return e;
		return rec != nullptr ? if_pfe_subs_deliver(peer, rec, GE_SUBS_VLAN_IOCTL, subs_seen)
		    : 0;
	}
	if (rec == nullptr)
		return 0;
	return peer_ifs_substruct_update_with_args(peer, rec, GE_SUBS_VLAN_IOCTL, d,
	    if_msg_vlan_ioctl_update);
}

} // namespace kernel
