// Tunnel trackers: one cloned host route per (table, far end), its route
// changes passed to every attached block, and learned path MTUs that hold
// for if_tunnel_pmtu_timeout seconds.

#include "net/tunnel/if_tunnel.h"

#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

// Keeps tunnels informed about the route to their far end. if_tunnel_add finds or makes a tracker
// and links the unit's block to it; route changes then arrive at if_tunnel_rtchange, which works
// out unit, MTU and resolution and calls the blocks' tc_rtchange. if_tunnel_pmtu lowers the MTU
// for a while and queues the tracker on the one timer list, from which if_tunnel_do_timeout goes
// back to the route's own value. A tracker is kept while a block is linked; deleting the last one
// frees it with its clone route.
static_assert(offsetof(if_tunnel, it_route) == offsetof(rtdata, rtd_route));
// Trackers are handed to the routing code as rtdata by a cast, so the fields both sides use must
// lie at the same offsets.
static_assert(offsetof(if_tunnel, it_change) == offsetof(rtdata, rtd_change));
static_assert(offsetof(if_tunnel, it_kind) == offsetof(rtdata, rtd_kind));
static_assert(offsetof(if_tunnel, it_subtype) == offsetof(rtdata, rtd_subtype));

if_tunnel *if_tunnel_to_list;
uint32_t if_tunnel_nexttime;

