// Member links joining and leaving a bundle, and the bundle's state.

#include "net/ml/if_mlops.h"

#include "net/agg/if_agg_linkstate.h"
#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

// Keeps a bundle's slot table, up mark, unit flags, bandwidth, keepalive and family MTUs in step
// with its member links. Joins and leaves enter through ml_link_op, link state changes through
// ml_linkstate_op or ml_sw_linkstate_op, and both look the member up through the ml_member_of
// hook. They then change the ml_bundle, send messages to the bundle's device where it has a
// handler, and raise or lower the bundle as ml_min_links_up decides. The later functions apply up
// and down reasons to units and devices, bound family MTUs by what the bundle carries, and walk
// the slots to pass operations on to members.
bool (*ml_member_of)(uint32_t link, ml_member *out);

namespace {

constexpr uint8_t ML_BUNDLE_MLPPP = 15;
constexpr uint8_t ML_ENC_PPP_ATM_MEMBER = 55;
constexpr uint32_t ML_MEMBER_MTU_DEFAULT = 1504;
constexpr uint16_t ML_KA_DEFAULT = 10;
constexpr uint8_t ML_KA_DOWN_DEFAULT = 3;

// Resets *m before asking the hook, so with no hook installed a caller still gets a cleared view
// whose link index is -1, which the range checks refuse.
bool
member(uint32_t link, ml_member *m)
{
	*m = ml_member{};
	m->mm_lindex = -1;
	return ml_member_of != nullptr && ml_member_of(link, m);
}

// The predicate handed to ml_min_links_up. A link the hook does not know, or one of kind
// ML_MEMBER_OTHER, counts as down.
bool
member_up(uint32_t link)
{
	ml_member m;
	return member(link, &m) && m.mm_kind != ML_MEMBER_OTHER && m.mm_up;
}

void
set_flags(ml_bundle *b, uint32_t set, uint32_t clear)
{
	// Bits are cleared before the new ones are set, so a bit named in both masks ends up set.
	if (b->mb_ifl != nullptr)
		b->mb_ifl->ifl_flags = (b->mb_ifl->ifl_flags & ~clear) | set;
}

void
report(ml_bundle *b, uint32_t mask)
{
	if (b->mb_ifl != nullptr && mask != 0)
		ifl_change(b->mb_ifl, mask);
}

// Uses mb_dev and its handler unchecked: call it only after has_bundle_msg has returned true.
int
bundle_msg(ml_bundle *b, int op)
{
	return b->mb_dev->bundle_msg(b->mb_ifl, op);
}

bool
has_bundle_msg(const ml_bundle *b)
{
	return b->mb_dev != nullptr && b->mb_dev->bundle_msg != nullptr;
}

bool
has_link_msg(const ml_bundle *b)
{
	return b->mb_dev != nullptr && b->mb_dev->link_msg != nullptr;
}

void
link_op_msg(ml_bundle *b, int op)
{
	if (b->mb_dev != nullptr && b->mb_dev->link_op_msg != nullptr)
		b->mb_dev->link_op_msg(b->mb_ifl, op);
}

const char *
reason_text(int reason)
{
	switch (reason) {
	case ML_HARD_DOWN: return "hard down";
	case ML_DOWN: return "down";
	case ML_ADMIN_DOWN: return "admin down";
	case ML_LINK_DOWN_REASON: return "link down";
	default: return "unknown";
	}
}

// The bundle raised when the members meet the minimum.
int
bundle_up_on_add(ml_bundle *b)
{
	if (b->mb_up || !ml_min_links_up(b, member_up) || !has_bundle_msg(b))
		return 0;
	// The device is told before any state changes. If it refuses, mb_up and the unit's flags are
	// still as they were, and the join is given up with the error.
	int error = bundle_msg(b, ML_BUNDLE_UP);
	if (error != 0) {
		kern_log(LOG_CRIT, "%s.%d: bundle-up message failed\n", ml_bundle_dev(b), ml_bundle_unit(b));
		return error;
	}
	set_flags(b, 0, ML_HARD_DOWN);
	b->mb_up = 1;
	report(b, 0x11);
	link_op_msg(b, ML_LINK_UP);
	return 0;
}

// A member whose device MTU cannot carry the bundle's link MTU with the
// fragment header makes the bundle fragment below it.
int
fragment_check(ml_bundle *b, uint32_t link)
{
	ml_member m;
	// A member that is unknown or reports no device MTU is taken to have the default of 1504.
	uint32_t mtu = member(link, &m) && m.mm_dev_mtu != 0 ? m.mm_dev_mtu : ML_MEMBER_MTU_DEFAULT;
	uint16_t thr = b->mb_opts.mo_frag_threshold;
	// No change is needed when the member carries the link MTU plus 8 bytes, or when a configured
	// threshold plus 12 fits. The last test also keeps mtu - 12 below from wrapping around.
	if (mtu >= b->mb_link_mtu + 8 || (thr != 0 && uint32_t(thr) + 12 <= mtu) || mtu < 12)
		return 0;
	// The division comes first, so the result is a multiple of 64. With a member MTU of 1504 and a
	// link MTU of 1504, 1504 is less than 1512; without a configured threshold, 1492 / 128 gives
	// 11 and the fragment size becomes 704.
	b->mb_frag_internal = uint16_t((mtu - 12) / 128 * 64);
	if (!has_bundle_msg(b))
		return 0;
	int error = bundle_msg(b, ML_BUNDLE_CHANGE);
	if (error != 0)
		kern_log(LOG_CRIT, "%s.%d: bundle change message failed\n", ml_bundle_dev(b),
		    ml_bundle_unit(b));
	else
		kern_log(LOG_DEBUG, "%s.%d: frag-threshold internally changed to %d\n", ml_bundle_dev(b),
		    ml_bundle_unit(b), b->mb_frag_internal);
	return error;
}

// Tells which of two ways a member's bandwidth is counted: true means it follows the link's state,
// false that it follows joining and leaving. ml_update_bundle_bandwidth compares this with its
// lsq_mode argument.
bool
lsq_counts_state(const ml_bundle *b, const ml_member *m)
{
	return b->mb_kind == ML_BUNDLE_MLPPP && m->mm_encaps != ML_ENC_PPP_ATM_MEMBER &&
	    wan_lsq_porttype(b->mb_porttype);
}

} // namespace

