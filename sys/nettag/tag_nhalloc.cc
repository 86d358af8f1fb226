// Making and releasing labelled next hops: the descriptor checks, the
// shared lookup, the replica's replacement, and re-resolution after the
// parent's neighbour resolved.

#include "nettag/tag_nh.h"
#include "nettag/tag_output.h"
#include "nettag/tag_var.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

uint32_t tag_rnh_tree_replace;

namespace {

// The base record's fields of a labelled next hop.
uint32_t &
nh_parent(rnh *nh)
{
	return nh->rnh_afword0;
}

uint16_t
nh_filter(const rnh *nh)
{
	return uint16_t(nh->rnh_afwords3[0]);
}

bool
is_pe_ce(uint8_t op)
{
	return op == TAGOP_POP || op == TAGOP_POP_INNER;
}

bool
replicating()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica != 0;
}

// The last reference went: the entry goes, then the record.
void
tag_nh_release(rnh *nh)
{
	tag_nh_forget(nh);
	rnh_free(nh);
}

} // namespace

void
tag_nh_forget(rnh *nh)
{
	// A replaced next hop no longer owns its entry.
	if (tag_nhentry *e = tag_nhfind(tag_nh_desc(nh), nh_parent(nh), nh_filter(nh));
	    e != nullptr && e->nh == nh)
		tag_nhdelete(e);
}

rnh *
tag_twin_find(const uint8_t *tag, uint32_t parent, uint16_t key)
{
	tag_nhentry *e = tag_nhfind(reinterpret_cast<const tagt *>(tag), parent, key);
	return e != nullptr ? e->nh : nullptr;
}

int
tag_twin_insert(rnh *twin, const uint8_t *tag, uint32_t parent, uint16_t key)
{
	tag_nhentry *e = tag_nhinsert(reinterpret_cast<const tagt *>(tag), parent, key);
	if (e == nullptr)
		return ENOMEM;
	e->nh = twin;
	nh_parent(twin) = parent;
	twin->rnh_afwords3[0] = key;
	return 0;
}

bool
tag_twin_pe_ce(const uint8_t *tag)
{
	return tag_valid_pe_ce_op(reinterpret_cast<const tagt *>(tag)) == 0;
}

int
tag_valid_pe_ce_op(const tagt *t)
{
	return t != nullptr && is_pe_ce(t->tagt_op) ? 0 : EOPNOTSUPP;
}

int
tag_valid_uhp_op(const tagt *t)
{
	return tag_valid_pe_ce_op(t);
}

bool
tag_mtu_check(tagt *desc, const iff *f)
{
	if (desc->tagt_mtu == 0)
		return true;
	switch (desc->tagt_op) {
	case TAGOP_PUSH: case TAGOP_PUSH2: case TAGOP_PUSH3: case TAGOP_SWAP_PUSH:
	case TAGOP_SWAP_PUSH2: {
		uint32_t limit = (f->iff_flags & IFFF_MTU_SET) ? f->iff_mtu : f->iff_mtu + 12;
		if (desc->tagt_mtu <= limit)
			return true;
		kern_log(LOG_ERR, "%s: tagt_mtu = %d, iff mtu = %d\n", "tag_mtu_check",
		    int(desc->tagt_mtu), int(f->iff_mtu));
		return false;
	}
	default:
		desc->tagt_mtu = 0;
		return true;
	}
}

bool
tag_policer_check(const tagt *desc, uint16_t filter)
{
	if (desc->tagt_policer_flags & TAGT_AUTO_POLICER) {
		if (filter == 0 || filter == 0xffff) {
			kern_log(LOG_ERR, "%s: tag auto policer filter id %d invalid\n",
			    "tag_policer_check", int(filter));
			return false;
		}
		for (int c = 0; c < TAGT_POLICER_CLASSES; c++) {
			uint8_t action = desc->tagt_policers[6 * c + 5];
			if (action > 3) {
				kern_log(LOG_ERR, "%s: tag auto policer class %d: action %d invalid\n",
				    "tag_policer_check", c, int(action));
				return false;
			}
		}
		return true;
	}
	for (uint8_t b : desc->tagt_policers)
		if (b != 0) {
			kern_log(LOG_ERR, "%s: tag auto policer unconfigured but params non-zero\n",
			    "tag_policer_check");
			return false;
		}
	return true;
}

