// IFD-ioctl requests on their way to the PICs (ls_ioctl_req.h).

#include "netwan/ls/ls_ioctl_req.h"
#include "netwan/ls/ls_mfr_cfg.h"

#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/if/if_pfe_services.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netwan/ls/ls_bundle.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Carries multilink and MFR bundle requests to the peers and releases what a delete leaves behind.
// A request naming a peer is built and sent at once; the error and redundancy codes go out as one
// message to several peers; the others wait as an ml_ioctl_req on an ifstate record until an
// update callback sends them through the same send_one. A queued bundle or link delete also gets a
// completion, if_pfe_ml_ioctl_alldone, which works from values stored in the request because the
// unit may be gone by then. Link next hops are counted, so completions drop references through
// ls_link_nh_release.
constexpr int NO_PEER = 777;

// One request to one peer: the PIC peers key it by FPC and PIC slot.
// *sent tells whether the peer took one.
int
send_one(pfe_peer *peer, uint16_t devindex, uint8_t fpc, uint8_t pic, uint8_t code,
    const uint8_t *body, bool *sent = nullptr, bool mfr = false)
{
	const bool to_pic = peer->pfe_class == PFE_PEER_CLASS_PIC;
	int error;
	uint8_t *p = ifm::build(peer, IF_PFE_IFD_IOCTL, mfr ? MFR_IOCTL_LEN : ML_IOCTL_LEN,
	    ifm::slot_key(fpc, pic, peer), to_pic ? ifm::peer_class_bit(peer) : 1, &error,
	    to_pic ? 1 : 0);
	// No message means the builder's own verdict is returned. Should that be 0, the caller's sent
	// flag is still false, which is how it knows there is nothing to flush.
	if (p == nullptr)
		return error;
	// The layout chosen here must agree with the length chosen in the build call above, since both
	// hang on mfr; a multilink body in an MFR-sized message would not fit.
	if (mfr)
		if_pfe_ls_mfr_ioctl_fill(p, devindex, code, body);
	else
		if_pfe_ml_ioctl_fill(p, devindex, code, body);
	error = peer_send(peer, p);
	if (sent != nullptr)
		*sent = error == 0;
	return error;
}

// One message for every peer taking the FPC slot's messages for record.
int
send_multi(uint16_t devindex, uint8_t fpc, uint8_t code, const uint8_t *body, void *record)
{
	uint64_t mask = 0;
	if (int e = peer_get_multi_slot_ifs_mask(IPC_MSG_TYPE_IFM, IF_PFE_IFD_IOCTL, fpc, 1, &mask,
	    record))
		return e;
	// An empty mask means no peer wants the message, which counts as success and builds nothing.
	if (mask == 0)
		return 0;
	auto *p = static_cast<uint8_t *>(peer_build_ipc_slot_multi_msg(IPC_MSG_TYPE_IFM,
	    IF_PFE_IFD_IOCTL, ML_IOCTL_LEN, fpc, &mask));
	if (p == nullptr)
		return ENOMEM;
	if_pfe_ml_ioctl_fill(p, devindex, code, body);
	// The send and flush calls take the 64-bit peer mask as two halves: a mask of
	// 0x0000000500000002 gives lo 2 and hi 5. Both calls must get the same pair, or a peer could
	// be sent a message that is never flushed.
	const uint32_t lo = uint32_t(mask), hi = uint32_t(mask >> 32);
	if (int e = peer_send_multi(lo, hi, p))
		return e;
	return peer_flush_multi(lo, hi);
}

// A retained link index of a bundle given back.
void
unretain(ifl *l, uint8_t lindex)
{
	ml_bundle *b = ls_bundle_area(l);
	if (b == nullptr || lindex >= ML_MAX_LINKS || !b->mb_slots[lindex].mls_retained)
		return;
	// The slot's mark and the bitmap bit go together. The bitmap is touched only below mb_links;
	// link index 10, for example, is byte 1, bit 2, so that byte is masked with 0xfb.
	b->mb_slots[lindex].mls_retained = 0;
	if (b->mb_lids != nullptr && lindex < b->mb_links)
		b->mb_lids[lindex / 8] &= uint8_t(~(1u << (lindex % 8)));
}