bool
ml_member_view(uint32_t link, ml_member *out)
{
	return member(link, out);
}

// Checks the link and its slot first, then raises the bundle and settles fragmentation, and only
// then takes the slot. The refusals up to the occupied-slot test leave the bundle untouched.
int
ml_link_op_add(ml_bundle *b, uint32_t link)
{
	// A zero mls_ifl marks a free slot, so 0 cannot serve as a member's index: it would match the
	// first free slot and be refused as a duplicate.
	for (const ml_link_slot &s : b->mb_slots)
		if (s.mls_ifl == link)
			return EEXIST;
	ml_member m;
	if (!member(link, &m))
		return ENOENT;
	// A link of another kind is logged and skipped with success, so the caller sees no error
	// although no slot was taken.
	if (m.mm_kind == ML_MEMBER_OTHER) {
		kern_log(LOG_ERR, "%s.%u invalid link %s.%u\n", ml_bundle_dev(b), unsigned(ml_bundle_unit(b)),
		    m.mm_ifl != nullptr && m.mm_ifl->ifl_ifd != nullptr ? m.mm_ifl->ifl_ifd->ifd_name : "?",
		    m.mm_ifl != nullptr ? unsigned(m.mm_ifl->ifl_unit) : 0u);
		return 0;
	}
	int lindex = m.mm_lindex;
	// The upper bound is the bundle's own mb_links. The -1 that member() presets is refused here
	// too.
	if (lindex < 0 || lindex >= b->mb_links)
		return EINVAL;
	if (b->mb_slots[lindex].mls_ifl != 0)
		return EEXIST;
	int error = bundle_up_on_add(b);
	if (error == 0)
		error = fragment_check(b, link);
	if (error != 0)
		return error;
	if (m.mm_comp_dev)
		b->mb_opts.mo_flags |= ML_OPT_COMP_DEVICE;
	if (b->mb_dev != nullptr && b->mb_dev->link_stats != nullptr)
		b->mb_dev->link_stats(b->mb_ifl, lindex, ML_OP_ADD);
	b->mb_slots[lindex].mls_ifl = link;
	b->mb_slots[lindex].mls_lindex = uint8_t(lindex);
	if (!has_link_msg(b))
		return 0;
	error = b->mb_dev->link_msg(b->mb_ifl, ML_LINK_ADD, lindex);
	if (error != 0) {
		// The slot was already filled, so it is released through ml_link_op_delete, which also
		// lowers the bundle if the remaining links no longer hold it up. The caller gets the
		// message's error, not the result of that cleanup.
		kern_log(LOG_CRIT, "%s.%d: link[%d] add message failed\n", ml_bundle_dev(b),
		    ml_bundle_unit(b), lindex);
		(void)ml_link_op_delete(b, lindex);
		return error;
	}
	if (m.mm_ifl != nullptr)
		ifl_change(m.mm_ifl, 0x82);
	// A redundant MLFR member adds no bandwidth; link_delete makes the same exception, so the sum
	// stays balanced.
	if (!(m.mm_kind == ML_MEMBER_MLFR && m.mm_redundant))
		ml_update_bundle_bandwidth(b, &m, ML_OP_ADD, 0);
	return 0;
}

