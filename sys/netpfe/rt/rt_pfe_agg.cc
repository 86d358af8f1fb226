// Aggregate next hops: members, parents and the child next hops between
// them. Every child made or removed queues a change of its parent, so the
// engines get the parent again with its new child list.

#include "netpfe/rt/rt_pfe_agg.h"
#include "netpfe/rt/rt_pfe.h"

#include "net/agg/if_agg_ae.h"
#include "net/if_var.h"
#include "net/net_report.h"
#include "net/rnh/rnh.h"
#include "netpfe/rt/rt_pfe_agg_var.h"
#include "netpfe/rt/rt_pfe_nh.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Keeps, for each aggregate logical interface, an agg_parent per unicast next hop and an
// agg_member per link, joined by agg_child entries that sit on a list of both. Next-hop operations
// enter through rt_pfe_nh_ifstate_pre_op and build, refresh or free the children of one parent;
// rt_pfe_nh_agg_add_ifl and rt_pfe_nh_agg_remove_ifl do this for one member across the parents.
// The shared state is the agg_info behind ifl_agg_info, made on first use. On a replicated system
// rnhagg_request_agg must have stored a child's index in ai_rep before rt_pfe_alloc_rnh can make
// that child, and the entry is dropped once used.
constexpr uint16_t IRB_TYPE = 80;
constexpr uint8_t CHILD_FLAG = 0x10;

bool
unicast(const rnh *nh)
{
	return nh != nullptr && nh->rnh_type == RNH_UNICAST;
}

ifl *
nh_ifl(const rnh *nh)
{
	return nh != nullptr && nh->rnh_iff != nullptr ? nh->rnh_iff->iff_ifl : nullptr;
}

bool
on_irb(const rnh *nh)
{
	ifl *l = nh_ifl(nh);
	return l != nullptr && l->ifl_ifd != nullptr && l->ifl_ifd->ifd_type == IRB_TYPE;
}

} // namespace

// A null agg_info gives null, so callers may pass on the result of rt_pfe_agg_info unchecked; a
// parent that is found proves in turn that ai is not null.
agg_parent *
parent_of(const agg_info *ai, uint32_t index)
{
	return ai != nullptr ? static_cast<agg_parent *>(itable32_lookup(ai->ai_parents, index)) :
	    nullptr;
}

namespace {

// Unlinks a child entry from both lists and frees the entry.
void
unlink_child(agg_child *c)
{
	// Walking the links instead of the entries lets one assignment remove the head as well as a
	// middle entry.
	for (agg_child **pp = &c->ac_parent->ap_children; *pp != nullptr; pp = &(*pp)->ac_pnext)
		if (*pp == c) {
			*pp = c->ac_pnext;
			break;
		}
	for (agg_child **pp = &c->ac_member->am_children; *pp != nullptr; pp = &(*pp)->ac_mnext)
		if (*pp == c) {
			*pp = c->ac_mnext;
			break;
		}
	// Only the entry goes, not its next hop, so callers read ac_nh, ac_parent and anything else
	// they need before the unlink.
	free(c, M_DEVBUF);
}

} // namespace

// Frees both the entry and its next hop. A loop over either child list must start again from the
// head or stop after this call, since the entry's links are gone with it.
void
free_child(agg_child *c)
{
	rnh *nh = c->ac_nh;
	unlink_child(c);
	rnh_free(nh);
}

// Frees every child of a parent element.
void
rt_pfe_nh_list_cleaner(agg_parent *p)
{
	while (p->ap_children != nullptr)
		free_child(p->ap_children);
}