// The redundant parent a request names, while it is the same unit.
ifl *
parent_of(const ml_ioctl_req *r)
{
	// An interface index can be taken by a new unit while the request waits, so the generation
	// stored with it must match too. Index 0 stands for no parent and is not looked up.
	ifl *parent = r->mr_parent_index != 0 ? ifl_by_index(r->mr_parent_index) : nullptr;
	return parent != nullptr && parent->ifl_gen == r->mr_parent_gen ? parent : nullptr;
}

// The bundle delete is through: the PIC's id, channel and the links'
// next hops the bundle still held may go.
void
bundle_deleted(ml_ioctl_req *r)
{
	ifl *parent = parent_of(r);
	// take_bundle_links stored these indexes by link index, so i serves as the link index for the
	// release. A zero entry or a next hop no longer found is passed over.
	for (int i = 0; i < ML_MAX_LINKS; i++) {
		rnh *nh = r->mr_link_nh[i] != 0 ? rnh_lookup(r->mr_link_nh[i]) : nullptr;
		if (nh != nullptr)
			ls_link_nh_release(nh, uint8_t(i), parent);
	}
	// Bundle id and channel are read from the request's own copy of the body, in host order at
	// offsets 4 and 12. The channel goes into a local because the delete operation overwrites it
	// with 0.
	const uint16_t bid = host16_get(r->mr_body + 4);
	(void)if_pfe_ls_bid_bitstring_del(r->mr_pic, r->mr_fpc, bid, r->mr_porttype);
	uint16_t channel = host16_get(r->mr_body + 12);
	if (channel != 0)
		(void)if_pfe_ml_channel_op(ML_OP_DELETE, r->mr_porttype, bid, &channel);
}

// The link delete is through: the link's next hop loses this child's
// reference and goes with the last.
void
link_deleted(ml_ioctl_req *r, int owner_deleted)
{
	static const char fn[] = "if_pfe_ml_ioctl_alldone";
	const uint8_t lindex = r->mr_body[10];
	// For a link delete only entry 0 is used, whatever the link index;
	// if_pfe_ml_ioctl_add_substruct filled it from the body.
	const uint32_t nhidx = r->mr_link_nh[0];
	// The unit is found by its record, which lives exactly as long.
	ls_bundle *rec = owner_deleted ? nullptr : ls_bundle_by_index(r->mr_ifl_index);
	ifl *l = rec != nullptr ? rec->lb_ifl : nullptr;
	ifl *parent = parent_of(r);
	if (ml_debug_cfg())
		kern_log(LOG_DEBUG, "%s: link delete (rlsq_ifl %p), linkid %d, nh_id %d\n", fn,
		    static_cast<void *>(parent), int(lindex), int(nhidx));
	// A link index taken again since keeps its new next hop.
	ml_bundle *b = rec != nullptr ? &rec->lb_ml : nullptr;
	if (b != nullptr && rec->lb_ifd->ifd_encaps != 39 && lindex < ML_MAX_LINKS &&
	    b->mb_slots[lindex].mls_nhidx == nhidx) {
		// The bundle's table lets go before the next hop is released below, so it never points at
		// one already freed.
		b->mb_slots[lindex].mls_nhidx = 0;
		b->mb_link_nh[lindex] = nullptr;
	}
	if (nhidx != 0) {
		if (rnh *nh = rnh_lookup(nhidx))
			ls_link_nh_release(nh, lindex, parent);
		else
			kern_log(LOG_CRIT, "%s: rnh(index = %d) not found. (linkid %d)\n", fn,
			    int(nhidx), int(lindex));
	}
	// With a redundant parent the retained index is the parent's, and ls_link_nh_release clears it
	// there with the last reference. Only a unit without a parent has its own index given back
	// here.
	if (owner_deleted || r->mr_parent_index != 0)
		return;
	if (l == nullptr) {
		kern_log(LOG_CRIT, "%s: ifl(index = %d) not found. (linkid %d)\n", fn,
		    int(r->mr_ifl_index), int(lindex));
		return;
	}
	if (l->ifl_encaps == 28 || l->ifl_encaps == 29)
		unretain(l, lindex);
}

