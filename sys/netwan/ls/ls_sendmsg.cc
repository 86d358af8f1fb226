// Bundle and member-link operations as IFD-ioctl requests (ls_sendmsg.h).

#include "netwan/ls/ls_sendmsg.h"

#include "netwan/ls/ls_bundle_opts.h"

#include "net/ml/if_mlops.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "netpfe/peer/pfe_peer.h"
#include "netwan/fr/mlfr_link.h"
#include "netwan/if_mlppp.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_bundle_opts.h"
#include "netwan/ls/ls_bundle_state.h"
#include "netwan/ls/ls_ioctl_req.h"
#include "netwan/ls/ls_mfr.h"
#include "netwan/ls/ls_mfr_cfg.h"
#include "netwan/ls/ls_mfr_mb.h"
#include "netwan/ls/ls_mfr_opts.h"
#include "netwan/ls/ls_pathmap.h"
#include "netwan/ls/ls_rlsq.h"
#include "netwan/ls/ls_rlsq_ifd.h"
#include "netwan/ls/ls_stat.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int LINK_NH_SIZE = 108;

// The children a bundle's messages go to: both of a redundant lsq
// bundle (in slot order, the present ones), else the bundle itself.
template <class F>
int
for_children(ifl *bundle, F send)
{
	if (bundle->ifl_ifd == nullptr || bundle->ifl_ifd->ifd_type != LS_PT_RLSQ)
		return send(bundle);
	ls_bundle *b = ls_bundle_of(bundle);
	for (int i = 0; b != nullptr && i < 2; i++)
		if (b->lb_child[i] != nullptr)
			if (int e = send(b->lb_child[i]))
				return e;
	return 0;
}

// The parent's next hop of a new link: made on the first child's add,
// then one reference per child.
int
take_link_nh(ml_bundle *pb, ml_bundle *cb, int lindex, uint32_t member, const char *dev)
{
	rnh *nh = pb->mb_link_nh[lindex];
	if (nh == nullptr) {
		uint32_t idx = 0;
		int16_t li = -1;
		(void)ml_get_link_failover_params_from_ifl(member, &idx, &li);
		// A backup's MFR unit holds the master's index from its request.
		if (idx == 0 && ml_replicated())
			idx = pb->mb_slots[lindex].mls_nhidx;
		if ((nh = rnh_alloc2(LINK_NH_SIZE, idx, 0)) == nullptr)
			return ENOMEM;
		rnh_attach(nh);
		pb->mb_link_nh[lindex] = nh;
		pb->mb_slots[lindex].mls_nhidx = nh->rnh_index;
	}
	cb->mb_slots[lindex].mls_nhidx = nh->rnh_index;
	cb->mb_link_nh[lindex] = nh;
	if (ml_debug_cfg())
		kern_log(LOG_DEBUG, "INCR: %s: index %d, refcnt %d\n", dev, int(nh->rnh_index),
		    int(nh->rnh_refcnt));
	if (nh->rnh_refcnt == 0 && (nh->rnh_flags & RNHF_REFCOUNTED))
		rnh_firstref(nh);
	nh->rnh_refcnt++;
	return 0;
}

} // namespace

int
ls_bundle_request(ifl *parent, ifl *child, int op, pfe_peer *peer)
{
	ml_bundle *pb = ls_bundle_area(parent);
	ls_bundle *cr = ls_bundle_of(child);
	if (pb == nullptr || cr == nullptr || child->ifl_ifd == nullptr)
		return ENOENT;
	// An MFR bundle's add and change carry its MFR options.
	if (child->ifl_encaps == 48 && (op == ML_BUNDLE_ADD_OP || op == ML_BUNDLE_CHANGE))
		return if_pfe_ls_mfr_sendmsg_bundle_child(parent, child, op == ML_BUNDLE_ADD_OP ?
		    IOCTL_MFR_BUNDLE_ADD : IOCTL_MFR_BUNDLE_CHANGE, peer);
	if (op == ML_BUNDLE_DELETE_OP || op == ML_BUNDLE_DOWN) {
		pb->mb_hc_cur[2] = 0;	// UDP contexts
		pb->mb_hc_cur[3] = 0;	// refresh period
	}
	const ml_bundle_parent p = {&pb->mb_opts, parent->ifl_index, pb->mb_kind, pb->mb_hc_cur,
	    pb->mb_frag_internal};
	const ml_bundle_ids c = {child->ifl_ifd->ifd_name, child->ifl_index, cr->lb_bid,
	    cr->lb_channel, child->ifl_unit, if_pfe_lsq_get_qpath(child),
	    if_pfe_lsq_get_rpath(child)};
	uint8_t code, body[ML_IOCTL_BODY];
	if (!ml_bundle_body(p, c, op, &code, body))
		return 0;
	return if_pfe_ml_ioctl_request(child->ifl_ifd, child, code, body, peer);
}