namespace {

// The slot table decides the result, not the member lookup. A link the hook no longer knows can
// still be found and deleted, and *m then holds what member() left in it. A missing slot is logged
// only if the member exists.
int
find_lindex(ml_bundle *b, uint32_t link, ml_member *m, uint8_t *lindex)
{
	bool exists = member(link, m);
	if (ml_get_lindex(b, link, lindex) == 0)
		return 0;
	if (exists)
		kern_log(LOG_CRIT, "%s.%d: could not find link index for %s\n", ml_bundle_dev(b),
		    ml_bundle_unit(b),
		    m->mm_ifl != nullptr && m->mm_ifl->ifl_ifd != nullptr ? m->mm_ifl->ifl_ifd->ifd_name : "?");
	return ENOENT;
}

int
link_delete(ml_bundle *b, uint32_t link)
{
	ml_member m;
	uint8_t lindex;
	int error = find_lindex(b, link, &m, &lindex);
	if (error != 0)
		return error;
	b->mb_opts.mo_flags &= uint8_t(~ML_OPT_COMP_DEVICE);
	// A refused delete message is only logged: the member is leaving in any case, and its slot
	// must be released below.
	if (has_link_msg(b) && b->mb_dev->link_msg(b->mb_ifl, ML_LINK_DELETE, lindex) != 0)
		kern_log(LOG_CRIT, "%s.%d: link[%d] delete message failed\n", ml_bundle_dev(b),
		    ml_bundle_unit(b), lindex);
	if (b->mb_dev != nullptr && b->mb_dev->link_stats != nullptr)
		b->mb_dev->link_stats(b->mb_ifl, lindex, ML_OP_DELETE);
	// The result is kept rather than returned at once, so that the bandwidth is taken off even
	// when the bundle-down message fails.
	error = ml_link_op_delete(b, lindex);
	if (b->mb_bandwidth != 0 && !(m.mm_kind == ML_MEMBER_MLFR && m.mm_redundant))
		ml_update_bundle_bandwidth(b, &m, ML_OP_DELETE, 0);
	return error;
}

// With the bundle up, only the link is announced. With it down, the link may complete the minimum,
// and then the bundle as a whole is announced instead; below the minimum nothing is sent.
int
linkstate_up(ml_bundle *b, int lindex)
{
	if (b->mb_up) {
		if (!has_link_msg(b))
			return 0;
		int error = b->mb_dev->link_msg(b->mb_ifl, ML_LINK_UP, lindex);
		if (error != 0)
			kern_log(LOG_CRIT, "%s.%d: link[%d] UP message failed\n", ml_bundle_dev(b),
			    ml_bundle_unit(b), lindex);
		return error;
	}
	if (!ml_min_links_up(b, member_up))
		return 0;
	// Here the units are marked up before the device is told, unlike in bundle_up_on_add, so a
	// failed message has to be undone with ml_down.
	ml_up(b, ML_HARD_DOWN);
	if (!has_bundle_msg(b))
		return 0;
	int error = bundle_msg(b, ML_BUNDLE_UP);
	if (error != 0) {
		ml_down(b, ML_HARD_DOWN);
		kern_log(LOG_CRIT, "%s.%d: bundle-up message failed\n", ml_bundle_dev(b), ml_bundle_unit(b));
		return error;
	}
	link_op_msg(b, ML_LINK_UP);
	return 0;
}

int
linkstate_down(ml_bundle *b, int lindex)
{
	int error = 0;
	if (has_link_msg(b)) {
		error = b->mb_dev->link_msg(b->mb_ifl, ML_LINK_DOWN, lindex);
		if (error != 0)
			kern_log(LOG_CRIT, "%s.%d: link[%d] DOWN message failed\n", ml_bundle_dev(b),
			    ml_bundle_unit(b), lindex);
	}
	// The link's own message has gone out by now. The bundle follows only if it was up and the
	// members still up no longer meet the minimum; a failed bundle message does not bring it back
	// up.
	if (b->mb_up && !ml_min_links_up(b, member_up)) {
		link_op_msg(b, ML_LINK_DOWN);
		ml_down(b, ML_HARD_DOWN);
		if (has_bundle_msg(b)) {
			error = bundle_msg(b, ML_BUNDLE_DOWN);
			if (error != 0)
				kern_log(LOG_CRIT, "%s.%d: bundle-down message failed\n", ml_bundle_dev(b),
				    ml_bundle_unit(b));
		}
	}
	return error;
}

} // namespace