namespace {

// Takes over nh only on success: on ENOMEM neither list has changed and the caller still has to
// free the next hop. Duplicates are not looked for, so a caller makes sure first that this parent
// and member have no child yet.
[[nodiscard]] int
link_child(agg_parent *p, agg_member *m, rnh *nh)
{
	auto *c = static_cast<agg_child *>(malloc(sizeof(agg_child), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (c == nullptr)
		return ENOMEM;
	c->ac_nh = nh;
	c->ac_parent = p;
	c->ac_member = m;
	c->ac_pnext = p->ap_children;
	p->ap_children = c;
	c->ac_mnext = m->am_children;
	m->am_children = c;
	return 0;
}

// Takes the replicated index for (parent, member) out of the list.
agg_rep_child *
rep_take(agg_info *ai, uint32_t parent, uint32_t member)
{
	// The entry leaves the list but is not freed; that is left to the caller, as is a null result
	// when the pair has no entry.
	for (agg_rep_child **pp = &ai->ai_rep; *pp != nullptr; pp = &(*pp)->ar_next)
		if ((*pp)->ar_parent == parent && (*pp)->ar_member == member) {
			agg_rep_child *r = *pp;
			*pp = r->ar_next;
			return r;
		}
	return nullptr;
}

} // namespace

agg_rep_child *
rt_pfe_rep_cnh_get(agg_info *ai, uint32_t parent, uint32_t member)
{
	for (agg_rep_child *r = ai->ai_rep; r != nullptr; r = r->ar_next)
		if (r->ar_parent == parent && r->ar_member == member)
			return r;
	return nullptr;
}

namespace {

// Builds the children of a new parent element, one per member.
[[nodiscard]] int
rt_pfe_nh_list_build(agg_info *ai, agg_parent *p)
{
	for (agg_member *m = ai->ai_members; m != nullptr; m = m->am_next) {
		rnh *child = nullptr;
		int error = rt_pfe_alloc_rnh(ai, p, m->am_ifl, &child);
		// A replicated system may not have the index for this pair yet. The parent is then built
		// with a shorter child list instead of failing.
		if (error == ENOENT && pfe_replicated()) {
			kern_log(LOG_ERR, "No child found for aggregate nexthop %d on ifl %d. Continuing...\n",
			    int(p->ap_nh->rnh_index), int(m->am_ifl->ifl_index));
			continue;
		}
		if (error != 0) {
			// The children made so far are freed here, so on an error the caller has only the bare
			// element left to free.
			rt_pfe_nh_list_cleaner(p);
			return error == EINVAL ? EINVAL : ENOMEM;
		}
		if (int e = link_child(p, m, child)) {
			rnh_free(child);
			rt_pfe_nh_list_cleaner(p);
			return e;
		}
	}
	return 0;
}

} // namespace

void
each_parent(agg_info *ai, void (*fn)(agg_parent *p, void *arg), void *arg)
{
	// The walk resumes from the index of the parent last visited. It is copied to at because
	// getnext writes next while it reads the index behind after.
	uint32_t at = 0, next = 0;
	const uint32_t *after = nullptr;
	while (void *v = itable32_getnext(ai->ai_parents, after, &next, ITABLE_WALK_ALL)) {
		at = next;
		after = &at;
		fn(static_cast<agg_parent *>(v), arg);
	}
}

void
change_parent(agg_parent *p, void *)
{
	rnh_change(p->ap_nh);
}

// Frees the children of a member and its element; each parent is queued
// again for the engines.
void
rt_pfe_nh_agg_nuke_ifl_nh(agg_member *m)
{
	while (agg_child *c = m->am_children) {
		agg_parent *p = c->ac_parent;
		rnh *nh = c->ac_nh;
		unlink_child(c);
		// Tested after the unlink, so an empty list means that this was the parent's last child.
		if (p->ap_children == nullptr)
			rt_pfe_agg_mark_discard_parent(nh, p->ap_nh->rnh_index);
		// The child shares these pointers with its parent. They are cleared before the free so
		// that whatever still holds the next hop cannot follow them to the interface, and the zero
		// parent_index cuts its way back to the parent.
		nh->rnh_iff = nullptr;
		nh->rnh_link = nullptr;
		nh->rnh_ifa = nullptr;
		rt_pfe_agg_child_words(nh)->parent_index = 0;
		nh->rnh_flags |= RNHF_CORE_FREES;
		rnh_free(nh);
		// Queued after the unlink, so the parent's new child list no longer has this child.
		rnh_change(p->ap_nh);
	}
	// The caller has already taken m off ai_members with member_take; the list would otherwise
	// keep a pointer to freed memory.
	free(m, M_DEVBUF);
}

agg_member *
member_take(agg_info *ai, const ifl *member)
{
	for (agg_member **pp = &ai->ai_members; *pp != nullptr; pp = &(*pp)->am_next)
		if ((*pp)->am_ifl == member) {
			agg_member *m = *pp;
			*pp = m->am_next;
			return m;
		}
	return nullptr;
}

namespace {

// Leaves the child's index, output function and child words alone, so it serves a new child as
// well as one in use whose parent has changed.
void
copy_parent(rnh *child, const rnh *parent)
{
	child->rnh_iff = parent->rnh_iff;
	child->rnh_addr = parent->rnh_addr;
	child->rnh_link = parent->rnh_link;
	child->rnh_type = parent->rnh_type;
	child->rnh_owner_byte = parent->rnh_owner_byte;
	child->rnh_af = parent->rnh_af;
	child->rnh_flags = uint8_t(parent->rnh_flags | CHILD_FLAG);
	// Only a tagged parent has a tag to copy.
	if (parent->rnh_kflags & RNHKF_IS_TAG)
		memcpy(child + 1, parent + 1, RNH_TAG_BYTES);
	else
		memset(child + 1, 0, RNH_TAG_BYTES);
}

} // namespace

// The words start at byte 184 and take 12 bytes, hence the 196 of AGG_CHILD_NH_SIZE. Only a next
// hop allocated with that size has them, so check an unknown one with rt_pfe_agg_child_nh first.
agg_child_words *
rt_pfe_agg_child_words(rnh *child)
{
	return reinterpret_cast<agg_child_words *>(reinterpret_cast<uint8_t *>(child) + 184);
}

agg_info *
rt_pfe_agg_info(const ifl *agg)
{
	return agg != nullptr ? static_cast<agg_info *>(agg->ifl_agg_info) : nullptr;
}

agg_info *
rt_pfe_nh_agg_info_alloc()
{
	auto *ai = static_cast<agg_info *>(malloc(sizeof(agg_info), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (ai == nullptr)
		return nullptr;
	ai->ai_parents = itable32_create(0, 0);
	if (ai->ai_parents == nullptr) {
		free(ai, M_DEVBUF);
		return nullptr;
	}
	mnh_init(&ai->ai_mnh);
	return ai;
}

// A failed allocation leaves ifl_agg_info null, so a later call tries again; an existing agg_info
// is returned as it is.
agg_info *
rt_pfe_nh_agg_info_alloc_and_set(ifl *agg)
{
	if (agg->ifl_agg_info == nullptr)
		agg->ifl_agg_info = rt_pfe_nh_agg_info_alloc();
	return rt_pfe_agg_info(agg);
}

void
rt_pfe_nh_agg_free_rep_ifl(agg_info *ai)
{
	while (agg_rep_child *r = ai->ai_rep) {
		ai->ai_rep = r->ar_next;
		free(r, M_DEVBUF);
	}
}

// The output function doubles as the mark of a child: no flag or type is consulted.
bool
rt_pfe_agg_child_nh(const rnh *nh)
{
	return nh != nullptr && nh->rnh_output == rt_pfe_nh_agg_child_output;
}

// Takes the mbuf even though it returns an error, so the caller must not free it again.
int
rt_pfe_nh_agg_child_output(rnh *, mbuf *m, int)
{
	if (m != nullptr)
		m_freem(m);
	return EHOSTUNREACH;
}

ifl *
get_pifl_from_cifl(ifl *member)
{
	if (member == nullptr || member->ifl_ifd == nullptr || member->ifl_ifd->ifd_bundle == nullptr)
		return nullptr;
	return ifl_find(member->ifl_ifd->ifd_bundle, agg_bundle_unit_of(member));
}

// Member unit 5 gives unit 0 under an AGG_TYPE_AS bundle and unit 5 under another one. Without a
// bundle the member's own unit comes back.
uint32_t
agg_bundle_unit_of(const ifl *member)
{
	const ifd *b = member->ifl_ifd != nullptr ? member->ifl_ifd->ifd_bundle : nullptr;
	return b != nullptr && b->ifd_type == AGG_TYPE_AS ? 0 : member->ifl_unit;
}

ifl *
rt_pfe_get_agg_pifl(const rnh *nh)
{
	ifl *l = nh_ifl(nh);
	// The next hop's own interface is the IRB unit here, so the aggregate has to be found through
	// the subordinate unit's index. If that unit is not aggregated Ethernet, the IRB unit itself
	// is returned.
	if (on_irb(nh) && nh->rnh_iflidx != 0) {
		ifl *m = ifl_by_index(nh->rnh_iflidx);
		if (is_aggregate_ether_ifl(m))
			return m;
	}
	return l;
}

// On success the caller owns the attached next hop in *out and passes it to link_child or frees
// it. ENOENT is returned only on a replicated system and means that the index is not known yet,
// which callers treat as a pair to skip.
int
rt_pfe_alloc_rnh(agg_info *ai, agg_parent *p, ifl *member, rnh **out)
{
	if (out == nullptr)
		return EINVAL;
	rnh *parent = p->ap_nh;
	uint32_t index = 0;
	if (pfe_replicated()) {
		agg_rep_child *r = rt_pfe_rep_cnh_get(ai, parent->rnh_index, member->ifl_index);
		if (r == nullptr)
			return ENOENT;
		// The entry is only read here. Callers take it off the list once the child is linked, so a
		// failure in between leaves the index for another try.
		index = r->ar_child;
	}
	// ISO has no aggregate form in the engines: refuse the child.
	if (parent->rnh_iff != nullptr && parent->rnh_iff->iff_af == 7) {
		kern_log(LOG_ERR, "%s: aggregated not supported for ISO\n", "rt_pfe_alloc_rnh");
		return EINVAL;
	}
	rnh *c = rnh_alloc2_with_tag(AGG_CHILD_NH_SIZE, index, rnh_is_private(parent) ? 1 : 0);
	if (c == nullptr)
		return ENOMEM;
	// Set before the attach, so that rt_pfe_agg_child_nh already tells this next hop from a parent
	// when it enters the table.
	c->rnh_output = rt_pfe_nh_agg_child_output;
	copy_parent(c, parent);
	agg_child_words *w = rt_pfe_agg_child_words(c);
	w->parent_index = parent->rnh_index;
	w->member_index = member->ifl_index;
	w->sub_index = on_irb(parent) ? member->ifl_index : 0;
	rt_pfe_set_rnh_interesting(c, 1);
	rnh_attach(c);
	*out = c;
	return 0;
}

int
rt_pfe_nh_agg_pre_add(rnh *parent, ifl *agg)
{
	agg_info *ai = rt_pfe_nh_agg_info_alloc_and_set(agg);
	if (ai == nullptr)
		return ENOMEM;
	// A repeated add finds the element and changes nothing.
	if (parent_of(ai, parent->rnh_index) != nullptr)
		return 0;
	auto *p = static_cast<agg_parent *>(malloc(sizeof(agg_parent), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (p == nullptr)
		return ENOMEM;
	p->ap_nh = parent;
	// The element enters the table only with its children built, so a walk over ai_parents does
	// not meet a half-made parent.
	int error = rt_pfe_nh_list_build(ai, p);
	if (error == 0) {
		error = itable32_insert(ai->ai_parents, p, parent->rnh_index);
		if (error != 0)
			rt_pfe_nh_list_cleaner(p);
	}
	if (error != 0) {
		free(p, M_DEVBUF);
		return error;
	}
	// The indexes the routing daemon gave are in use now.
	if (pfe_replicated())
		for (agg_member *m = ai->ai_members; m != nullptr; m = m->am_next)
			if (agg_rep_child *r = rep_take(ai, parent->rnh_index, m->am_ifl->ifl_index))
				free(r, M_DEVBUF);
	return 0;
}

int
rt_pfe_nh_agg_pre_delete(rnh *parent, ifl *agg)
{
	agg_info *ai = rt_pfe_agg_info(agg);
	if (ai == nullptr) {
		kern_log(LOG_ERR, "rt_pfe_nh_agg_pre_delete: No agg info for nh %u, ifl %u\n",
		    parent->rnh_index, agg->ifl_index);
		return 0;
	}
	// Done before the element is looked up, because indexes can be waiting for a parent that never
	// got one.
	if (pfe_replicated() && is_irb_l2_intf_aggregate_ifl(parent))
		rnhagg_rep_data_cleanup(ai, parent->rnh_index);
	agg_parent *p = parent_of(ai, parent->rnh_index);
	if (p == nullptr)
		return 0;
	itable32_remove(ai->ai_parents, parent->rnh_index);
	while (agg_child *c = p->ap_children) {
		// With no next entry this is the last child. It has to be marked before free_child gives
		// up the next hop.
		if (c->ac_pnext == nullptr)
			rt_pfe_agg_mark_discard_parent(c->ac_nh, parent->rnh_index);
		free_child(c);
	}
	free(p, M_DEVBUF);
	return 0;
}

// A parent that stopped being unicast loses its element and children.
void
rt_pfe_nh_agg_change(agg_info *ai, agg_parent *p)
{
	// Removed from the table first, while ap_nh still gives the key; after the free a lookup would
	// return a dangling element.
	itable32_remove(ai->ai_parents, p->ap_nh->rnh_index);
	rt_pfe_nh_list_cleaner(p);
	free(p, M_DEVBUF);
}

// A replicating backup's IRB parent takes the child indexes the routing
// daemon gave since its children were made.
int
rt_pfe_nh_irb_pre_chg_backup(rnh *parent, ifl *agg)
{
	agg_info *ai = rt_pfe_agg_info(agg);
	agg_parent *p = parent_of(ai, parent->rnh_index);
	if (p == nullptr)
		return 0;
	for (agg_member *m = ai->ai_members; m != nullptr; m = m->am_next) {
		uint32_t midx = m->am_ifl->ifl_index;
		agg_rep_child *r = rt_pfe_rep_cnh_get(ai, parent->rnh_index, midx);
		if (r == nullptr)
			continue;
		agg_child *c = p->ap_children;
		while (c != nullptr && c->ac_member != m)
			c = c->ac_pnext;
		// If the child has index 500 and the entry says 600, the child is freed and made again as
		// 600. If both say 500, the child stays and only the entry is dropped.
		bool keep = c != nullptr && c->ac_nh->rnh_index == r->ar_child;
		if (c != nullptr && !keep)
			free_child(c);
		if (!keep) {
			rnh *child = nullptr;
			int error = rt_pfe_alloc_rnh(ai, p, m->am_ifl, &child);
			if (error == 0 && (error = link_child(p, m, child)) != 0)
				rnh_free(child);
			if (error != 0) {
				// The element stays in the table without children, and the entries of the members
				// not yet finished stay in ai_rep.
				rt_pfe_nh_list_cleaner(p);
				return error == EINVAL ? EINVAL : ENOMEM;
			}
		}
		// Must follow rt_pfe_alloc_rnh, which looks up this same entry for the index.
		while (agg_rep_child *x = rep_take(ai, parent->rnh_index, midx))
			free(x, M_DEVBUF);
	}
	return 0;
}

int
rt_pfe_nh_agg_pre_change(rnh *parent, ifl *agg)
{
	agg_info *ai = rt_pfe_agg_info(agg);
	agg_parent *p = parent_of(ai, parent->rnh_index);
	// A next hop that has just become unicast has no element yet, so its change is handled as an
	// add.
	if (p == nullptr)
		return unicast(parent) ? rt_pfe_nh_agg_pre_add(parent, agg) : 0;
	if (!unicast(parent)) {
		rt_pfe_nh_agg_change(ai, p);
		return 0;
	}
	if (pfe_replicated() && is_irb_l2_intf_aggregate_ifl(parent))
		if (int error = rt_pfe_nh_irb_pre_chg_backup(parent, agg))
			return error;
	// Brings the children in line with the parent's new address, link, flags and tag; their
	// indexes and list positions stay.
	for (agg_child *c = p->ap_children; c != nullptr; c = c->ac_pnext)
		copy_parent(c->ac_nh, parent);
	return 0;
}

int
rt_pfe_nh_agg_ifstate_pre_op(int op, rnh *nh)
{
	// A child carries its parent's interface family, so without this test it would be taken for a
	// parent and get children of its own.
	if (nh == nullptr || rt_pfe_agg_child_nh(nh))
		return 0;
	ifl *agg = rt_pfe_get_agg_pifl(nh);
	if (!is_aggregate_ifl(agg))
		return 0;
	switch (op) {
	case 1:
		return unicast(nh) ? rt_pfe_nh_agg_pre_add(nh, agg) : 0;
	case 2:
		// Not limited to unicast: a parent that has just stopped being unicast must come through
		// here to lose its children.
		return rt_pfe_nh_agg_pre_change(nh, agg);
	case 3:
		return unicast(nh) ? rt_pfe_nh_agg_pre_delete(nh, agg) : 0;
	default:
		return 0;
	}
}

int
rt_pfe_nh_ifstate_pre_op(int op, rnh *nh)
{
	if (nh == nullptr || nh_ifl(nh) == nullptr)
		return 0;
	// Pseudo interfaces have their own handler and never reach the aggregate code; their deletes
	// need no preparation.
	if (is_pseudo_ifl(nh_ifl(nh)))
		return op != 3 ? rt_pfe_nh_pseudo_ifstate_pre_op(op, nh) : 0;
	int error = rt_pfe_nh_agg_ifstate_pre_op(op, nh);
	if (error != 0)
		kern_log(LOG_ERR, "%s: op %d nh %u error %d\n", "rt_pfe_nh_ifstate_pre_op", op,
		    nh->rnh_index, error);
	return error;
}

int
rt_pfe_nh_agg_add_ifl(ifl *agg, ifl *member)
{
	if (member->ifl_flags & 0x03)
		return 0;
	agg_info *ai = rt_pfe_nh_agg_info_alloc_and_set(agg);
	if (ai == nullptr)
		return ENOMEM;
	agg_member **pp = &ai->ai_members;
	// Stops at the first index that is not smaller. With members 70 and 90, index 80 stops at the
	// link to 90 and goes in between; a member already on the list is found at the same spot.
	while (*pp != nullptr && (*pp)->am_ifl->ifl_index < member->ifl_index)
		pp = &(*pp)->am_next;
	if (*pp != nullptr && (*pp)->am_ifl == member)
		return 0;
	auto *m = static_cast<agg_member *>(malloc(sizeof(agg_member), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (m == nullptr)
		return ENOMEM;
	m->am_ifl = member;
	m->am_next = *pp;
	*pp = m;
	uint32_t at = 0, next = 0;
	const uint32_t *after = nullptr;
	while (void *v = itable32_getnext(ai->ai_parents, after, &next, ITABLE_WALK_ALL)) {
		at = next;
		after = &at;
		auto *p = static_cast<agg_parent *>(v);
		rnh *child = nullptr;
		int error = rt_pfe_alloc_rnh(ai, p, member, &child);
		// The member stays on the list without a child for this parent.
		if (error == ENOENT && pfe_replicated()) {
			kern_log(LOG_ERR, "No child found for aggregate nexthop %d on ifl %d. Ignoring...\n",
			    int(p->ap_nh->rnh_index), int(member->ifl_index));
			continue;
		}
		if (error == 0 && (error = link_child(p, m, child)) != 0)
			rnh_free(child);
		if (error != 0) {
			(void)member_take(ai, member);
			rt_pfe_nh_agg_nuke_ifl_nh(m);
			return error == EINVAL ? EINVAL : ENOMEM;
		}
		rnh_change(p->ap_nh);
	}
	// The indexes are used up only after every parent has been handled, so a join that fails above
	// keeps them. Going by the member's children leaves alone the entries of parents that got no
	// child.
	if (pfe_replicated())
		for (agg_child *c = m->am_children; c != nullptr; c = c->ac_mnext)
			if (agg_rep_child *r = rep_take(ai, c->ac_parent->ap_nh->rnh_index,
				member->ifl_index))
				free(r, M_DEVBUF);
	return 0;
}

int
rt_pfe_nh_agg_remove_ifl(ifl *agg, ifl *member)
{
	agg_info *ai = rt_pfe_agg_info(agg);
	if (ai == nullptr)
		return 0;
	if (pfe_replicated()) {
		rt_pfe_nh_agg_remove_ifl_backup(ai, member->ifl_index);
		return 0;
	}
	// A member that never joined has no children to free, and rt_pfe_agg_nh_update decides whether
	// the parents still need to be queued.
	agg_member *m = member_take(ai, member);
	if (m != nullptr)
		rt_pfe_nh_agg_nuke_ifl_nh(m);
	else
		rt_pfe_agg_nh_update(member, ai);
	return 0;
}

void
rt_pfe_agg_active_nh_update(ifl *agg)
{
	agg_info *ai = rt_pfe_agg_info(agg);
	if (ai == nullptr) {
		kern_log(LOG_DEBUG, "%s: agg_info not setup nothing to update\n",
		    "rt_pfe_agg_active_nh_update");
		return;
	}
	each_parent(ai, change_parent, nullptr);
}

ifl *
rt_pfe_get_cifl(rnh *child, uint8_t *rwlen, const uint8_t **rw)
{
	if (!rt_pfe_agg_child_nh(child))
		return nullptr;
	agg_child_words *w = rt_pfe_agg_child_words(child);
	rnh *parent = rnh_lookup(w->parent_index);
	agg_parent *p = parent != nullptr ?
	    parent_of(rt_pfe_agg_info(rt_pfe_get_agg_pifl(parent)), w->parent_index) : nullptr;
	if (p == nullptr)
		return nullptr;
	// The child words alone are not trusted: the child must still be on the parent's list. The
	// rewrite pointer handed out is the parent element's own, not a copy.
	for (agg_child *c = p->ap_children; c != nullptr; c = c->ac_pnext)
		if (c->ac_nh == child) {
			if (rwlen != nullptr)
				*rwlen = p->ap_rwlen;
			if (rw != nullptr)
				*rw = p->ap_rw;
			return c->ac_member->am_ifl;
		}
	return nullptr;
}

int
rnhagg_request_agg(int op, uint32_t child, uint32_t parent, uint32_t member)
{
	ifl *m = ifl_by_index(member);
	if (m == nullptr) {
		kern_log(LOG_ERR, "%s: cannot find child ifl %d\n", "rnhagg_request", int(member));
		return ENOENT;
	}
	ifl *agg = get_pifl_from_cifl(m);
	if (agg == nullptr) {
		kern_log(LOG_ERR, "%s: cannot find aggregate ifl for %d\n", "rnhagg_request",
		    int(member));
		return ENOENT;
	}
	agg_info *ai = rt_pfe_nh_agg_info_alloc_and_set(agg);
	if (ai == nullptr)
		return ENOMEM;
	if (op == 1) {
		rnh *pnh = rnh_lookup(parent);
		// A parent index with no next hop behind it yet is accepted and the entry waits for it. An
		// existing unicast next hop that is not on an IRB should already have its element, so a
		// missing one is an error.
		if (unicast(pnh) && parent_of(ai, parent) == nullptr && !on_irb(pnh)) {
			kern_log(LOG_ERR, "rnhagg_request: Couldn't find aggregate nexthop %d\n",
			    int(parent));
			return ENOENT;
		}
		// Overwriting keeps a single entry per parent and member, which is why taking one entry is
		// enough elsewhere.
		if (agg_rep_child *r = rt_pfe_rep_cnh_get(ai, parent, member)) {
			r->ar_child = child;
			return 0;
		}
		auto *r = static_cast<agg_rep_child *>(
		    malloc(sizeof(agg_rep_child), M_DEVBUF, M_WAITOK | M_ZERO));
		if (r == nullptr)
			return ENOMEM;
		r->ar_member = member;
		r->ar_child = child;
		r->ar_parent = parent;
		r->ar_next = ai->ai_rep;
		ai->ai_rep = r;
		return 0;
	}
	if (op == 3) {
		// Without a parent the child is found by member and child index alone.
		if (parent == 0) {
			rt_pfe_nh_agg_remove_ifl_nh_backup(ai, member, child);
			return 0;
		}
		if (agg_rep_child *r = rep_take(ai, parent, member))
			free(r, M_DEVBUF);
		// A child already made with that index goes too.
		for (agg_member *am = ai->ai_members; am != nullptr; am = am->am_next) {
			if (am->am_ifl != m)
				continue;
			for (agg_child *c = am->am_children; c != nullptr; c = c->ac_mnext)
				if (c->ac_nh->rnh_index == child) {
					// Read before free_child frees the entry; the break is needed because c is
					// gone afterwards.
					rnh *pn = c->ac_parent->ap_nh;
					free_child(c);
					rnh_change(pn);
					break;
				}
		}
		return 0;
	}
	return EOPNOTSUPP;
}

// Swaps the last two arguments: the hook gives the member before the parent, rnhagg_request_agg
// takes the parent first.
int
rt_pfe_rnhagg_hook(int op, uint32_t index, uint32_t member, uint32_t aggindex)
{
	return rnhagg_request_agg(op, index, aggindex, member);
}

} // namespace kernel