namespace {

// A link request of one child carrying the next hop index nh: queued, or
// to one peer.
int
link_request(ifl *parent, ifl *child, uint8_t code, int lindex, uint32_t nh, pfe_peer *peer)
{
	ml_bundle *pb = ls_bundle_area(parent);
	ls_bundle *cr = ls_bundle_of(child);
	ml_link_in in = {};
	in.bundle_index = child->ifl_index;
	in.parent_index = parent->ifl_index;
	in.bid = cr->lb_bid;
	in.qpath = if_pfe_lsq_get_qpath(child);
	in.rpath = if_pfe_lsq_get_rpath(child);
	in.lindex = uint8_t(lindex);
	in.redundancy = if_pfe_rlsq_setup_link_params(parent, child);
	in.standby = 255;
	in.nh_index = nh;
	if (int e = if_pfe_ml_link_setparam(parent, &in, pb->mb_slots[lindex].mls_ifl))
		return e;
	in.comp_dev = (pb->mb_opts.mo_flags & ML_OPT_COMP_DEVICE) != 0;
	uint8_t body[ML_IOCTL_BODY];
	ml_link_body(in, body);
	return if_pfe_ml_ioctl_request(child->ifl_ifd, child, code, body, peer);
}

} // namespace

uint8_t
if_pfe_rlsq_setup_link_params(ifl *parent, ifl *child)
{
	if (parent == nullptr || parent->ifl_ifd == nullptr ||
	    parent->ifl_ifd->ifd_type != LS_PT_RLSQ)
		return 0;
	ls_bundle *b = ls_bundle_of(parent);
	return rlsq_link_flags(true, b != nullptr && b->lb_child[0] == child,
	    if_pfe_rlsq_get_active_child_ifl(parent) == child);
}

const ml_dev_ops ml_bundle_dev_ops = {if_pfe_ml_sendmsg_bundle, if_pfe_ml_sendmsg_link,
    if_pfe_ml_stats_handle_link_op, if_pfe_ml_send_link_op_msg};
const ml_dev_ops rlsq_bundle_dev_ops = {if_pfe_ml_sendmsg_bundle, if_pfe_ml_sendmsg_link,
    if_pfe_rlsq_stats_handle_link_op, if_pfe_ml_send_link_op_msg};
const ml_dev_ops mfr_bundle_dev_ops = {if_pfe_ml_sendmsg_bundle, if_pfe_ls_mfr_sendmsg_link,
    [](ifl *unit, int link, int) { if_pfe_ls_mfr_handle_link_stats(unit, link); },
    if_pfe_ml_send_link_op_msg};

void
if_pfe_ml_send_link_op_msg(ifl *bundle, int op)
{
	const ml_bundle *b = ls_bundle_area(bundle);
	if (b == nullptr || ml_member_of == nullptr)
		return;
	for (int i = 0; i < ML_MAX_LINKS; i++) {
		ml_member m = {};
		if (b->mb_slots[i].mls_ifl == 0 || !ml_member_of(b->mb_slots[i].mls_ifl, &m) ||
		    m.mm_ifl == nullptr || !m.mm_up ||
		    (m.mm_kind != ML_MEMBER_MLPPP && m.mm_kind != ML_MEMBER_MLFR))
			continue;
		if (if_pfe_ml_sendmsg_link(bundle, op, i) != 0)
			kern_log(LOG_CRIT, "%s.%d: link[%d] %s message failed\n",
			    bundle->ifl_ifd != nullptr ? bundle->ifl_ifd->ifd_name : "",
			    int(bundle->ifl_unit), i, op == ML_LINK_UP ? "UP" : "DOWN");
	}
}