int
ml_link_op(ml_bundle *b, uint32_t link, int op)
{
	if (op == ML_OP_ADD)
		return ml_link_op_add(b, link);
	if (op == ML_OP_DELETE)
		return link_delete(b, link);
	return EOPNOTSUPP;
}

int
ml_link_op_delete(ml_bundle *b, int lindex)
{
	if (lindex < 0 || lindex >= ML_MAX_LINKS)
		return EINVAL;
	// The slot must be emptied before the checks below, or the leaving link would still be counted
	// among the members.
	b->mb_slots[lindex].mls_ifl = 0;
	bool present = ml_link_present(b);
	// The bundle stays up only if ml_link_present holds and the minimum is met; a minimum that is
	// met does not suffice on its own.
	if (!b->mb_up || (present && ml_min_links_up(b, member_up)) || !has_bundle_msg(b))
		return 0;
	ml_update_bundle_ka(b);
	link_op_msg(b, ML_LINK_DOWN);
	int error = bundle_msg(b, ML_BUNDLE_DOWN);
	// On failure mb_up and the flags stay as they were, though the slot is already free and the
	// keepalive values may have changed.
	if (error != 0) {
		kern_log(LOG_CRIT, "%s.%d: bundle-down message failed\n", ml_bundle_dev(b),
		    ml_bundle_unit(b));
		return error;
	}
	b->mb_up = 0;
	set_flags(b, ML_HARD_DOWN, 0);
	report(b, 0x11);
	return 0;
}

namespace {

// Common path of both link state entry points. lsq_mode goes through to the bandwidth update and
// selects which members are counted.
int
linkstate(ml_bundle *b, uint32_t link, int op, int lsq_mode)
{
	if (op != ML_LINK_UP && op != ML_LINK_DOWN)
		return EOPNOTSUPP;
	ml_member m;
	uint8_t lindex;
	int error = find_lindex(b, link, &m, &lindex);
	if (error != 0)
		return error;
	if (op == ML_LINK_UP) {
		// Bandwidth is added only once the up transition has succeeded. The down path below
		// subtracts it whatever the messages returned, and reports success.
		error = linkstate_up(b, lindex);
		if (error == 0)
			ml_update_bundle_bandwidth(b, &m, ML_OP_ADD, lsq_mode);
		return error;
	}
	(void)linkstate_down(b, lindex);
	ml_update_bundle_bandwidth(b, &m, ML_OP_DELETE, lsq_mode);
	return 0;
}

} // namespace

int
ml_linkstate_op(ml_bundle *b, uint32_t link, int op)
{
	return linkstate(b, link, op, 1);
}

// A switchover passes mode 0, so members whose bandwidth follows joining and leaving are counted
// here instead. The keepalive values are recomputed even if the state change failed.
int
ml_sw_linkstate_op(ml_bundle *b, uint32_t link, int op, bool switchover)
{
	const int error = linkstate(b, link, op, switchover ? 0 : 1);
	ml_update_bundle_ka(b);
	return error;
}