namespace {

// Address of the link to fill next: the head while the list is empty, else the last tracker's
// it_tnext. Appending there keeps the list oldest first as long as the timeout stays the same.
if_tunnel **to_tail = &if_tunnel_to_list;
callout if_tunnel_thandle;
bool thandle_ready;

uint32_t now() { return uint32_t(time_uptime); }

void
arm(uint32_t secs)
{
	if (!thandle_ready) {
		callout_init(&if_tunnel_thandle, CALLOUT_MPSAFE);
		thandle_ready = true;
	}
	(void)callout_reset(&if_tunnel_thandle, int(secs) * hz, if_tunnel_do_timeout, nullptr);
}

// x must be queued. Afterwards a null it_tprev marks it as not queued, and it_expire 0 tells
// if_tunnel_rtchange that no learned MTU holds.
void
to_unlink(if_tunnel *x)
{
	*x->it_tprev = x->it_tnext;
	if (x->it_tnext != nullptr)
		x->it_tnext->it_tprev = x->it_tprev;
	else
		to_tail = x->it_tprev;
	x->it_tnext = nullptr;
	x->it_tprev = nullptr;
	x->it_expire = 0;
}

void
if_tunnel_untimeout(if_tunnel *x)
{
	if (x->it_tprev == nullptr)
		return;
	to_unlink(x);
	// The timer stops when the list runs empty. If the earliest tracker leaves while others wait,
	// the timer still fires at the old time, finds nothing due and is set again.
	if (if_tunnel_to_list == nullptr) {
		if (thandle_ready)
			callout_stop(&if_tunnel_thandle);
		if_tunnel_nexttime = 0;
	}
}

void
if_tunnel_timeout(if_tunnel *x)
{
	if (x->it_tprev != nullptr)
		to_unlink(x);
	x->it_expire = now() + if_tunnel_pmtu_timeout;
	x->it_tprev = to_tail;
	*to_tail = x;
	to_tail = &x->it_tnext;
	// A timer already set is left alone. Learned at uptime 100 with a timeout of 600 seconds, an
	// MTU is due at 700; learned again at 300, it expires at 900, and the run at 700 re-arms for
	// the remaining 200.
	if (if_tunnel_nexttime == 0) {
		if_tunnel_nexttime = x->it_expire;
		arm(if_tunnel_pmtu_timeout);
	}
}

void
release(if_tunnel *x)
{
	// The timer list must not keep a freed tracker. it_route is cleared before rt_delete so that
	// an if_tunnel_rtchange call on the way returns at once.
	if_tunnel_untimeout(x);
	if (rt *r = x->it_route) {
		x->it_route = nullptr;
		rt_delete(x->it_table, r);
	}
	free(x, M_RTDATA);
}

// A next hop's resolution class.
enum nh_class { NH_UNRESOLVED, NH_PLAIN, NH_MCAST };

rnh *
indirect_target(rnh *nh)
{
	return nh != nullptr && nh->rnh_type == RNH_INDIRECT
	    ? reinterpret_cast<rnhindr *>(nh)->ind_fwd : nullptr;
}

nh_class
class_of(rnh *nh)
{
	if (nh == nullptr)
		return NH_UNRESOLVED;
	// An indirect next hop counts as multicast when the one it forwards to is. The range tests
	// depend on the numeric order of the RNH_ types.
	rnh *target = indirect_target(nh);
	const bool mcast_target = target != nullptr && target->rnh_type >= RNH_MULTIRT &&
	    target->rnh_type <= RNH_MDISCARD;
	if (nh->rnh_type >= RNH_UNICAST && nh->rnh_type <= RNH_RESOLVE && !mcast_target)
		return NH_PLAIN;
	if ((nh->rnh_type >= RNH_MULTIRT && nh->rnh_type <= RNH_MDISCARD) || mcast_target)
		return NH_MCAST;
	return NH_UNRESOLVED;
}

uint32_t
unit_index_of(rnh *nh)
{
	return nh != nullptr && nh->rnh_iff != nullptr && nh->rnh_iff->iff_ifl != nullptr
	    ? nh->rnh_iff->iff_ifl->ifl_index : 0;
}

// The MTU of the family of the route's smallest-MTU next hop.
uint32_t
plain_mtu(rt *route, rnh *nh)
{
	rnh *f = rnh_get_final_nh(route, nh, 1);
	if (f != nullptr && f->rnh_minmtu_fn != nullptr)
		f = f->rnh_minmtu_fn(f);
	uint32_t mtu = f != nullptr && f->rnh_iff != nullptr ? f->rnh_iff->iff_mtu : 0;
	return mtu == 0 ? IF_TUNNEL_NO_MTU : mtu;
}

void
link_block(if_tunnel *x, if_tunnel_cookie *c)
{
	// it_last holds the address of the final link, it_cookies itself while the tracker has no
	// block, so both cases append alike. c must not be linked elsewhere.
	c->tc_next = nullptr;
	c->tc_prev = x->it_last;
	*x->it_last = c;
	x->it_last = &c->tc_next;
	c->tc_tracker = x;
}

void
unlink_block(if_tunnel_cookie *c)
{
	if_tunnel *x = c->tc_tracker;
	*c->tc_prev = c->tc_next;
	if (c->tc_next != nullptr)
		c->tc_next->tc_prev = c->tc_prev;
	else
		x->it_last = c->tc_prev;
	c->tc_next = nullptr;
	c->tc_prev = nullptr;
	c->tc_tracker = nullptr;
}

void
check_filled(const if_tunnel_cookie *c, const char *msg)
{
	// Checked at linking, because the change paths call tc_rtchange without looking.
	if (c == nullptr || c->tc_owner == nullptr || c->tc_rtchange == nullptr)
		panic("%s", msg);
}

uint32_t
owner_index(const if_tunnel_cookie *c)
{
	return c->tc_owner != nullptr ? c->tc_owner->ifl_index : 0;
}

// The state a tracker starts from: that of its route's next hop.
void
initial_state(if_tunnel *x)
{
	rnh *nh = x->it_route->rt_nh;
	switch (class_of(nh)) {
	case NH_PLAIN:
		x->it_ifl_index = unit_index_of(nh);
		x->it_pmtu = plain_mtu(x->it_route, nh);
		x->it_unresolved = 0;
		break;
	case NH_MCAST:
		x->it_ifl_index = unit_index_of(nh);
		x->it_pmtu = IF_TUNNEL_NO_MTU;
		x->it_unresolved = 0;
		break;
	default:
		x->it_ifl_index = 0;
		x->it_pmtu = IF_TUNNEL_NO_MTU;
		x->it_unresolved = 1;
		break;
	}
}

} // namespace

if_tunnel_cookie *
if_tunnel_ptr_from_ifl_ptr(ifl *l)
{
	if (l == nullptr || l->ifl_encaps == 0)
		return nullptr;
	// Logical-tunnel units carry link encapsulations; their device says
	// what they are.
	const bool lt = l->ifl_ifd != nullptr && l->ifl_ifd->ifd_encaps == IFE_LOGICAL_TUNNEL_DEV;
	if (!lt && !if_tunnel_ifl_is_tunnel(l))
		return nullptr;
	return &reinterpret_cast<if_tunnel_ifl *>(l)->cookie;
}

bool
if_tunnel_ifl_is_tunnel(const ifl *l)
{
	if (l == nullptr)
		return false;
	switch (l->ifl_encaps) {
	case IFT_ENCAPS_IPIP:
	case IFT_ENCAPS_PIME:
	case IFT_ENCAPS_GRE:
	case IFT_ENCAPS_PIMD:
	case IFT_ENCAPS_VT:
		return true;
	default:
		return false;
	}
}