// A bundle delete carries away the link next hops the bundle holds, so
// that its completion releases them; the bundle's own delete is queued.
void
take_bundle_links(ml_ioctl_req *r, bool queued)
{
	ls_bundle *b = ls_bundle_by_index(r->mr_ifl_index);
	if (b == nullptr)
		return;
	// The mark tells whether the delete waits on a record; a delete completed on the spot leaves
	// it false.
	b->lb_delete_queued = queued;
	ml_bundle *mb = &b->lb_ml;
	// An MFR unit's links are its eight link ids.
	const bool mfr = b->lb_ifl != nullptr && b->lb_ifl->ifl_encaps == 48;
	// This has to run before the loop below: it reads mls_nhidx from the slots, which the loop
	// sets to 0. For other units the index comes from the next hop pointer instead.
	if (mfr)
		if_pfe_ls_mfr_fill_link_nhs_from_ifl(b->lb_ifl, r->mr_link_nh);
	for (int i = 0; i < ML_MAX_LINKS; i++) {
		if (!mfr && mb->mb_link_nh[i] != nullptr)
			r->mr_link_nh[i] = mb->mb_link_nh[i]->rnh_index;
		// Once its index is in the request, the bundle forgets the next hop. Links added while the
		// delete is pending then start from empty slots, and the completion does not depend on the
		// bundle's table.
		mb->mb_link_nh[i] = nullptr;
		mb->mb_slots[i].mls_nhidx = 0;
	}
}

// A pending request of the kind (multilink or MFR) to the peer arg.
int
send_pending(void *arg, rts_ifstate_substruct *node, uint8_t subtype)
{
	auto *peer = static_cast<pfe_peer *>(arg);
	// The cast works only while mr_head is the first member of ml_ioctl_req.
	auto *r = reinterpret_cast<ml_ioctl_req *>(node);
	// A node of the other kind is skipped with 0, so it is not reported as a failure to the code
	// walking the record.
	if (peer == nullptr || r == nullptr || r->mr_head.subtype != subtype)
		return 0;
	if (ml_debug_cfg())
		kern_log(LOG_DEBUG, "%s op=%d peer=%d class=%d\n", subtype == ML_SUBS_IOCTL ?
		    "if_pfe_ml_ioctl_update" : "if_pfe_ls_mfr_ioctl_update", int(r->mr_code),
		    int(peer->pfe_index), int(peer->pfe_class));
	return send_one(peer, r->mr_devindex, r->mr_fpc, r->mr_pic, r->mr_code, r->mr_body, nullptr,
	    subtype == LS_SUBS_MFR_IOCTL);
}

// Stands in for a sender when a request needs no message: returning 0 without sending lets the
// walk count the request as delivered to that peer.
int
mark_delivered(void *, rts_ifstate_substruct *, int)
{
	return 0;
}

} // namespace