void
ml_update_bundle_bandwidth(ml_bundle *b, const ml_member *m, int op, int lsq_mode)
{
	// Each caller states its occasion by lsq_mode, 0 for a join or leave and 1 for a link state
	// change, and a member is counted only on the one that suits it. Without this test one member
	// could be added twice, on joining and again on coming up.
	if (b == nullptr || m == nullptr || (lsq_mode != 0) != lsq_counts_state(b, m))
		return;
	// Any op other than ML_OP_ADD subtracts, stopping at zero: taking 1500 from a sum of 1000
	// leaves 0 rather than wrapping the unsigned value.
	if (op == ML_OP_ADD)
		b->mb_bandwidth += m->mm_bandwidth;
	else if (b->mb_bandwidth != 0)
		b->mb_bandwidth -= m->mm_bandwidth < b->mb_bandwidth ? m->mm_bandwidth : b->mb_bandwidth;
}

// Takes both keepalive values from the one live MLPPP member with the largest product of interval
// and down count. Members with 10 x 3 = 30 and 5 x 7 = 35 give 5 and 7. With no such member, or
// only zero products, the defaults 10 and 3 apply.
void
ml_update_bundle_ka(ml_bundle *b)
{
	uint16_t interval = ML_KA_DEFAULT;
	uint8_t down = ML_KA_DOWN_DEFAULT;
	uint32_t best = 0;
	for (const ml_link_slot &s : b->mb_slots) {
		ml_member m;
		if (s.mls_ifl == 0 || !member(s.mls_ifl, &m) || m.mm_kind != ML_MEMBER_MLPPP || !m.mm_up)
			continue;
		uint32_t product = uint32_t(m.mm_ka_interval) * m.mm_ka_down;
		// The strict comparison lets the lowest slot win a tie, so equal members do not make the
		// values flip.
		if (product > best) {
			best = product;
			interval = m.mm_ka_interval;
			down = m.mm_ka_down;
		}
	}
	// Unchanged values end here, which spares the device a change message on each recomputation.
	if (interval == b->mb_opts.mo_keepalive && down == b->mb_opts.mo_keepalive_down)
		return;
	b->mb_opts.mo_keepalive = interval;
	b->mb_opts.mo_keepalive_down = down;
	if (has_bundle_msg(b))
		(void)bundle_msg(b, ML_BUNDLE_CHANGE);
}

// Gives child unit 0 or 1 of a redundant bundle, or null where there is none. Without the hook,
// ml_up and ml_down do nothing for such a bundle.
ifl *(*ml_bundle_child)(const ifl *bundle, int i);

namespace {

// The multilink area of bundle unit l standing for b: b's own for b's
// unit, else the one its media keeps (null: none).
ml_bundle *
area_of(ml_bundle *b, ifl *l)
{
	if (l == b->mb_ifl)
		return b;
	return ml_bundle_of != nullptr ? ml_bundle_of(l) : nullptr;
}

// The child may have a multilink area of its own; both marks are set so that b and that area
// agree.
void
set_up_mark(ml_bundle *b, ifl *c, uint32_t up)
{
	b->mb_up = up;
	if (ml_bundle *x = area_of(b, c); x != nullptr)
		x->mb_up = up;
}

// Reasons other than a link down: the reason's flag set or cleared on
// both units, the units reported with mask.
void
child_flags(ml_bundle *b, ifl *c, uint32_t set, uint32_t clear)
{
	c->ifl_flags = (c->ifl_flags & ~clear) | set;
	if (b->mb_ifl != nullptr && b->mb_ifl != c)
		b->mb_ifl->ifl_flags = (b->mb_ifl->ifl_flags & ~clear) | set;
}

void
child_report(ml_bundle *b, ifl *c, uint32_t mask, int reason)
{
	if (mask != 0) {
		ifl_change(c, mask);
		// The bundle's own unit is reported beside the child only for a hard-down reason. The
		// aggregate code below is told about the child even when the mask is zero.
		if (b->mb_ifl != nullptr && b->mb_ifl != c && (reason & ML_HARD_DOWN))
			ifl_change(b->mb_ifl, mask);
	}
	agg_linkstate_ifl_change(c);
}

// Each bundle unit the change applies to: a redundant-lsq bundle's
// children, any other bundle's own unit.
template <typename F>
void
for_each_child(ml_bundle *b, F fn)
{
	if (b->mb_porttype != IFDP_RLSQ) {
		// mb_ifl may be null here, so fn must accept a null unit; the children of a redundant
		// bundle are checked before the call.
		fn(b->mb_ifl);
		return;
	}
	if (ml_bundle_child == nullptr || b->mb_ifl == nullptr)
		return;
	for (int i = 0; i < 2; i++)
		if (ifl *c = ml_bundle_child(b->mb_ifl, i); c != nullptr)
			fn(c);
}

const char *
dev_name(const ifl *c)
{
	return c->ifl_ifd != nullptr ? c->ifl_ifd->ifd_name : "";
}

} // namespace