int
if_pfe_ml_sendmsg_bundle_child_ifd(ifl *parent, ifl *child, int op)
{
	return ls_bundle_request(parent, child, op, nullptr);
}

int
if_pfe_ml_sendmsg_bundle(ifl *bundle, int op)
{
	if (ml_debug_cfg())
		kern_log(LOG_DEBUG, "%s %s op=%d\n", "if_pfe_ml_sendmsg_bundle",
		    bundle->ifl_ifd != nullptr ? bundle->ifl_ifd->ifd_name : "", op);
	return for_children(bundle, [&](ifl *child) {
		return if_pfe_ml_sendmsg_bundle_child_ifd(bundle, child, op);
	});
}

int
if_pfe_ml_link_setparam(ifl *bundle, ml_link_in *in, uint32_t member)
{
	ml_member m = {};
	if (member == 0 || ml_member_of == nullptr || !ml_member_of(member, &m) ||
	    m.mm_ifl == nullptr)
		return ENOENT;
	const ml_bundle *b = ls_bundle_area(bundle);
	in->bundle_kind = b != nullptr ? b->mb_kind : 0;
	in->member_index = member;
	in->member_encaps = m.mm_encaps;
	in->member_flags = m.mm_ifl->ifl_flags;
	in->member_speed = m.mm_bandwidth;
	in->member_mtu = m.mm_ifl->ifl_families != nullptr && m.mm_ifl->ifl_families->iff_mtu != 0 ?
	    m.mm_ifl->ifl_families->iff_mtu : m.mm_dev_mtu;
	in->member_link = m.mm_ifl->ifl_ifd != nullptr ? m.mm_ifl->ifl_ifd->ifd_encaps : 0;
	return 0;
}

int
if_pfe_ml_sendmsg_link_child_ifd(ifl *parent, ifl *child, int op, int lindex)
{
	static const char fn[] = "if_pfe_ml_sendmsg_link_child_ifd";
	ml_bundle *pb = ls_bundle_area(parent), *cb = ls_bundle_area(child);
	if (pb == nullptr || cb == nullptr || ls_bundle_of(child) == nullptr ||
	    child->ifl_ifd == nullptr || lindex < 0 || lindex >= ML_MAX_LINKS)
		return ENOENT;
	if (ml_debug_cfg())
		kern_log(LOG_DEBUG, "%s: op %d, ifd %s, lindex %d\n", fn, op,
		    child->ifl_ifd->ifd_name, lindex);
	// ML_LINK_ADD, DELETE, UP and DOWN are the codes' order.
	static_assert(ML_LINK_DOWN - ML_LINK_ADD == IOCTL_ML_LINK_DOWN - IOCTL_ML_LINK_ADD);
	if (op < ML_LINK_ADD || op > ML_LINK_DOWN)
		return 0;
	const uint8_t code = uint8_t(IOCTL_ML_LINK_ADD + (op - ML_LINK_ADD));
	uint32_t nh = 0;
	if (op == ML_LINK_ADD) {
		if (int e = take_link_nh(pb, cb, lindex, pb->mb_slots[lindex].mls_ifl,
		    child->ifl_ifd->ifd_name))
			return e;
	}
	if (pb->mb_link_nh[lindex] != nullptr)
		nh = pb->mb_link_nh[lindex]->rnh_index;
	// The next hop itself goes with the delete's completion.
	if (op == ML_LINK_DELETE)
		cb->mb_link_nh[lindex] = nullptr;
	return link_request(parent, child, code, lindex, nh, nullptr);
}