if_tunnel *
if_tunnel_find(rtb *t, const uint8_t *dst, uint16_t plen)
{
	if (t == nullptr || dst == nullptr || t->rtb_ops == nullptr || t->rtb_ops->rn_find == nullptr)
		return nullptr;
	rt *r = t->rtb_ops->rn_find(t, plen, dst, RT_CLONE, 0, RTD_KIND_TUNNEL, 0);
	if (r == nullptr || r->rt_data == nullptr || r->rt_data->rtd_kind != RTD_KIND_TUNNEL)
		return nullptr;
	return reinterpret_cast<if_tunnel *>(r->rt_data);
}

if_tunnel *
if_tunnel_new(rtb *t, const uint8_t *dst, uint16_t plen)
{
	if (t == nullptr || dst == nullptr || t->rtb_ops == nullptr)
		return nullptr;
	if (if_tunnel *x = if_tunnel_find(t, dst, plen))
		return x;
	auto *x = static_cast<if_tunnel *>(malloc(sizeof(if_tunnel), M_RTDATA, M_NOWAIT | M_ZERO));
	if (x == nullptr)
		return nullptr;
	x->it_change = if_tunnel_rtchange;
	x->it_kind = RTD_KIND_TUNNEL;
	x->it_table = t;
	x->it_last = &x->it_cookies;
	x->it_tableid = uint8_t(t->rtb_index);
	x->it_pmtu = IF_TUNNEL_NO_MTU;
	x->it_unresolved = 1;
	// it_route is still null during this call, so a change reported for the new clone is ignored
	// and initial_state reads the next hop afterwards. The tracker returned has no block yet: the
	// caller links one or calls if_tunnel_abort.
	rt *r = rt_clone_add(t, plen, dst, RT_CLONE, 0, reinterpret_cast<rtdata *>(x));
	if (r == nullptr) {
		free(x, M_RTDATA);
		return nullptr;
	}
	x->it_route = r;
	initial_state(x);
	return x;
}

int
if_tunnel_add(rtb *t, if_tunnel_cookie *c, const uint8_t *dst, uint16_t plen, uint32_t *mtu,
    uint8_t *unresolved)
{
	check_filled(c, "if_tunnel_add cookie not filled in");
	if_tunnel *x = if_tunnel_new(t, dst, plen);
	if (x == nullptr)
		return ENOMEM;
	link_block(x, c);
	*mtu = x->it_pmtu;
	*unresolved = x->it_unresolved;
	return 0;
}

void
if_tunnel_change(if_tunnel *to, if_tunnel_cookie *c, uint32_t *mtu, uint8_t *unresolved)
{
	check_filled(c, "if_tunnel_change cookie not filled in");
	if (c->tc_tracker == to) {
		*mtu = to->it_pmtu;
		*unresolved = to->it_unresolved;
		return;
	}
	if (if_tunnel *old = c->tc_tracker) {
		if (old->it_route != nullptr)
			if_tunnel_set_encap_ifl(c, IF_TUNNEL_ENCAP_DELETE, old->it_route->rt_nh);
		unlink_block(c);
		if_tunnel_abort(old);
	}
	// Linked before the add below, which follows tc_tracker to the new route to find the final
	// next hop.
	link_block(to, c);
	if_tunnel_set_encap_ifl(c, IF_TUNNEL_ENCAP_ADD,
	    to->it_route != nullptr ? to->it_route->rt_nh : nullptr);
	*mtu = to->it_pmtu;
	*unresolved = to->it_unresolved;
}

void
if_tunnel_delete(if_tunnel_cookie *c)
{
	if (c == nullptr || c->tc_tracker == nullptr)
		panic("%s", "if_tunnel_delete no tunnel");
	if_tunnel *x = c->tc_tracker;
	unlink_block(c);
	if (x->it_cookies == nullptr)
		release(x);
}

void
if_tunnel_abort(if_tunnel *x)
{
	if (x != nullptr && x->it_cookies == nullptr)
		release(x);
}

void (*if_tunnel_es_set_encap_ifl)(if_tunnel_cookie *c, int op, rnh *nh);