void
ml_up_child(ml_bundle *b, ifl *c, int reason)
{
	if (b == nullptr || c == nullptr)
		return;
	ifd *d = c->ifl_ifd;
	kern_log(LOG_DEBUG, "ML_UP --> %s.%u: 0x%x (flags were 0x%x) up.\n", dev_name(c),
	    unsigned(c->ifl_unit), unsigned(reason), unsigned(c->ifl_flags));
	kern_log(LOG_NOTICE, "ML Bundle UP: %s.%u \n",
	    d != nullptr && d->ifd_controller != nullptr ? d->ifd_controller->ifd_name : dev_name(c),
	    unsigned(c->ifl_unit));
	// This reason lives in the device's flags, not the unit's. The device change is reported only
	// if neither of the other two down flags remains. Combined with another bit, the reason fails
	// this equality test and is handled as unit flags.
	if (reason == ML_LINK_DOWN_REASON) {
		if (d != nullptr) {
			d->ifd_ifflags &= ~uint32_t(ML_LINK_DOWN_REASON);
			if ((d->ifd_ifflags & (ML_HARD_DOWN | ML_DOWN)) == 0)
				ifd_change(d, 2);
		}
		return;
	}
	child_flags(b, c, 0, uint32_t(reason));
	// Read after the reason is cleared: 0x1 is reported only if the unit has really come up.
	// Clearing ML_HARD_DOWN while ML_DOWN stays set yields 0x10 alone.
	uint32_t mask = (c->ifl_flags & (ML_HARD_DOWN | ML_DOWN)) == 0 ? 0x1 : 0;
	if (reason & ML_HARD_DOWN) {
		set_up_mark(b, c, 1);
		mask |= 0x10;
	}
	child_report(b, c, mask, reason);
}

void
ml_down_child(ml_bundle *b, ifl *c, int reason)
{
	if (b == nullptr || c == nullptr)
		return;
	ifd *d = c->ifl_ifd;
	kern_log(LOG_DEBUG, "ML_DOWN --> %s.%u: %s (flags were 0x%x) %s ifdev flags =0x%x.\n",
	    dev_name(c), unsigned(c->ifl_unit),
	    d != nullptr && (d->ifd_encaps == 4 || d->ifd_encaps == 40) ? "ml" : "Cisco HDLC",
	    unsigned(c->ifl_flags), reason_text(reason), d != nullptr ? unsigned(d->ifd_ifflags) : 0u);
	kern_log(LOG_NOTICE, "ML Bundle DOWN: %s.%u:Reason: %s \n", dev_name(c),
	    unsigned(c->ifl_unit), reason_text(reason));
	// With the device administratively down, the flags and the up mark stay as they are and
	// nothing is reported.
	if (d != nullptr && (d->ifd_ifflags & ML_ADMIN_DOWN))
		return;
	if (reason == ML_LINK_DOWN_REASON) {
		if (d != nullptr) {
			// Must be tested before the flag is set below. A device already down for one of these
			// reasons is not reported again.
			if ((d->ifd_ifflags & (ML_HARD_DOWN | ML_DOWN | ML_LINK_DOWN_REASON)) == 0)
				ifd_change(d, 2);
			d->ifd_ifflags |= ML_LINK_DOWN_REASON;
		}
		return;
	}
	// Computed before child_flags sets the reason, the reverse of ml_up_child: 0x1 marks the step
	// from no down flag to the first one, so a second reason does not report it again.
	uint32_t mask =
	    (c->ifl_flags & (ML_HARD_DOWN | ML_DOWN | ML_LINK_DOWN_REASON)) == 0 ? 0x1 : 0;
	if (reason & ML_HARD_DOWN) {
		set_up_mark(b, c, 0);
		mask |= 0x10;
	}
	child_flags(b, c, uint32_t(reason), 0);
	child_report(b, c, mask, reason);
}