void
ls_link_nh_release(rnh *nh, uint8_t lindex, ifl *parent)
{
	static const char fn[] = "if_pfe_ml_ioctl_alldone";
	// A count of 2 drops to 1 and the next hop stays; 1 drops to 0 and falls through to the
	// release. A count already at 0 is not lowered further and is released as well.
	if (nh->rnh_refcnt > 0 && --nh->rnh_refcnt > 0) {
		if (ml_debug_cfg())
			kern_log(LOG_DEBUG, "DECR %s: index %d, refcnt %d\n", fn, int(nh->rnh_index),
			    int(nh->rnh_refcnt));
		return;
	}
	ml_bundle *pb = ls_bundle_area(parent);
	// A parent that gave the index to another link since keeps it.
	if (pb != nullptr && lindex < ML_MAX_LINKS &&
	    (pb->mb_link_nh[lindex] == nh || pb->mb_link_nh[lindex] == nullptr)) {
		// The parent's slot is cleared before the next hop goes, so the parent cannot hand out a
		// pointer to it afterwards. The bundle table of the child itself is the caller's to clear.
		unretain(parent, lindex);
		pb->mb_link_nh[lindex] = nullptr;
	}
	if (ml_debug_cfg())
		kern_log(LOG_DEBUG, "%s: Freed rnh[%d] with %d\n", fn, int(lindex),
		    int(nh->rnh_index));
	// A counted next hop is the next-hop layer's to park or release.
	if (nh->rnh_flags & RNHF_REFCOUNTED)
		rnh_noref(nh);
	else
		rnh_free(nh);
}

// On a services port the channel comes from, or returns to, the services layer. Elsewhere it is
// just the bundle id: taking one for bundle 5 yields 5. After a delete *channel is 0 on both kinds
// of port, even when an error is returned.
int
if_pfe_ml_channel_op(int op, uint32_t porttype, uint16_t bid, uint16_t *channel)
{
	int e = 0;
	if (porttype == LS_PT_SERVICES)
		e = if_pfe_services_channel_op(uint32_t(op), channel);
	else
		*channel = bid;
	if (op == ML_OP_DELETE)
		*channel = 0;
	return e;
}

int
if_pfe_ml_ioctl_add_substruct(rts_ifstate *record, uint16_t devindex, uint32_t ifl_index,
    uint8_t fpc, uint8_t code, const uint8_t *body, uint8_t pic, uint32_t porttype,
    uint32_t parent_index, uint32_t parent_gen)
{
	auto *r = rts_ifstate_substruct_new<ml_ioctl_req, &ml_ioctl_req::mr_head>(ML_SUBS_IOCTL);
	if (r == nullptr)
		return ENOMEM;
	r->mr_code = code;
	if (body != nullptr)
		memcpy(r->mr_body, body, ML_IOCTL_BODY);
	// The deletes free what the PIC held once every engine took them.
	if (code == IOCTL_ML_BUNDLE_DELETE || code == IOCTL_ML_LINK_DELETE)
		r->mr_head.rts_subs_op_done = if_pfe_ml_ioctl_alldone;
	// The body of a link delete names the link's next hop at offset 16; it is kept apart from the
	// body so that both deletes release from mr_link_nh.
	if (code == IOCTL_ML_LINK_DELETE)
		r->mr_link_nh[0] = host32_get(r->mr_body + 16);
	r->mr_owner = record;
	r->mr_ifl_index = ifl_index;
	r->mr_devindex = devindex;
	r->mr_fpc = fpc;
	r->mr_pic = pic;
	r->mr_porttype = porttype;
	r->mr_parent_index = parent_index;
	r->mr_parent_gen = parent_gen;
	// Called only after allocation has succeeded: on ENOMEM the bundle still holds its next hops
	// and nothing is lost.
	if (code == IOCTL_ML_BUNDLE_DELETE)
		take_bundle_links(r, record != nullptr);
	// The completion reads the fields set above, so this shortcut has to stay behind them. It runs
	// at once, and the request is freed here because no record takes it over.
	if (record == nullptr) {
		// No engine knows the unit: nothing waits for the delete.
		if (r->mr_head.rts_subs_op_done != nullptr)
			r->mr_head.rts_subs_op_done(&r->mr_head, 3, 0);
		free(r, M_IFSTATE);
		return 0;
	}
	// From here the request belongs to the record and must not be touched or freed by this
	// function.
	rts_ifstate_substruct_request(record, &r->mr_head, IFS_OP_ADD);
	return 0;
}