void
if_tunnel_set_encap_ifl(if_tunnel_cookie *c, int op, rnh *nh)
{
	ifl *l = c->tc_owner;
	if (l == nullptr || l->ifl_ifd == nullptr || !if_tunnel_dev_on_pic(l->ifl_ifd))
		return;
	if (c->tc_link == IFT_LINK_ES && if_tunnel_es_set_encap_ifl != nullptr) {
		if_tunnel_es_set_encap_ifl(c, op, nh);
		return;
	}
	ifl *encap = nullptr;
	// A PIME unit is its own encapsulation unit; the others use the unit that the route's final
	// next hop leaves by.
	if (c->tc_link == IFT_LINK_PIME) {
		encap = l;
	} else if (nh != nullptr && nh->rnh_iff != nullptr) {
		rt *r = c->tc_tracker != nullptr ? c->tc_tracker->it_route : nullptr;
		rnh *f = r != nullptr ? rnh_get_final_nh(r, nh, 1) : nh;
		if (f != nullptr && f->rnh_iff != nullptr)
			encap = f->rnh_iff->iff_ifl;
	}
	if (op == IF_TUNNEL_ENCAP_CHANGE && c->tc_encap == nullptr)
		op = IF_TUNNEL_ENCAP_ADD;
	switch (op) {
	case IF_TUNNEL_ENCAP_ADD:
	case IF_TUNNEL_ENCAP_CHANGE:
		c->tc_encap = encap;
		c->tc_encap_wanted = 1;
		break;
	case IF_TUNNEL_ENCAP_DELETE:
		c->tc_encap = nullptr;
		c->tc_encap_wanted = 0;
		break;
	default:
		kern_log(LOG_ERR, "Unexpected op-type %d in %s\n", op, "if_tunnel_set_encap_ifl");
		return;
	}
	ifl_change(l, 1);
}

int
if_tunnel_rtchange(rtb *t, int op, rt *route, rnh *nh)
{
	auto *x = reinterpret_cast<if_tunnel *>(route->rt_data);
	if (x == nullptr || x->it_route == nullptr)
		return 0;	// the clone being made: if_tunnel_new reads its state
	if (op == 3) {
		if (route->rt_type == RT_CLONE)
			for (if_tunnel_cookie *c = x->it_cookies; c != nullptr;) {
				if_tunnel_cookie *next = c->tc_next;
				if_tunnel_cookie_free(c);
				c = next;
			}
		// The far end is gone with the route: tell the units so.
		nh = nullptr;
	} else if (op != 2 && op != 1) {
		// Op 1: a clone that had lost its next hop gets one again.
		return 0;
	}
	const uint32_t old_index = x->it_ifl_index;
	// PIM encapsulation units take an indirect next hop as it is. With another kind linked, an
	// indirect one outside the default table must end in a plain next hop, or the tunnel is
	// treated as unresolved.
	bool other_than_pime = false;
	for (if_tunnel_cookie *c = x->it_cookies; c != nullptr; c = c->tc_next)
		if (c->tc_link != IFT_LINK_PIME)
			other_than_pime = true;
	rnh *use = nh;
	if (use != nullptr && use->rnh_type == RNH_INDIRECT && other_than_pime && t != nullptr &&
	    !lr_rtb_is_default(t)) {
		rnh *f = rnh_get_final_nh(route, use, 1);
		if (class_of(f) == NH_PLAIN) {
			use = f;
		} else {
			kern_log(LOG_WARNING, "%s: Tunnel route in route-table %s resolved through an "
			    "indirect nexthop (NH-id %d); not bringing up the tunnel.\n",
			    "if_tunnel_rtchange", t->rtb_name, f != nullptr ? int(f->rnh_index) : 0);
			use = nullptr;
		}
	}
	bool changed = false;
	uint32_t index = 0, mtu = IF_TUNNEL_NO_MTU;
	uint8_t unresolved = 0;
	switch (class_of(use)) {
	case NH_PLAIN:
		index = unit_index_of(use);
		mtu = plain_mtu(route, use);
		// A learned MTU stays while it is the smaller one. Learned 1400 holds against a route MTU
		// of 1500; a route MTU of 1300 ends it, takes its place and is reported; one of 1400 just
		// ends it.
		if (x->it_expire != 0) {
			if (x->it_pmtu >= mtu) {
				if_tunnel_untimeout(x);
				changed = x->it_pmtu != mtu;
			} else {
				mtu = x->it_pmtu;	// the learned MTU holds
			}
		} else {
			changed = x->it_pmtu != mtu;
		}
		changed = changed || x->it_unresolved;
		break;
	case NH_MCAST:
		index = unit_index_of(use);
		changed = mtu != x->it_pmtu || x->it_unresolved;
		break;
	default:
		unresolved = 1;
		changed = !x->it_unresolved;
		if_tunnel_untimeout(x);
		break;
	}
	// Stored before the callbacks run, so that one that reads the tracker finds the new state.
	x->it_ifl_index = index;
	x->it_pmtu = mtu;
	x->it_unresolved = unresolved;
	if (!changed && index == old_index)
		return 0;
	for (if_tunnel_cookie *c = x->it_cookies; c != nullptr;) {
		if_tunnel_cookie *next = c->tc_next;	// the callback may detach it
		const uint32_t own = owner_index(c);
		// The far end is reached through the tunnel's own unit, so its packets would be wrapped
		// again and again. Index 0 means no unit and must not match.
		if (own != 0 && own == index) {
			c->tc_rtchange(c, IF_TUNNEL_NO_MTU, IF_TUNNEL_LOOP);
		} else if (changed || (!unresolved && own == old_index) || index != old_index) {
			c->tc_rtchange(c, mtu, unresolved ? IF_TUNNEL_UNRESOLVED : IF_TUNNEL_RESOLVED);
			// The callback may have moved or unlinked the block, and then this route no longer
			// decides its encapsulation unit. A discard next hop withdraws the unit.
			if (c->tc_tracker == x)
				if_tunnel_set_encap_ifl(c, !unresolved && use != nullptr &&
				    use->rnh_type != RNH_DISCARD ? IF_TUNNEL_ENCAP_CHANGE :
				    IF_TUNNEL_ENCAP_DELETE, nh);
		}
		c = next;
	}
	return 0;
}