// A bundle area without its unit keeps only its up mark.
void
ml_up(ml_bundle *b, int reason)
{
	for_each_child(b, [&](ifl *c) {
		if (c != nullptr)
			ml_up_child(b, c, reason);
		else if (reason & ML_HARD_DOWN)
			b->mb_up = 1;
	});
}

void
ml_down(ml_bundle *b, int reason)
{
	for_each_child(b, [&](ifl *c) {
		if (c != nullptr)
			ml_down_child(b, c, reason);
		else if (reason & ML_HARD_DOWN)
			b->mb_up = 0;
	});
}

namespace {

// The slot of a family with a configured MTU, or -1.
int
cfg_slot(uint8_t af)
{
	switch (af) {
	case 2:
		return 0;
	case 7:
		return 1;
	case 28:
		return 2;
	case 37:
		return 3;
	default:
		return -1;
	}
}

} // namespace

// Returns the MTU a family had before any reduction. Families without a slot have no such record,
// so their current MTU is returned.
uint32_t
ml_family_cfg_mtu(ml_bundle *b, const iff *f)
{
	const int s = cfg_slot(f->iff_af);
	if (s < 0)
		return f->iff_mtu;
	// Zero means nothing recorded yet. The first call takes the current iff_mtu, so it has to come
	// before that value is lowered, or the lowered one would pass for the configured one.
	if (b->mb_cfg_mtu[s] == 0)
		b->mb_cfg_mtu[s] = f->iff_mtu;
	return b->mb_cfg_mtu[s];
}

// Returns the smaller of mtu and what the bundle carries, without changing the family. With a link
// MTU of 1504, a remote MRRU of 1600 and an mtu of 1550, the link bound 1500 replaces 1600, so
// 1500 is returned and *reduced is true.
uint32_t
ml_family_mtu(const ml_bundle *b, const iff *f, uint32_t mtu, bool *reduced)
{
	*reduced = false;
	// Zero stands for no known limit, as when the peer's MRRU is not set; the link bound is then
	// used alone, and without that the mtu passes unchanged.
	uint32_t carried;
	if (b->mb_kind == ML_BUNDLE_MLPPP) {
		carried = b->mb_remote_mrru;
	} else if (b->mb_kind == 16) {
		carried = b->mb_link_mtu > 4 ? b->mb_link_mtu - 4 : 0;
	} else {
		kern_log(LOG_WARNING, "%s: IFL %s.%u: Invalid multilink bundle type (%d)\n",
		    "ml_set_family_mtu", ml_bundle_dev(b), unsigned(ml_bundle_unit(b)), int(b->mb_kind));
		return f->iff_mtu;
	}
	// The link MTU bounds every family as the bundle's next change would
	// (ml_iff_mrru_update), so no family waits for one to be lowered.
	const uint32_t link = f->iff_af != 52 && b->mb_link_mtu > 4 ? b->mb_link_mtu - 4 : 0;
	if (link != 0 && (carried == 0 || link < carried))
		carried = link;
	*reduced = carried != 0 && carried < mtu;
	return *reduced ? carried : mtu;
}

void
ml_set_family_mtu(iff *f, ml_bundle *b, uint32_t mtu, uint64_t *flags)
{
	if (f == nullptr || b == nullptr || flags == nullptr)
		return;
	if (b->mb_kind != ML_BUNDLE_MLPPP && b->mb_kind != 16) {
		bool reduced;
		(void)ml_family_mtu(b, f, mtu, &reduced);	// logs the kind
		return;
	}
	// Records the requested value before it is reduced, so ml_family_cfg_mtu can still return it
	// once iff_mtu has been lowered.
	if (const int s = cfg_slot(f->iff_af); s >= 0)
		b->mb_cfg_mtu[s] = mtu;
	bool reduced;
	f->iff_mtu = ml_family_mtu(b, f, mtu, &reduced);
	*flags = reduced ? *flags | ML_IFF_MTU_REDUCED : *flags & ~ML_IFF_MTU_REDUCED;
}