int
tag_nhalloc(rnh *parent, tagt *desc, size_t size, const tag_nhreq_info *info, rnh **shared,
    rnh **created)
{
	*shared = nullptr;
	*created = nullptr;
	// An operation outside 1 to 9 is refused here: such a next hop could
	// never be released.
	if (!tagt_valid(desc) || size < sizeof(rnh) + sizeof(tagt))
		return EINVAL;
	if (parent == nullptr || rnh_has_valid_tag(parent))
		panic("%s: %s(): rnh = %p", "sys/nettag/tag", "tag_nhalloc", parent);
	iff *f = parent->rnh_iff;
	if (is_pe_ce(desc->tagt_op))
		f = f != nullptr && f->iff_ifl != nullptr ?
		    iff_by_index(f->iff_ifl->ifl_index, AF_TAG_RT) : nullptr;
	if (f == nullptr)
		return ENOENT;
	if (!tag_mtu_check(desc, f))
		return EINVAL;
	uint16_t filter = info != nullptr ? info->filter : 0;
	if (!tag_policer_check(desc, filter))
		return EINVAL;
	uint32_t want = info != nullptr ? info->index : 0;
	uint32_t pidx = parent->rnh_index;
	if (tag_nhentry *e = tag_nhfind(desc, pidx, filter); e != nullptr) {
		if (!replicating() || want == 0 || e->nh->rnh_index == want) {
			*shared = e->nh;
			return 0;
		}
		// The master chose another index: the old one makes way.
		tag_rnh_tree_replace++;
		rnh *old = e->nh;
		tag_nhdelete(e);
		old->rnh_kflags |= RNHKF_TAG_REPLACED;
		rnh_detach(old);
	}
	rnh *nh = rnh_alloc2_with_tag(size, want, (parent->rnh_kflags & RNHKF_PRIVATE) != 0);
	if (nh == nullptr)
		return ENOMEM;
	tag_nhentry *e = tag_nhinsert(desc, pidx, filter);
	if (e == nullptr) {
		rnh_free(nh);
		return ENOMEM;
	}
	e->nh = nh;
	nh->rnh_output = discard_output;
	nh->rnh_freefn = tag_nh_release;
	nh->rnh_type = RNH_UNICAST;
	rnh_set_tag(nh, reinterpret_cast<const uint8_t *>(desc));
	nh->rnh_iff = f;
	nh->rnh_af = f->iff_af;
	nh_parent(nh) = pidx;
	nh->rnh_afwords3[0] = filter;
	nh->rnh_flags = TAG_NH_FLAGS;
	*created = nh;
	return 0;
}

void
tag_nhfree1(rnh *nh)
{
	if (!rnh_has_valid_tag(nh))
		panic("tag_nhfree");
	if (nh->rnh_refcnt > 1) {
		nh->rnh_refcnt--;
		return;
	}
	// The release the next hop was made with (a member's may hold more).
	nh->rnh_freefn(nh);
}

rnh *
tag_ipnhfind(rnh *nh)
{
	if (nh == nullptr || !(nh->rnh_kflags & RNHKF_IS_TAG) || !rnh_has_valid_tag(nh) ||
	    (nh->rnh_flags & TAG_NH_DEAD) || nh_parent(nh) == 0)
		return nullptr;
	return rnh_lookup(nh_parent(nh));
}

void
tag_rnh_resolve(uint32_t parent)
{
	// Labelled next hops of IRB parents need the IRB layer's layer-2
	// follow-up; no IRB devices exist here, so every parent is plain.
	tag_rnh_walker(parent, [](rnh *l) {
		if (l->rnh_type != RNH_HOLD && l->rnh_type != RNH_UNICAST)
			return;
		l->rnh_type = RNH_UNICAST;
		l->rnh_output = tag_output;
		rnh_change(l);
	}, 0);
}

} // namespace kernel