int
if_pfe_ml_ioctl_request(ifd *d, ifl *bundle, uint8_t code, const uint8_t *body, pfe_peer *peer)
{
	static const char fn[] = "if_pfe_ml_ioctl_request";
	if (d == nullptr)
		return ENOENT;
	if (ml_debug_cfg())
		kern_log(LOG_DEBUG, "%s %s op=%s (%d) peer=%d class=%d\n", fn, d->ifd_name,
		    if_pfe_ml_op_to_str(code), int(code),
		    peer != nullptr ? int(peer->pfe_index) : NO_PEER,
		    peer != nullptr ? int(peer->pfe_class) : NO_PEER);
	// A request sent straight to one peer has no completion, so a delete sent this way releases no
	// ids, channel or next hops.
	if (peer != nullptr) {
		bool sent = false;
		if (int e = send_one(peer, d->ifd_index, d->ifd_fpc, d->ifd_picslot, code, body,
		    &sent))
			return e;
		return sent ? peer_flush(peer) : 0;
	}
	if (code == IOCTL_ML_BUNDLE_ERROR || code == IOCTL_ML_GLOBAL_ERROR ||
	    code == IOCTL_RLSQ_IFD_UPDATE) {
		// The record decides which peers get the message: the bundle's for a bundle error, the
		// device's for the other two codes.
		void *record = code == IOCTL_ML_BUNDLE_ERROR ?
		    (bundle != nullptr ? bundle->ifl_ifstate : nullptr) : d->ifd_ifstate;
		return send_multi(d->ifd_index, d->ifd_fpc, code, body, record);
	}
	if (bundle == nullptr)
		return EINVAL;
	uint32_t pindex = 0, pgen = 0;
	// A unit that is its own parent is stored as having none, which keeps the completion from
	// treating it as the child of a redundant pair.
	if (ifl *parent = if_pfe_rlsq_get_parent_ifl(bundle); parent != bundle &&
	    parent != nullptr) {
		pindex = parent->ifl_index;
		pgen = parent->ifl_gen;
	}
	// The unit is reported changed first, and its record is read only afterwards for the queueing.
	ifl_change(bundle, 0x81);
	return if_pfe_ml_ioctl_add_substruct(bundle->ifl_ifstate, d->ifd_index, bundle->ifl_index,
	    d->ifd_fpc, code, body, d->ifd_picslot, d->ifd_type, pindex, pgen);
}

int
if_pfe_ml_ioctl_update(void *arg, rts_ifstate_substruct *node, int)
{
	return send_pending(arg, node, ML_SUBS_IOCTL);
}

void
if_pfe_ml_ioctl_alldone(rts_ifstate_substruct *node, int, int owner_deleted)
{
	auto *r = reinterpret_cast<ml_ioctl_req *>(node);
	if (ml_debug_cfg())
		kern_log(LOG_DEBUG, "%s: op %d\n", "if_pfe_ml_ioctl_alldone", int(r->mr_code));
	// Other codes hold nothing on the PIC that would need releasing, so their completion would do
	// nothing.
	if (r->mr_code == IOCTL_ML_BUNDLE_DELETE)
		bundle_deleted(r);
	else if (r->mr_code == IOCTL_ML_LINK_DELETE)
		link_deleted(r, owner_deleted);
}

int
if_pfe_ml_ioctl_offer(ifl *l, int op, pfe_peer *peer)
{
	if (l->ifl_ifstate != nullptr) {
		const bool add = op == IFS_OP_ADD;
		// Multilink requests are walked before MFR ones, and an error in either walk returns
		// before the flush. A unit without a record has nothing to offer, yet the peer is still
		// flushed.
		if (int e = peer_ifs_substruct_update(peer, l->ifl_ifstate, ML_SUBS_IOCTL,
		    add ? mark_delivered : if_pfe_ml_ioctl_update))
			return e;
		if (int e = peer_ifs_substruct_update(peer, l->ifl_ifstate, LS_SUBS_MFR_IOCTL,
		    add ? mark_delivered : if_pfe_ls_mfr_ioctl_update))
			return e;
	}
	return peer_flush(peer);
}