// Only lowers: a family already at or below the limit keeps its MTU and flags, so a larger link
// MTU does not restore a reduced one. A link MTU of 1504 caps families at 1500; the guard on 4
// keeps the subtraction from wrapping.
void
ml_iff_mrru_update(ml_bundle *b)
{
	if (b == nullptr || b->mb_ifl == nullptr || b->mb_link_mtu <= 4)
		return;
	const uint32_t limit = b->mb_link_mtu - 4;
	for (iff *f = b->mb_ifl->ifl_families; f != nullptr; f = f->iff_next) {
		if (f->iff_af == 52)
			continue;
		kern_log(LOG_DEBUG, "%s ifl_linkmtu=%d, iff mtu=%d\n", __func__, int(b->mb_link_mtu),
		    int(f->iff_mtu));
		if (f->iff_mtu > limit) {
			f->iff_mtu = limit;
			f->iff_flags |= ML_IFF_MTU_REDUCED;
		}
	}
}

bool
ml_replicated()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica != 0;
}

const char *
ml_errtext(int error)
{
	switch (error) {
	case ENOENT: return "No such file or directory";
	case EIO: return "Input/output error";
	case ENXIO: return "Device not configured";
	case ENOMEM: return "Cannot allocate memory";
	case EEXIST: return "File exists";
	case EINVAL: return "Invalid argument";
	case ENOSPC: return "No space left on device";
	case EMLINK: return "Too many links";
	case ENOBUFS: return "No buffer space available";
	default: return "Unknown error";
	}
}

// Returns 0 on every path. Off a replica, or for a link that is no multilink member, the outputs
// are not written, so callers must preset them.
int
ml_get_link_failover_params_from_ifl(uint32_t link, uint32_t *nhidx, int16_t *lindex)
{
	ml_member m;
	if (!ml_replicated() || !member(link, &m) || m.mm_kind == ML_MEMBER_OTHER)
		return 0;
	*lindex = m.mm_lindex;
	*nhidx = m.mm_nhidx;
	return 0;
}

// op reaches only MLFR members. Bundled MLPPP members get ML_OP_DELETE whatever op is, unless
// keep_ppp spares them.
void
ml_walk_links(ml_bundle *b, int op, bool keep_ppp)
{
	if (b == nullptr)
		return;
	// A member leaving empties its slot: the walk takes the table as it
	// was.
	uint32_t links[ML_MAX_LINKS];
	for (int i = 0; i < ML_MAX_LINKS; i++)
		links[i] = b->mb_slots[i].mls_ifl;
	for (uint32_t link : links) {
		ml_member m;
		// Looked up afresh for each link, since a handler called for an earlier one may have
		// changed the members.
		if (link == 0 || !member(link, &m) || m.mm_ifl == nullptr)
			continue;
		if (m.mm_kind == ML_MEMBER_MLPPP) {
			if (!keep_ppp && m.mm_bundled && ml_switch_mlppp != nullptr &&
			    ml_switch_mlppp->link_op != nullptr)
				(void)ml_switch_mlppp->link_op(m.mm_ifl, ML_OP_DELETE);
		} else if (m.mm_kind == ML_MEMBER_MLFR && ml_switch_mlfr != nullptr &&
		    ml_switch_mlfr->link_op != nullptr) {
			(void)ml_switch_mlfr->link_op(m.mm_ifl, op);
		}
	}
}

// Handler for MLFR members; while it is null, ml_sympathetic_change passes over them.
void (*ml_mlfr_sympathetic_change)(ifl *link, void *arg);

void
ml_sympathetic_change(ml_bundle *b, void *arg)
{
	if (b == nullptr)
		return;
	for (const ml_link_slot &s : b->mb_slots) {
		ml_member m;
		if (s.mls_ifl == 0 || !member(s.mls_ifl, &m))
			continue;
		if (m.mm_kind == ML_MEMBER_MLPPP)
			mlppp_sympathetic_change(m.mm_ifl, arg);
		else if (m.mm_kind == ML_MEMBER_MLFR && ml_mlfr_sympathetic_change != nullptr)
			ml_mlfr_sympathetic_change(m.mm_ifl, arg);
	}
}

void
mlppp_sympathetic_change(ifl *, void *)
{
}

} // namespace kernel