int
if_pfe_ls_mfr_sendmsg_link_child_ifd(ifl *parent, ifl *child, int op, int lindex)
{
	ml_bundle *pb = ls_bundle_area(parent), *cb = ls_bundle_area(child);
	if (child == nullptr)
		return ENXIO;
	if (pb == nullptr || cb == nullptr || child->ifl_ifd == nullptr || lindex < 0 ||
	    lindex >= ML_MAX_LINKS)
		return ENOENT;
	const bool added = cb->mb_link_nh[lindex] != nullptr;
	switch (op) {
	case ML_LINK_ADD:
		// A link the PIC holds for this unit is not added twice; a backup
		// adds only a link whose next hop its master named.
		if (added || (ml_replicated() && pb->mb_slots[lindex].mls_nhidx == 0))
			return 0;
		return if_pfe_ml_sendmsg_link_child_ifd(parent, child, op, lindex);
	case ML_LINK_DELETE:
		return added ? if_pfe_ml_sendmsg_link_child_ifd(parent, child, op, lindex) : 0;
	case ML_LINK_UP:
	case ML_LINK_DOWN:
		return if_pfe_ml_sendmsg_link_child_ifd(parent, child, op, lindex);
	case MFR_LINK_TX_ON_OP:
	case MFR_LINK_TX_OFF_OP: {
		const rnh *nh = pb->mb_link_nh[lindex];
		if (ml_debug_cfg())
			kern_log(LOG_DEBUG,
			    "%s %s.%d op=%d lid=%d link_ifidx=%d bundle_id=%d bundle_ifdx=%d\n",
			    "if_pfe_ls_mfr_sendmsg_link_child_ifd", child->ifl_ifd->ifd_name,
			    int(child->ifl_unit), op, lindex, int(pb->mb_slots[lindex].mls_ifl),
			    int(ls_bundle_bid(child)), int(child->ifl_index));
		return link_request(parent, child, op == MFR_LINK_TX_ON_OP ? IOCTL_MFR_LINK_TX_UP :
		    IOCTL_MFR_LINK_TX_DOWN, lindex, nh != nullptr ? nh->rnh_index : 0, nullptr);
	}
	}
	return 0;
}

int
if_pfe_ls_mfr_sendmsg_link(ifl *unit, int op, int lindex)
{
	if (ml_debug_cfg())
		kern_log(LOG_DEBUG, "%s %s op=%d\n", "if_pfe_ls_mfr_sendmsg_link",
		    unit->ifl_ifd != nullptr ? unit->ifl_ifd->ifd_name : "", op);
	if (unit->ifl_ifd == nullptr || unit->ifl_ifd->ifd_type != LS_PT_RLSQ)
		return if_pfe_ls_mfr_sendmsg_link_child_ifd(unit, unit, op, lindex);
	// A redundant bundle's children: the secondary first.
	ls_bundle *b = ls_bundle_of(unit);
	for (int i = 1; b != nullptr && i >= 0; i--)
		if (b->lb_child[i] != nullptr)
			if (int e = if_pfe_ls_mfr_sendmsg_link_child_ifd(unit, b->lb_child[i], op,
			    lindex))
				return e;
	return 0;
}

int
if_pfe_ls_mfr_bundle_add(ifl *unit)
{
	// A new unit takes its device's options before the PIC hears of it,
	// and on a backup its master's link next hops.
	if_pfe_ls_mfr_copy_options_to_ifl(unit->ifl_ifd, unit);
	if (ml_replicated())
		(void)if_pfe_ls_mfr_fill_link_nhs_from_rtcb(unit);
	const int e = if_pfe_ml_sendmsg_bundle(unit, ML_BUNDLE_ADD_OP);
	if (e != 0) {
		kern_log(LOG_CRIT, "%s bundle[%d] add message failed\n",
		    unit->ifl_ifd != nullptr ? unit->ifl_ifd->ifd_name : "",
		    int(ls_bundle_bid(unit)));
		return e;
	}
	// The members already in the device's table are added at the new
	// unit now; later ones through their own joins.
	if (ls_mfr_mb_of(unit->ifl_ifd) != nullptr) {
		(void)if_pfe_ls_mfr_copy_links_to_ifl(unit->ifl_ifd, unit);
		if (ls_bundle *b = ls_bundle_of(unit))
			b->lb_links_copied = true;
	}
	return 0;
}