bool
if_tunnel_pmtu(rt *route, uint32_t mtu)
{
	if (route == nullptr || route->rt_data == nullptr ||
	    route->rt_data->rtd_kind != RTD_KIND_TUNNEL)
		panic("%s", "if_tunnel_pmtu not my route");
	auto *x = reinterpret_cast<if_tunnel *>(route->rt_data);
	// Learning can only lower the value, and an unresolved tracker has no path to learn about.
	// With 1400 held, a report of 1450 changes nothing and doesn't extend the time.
	if (x->it_unresolved || mtu >= x->it_pmtu)
		return false;
	x->it_pmtu = mtu;
	if_tunnel_timeout(x);
	for (if_tunnel_cookie *c = x->it_cookies; c != nullptr;) {
		if_tunnel_cookie *next = c->tc_next;
		// The block whose own unit carries the route is in a loop, and this report would call it
		// resolved.
		if (owner_index(c) != x->it_ifl_index)
			c->tc_rtchange(c, mtu, IF_TUNNEL_RESOLVED);
		c = next;
	}
	return true;
}

void
if_tunnel_do_timeout(void *)
{
	const uint32_t t = now();
	while (if_tunnel *x = if_tunnel_to_list) {
		if (x->it_expire > t) {
			if_tunnel_nexttime = x->it_expire;
			arm(x->it_expire - t);
			return;
		}
		// Taken off the list before the callbacks, so the loop moves on to the next head;
		// it_expire 0 also ends the learned MTU's hold.
		to_unlink(x);
		rt *r = x->it_route;
		rnh *nh = r != nullptr ? r->rt_nh : nullptr;
		if (class_of(nh) != NH_PLAIN)
			continue;
		const uint32_t old_index = x->it_ifl_index;
		const uint32_t mtu = plain_mtu(r, nh), index = unit_index_of(nh);
		if ((mtu == x->it_pmtu && index == old_index) || x->it_unresolved)
			continue;
		x->it_pmtu = mtu;
		x->it_ifl_index = index;
		for (if_tunnel_cookie *c = x->it_cookies; c != nullptr;) {
			if_tunnel_cookie *next = c->tc_next;
			const uint32_t own = owner_index(c);
			// Units other than the carrying one get the route's MTU back. A unit that has just
			// become the carrying one hears of the loop; one that was so already needs no repeat.
			if (own != index)
				c->tc_rtchange(c, mtu, IF_TUNNEL_RESOLVED);
			else if (own != old_index)
				c->tc_rtchange(c, IF_TUNNEL_NO_MTU, IF_TUNNEL_LOOP);
			c = next;
		}
	}
	if_tunnel_nexttime = 0;
}

bool
if_tunnel_quote_matches(const if_tunnel *x, const uint8_t *ip, uint32_t len,
    if_tunnel_outer_fn outer)
{
	if (x == nullptr || ip == nullptr || len < 20 || (ip[0] >> 4) != 4 || outer == nullptr)
		return false;
	for (const if_tunnel_cookie *c = x->it_cookies; c != nullptr; c = c->tc_next) {
		uint8_t src[4], dst[4], proto;
		// Byte 9 is the protocol, 12 to 15 the source and 16 to 19 the destination, which is why
		// 20 bytes were demanded above. One block that agrees in all three is enough.
		if (outer(c, src, dst, &proto) && ip[9] == proto && memcmp(ip + 12, src, 4) == 0 &&
		    memcmp(ip + 16, dst, 4) == 0)
			return true;
	}
	return false;
}

} // namespace kernel