int
if_pfe_ls_mfr_ioctl_request(rts_ifstate *record, uint8_t fpc, uint8_t pic, uint16_t devindex,
    uint8_t code, const uint8_t *body)
{
	if (record == nullptr)
		return 0;	// no engine knows the owner: nothing to tell
	auto *r = rts_ifstate_substruct_new<ml_ioctl_req, &ml_ioctl_req::mr_head>(
	    LS_SUBS_MFR_IOCTL);
	if (r == nullptr)
		return ENOMEM;
	r->mr_code = code;
	if (body != nullptr)
		memcpy(r->mr_body, body, MFR_IOCTL_BODY);
	// No completion is set and mr_ifl_index is left alone: an MFR request holds nothing to release
	// once it has been taken.
	r->mr_owner = record;
	r->mr_devindex = devindex;
	r->mr_fpc = fpc;
	r->mr_pic = pic;
	rts_ifstate_substruct_request(record, &r->mr_head, IFS_OP_ADD);
	return 0;
}

int
if_pfe_ls_mfr_ioctl_update(void *arg, rts_ifstate_substruct *node, int)
{
	return send_pending(arg, node, LS_SUBS_MFR_IOCTL);
}

int
if_pfe_ls_mfr_send_ioctl(ifd *d, ifl *unit, uint8_t code, const uint8_t *body, pfe_peer *peer)
{
	if (d == nullptr)
		return ENOENT;
	if (ml_debug_cfg())
		kern_log(LOG_DEBUG, "%s(%s #%d) op %d\n", "if_pfe_ls_mfr_send_ioctl", d->ifd_name,
		    int(d->ifd_index), int(code));
	if (peer != nullptr) {
		bool sent = false;
		if (int e = send_one(peer, d->ifd_index, d->ifd_fpc, d->ifd_picslot, code, body, &sent,
		    true))
			return e;
		return sent ? peer_flush(peer) : 0;
	}
	rts_ifstate *record;
	// The magic number belongs to the device, so unit is not looked at and may be null for this
	// code; any other code queued here needs the unit.
	if (code == IOCTL_MFR_HELLO_MAGIC_NUM) {
		ifd_change(d, 16);
		record = d->ifd_ifstate;
	} else {
		if (unit == nullptr)
			return EINVAL;
		ifl_change(unit, 0x80);
		record = unit->ifl_ifstate;
	}
	return if_pfe_ls_mfr_ioctl_request(record, d->ifd_fpc, d->ifd_picslot, d->ifd_index, code,
	    body);
}

int
if_pfe_ls_mlppp_ifdupdate(ifd *d, pfe_peer *peer, int)
{
	if (peer == nullptr || d == nullptr)
		panic("%s: peer != NULL && ifd != NULL", "if_pfe_ls_mlppp_ifdupdate");
	if (d->ifd_ifstate == nullptr)
		return 0;
	// The walk covers the device's own record; requests queued on the units' records are offered
	// by if_pfe_ml_ioctl_offer.
	if (int e = peer_ifs_substruct_update(peer, d->ifd_ifstate, LS_SUBS_MFR_IOCTL,
	    if_pfe_ls_mfr_ioctl_update))
		return e;
	return peer_flush(peer);
}

int
if_pfe_ml_ifdupdate(ifd *d, pfe_peer *peer, int)
{
	if (peer == nullptr || d == nullptr)
		panic("%s: peer != NULL && ifd != NULL", "if_pfe_ml_ifdupdate");
	return 0;
}

} // namespace kernel