int
ls_bundle_add(ifl *l, const ml_options *opts, uint32_t rq_mtu)
{
	if (l->ifl_encaps == 48)
		return if_pfe_ls_mfr_bundle_add(l);
	// The add carries the request's options, and the link MTU follows.
	if (ml_bundle *b = ls_bundle_area(l); b != nullptr && opts != nullptr)
		if (int e = ml_setoptions(b, opts, 1, nullptr, nullptr))
			return e;
	ls_bundle_link_mtu(l, rq_mtu);
	const int e = if_pfe_ml_sendmsg_bundle(l, ML_BUNDLE_ADD_OP);
	if (e != 0) {
		kern_log(LOG_CRIT, "%s.%d: bundle[%d] add message failed\n",
		    l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "", int(l->ifl_unit),
		    int(ls_bundle_bid(l)));
		return e;
	}
	// It starts down; the members below bring it up when enough are.
	(void)ls_bundle_start_down(l);
	// Member links that named the bundle before it was made join it now.
	ls_bundle_member_links(l, ML_OP_ADD);
	return 0;
}

void
ls_bundle_member_links(ifl *l, int op)
{
	ml_bundle *b = ls_bundle_area(l);
	if (b == nullptr || l->ifl_ifd == nullptr)
		return;
	if (op == ML_OP_DELETE) {
		ml_walk_links(b, ML_OP_DELETE, false);
		if (l->ifl_ifd->ifd_encaps == RLSQ_LINK_MLPPP)
			ml_detach_bundle_from_links(b);
	}
	// The members naming the bundle take a link index of it, or give
	// theirs back before its index string goes: none keeps one.
	if (l->ifl_encaps == 28)
		(void)mlppp_add_links_to_bundle(l->ifl_ifd, l, b, op);
	else if (l->ifl_encaps == 29)
		mlfr_add_links_to_bundle(l->ifl_ifd, l, op);
}

int
if_pfe_ml_sendmsg_link(ifl *bundle, int op, int lindex)
{
	return for_children(bundle, [&](ifl *child) {
		return if_pfe_ml_sendmsg_link_child_ifd(bundle, child, op, lindex);
	});
}

void
ls_bundle_retire(ifl *l)
{
	ls_bundle *b = ls_bundle_of(l);
	if (b == nullptr)
		return;
	b->lb_delete_queued = false;
	// Its members leave first, their link deletes ahead of its own.
	ls_bundle_member_links(l, ML_OP_DELETE);
	// A redundant bundle's children stand for it no more: they keep their
	// own bundles on their PICs, and nothing points at the unit that goes.
	ls_rlsq_bundle_gone(l);
	if (l->ifl_ifstate != nullptr) {
		// The id and channel wait only for a delete that carries them.
		(void)if_pfe_ml_sendmsg_bundle(l, ML_BUNDLE_DELETE_OP);
	} else {
		// No engine knows a unit without a record: nothing to wait for.
		ml_bundle *mb = &b->lb_ml;
		for (int i = 0; i < ML_MAX_LINKS; i++) {
			if (rnh *nh = mb->mb_link_nh[i]) {
				mb->mb_link_nh[i] = nullptr;
				ls_link_nh_release(nh, uint8_t(i), nullptr);
			}
		}
	}
	ls_bundle_detach(l, b->lb_delete_queued);
}

