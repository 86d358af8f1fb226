// The interface slots of the forwarding-engine class's update vector: one
// ifstate record of a device, unit, family or address becomes the
// IF-management messages of that one peer. The slots only read the
// objects; what a peer was sent is implied by the queue's client bits.
//
// A unit's multipoint entries, channels and alias channels reach the
// engine as the substructures its record carries; tunnels are their media
// module's to send (netpfe/if/if_pfe_tun.h); bundles belong to media this
// kernel does not model.

#include "netpfe/if/if_pfe.h"
#include "netpfe/rt/rt_pfe_agg_member.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_subs.h"
#include "netpfe/if/if_pfe_services.h"
#include "netpfe/if/if_pfe_tun.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "net/if_var.h"
#include "ifjournal/ifs_if_records.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_ore.h"

namespace kernel {

extern int vlx_product_type;

namespace {

int
client_id(const pfe_peer *peer)
{
	return peer->pfe_ifs_client != nullptr ? int(peer->pfe_ifs_client->id) : -1;
}

// Device add flags by port type and device flags.
uint32_t
ifd_add_flags(const ifd *d)
{
	uint32_t f = 0;
	switch (d->ifd_type) {
	case 29: case 30: case 79: case 104:
		f |= 2;	// aggregate kinds
		break;
	default:
		break;
	}
	if (d->ifd_ifflags & 0x00800000)
		f |= 8;
	return f;
}

uint16_t
host_plen(int af)
{
	return af == 28 ? 128 : af == 2 ? 32 : 0;
}

// Families whose addresses an engine is told about.
bool
ifa_family_sent(int af)
{
	if (af == 2 || af == 28)
		return true;
	if (af == 7)
		return (vlx_product_type >= 16 && vlx_product_type <= 18) ||
		    (vlx_product_type >= 22 && vlx_product_type <= 32);
	return false;
}

// The rewrite of a tunnel PIC's unit: its tunnel index and service
// cookie on the PICs that rewrite, else the tunnel's address.
void
tunnel_maddr(ifl *l, const ifd *d, pfe_peer *peer)
{
	uint8_t data[IF_TUNNEL_ADDR_MAX + 2];
	uint16_t index;
	bool rewrite_pic = false;
	switch (d->ifd_pictype) {
	case 619: case 635: case 663: case 674: case 657: case 678: case 679: case 680:
		rewrite_pic = true;
		break;
	default:
		break;
	}
	if (if_pfe_tun_needs_rewrite(l, &index) && rewrite_pic) {
		data[0] = uint8_t(index >> 8);
		data[1] = uint8_t(index);
		uint32_t n = if_tunnel_set_gsp_cookie(l, data + 2);
		(void)if_msg_ifl_maddr_add(l, 18, uint8_t(2 + n), 0, data, peer);
		return;
	}
	uint8_t len;
	if (if_pfe_tun_ifl_get_addr(l, data, &len) == 0)
		(void)if_msg_ifl_maddr_add(l, 18, len, 0, data, peer);
}

} // namespace

int
if_pfe_ifd_mstate_update(ifd *d, pfe_peer *peer, uint32_t otype, uint32_t oindex)
{
	if (!peer_split_send_ok(d, peer, otype, oindex))
		return 0;
	bool down = (d->ifd_ifflags & 0x0001) != 0;
	int error = down ? if_msg_ifd_mdown_resync(d, peer) : if_msg_ifd_mup_resync(d, peer);
	if (error != 0)
		kern_log(LOG_DEBUG, down ? "%s: if_msg_ifd_mdown ret %x \n" : "%s: if_msg_ifd_mup ret %x \n",
		    "if_pfe_ifd_mstate_update", unsigned(error));
	return error;
}

void
if_pfe_ifl_addr_add(ifl *l, uint32_t parts, pfe_peer *peer, int force)
{
	ifd *d = l->ifl_ifd;
	if (d == nullptr)
		return;
	// The unit's link-level address (parts 0x02) is kept by the media
	// layers of units that have one; plain units have none to send. A
	// tunnel PIC's unit sends its tunnel rewrite or address.
	if ((force || (parts & 0x02)) && d->ifd_type == 13)
		tunnel_maddr(l, d, peer);
	if (force || (parts & 0x08)) {
		uint32_t mtu = 0;
		if (d->ifd_media_rec != nullptr)
			memcpy(&mtu, static_cast<const uint8_t *>(d->ifd_media_rec) + 8, sizeof(mtu));
		(void)if_msg_ifl_config_encap(l, mtu, 0, l->ifl_enctype, l->ifl_encaps, peer);
	}
	if (force || (parts & 0x01))
		(void)if_msg_ifl_config_flags(l, l->ifl_flags, peer);
}

int
ifd_pfe_update_ifstate(pfe_peer *peer, int op, void *record, void *)
{
	if (peer == nullptr || record == nullptr)
		return 0;
	auto *rec = static_cast<rts_ifd_ifstate *>(record);
	if (op == IFS_OP_DEL) {
		const rts_ifd_del_ident *del = rec->del;
		if (del == nullptr || del->index == 0)
			return 0;
		if (int e = if_pfe_send_ifd_delete_subs(peer, &rec->ifs))
			return e;
		uint16_t key = peer->pfe_class == PFE_PEER_CLASS_PIC ? uint16_t(del->fpc << 2 | del->pic)
								      : del->fpc;
		return if_msg_ifd_remove_peer_slot(peer, del->index, key);
	}
	ifd *d = rts_ifd_of(&rec->ifs);
	if (d == nullptr || d->ifd_index == 0)
		return 0;
	int error = 0;
	if (op == IFS_OP_ADD) {
		error = if_msg_ifd_add(d, peer, ifd_add_flags(d));
		if (error != 0) {
			kern_log(LOG_DEBUG, "%s: op=%d, ifstate_ptr=0x%p, ifd is NULL\n",
			    "ifd_pfe_update_ifstate", op, record);
			return error;
		}
	}
	uint32_t f = peer_ifs_flags_get(peer, record) & 0x3f;
	// A peer told of a device for the first time (a new device, or the
	// replay of a resynchronisation) has seen none of its configuration:
	// all of it is pending, whatever the record says changed since, the
	// media module's part included (a returning engine was otherwise
	// handed a port without its options, VLAN channels and filters).
	if (op == IFS_OP_ADD)
		f |= IFD_PFE_CHG_FULL | IFD_PFE_CHG_MEDIA_SPECIFIC;
	uint32_t flags = d->ifd_ifflags & IFD_PFE_FLAG_MASK;
	if (check_llc2_ifd(d))
		flags |= IFD_PFE_LLC2;
	if ((f & IFD_PFE_CHG_FULL) == IFD_PFE_CHG_FULL) {
		error = if_msg_ifd_config(d, flags, peer);
		if (error != 0)
			kern_log(LOG_DEBUG, "%s: op=%d, ifstate_ptr=0x%p, if_msg_ifd_config ret %x \n",
			    "ifd_pfe_update_ifstate", op, record, unsigned(error));
	} else {
		if (f & IFD_PFE_CHG_FLAGS) {
			error = if_msg_ifd_fconfig(d, flags, peer);
			if (error == 0 && d->ifd_m.down_link != nullptr && d->ifd_encaps == 15)
				(void)d->ifd_m.down_link(d, peer, (d->ifd_ifflags & 0x0001) != 0, 0);
		}
		if (error == 0 && (f & IFD_PFE_CHG_MEDIA))
			error = if_msg_ifd_mconfig(d, peer);
		if (error != 0)
			kern_log(LOG_DEBUG, "%s: op=%d, ifstate_ptr=0x%p, if_msg_ifd_fonfig ret %x \n",
			    "ifd_pfe_update_ifstate", op, record, unsigned(error));
	}
	if (error == 0 && (f & IFD_PFE_CHG_FLAGS))
		error = if_pfe_ifd_mstate_update(d, peer, rec->mbyte, rec->mstate);
	if (error == 0 && d->ifd_m.ifdupdate != nullptr &&
	    (f & (IFD_PFE_CHG_MEDIA_SPECIFIC | IFD_PFE_CHG_PEERS))) {
		error = d->ifd_m.ifdupdate(d, peer, op);
		if (error != 0 && if_pfe_traced(d))
			kern_log(LOG_DEBUG, "%s: if_pfe_ifd_update ret %x \n", "ifd_pfe_update_ifstate",
			    unsigned(error));
		// A media module refusing its own update is its error, not a
		// reason to stop the kernel: it is handled as any other.
		if (error == EINVAL)
			kern_log(LOG_ERR, "%s: device update of %s refused (%d)\n",
			    "ifd_pfe_update_ifstate", d->ifd_name, error);
	}
	if (error == 0)
		return 0;
	if (op != IFS_OP_ADD)
		return error;
	// A device half-sent to the peer is taken back, so that a later
	// resynchronisation starts clean.
	return if_msg_ifd_remove_peer_slot(peer, d->ifd_index,
	    peer->pfe_class == PFE_PEER_CLASS_PIC ? uint16_t(d->ifd_fpc << 2 | d->ifd_picslot)
						  : d->ifd_fpc);
}

int
ifd_pfe_update(pfe_peer *peer, int op, void *record, void *handle)
{
	int error = ifd_pfe_update_ifstate(peer, op, record, handle);
	auto *r = static_cast<rts_ifstate *>(record);
	if (error != 0) {
		kern_log(LOG_ERR, "%s:ifd_pfe_update_ifstate(0x%p,0x%x,0x%p) return %d\n",
		    "ifd_pfe_update", static_cast<void *>(peer), unsigned(op), record, error);
		if (r != nullptr)
			rts_ifstate_log_consumer(client_id(peer), &r->ifs_ident, "%s: op %d error=%d",
			    "ifd_pfe_update", op, error);
		return 0;
	}
	if (r != nullptr)
		rts_ifstate_log_consumer(client_id(peer), &r->ifs_ident, "%s: op %d", "ifd_pfe_update",
		    op);
	return 1;
}

namespace {

// No-op delivery: the entries were sent whole with the unit.
int
subs_seen(void *, rts_ifstate_substruct *, int)
{
	return 0;
}

// The input alias channel: a new unit's alias add and what the services
// layer adds to it (the pending changes are then seen), or a changed
// unit's pending changes.
int
ialias_update(pfe_peer *peer, int op, rts_ifl_ifstate *rec, ifl *l)
{
	ifd *d = l->ifl_ifd;
	if (op != IFS_OP_ADD)
		return if_pfe_subs_deliver(peer, &rec->ifs, IF_PFE_SUBS_IALIAS,
		    if_pfe_services_ialias_channel_pfe_update_substruct);
	if (l->ifl_alias != 0)
		if (int e = if_msg_ifl_alias_update(l->ifl_index, l->ifl_alias, d->ifd_fpc,
		    d->ifd_picslot, IFM_IFL_ALIAS_ADD, peer))
			return e;
	if (int e = if_pfe_services_ialias_channel_pfe_update_pfe(l->ifl_index, l->ifl_encaps,
	    peer, op))
		return e;
	return if_pfe_subs_deliver(peer, &rec->ifs, IF_PFE_SUBS_IALIAS, subs_seen);
}

// The pending requests of a deleted bundle unit: an MFR unit's own, then
// the multilink ones. 0, or the first error.
int
bundle_requests(pfe_peer *peer, rts_ifstate *record)
{
	if (if_pfe_mfr_ioctl_sender != nullptr)
		if (int e = if_pfe_subs_deliver(peer, record, IF_PFE_SUBS_MFR_IOCTL,
		    if_pfe_mfr_ioctl_sender)) {
			kern_log(LOG_DEBUG, "%s: LS update ret %x\n", "ifl_pfe_update", unsigned(e));
			return e;
		}
	if (if_pfe_ml_ioctl_sender != nullptr)
		if (int e = if_pfe_subs_deliver(peer, record, IF_PFE_SUBS_ML_IOCTL,
		    if_pfe_ml_ioctl_sender)) {
			kern_log(LOG_DEBUG, "%s: ML update ret %x\n", "ifl_pfe_update", unsigned(e));
			return e;
		}
	return 0;
}

} // namespace

rts_subs_update_t if_pfe_ml_ioctl_sender;
rts_subs_update_t if_pfe_mfr_ioctl_sender;

int
ifl_pfe_update(pfe_peer *peer, int op, void *record, void *)
{
	auto *rec = static_cast<rts_ifl_ifstate *>(record);
	if (peer == nullptr || rec == nullptr)
		return 1;
	bool r = peer_receives_ifl(peer);
	int result = 0;
	int id = client_id(peer);
	if (op == IFS_OP_DEL) {
		const rts_ifl_del_ident *del = rec->del;
		if (del != nullptr && del->index != 0) {
			if (int e = if_tunnel_encap_update(peer, op, record, nullptr))
				kern_log(LOG_DEBUG, "%s: tunnel update ret %x\n", "ifl_pfe_update",
				    unsigned(e));
			// Multipoint entries and channels go before the unit.
			if (r && (result = if_pfe_subs_deliver(peer, &rec->ifs, IF_PFE_SUBS_MPT,
			    if_msg_ifl_multipoint_update)) != 0)
				kern_log(LOG_DEBUG, "%s: multipoint update ret %x\n", "ifl_pfe_update",
				    unsigned(result));
			if ((result = if_pfe_subs_deliver(peer, &rec->ifs, IF_PFE_SUBS_CHANNEL,
			    if_msg_ifl_channel_update)) != 0)
				kern_log(LOG_DEBUG, "%s: chan update ret %x\n", "ifl_pfe_update",
				    unsigned(result));
			(void)if_pfe_subs_deliver(peer, &rec->ifs, IF_PFE_SUBS_OALIAS,
			    if_pfe_services_oalias_channel_pfe_update_substruct);
			// An aggregate's members are withdrawn before it.
			if (r)
				if (const agg_pifl_del *a = rt_pfe_agg_departed_ifl(del->index))
					result = rt_pfe_pifl_update_del(a, peer);
			// A bundle's pending requests, its delete the last of them,
			// reach the engine before the unit's removal.
			if (int e = bundle_requests(peer, &rec->ifs); e != 0)
				result = e;
			// Its input channel goes before it: a services unit's own
			// channel, or the pending alias changes, then the alias the
			// unit held.
			if (r) {
				if (if_pfe_services_ifl_is_interesting(del->encaps))
					(void)if_pfe_services_ialias_channel_pfe_update_pfe(del->index,
					    del->encaps, peer, op);
				else
					(void)if_pfe_subs_deliver(peer, &rec->ifs, IF_PFE_SUBS_IALIAS,
					    if_pfe_services_ialias_channel_pfe_update_substruct);
				if (del->alias != 0)
					(void)if_msg_ifl_alias_update(del->index, del->alias, del->fpc,
					    del->pic, IFM_IFL_ALIAS_DELETE, peer);
			}
			if (r && result == 0)
				result = if_msg_ifl_remove(del->index, del->fpc, del->pic, peer);
			else
				peer_set_ack_required(peer);
		}
	} else {
		ifl *l = rts_ifl_of(&rec->ifs);
		ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
		if (l != nullptr && l->ifl_index != 0 && d != nullptr &&
		    (r || d->ifd_m.iflupdate != nullptr)) {
			if (r && op == IFS_OP_ADD)
				result = if_msg_ifl_add(l, peer);
			// The engine now holds the aggregate: it hears of the members
			// it already holds.
			if (result == 0 && r && op == IFS_OP_ADD && is_aggregate_ifl(l))
				result = rt_pfe_agg_join(l, peer);
			// A gateway's local units take the filter on their traffic.
			if (result == 0 && op == IFS_OP_ADD && d->ifd_index == 0 &&
			    vlx_re_ggsn_package() == 1)
				(void)if_ggsn_dot_local_ifl(l, peer);
			if (result == 0 && r)
				if_pfe_ifl_addr_add(l, 0x7f, peer, 0);
			if (result == 0 && d->ifd_m.iflupdate != nullptr)
				if (int e = d->ifd_m.iflupdate(l, op, peer); e != 0 && if_pfe_traced(d))
					kern_log(LOG_DEBUG, "%s: ret %x\n", "ifl_pfe_update", unsigned(e));
			if (result == 0 && if_is_tunnel_ifl(l) && l->ifl_enctype != 35)
				if (int e = if_tunnel_encap_update(peer, op, record, l);
				    e != 0 && if_pfe_traced(d))
					kern_log(LOG_DEBUG, "%s: tunnel update ret %x\n", "ifl_pfe_update",
					    unsigned(e));
			if (result == 0 && r) {
				// A peer meeting a frame-relay multipoint unit is sent all
				// its entries, what is pending among them; other new units'
				// entries are sent as their pending changes.
				const bool resync = op == IFS_OP_ADD && !(l->ifl_flags & 0x10) &&
				    if_pfe_ifl_fr_multipoint(l);
				if (resync)
					ifl_pfe_resync_multipoint_ifl(l, peer);
				int e = if_pfe_subs_deliver(peer, &rec->ifs, IF_PFE_SUBS_MPT,
				    (l->ifl_flags & 0x10) || resync ? subs_seen :
				    if_msg_ifl_multipoint_update);
				if (e != 0 && if_pfe_traced(d))
					kern_log(LOG_DEBUG, "%s: multipoint update ret %x\n", "ifl_pfe_update",
					    unsigned(e));
			}
			if (result == 0) {
				result = if_pfe_subs_deliver(peer, &rec->ifs, IF_PFE_SUBS_CHANNEL,
				    if_msg_ifl_channel_update);
				if (result != 0 && if_pfe_traced(d))
					kern_log(LOG_DEBUG, "%s: channel update ret %x\n", "ifl_pfe_update",
					    unsigned(result));
			}
			// The alias channels: with a new unit its own, then what is
			// pending; with a change, what is pending.
			if (result == 0 && r) {
				result = ialias_update(peer, op, rec, l);
				if (result != 0 && if_pfe_traced(d))
					kern_log(LOG_CRIT, "%s: Input alias channel update failed, ret 0x%x\n",
					    "ifl_pfe_update", unsigned(result));
			}
			if (result == 0 && r) {
				result = op == IFS_OP_ADD
				    ? if_pfe_services_oalias_channel_pfe_update_pfe(l->ifl_index,
					  l->ifl_enctype, peer, op)
				    : 0;
				if (result == 0)
					result = if_pfe_subs_deliver(peer, &rec->ifs, IF_PFE_SUBS_OALIAS,
					    op == IFS_OP_ADD ? subs_seen
							     : if_pfe_services_oalias_channel_pfe_update_substruct);
				if (result != 0 && if_pfe_traced(d))
					kern_log(LOG_CRIT,
					    "%s: Output alias channel update failed, ret 0x%x\n",
					    "ifl_pfe_update", unsigned(result));
			}
		}
	}
	rts_ifstate_log_consumer(id, &rec->ifs.ifs_ident, "%s: op %d", "ifl_pfe_update", op);
	return result == 0;
}

int
iff_pfe_update(pfe_peer *peer, int op, void *record, void *)
{
	auto *rec = static_cast<rts_iff_ifstate *>(record);
	if (peer == nullptr || rec == nullptr)
		return 1;
	if (op == IFS_OP_DEL) {
		const rts_iff_del_ident *del = rec->del;
		// Families the aggregate layer owns are its to announce.
		if (del != nullptr && del->iflindex != 0 && !iff_ignore(del->af))
			(void)if_msg_ifl_family_delete(del->iflindex, del->fpc, del->pic, peer, del->af,
			    del->rtbindex);
		if (del != nullptr && (del->af == 45 || del->af == 46 || del->af == 52))
			if (const agg_member_del *m = rt_pfe_agg_departed_iff(del->iflindex))
				(void)rt_pfe_agg_remove(m, peer);
	} else {
		iff *f = rts_iff_of(&rec->ifs);
		if (f != nullptr && f->iff_ifl != nullptr && f->iff_ifl->ifl_index != 0 &&
		    !iff_ignore(f->iff_af))
			(void)(op == IFS_OP_ADD ? if_msg_ifl_family_add(f, peer)
						: if_msg_ifl_family_change(f, peer));
		// A member family: the engine hears of the membership once it
		// holds the aggregate too.
		if (f != nullptr && f->iff_ifl != nullptr && op == IFS_OP_ADD)
			(void)rt_pfe_agg_add(f, peer);
	}
	rts_ifstate_log_consumer(client_id(peer), &rec->ifs.ifs_ident, "%s: op %d", "iff_pfe_update",
	    op);
	return 1;
}

int
ifa_pfe_update(pfe_peer *peer, int op, void *record, void *)
{
	auto *rec = static_cast<rts_ifa_ifstate *>(record);
	if (peer == nullptr || rec == nullptr)
		return 1;
	int id = client_id(peer);
	if (op == IFS_OP_DEL) {
		const rts_ifa_del_ident *del = rec->del;
		if (del == nullptr || del->iflindex == 0)
			return 1;
		if (!ifa_family_sent(del->af)) {
			rts_ifstate_log_consumer(id, &rec->ifs.ifs_ident, "%s: op %d Skip",
			    "ifa_pfe_update", op);
			return 1;
		}
		uint16_t flags = uint16_t(((del->flags & 0x0040) ? 1 : 0) | ((del->flags & 0x0080) ? 2 : 0));
		(void)if_msg_ifl_addr_delete(del->iflindex, del->fpc, del->pic, del->af, del->local,
		    del->local_plen, del->dest, del->dest_plen, flags, peer);
	} else {
		ifa *a = rts_ifa_of(&rec->ifs);
		iff *f = a != nullptr ? a->ifa_iff : nullptr;
		ifl *l = f != nullptr ? f->iff_ifl : nullptr;
		if (l == nullptr || l->ifl_ifd == nullptr || l->ifl_index == 0)
			return 1;
		if (!ifa_family_sent(f->iff_af)) {
			rts_ifstate_log_consumer(id, &rec->ifs.ifs_ident, "%s: op %d Skip",
			    "ifa_pfe_update", op);
			return 1;
		}
		uint16_t flags = uint16_t(((a->ifa_flags & 0x0040) ? 1 : 0) |
		    ((a->ifa_flags & 0x0080) ? 2 : 0) | ((a->ifa_flags & 0x0400) ? 4 : 0));
		(void)if_msg_ifl_addr_add(l, f->iff_af, a->ifa_addr, host_plen(f->iff_af), a->ifa_dest,
		    a->ifa_plen, flags, peer);
	}
	rts_ifstate_log_consumer(id, &rec->ifs.ifs_ident, "%s: op %d", "ifa_pfe_update", op);
	return 1;
}

} // namespace kernel
