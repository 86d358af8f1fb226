// An aggregate parent to one engine: the aggregate (or, for rlsq, the
// weighted unilist) naming its children, then the parent's layer-2 part.
// A parent whose children do not exist yet is built and offered again.

#include "netpfe/rt/rt_pfe_agg.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "netpfe/rt/rt_pfe.h"
#include "netpfe/rt/rt_pfe_nh.h"
#include "sys/errno.h"
#include "sys/itable.h"

namespace kernel {

namespace {

// Sends an engine the next hop that names a parent's children, followed by the parent's layer-2
// message. The add and change entry points both run send and differ only in its change flag. send
// saves the parameters in the agg_parent, gathers at most 16 children into an agg_walk, and works
// out weights and balances before choosing the message. Without children it falls back to a
// discard next hop if the aggregate has no members; otherwise it asks for the children to be built
// and returns EAGAIN.
constexpr int AGG_MAX = 16;

// The arrays run in parallel: entry i of each describes the same child, and only the first n are
// filled. active stays 0 when no member is flagged active.
struct agg_walk {
	int n = 0;
	uint32_t idx[AGG_MAX];
	agg_pair pairs[AGG_MAX];
	nh_ipc_member members[AGG_MAX];
	uint16_t weights[AGG_MAX];
	uint16_t balances[AGG_MAX];
	int active = 0;
};

uint64_t
speed_of(uint32_t member)
{
	// A missing unit or interface counts as speed 0.
	ifl *l = ifl_by_index(member);
	return l != nullptr && l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_speed : 0;
}

int
send(pfe_peer *peer, uint8_t proto, uint8_t rwlen, const uint8_t *rw, rnh *nh, ifl *agg,
    const uint32_t *labels, uint8_t nlabels, uint16_t lflags, bool change)
{
	agg_info *ai = rt_pfe_agg_info(agg);
	auto *p = ai != nullptr ?
	    static_cast<agg_parent *>(itable32_lookup(ai->ai_parents, nh->rnh_index)) : nullptr;
	uint16_t type = agg->ifl_ifd != nullptr ? agg->ifl_ifd->ifd_type : 0;
	bool rlsq = type == 79;
	const ae_bundle *ae = type == 29 || type == 104 ? agg->ifl_ifd->ifd_ae : nullptr;
	bool protect = ae != nullptr && (ae->ae_link_protect || ae->ae_redundant);
	uint16_t protect_weight = 100;
	if (p != nullptr) {
		p->ap_proto = proto;
		p->ap_rwlen = rwlen;
		p->ap_rw = rw;
		// Unused label places are zeroed so none survive from an earlier call; two labels 100 and
		// 200 are kept as 100, 200, 0.
		for (int i = 0; i < 3; i++)
			p->ap_labels[i] = labels != nullptr && i < nlabels ? labels[i] : 0;
		p->ap_nlabels = nlabels;
		p->ap_lflags = lflags;
	}
	agg_walk w;
	for (agg_child *c = p != nullptr ? p->ap_children : nullptr; c != nullptr && w.n < AGG_MAX;
	     c = c->ac_pnext) {
		if (change) {
			c->ac_nh->rnh_link = nh->rnh_link;
			c->ac_nh->rnh_type = nh->rnh_type;
		}
		ifl *m = c->ac_member->am_ifl;
		w.idx[w.n] = c->ac_nh->rnh_index;
		w.pairs[w.n] = {c->ac_nh->rnh_index, m->ifl_index};
		w.members[w.n] = {c->ac_nh->rnh_index, m->ifl_index};
		w.weights[w.n] = 1;
		// A protected bundle forwards on its active link; the others
		// stand by. A member without a record keeps the weight before it.
		if (protect) {
			for (const ae_child_rec &r : ae->ae_children)
				if (r.acr_child != nullptr && r.acr_child == m->ifl_ifd) {
					// For an active link, a standby and a member without a record, in that order,
					// the weights are 1, 100 and 100.
					protect_weight = r.acr_active ? 1 : 100;
					break;
				}
			w.weights[w.n] = protect_weight;
		}
		if (rlsq && m->ifl_ifd != nullptr && m->ifl_ifd->ifd_agg_active)
			w.active = w.n;
		w.n++;
	}
	if (w.n > 0) {
		for (int i = 0; i < w.n; i++)
			w.balances[i] = 0;
		// In other cases the balances stay 0, apart from rlsq, which sets its own below.
		if (type == 30 && agg_is_unequal_speed(w.n, w.pairs))
			agg_compute_balances(w.n, w.pairs, w.balances);
		uint16_t n = uint16_t(w.n);
		int error;
		if (rlsq) {
			rlsq_compute_balances(w.active, w.n, w.weights, w.balances);
			error = rt_msg_add_unilist_nh2(peer, nh->rnh_index, n, w.idx, w.balances, w.weights);
		} else {
			// A parent on an IRB unit is shown to the engine under that unit's index, though the
			// layer-2 message still carries the aggregate's.
			ifl *shown = nh->rnh_iff != nullptr && nh->rnh_iff->iff_ifl != nullptr &&
				nh->rnh_iff->iff_ifl->ifl_ifd != nullptr &&
				nh->rnh_iff->iff_ifl->ifl_ifd->ifd_type == 80 ?
			    nh->rnh_iff->iff_ifl : agg;
			error = change ?
			    rt_msg_change_aggregate_nh(peer, nh->rnh_index, n, shown->ifl_index, proto,
				w.idx, w.balances, w.weights) :
			    rt_msg_add_aggregate_nh(peer, nh->rnh_index, n, shown->ifl_index, proto,
				w.idx, w.balances, w.weights);
		}
		if (error != 0)
			return error;
		error = rt_msg_change_l2_nh(peer, proto, rwlen, rw, nh, agg->ifl_index, labels, nlabels,
		    lflags, n, w.members);
		// A failed add takes back the aggregate just sent, so the engine is not left with half a
		// parent; a failed change leaves it in place.
		if (error != 0 && !change)
			(void)rt_msg_delete_agg_nh(peer, nh->rnh_index, n, w.idx);
		return error;
	}
	if (ai != nullptr && ai->ai_members == nullptr) {
		if (!change)
			return rt_msg_add_nh(peer, proto, nh, RNH_DISCARD, agg->ifl_index, 0, nullptr);
		uint8_t fam = nh->rnh_af != 0 ? nh->rnh_af :
		    nh->rnh_iff != nullptr ? nh->rnh_iff->iff_af : 0;
		if ((fam == 0 || (fam <= 58 && rt_pfe_af_interesting(fam))) &&
		    rt_pfe_nhtype_interesting(nh->rnh_type) && nh->rnh_pfe)
			return rt_msg_change_nh(peer, proto, nh, RNH_DISCARD, agg->ifl_index, 0, nullptr);
		return 0;
	}
	// Reached when the aggregate has members but this parent has no children, or when there is no
	// agg_info. An error from the preparation is returned as it is, without EAGAIN.
	if (int error = change ? rt_pfe_nh_agg_pre_change(nh, agg) : rt_pfe_nh_agg_pre_add(nh, agg))
		return error;
	rnh_change(nh);
	return EAGAIN;
}

} // namespace

bool
agg_is_unequal_speed(int count, const agg_pair *pairs)
{
	// Reads the first pair unconditionally, so count must be at least 1.
	uint64_t first = speed_of(pairs[0].member);
	for (int i = 1; i < count; i++)
		if (speed_of(pairs[i].member) != first)
			return true;
	return false;
}

void
agg_compute_balances(int count, const agg_pair *pairs, uint16_t *balances)
{
	uint64_t total = 0;
	for (int i = 0; i < count; i++)
		total += speed_of(pairs[i].member);
	uint16_t s = 0;
	for (int i = 0; i < count; i++) {
		// Balances are running sums scaled to 65535. Speeds 10 and 30 give shares of 16383 and
		// 49151, so the sums are 16383 and 65534.
		if (total != 0)
			s = uint16_t(s + (speed_of(pairs[i].member) * 65535u) / total);
		balances[i] = s;
	}
	// Rounding down can leave the last sum short, as with 65534 above, so it is forced to the full
	// value. If all speeds are 0, it is the only nonzero balance.
	balances[count - 1] = 0xFFFF;
}

void
rlsq_compute_balances(int active, int count, uint16_t *weights, uint16_t *balances)
{
	for (int i = 0; i < count; i++) {
		balances[i] = 10000;
		weights[i] = 10;
	}
	// With two children and active 1 the weights become 10 and 5; an active index of 2 or more
	// leaves them all at 10.
	if ((active == 0 || active == 1) && active < count)
		weights[active] = 5;
}

int
rt_pfe_nh_agg_ifstate_ucast_add(pfe_peer *peer, uint8_t proto, uint8_t rwlen, const uint8_t *rw,
    rnh *nh, ifl *agg, const uint32_t *labels, uint8_t nlabels, uint16_t lflags)
{
	return send(peer, proto, rwlen, rw, nh, agg, labels, nlabels, lflags, false);
}

int
rt_pfe_nh_agg_ifstate_ucast_change(pfe_peer *peer, uint8_t proto, uint8_t rwlen,
    const uint8_t *rw, rnh *nh, ifl *agg, const uint32_t *labels, uint8_t nlabels,
    uint16_t lflags)
{
	return send(peer, proto, rwlen, rw, nh, agg, labels, nlabels, lflags, true);
}

} // namespace kernel