int
if_pfe_ml_sendmsg_link_resync(ifl *child, ifl *parent, uint8_t code, int lindex, pfe_peer *peer)
{
	ml_bundle *pb = ls_bundle_area(parent), *cb = ls_bundle_area(child);
	if (pb == nullptr || cb == nullptr || child->ifl_ifd == nullptr || lindex < 0 ||
	    lindex >= ML_MAX_LINKS)
		return ENOENT;
	if (ml_debug_cfg())
		kern_log(LOG_DEBUG, "%s: ifd %s, bid %d, op %d lindex %d\n",
		    "if_pfe_ml_sendmsg_link_resync", child->ifl_ifd->ifd_name,
		    int(ls_bundle_bid(child)), int(code), lindex);
	rnh *nh = pb->mb_link_nh[lindex];
	// A child learning the link takes its reference to the next hop.
	if (nh != nullptr && cb->mb_slots[lindex].mls_nhidx == 0) {
		cb->mb_slots[lindex].mls_nhidx = nh->rnh_index;
		cb->mb_link_nh[lindex] = nh;
		if (ml_debug_cfg())
			kern_log(LOG_DEBUG, "INCR: %s: index %d, refcnt %d\n",
			    child->ifl_ifd->ifd_name, int(nh->rnh_index), int(nh->rnh_refcnt));
		if (nh->rnh_refcnt == 0 && (nh->rnh_flags & RNHF_REFCOUNTED))
			rnh_firstref(nh);
		nh->rnh_refcnt++;
	}
	return link_request(parent, child, code, lindex, nh != nullptr ? nh->rnh_index : 0, peer);
}

int
if_pfe_ml_sendmsg_bundle_resync(ifl *l, pfe_peer *peer, bool skip_add)
{
	ifl *parent = if_pfe_rlsq_get_parent_ifl(l);
	ml_bundle *pb = ls_bundle_area(parent);
	if (parent == nullptr || pb == nullptr || l->ifl_ifd == nullptr)
		return ENOENT;
	const char *dev = l->ifl_ifd->ifd_name;
	const int unit = int(l->ifl_unit);
	if (!skip_add) {
		if (int e = ls_bundle_request(parent, l, ML_BUNDLE_ADD_OP, peer)) {
			kern_log(LOG_CRIT, "%s.%d: bundle[%d] `add' resync message failed\n", dev, unit,
			    int(ls_bundle_bid(parent)));
			return e;
		}
	}
	int up = 0;
	for (int i = 0; i < ML_MAX_LINKS; i++) {
		ml_member m = {};
		const uint32_t link = pb->mb_slots[i].mls_ifl;
		if (link == 0 || ml_member_of == nullptr || !ml_member_of(link, &m))
			continue;
		if (m.mm_kind != ML_MEMBER_MLPPP && m.mm_kind != ML_MEMBER_MLFR) {
			kern_log(LOG_CRIT, "%s.%d: link[%d] neither ppp/mlppp nor fr\n", dev, unit, i);
			continue;
		}
		if (int e = if_pfe_ml_sendmsg_link_resync(l, parent, IOCTL_ML_LINK_ADD, i, peer)) {
			kern_log(LOG_CRIT, "%s.%d: link[%d] `add' resync message failed\n", dev, unit, i);
			return e;
		}
		if (!m.mm_up)
			continue;
		if (int e = if_pfe_ml_sendmsg_link_resync(l, parent, IOCTL_ML_LINK_UP, i, peer)) {
			kern_log(LOG_CRIT, "%s.%d: link[%d] `up' resync message failed\n", dev, unit, i);
			return e;
		}
		up++;
	}
	if (up > 0 && up >= pb->mb_opts.mo_min_links) {
		if (int e = ls_bundle_request(parent, l, ML_BUNDLE_UP, peer)) {
			kern_log(LOG_CRIT, "%s.%d: bundle[%d] `up' resync message failed\n", dev, unit,
			    int(ls_bundle_bid(parent)));
			return e;
		}
	}
	return 0;
}

int
if_pfe_ml_ifl_update(ifl *l, int op, pfe_peer *peer)
{
	if (peer == nullptr || l == nullptr)
		panic("%s: peer != NULL && ifl != NULL", "if_pfe_ml_ifl_update");
	if (op == IFS_OP_ADD) {
		if (int e = if_pfe_ml_sendmsg_bundle_resync(l, peer, false))
			return e;
	}
	if (ml_debug_cfg())
		kern_log(LOG_DEBUG, "%s %s.%d op=%d peer=%d %d\n", "if_pfe_ml_ifl_update",
		    l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "", int(l->ifl_unit), op,
		    int(peer->pfe_index), int(peer->pfe_class));
	return if_pfe_ml_ioctl_offer(l, op, peer);
}

} // namespace kernel
