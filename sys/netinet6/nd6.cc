// The IPv6 neighbour cache: neighbours are next hops of host routes in
// the family's table, with their reachability state, held packets and
// link header after the base record. One timer walks the dynamic list
// once a second; the dynamic entries of all families together, and the
// packets held on them, are bounded (nd6_bound.cc) so that neither a scan
// nor forged messages from outside can take all memory.

#include "netinet6/nd6.h"

#include "net/ether/if_ether.h"
#include "net/route/route.h"
#include "net/route/route_ifdest.h"
#include "net/rnh/rnh_twin.h"
#include "netinet6/icmp6_hook.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_src.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/ip6_var.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "vlx/vlx_ratelimit.h"

namespace kernel {

// Creates, resolves, ages and frees neighbour entries. nd6_resolve and nd6_nhresolve make an entry
// for an unknown address, packets wait on it while solicitations go out, and nd6_cache_lladdr
// stores the link address from a received message and sends the waiting packets. nd6_timer moves
// entries through the reachability states as nd_expire passes; failed ones are freed or parked for
// a retry. The list functions and nd6_set_type keep nd6_dynamic and nd6_unresolved in step, so a
// filed entry changes list or type through them. nd6_init must run before an entry is listed.
int nd6_gctimer = 1200;
// Packets held per neighbour; at zero or below, nd6_wait_output drops them instead.
int nd6_holdpkts = 5;
int nd6_maxndopt = 10;
int nd6_recalc_reachtm_interval = 7200;
// nd6_learnt counts the entries that carry ND6F_LEARNT: nd6_intf_rtadd raises it and release
// lowers it as it clears the flag.
uint32_t nd6_learnt, nd6_learnt_refused;
vlx_ratelimit_throttle_state nd6_nosrc_log_throttle = VLX_RATELIMIT_SYSTEM_DEFAULT;
uint32_t (*nd6_clock)();
int nd6_init_done;
in6_ether_iff *nd_family_list;

SYSCTL_DECL(_net_inet6_icmp6);
SYSCTL_INT(_net_inet6_icmp6, 24, nd6_gctimer, CTLFLAG_RW, &nd6_gctimer, 0, "");
SYSCTL_INT(_net_inet6_icmp6, 25, nd6_holdpkts, CTLFLAG_RW, &nd6_holdpkts, 0, "");

namespace {

constexpr uint16_t IFD_LOOPED = 0x2000;

nd6_nh ndnh_lists[2];	// circular; the head is never an entry
callout nd6_timer_ch, nd6_slowtimo_ch;

ifd *
dev_of(const iff *f)
{
	return f != nullptr && f->iff_ifl != nullptr ? f->iff_ifl->ifl_ifd : nullptr;
}

bool
unresolved(const nd6_nh *n)
{
	return n->base.rnh_type == RNH_HOLD && n->nd_list == ND6_LIST_DYNAMIC;
}

// The count of unresolved entries follows every list change.
void
count_list_change(nd6_nh *n, int delta)
{
	// A delta of -1 becomes the largest uint32_t, and adding that subtracts one by wraparound.
	// Call with -1 before the type or list changes and with 1 after, so that each test sees the
	// matching state.
	if (unresolved(n))
		nd6_unresolved += uint32_t(delta);
}

void
free_held(nd6_nh *n)
{
	nbr_hold_drop_all(&nd6_bound, nd6_holdq(n));
}

// A learnt entry leaves the registry of its local address, unless the
// registry itself is letting it go (keep_registry).
void
release(rnh *nh, bool keep_registry = false)
{
	if ((nh->rnh_flags & ND6F_LEARNT) && !keep_registry && nh->rnh_ifa != nullptr)
		nd6_intf_del_learntnh(nh->rnh_iff, nh->rnh_ifa->ifa_addr, ND(nh), 1);
	// Not (or no longer) filed: it stops counting here.
	if (nh->rnh_flags & ND6F_LEARNT) {
		nh->rnh_flags &= uint8_t(~ND6F_LEARNT);
		nd6_learnt--;
	}
	if (nh->rnh_refcnt == 0)
		rnh_free(nh);
	else
		rnh_detach(nh);
}

// A neighbour's label next hops are detached before it goes.
void
release_labels(rnh *nh)
{
	if (!(nh->rnh_flags & ND6F_LABELLED))
		rnh_twins_release(nh, nd6_nhunref);
}

rt *
host_route(const nd6_nh *n)
{
	// Null for an entry made without a route, as nd6_rtclone sets the link only after rt_add
	// succeeds.
	return static_cast<rt *>(n->base.rnh_link);
}

// Whether the host route is the only holder of the entry.
bool
only_route_holds(const nd6_nh *n)
{
	return n->base.rnh_refcnt <= 1;
}

void walk_dynamic(uint32_t now, mbuf **errors);

// An nd6_prune of zero or less counts as one second, so the delay stays positive.
void
timer_arm()
{
	(void)callout_reset(&nd6_timer_ch, (nd6_prune > 0 ? nd6_prune : 1) * hz, nd6_timer,
	    nullptr);
}

// Resolution failed: the entry goes with its route, or, still held by
// others, waits as a reject entry in RETRY. False when the driver refused.
// The first held packet, to be answered once the walk is over (sending
// may make and drop entries), goes on *errors.
bool
resolution_failed(nd6_nh *n, uint32_t now, mbuf **errors)
{
	// Only a first resolution that fails is answered with an error; packets held in other states
	// are dropped unanswered by the calls below.
	if (n->nd_state == ND6_LLINFO_INCOMPLETE && n->nd_hold_head != nullptr) {
		mbuf *first = nbr_hold_pop(&nd6_bound, nd6_holdq(n));
		first->nextpkt = *errors;
		*errors = first;
		free_held(n);
	}
	if (only_route_holds(n)) {
		nd6_free(n, 1);
		return true;
	}
	return nd6_park_retry(n, now, false);
}

} // namespace

// Turns an entry that others still hold into a reject entry to be solicited again after nd6_delay
// seconds. Clearing nd_rwlen makes the next link address count as new in nd6_cache_lladdr. The
// driver is told only when the type changes or report is set, and false means it refused.
bool
nd6_park_retry(nd6_nh *n, uint32_t now, bool report)
{
	free_held(n);
	n->nd_rwlen = 0;
	n->nd_lloff = 0;
	n->nd_state = ND6_LLINFO_RETRY;
	n->nd_probes = 0;
	n->nd_expire = now + uint32_t(nd6_delay);
	if (n->base.rnh_type != RNH_REJECT || report) {
		nd6_set_type(n, RNH_REJECT, nd6_wait_output);
		if (nd6_driver_nh(n->base.rnh_iff, 2, &n->base) != 0)
			return false;
		rnh_change(&n->base);
	}
	return true;
}

// The type is part of what makes an entry unresolved, so it is counted out under the old type and
// in under the new. Writing rnh_type directly on a listed entry would leave nd6_unresolved wrong.
void
nd6_set_type(nd6_nh *n, uint8_t type, rnh_output_t output)
{
	count_list_change(n, -1);
	n->base.rnh_type = type;
	n->base.rnh_output = output;
	count_list_change(n, 1);
}

uint32_t
nd6_now()
{
	return nd6_clock != nullptr ? nd6_clock() : uint32_t(time_uptime);
}

uint32_t
nd6_compute_reachable(uint32_t base)
{
	// The base is in milliseconds and the result in seconds, from about half the base to one and a
	// half times it. For 30000 the fixed part is 512 * 29 = 14848 and the random part at most
	// 29696, which gives 14 to 44 seconds. A base below 1024 gives 0.
	uint32_t r = 512 * (base >> 10) + (uint32_t(random()) & (base & ~0x3ffu));
	return r / 1000;
}

rtb *
nd6_family_rtb(const iff *f)
{
	return f != nullptr ? rt_table_find(AF_INET6_RT, f->iff_rtbindex) : nullptr;
}

// Stricter than nd6_need_cache, which also accepts Ethernet devices that have IFD_LOOPED set.
bool
nd6_is_ether(const iff *f)
{
	const ifd *d = dev_of(f);
	return d != nullptr && d->ifd_media[0] == IFM_ETHER && !(d->ifd_devflags & IFD_LOOPED);
}

int
nd6_need_cache(const rnh *nh)
{
	const ifd *d = dev_of(nh->rnh_iff);
	return d != nullptr && d->ifd_media[0] == IFM_ETHER;
}

// In this file op 1 goes with adding a next hop, 2 with changing it and 3 with removing it.
// Without a hook the result is 0, which callers take as success.
int
nd6_driver_nh(iff *f, int op, rnh *nh)
{
	if (f == nullptr || f->iff_proc == nullptr)
		return 0;
	const in6_link_procs *lp = in6_linkprocs(f);
	return lp->driver_nh != nullptr ? lp->driver_nh(op, nh) : 0;
}

void
nd6_init()
{
	// A second pass would empty the list heads under entries still linked to them and start the
	// callouts again.
	if (nd6_init_done) {
		kern_log(LOG_NOTICE, "nd6_init called more than once(ignored)\n");
		return;
	}
	nd6_init_done = 1;
	for (auto &h : ndnh_lists) {
		// A head linked to itself is an empty list, so insertion and removal need no null checks.
		h.nd_next = h.nd_prev = &h;
		h.nd_list = ND6_NOLIST;
	}
	nd_family_list = nullptr;
	callout_init(&nd6_timer_ch, 0);
	callout_init(&nd6_slowtimo_ch, 0);
	timer_arm();
	(void)callout_reset(&nd6_slowtimo_ch, 3600 * hz, nd6_slowtimo, nullptr);
}

void
nd6_purge()
{
}

void
nd6_list_insert(nd6_nh *n, uint8_t list)
{
	// Removing first lets a listed entry be filed again without being counted twice; it then moves
	// to the tail.
	nd6_list_remove(n);
	nd6_nh *h = &ndnh_lists[list];
	n->nd_prev = h->nd_prev;
	n->nd_next = h;
	h->nd_prev->nd_next = n;
	h->nd_prev = n;
	n->nd_list = list;
	if (list == ND6_LIST_DYNAMIC)
		nd6_dynamic++;
	count_list_change(n, 1);
}

void
nd6_list_remove(nd6_nh *n)
{
	// Makes a second removal harmless, which nd6_drop relies on because nd6_free removes the entry
	// again.
	if (n->nd_list == ND6_NOLIST)
		return;
	// Counted out while nd_list still names the list, since unresolved() reads that field.
	count_list_change(n, -1);
	if (n->nd_list == ND6_LIST_DYNAMIC)
		nd6_dynamic--;
	n->nd_prev->nd_next = n->nd_next;
	n->nd_next->nd_prev = n->nd_prev;
	n->nd_next = n->nd_prev = nullptr;
	n->nd_list = ND6_NOLIST;
}

nd6_nh *
nd6_list_first(uint8_t list)
{
	if (!nd6_init_done || list > ND6_LIST_DYNAMIC)
		return nullptr;
	nd6_nh *h = &ndnh_lists[list];
	return h->nd_next != h ? h->nd_next : nullptr;
}

nd6_nh *
nd6_list_next(nd6_nh *n)
{
	if (n == nullptr || n->nd_list > ND6_LIST_DYNAMIC)
		return nullptr;
	nd6_nh *next = n->nd_next;
	return next != &ndnh_lists[n->nd_list] ? next : nullptr;
}

namespace {

bool
is_neighbour(rnh *nh)
{
	return nd6_is_nbr_type(nh) && (nh->rnh_flags & ND6F_ND) && !rnh_has_valid_tag(nh);
}

// A label next hop rides on a neighbour: the base itself when it is one,
// else a neighbour made here for the address (resolution started). It is
// registered under that neighbour's index, so the neighbour's release
// finds it; it follows the neighbour's rewrite and is on no list.
nd6_nh *
label_clone(rnh *base, nd6_nh *n, const uint8_t *addr, uint8_t flags, const uint8_t *lladdr,
    uint32_t l2idx)
{
	rnh *nh = &n->base;
	nh->rnh_flags |= ND6F_LABELLED | ND6F_REFTRACK;
	nh->rnh_ifa = nullptr;
	nd6_nh *made = nullptr;
	rnh *under = base;
	if (is_neighbour(base)) {
		// A label on an unresolved neighbour discards its packets rather than holding them.
		const bool held = base->rnh_type == RNH_HOLD;
		nh->rnh_type = held ? RNH_HOLD : RNH_UNICAST;
		nh->rnh_output = held ? ifoutput_discard : rnh_derived->output;
	} else {
		nh->rnh_type = RNH_HOLD;
		nh->rnh_output = ifoutput_discard;
		// The null tag makes this nested call build a plain neighbour, so it does not come back
		// here. The neighbour gets its own host route and is filed and solicited like any other.
		made = nd6_rtclone(base, addr, flags, lladdr, nullptr, 0, 1, l2idx);
		if (made == nullptr) {
			nd6_nh_free(nh);
			return nullptr;
		}
		made->nd_probes = 0;
		nd6_list_insert(made, ND6_LIST_DYNAMIC);
		nd6_send_ns(made, 0);
		under = &made->base;
	}
	if (rnh_twin_ride(nh, &n->nd_underlying, under) != 0) {
		// The neighbour made for it goes whole.
		if (made != nullptr)
			nd6_drop(made);
		nd6_nh_free(nh);
		return nullptr;
	}
	rnh_attach(nh);
	return n;
}

} // namespace

// Builds a next hop for addr from base: a label next hop when tag is given, a ready one when
// lladdr is given, else one that holds packets. It returns null on failure. A plain entry comes
// back on no list, and the caller has to file it; with a tag, the result may be an existing twin.
nd6_nh *
nd6_rtclone(rnh *base, const uint8_t *addr, uint8_t flags, const uint8_t *lladdr,
    const void *tag, int is_discard, int add_route, uint32_t l2idx)
{
	if (base == nullptr || base->rnh_iff == nullptr || base->rnh_iff->iff_proc == nullptr)
		return nullptr;
	if (tag != nullptr) {
		// A label next hop is never derived from another one.
		if (rnh_has_valid_tag(base))
			return nullptr;
		if (rnh *twin = rnh_twin_find(static_cast<const uint8_t *>(tag), base))
			return ND(twin);
		if (!rnh_twin_parent_usable(static_cast<const uint8_t *>(tag), base))
			return nullptr;
	}
	iff *f = base->rnh_iff;
	const in6_link_procs *lp = in6_linkprocs(f);
	rnh *nh = rnh_alloc2_with_tag(ND6_NH_BASE + lp->bound, 0, rnh_is_private(base) ? 1 : 0);
	if (nh == nullptr)
		return nullptr;
	nd6_nh *n = ND(nh);
	nh->rnh_iff = f;
	// Lays out a sockaddr_in6 by hand: length 28, the family, and the address from byte 8, after
	// the port and flow fields.
	n->nd_sin6[0] = 28;
	n->nd_sin6[1] = AF_INET6_RT;
	memcpy(n->nd_sin6 + 8, addr, 16);
	nh->rnh_addr = n->nd_sin6;
	nh->rnh_flags = uint8_t(flags | ND6F_ND);
	nh->rnh_ifa = base->rnh_ifa;
	// Set before any path that could free the entry, because nd6_list_remove trusts this field.
	n->nd_list = ND6_NOLIST;
	n->nd_state = ND6_LLINFO_IDLE;
	if (tag != nullptr) {
		rnh_set_tag(nh, static_cast<const uint8_t *>(tag));
		return label_clone(base, n, addr, flags, lladdr, l2idx);
	}
	ifl *l = f->iff_ifl;
	ifd *d = dev_of(f);
	if (lladdr != nullptr) {
		if (lp->setrewrite != nullptr)
			(void)lp->setrewrite(f, nh, lladdr, d);
		if (is_discard) {
			nh->rnh_type = RNH_DISCARD;
			nh->rnh_output = ifoutput_discard;
			n->nd_state = ND6_LLINFO_REACHABLE;
		} else {
			nh->rnh_type = RNH_UNICAST;
			nh->rnh_output = lp->output;
			// A given address is usable at once but unconfirmed, so the entry starts STALE and the
			// first packet sent through nd6_output puts it in DELAY.
			n->nd_state = ND6_LLINFO_STALE;
			n->nd_expire = nd6_now() + uint32_t(nd6_gctimer);
		}
	} else {
		nh->rnh_type = RNH_HOLD;
		nh->rnh_output = nd6_wait_output;
	}
	if (add_route) {
		rtb *t = nd6_family_rtb(f);
		if (t == nullptr)
			panic("nd6_rtclone: rtb is NULL\n");
		// The driver is told before the route exists, so a refusal leaves only the record to free.
		// If the route then cannot be added, op 3 takes the driver's entry back.
		if (nd6_driver_nh(f, 1, nh) != 0) {
			rnh_free(nh);
			return nullptr;
		}
		uint8_t type = base->rnh_ifa != nullptr &&
			(base->rnh_ifa->ifa_flags & in6::IFAF_DEST_DOWN) ?
		    uint8_t(RT_IFROUTE_DOWN) : uint8_t(RT_IFROUTE);
		uint16_t rflags = in6_is_linklocal(addr) ? ND6_RTF_LINKLOCAL : 0;
		rt *r = rt_add(t, 128, addr, 0, type, l != nullptr ? l->ifl_index : 0, rflags, nh,
		    nullptr);
		if (r == nullptr) {
			(void)nd6_driver_nh(f, 3, nh);
			nh->rnh_refcnt = 0;
			rnh_free(nh);
			return nullptr;
		}
		nh->rnh_link = r;
	}
	rnh_attach(nh);
	// On an IRB unit: tracked where the neighbour was heard.
	nd6_set_underlying_iflindex(nh, l2idx);
	if (nh->rnh_type == RNH_UNICAST)
		nd6_update_irb_mac(nh, lladdr);
	return n;
}

bool
nd6_mark(nd6_nh *n)
{
	// The red mark is consulted last, and only for a dynamic, unresolved entry with no holder
	// beyond its route. When true, the caller drops the entry.
	return n->base.rnh_type == RNH_HOLD && n->base.rnh_refcnt <= 1 &&
	    n->nd_list == ND6_LIST_DYNAMIC && rnh_rusage_red_mark(RNH_HOLD) != 0;
}

int
nd6_resolve(void *, rnh *resolve, uint32_t, uint16_t plen, const uint8_t *addr, rt **out)
{
	if (plen != 128)
		panic("nd6_resolve prefix length");
	if (!nd6_room(resolve))
		return ENOMEM;
	nd6_nh *n = nd6_rtclone(resolve, addr, 0, nullptr, nullptr, 0, 1, 0);
	if (n == nullptr)
		return ENOMEM;
	n->nd_probes = 0;
	n->nd_state = ND6_LLINFO_INCOMPLETE;
	// An expiry of 0 is already past, so the next timer walk sends the first solicitation if
	// nd6_output has not done so before.
	n->nd_expire = 0;
	nd6_list_insert(n, ND6_LIST_DYNAMIC);
	// On this path out is left unwritten, as the route went with the entry.
	if (nd6_mark(n)) {
		nd6_drop(n);
		return ENOMEM;
	}
	if (out != nullptr)
		*out = host_route(n);
	return 0;
}

int
nd6_nhresolve(rtb *, rnh *resolve, uint16_t plen, const uint8_t *addr, rnh **out,
    const void *tag)
{
	if (plen != 128)
		return EINVAL;
	if (!nd6_room(resolve))
		return ENOMEM;
	nd6_nh *n = nd6_rtclone(resolve, addr, 0, nullptr, tag, 0, 1, 0);
	if (n == nullptr)
		return ENOMEM;
	// With a tag, label_clone has already filed and solicited any neighbour it had to make, and
	// the label itself belongs on no list.
	if (tag == nullptr) {
		n->nd_probes = 0;
		nd6_list_insert(n, ND6_LIST_DYNAMIC);
		nd6_send_ns(n, 0);
	}
	*out = &n->base;
	return 0;
}

// Output handler of unresolved and reject entries. The packet joins the entry's queue, limited by
// nd6_holdpkts and by the shared nd6_bound. No solicitation is sent here; nd6_output and the timer
// do that.
int
nd6_wait_output(rnh *nh, mbuf *m, int flags)
{
	if ((flags & 1) && ip6_forward_check(nh, m, 1, nullptr) == 0)
		return 0;
	if (nd6_holdpkts <= 0) {
		nd6_drop_held(m);
		return 0;
	}
	nbr_hold(&nd6_bound, nh, nd6_holdq(ND(nh)), m, nd6_holdpkts);
	return 0;
}

int
nd6_output(iff *f, rnh *nh, mbuf *m, int flags)
{
	if (f != nullptr && f->iff_af == AF_INET6_RT && nh->rnh_type != RNH_RESOLVE &&
	    nd6_is_nbr_type(nh) && (nh->rnh_flags & ND6F_ND) && nd6_need_cache(nh)) {
		nd6_nh *n = ND(nh);
		// The packet still goes out with the old link header. DELAY gives the neighbour nd6_delay
		// seconds to be confirmed before the timer starts probing.
		if (n->nd_state == ND6_LLINFO_STALE) {
			n->nd_state = ND6_LLINFO_DELAY;
			n->nd_probes = 0;
			n->nd_expire = nd6_now() + uint32_t(nd6_delay);
		} else if (n->nd_state <= ND6_LLINFO_INCOMPLETE && nh->rnh_type != RNH_DISCARD) {
			(void)nd6_wait_output(nh, m, flags);
			nd6_send_ns(n, 0);
			return 0;
		}
	}
	return nh->rnh_output(nh, m, flags);
}

// Sends at most one solicitation per retransmission interval, however many packets ask for it, and
// stops at the try limit. nd_retrans is in milliseconds, so 1000 sets the next try one second
// ahead. Callers starting a new round set nd_probes to 0 first.
void
nd6_send_ns(nd6_nh *n, int unicast)
{
	if (n->nd_state < ND6_LLINFO_INCOMPLETE)
		n->nd_state = ND6_LLINFO_INCOMPLETE;
	uint32_t max = uint32_t(unicast ? nd6_umaxtries : nd6_mmaxtries);
	uint32_t now = nd6_now();
	if (n->nd_probes >= max || n->nd_expire > now)
		return;
	iff *f = n->base.rnh_iff;
	n->nd_probes++;
	n->nd_expire = now + (f != nullptr ? ND_IFF(f)->nd_retrans / 1000 : 1);
	nd6_ns_output(f, &n->base, unicast ? nd6_addr(n) : nullptr, nd6_addr(n), 0);
}

void
nd6_flush(nd6_nh *n, int drop)
{
	if (drop) {
		free_held(n);
		return;
	}
	// The whole queue is taken off before sending, so a packet that gets held again cannot be met
	// twice in this loop. The entry must already have its final output handler, or the packets
	// would go back into nd6_wait_output.
	mbuf *m = nd6_take_held(n);
	while (m != nullptr) {
		mbuf *next = m->nextpkt;
		m->nextpkt = nullptr;
		(void)n->base.rnh_output(&n->base, m, 2);
		m = next;
	}
}

mbuf *
nd6_take_held(nd6_nh *n)
{
	return nbr_hold_take(&nd6_bound, nd6_holdq(n));
}

void
nd6_timer(void *)
{
	timer_arm();
	uint32_t now = nd6_now();
	mbuf *errors = nullptr;
	walk_dynamic(now, &errors);
	while (mbuf *m = errors) {
		// The next packet is read and the link cleared first, because m is handed over to
		// icmp6_error.
		errors = m->nextpkt;
		m->nextpkt = nullptr;
		icmp6_error(m, ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_ADDR, 0);
	}
}

namespace {

void
walk_dynamic(uint32_t now, mbuf **errors)
{
	nd6_nh *h = &ndnh_lists[ND6_LIST_DYNAMIC];
	for (nd6_nh *n = h->nd_next, *next; n != h && n != nullptr; n = next) {
		// Read before anything else, since removal clears nd_next and the entry may be freed.
		next = n->nd_next;
		if (n->nd_expire > now)
			continue;
		if (nd6_mark(n)) {
			nd6_drop(n);
			continue;
		}
		iff *f = n->base.rnh_iff;
		switch (n->nd_state) {
		case ND6_LLINFO_RETRY:
			// With no holder but the route there is nothing to retry for. Otherwise one multicast
			// solicitation goes out every nd6_delay seconds, past the try limit of nd6_send_ns.
			if (only_route_holds(n)) {
				nd6_free(n, 1);
				break;
			}
			nd6_ns_output(f, &n->base, nullptr, nd6_addr(n), 0);
			n->nd_expire = now + uint32_t(nd6_delay);
			break;
		case ND6_LLINFO_INCOMPLETE:
			// When the driver refuses the change the pass ends here, and the remaining entries
			// wait for the next timer run.
			if (n->nd_probes < uint32_t(nd6_mmaxtries))
				nd6_send_ns(n, 0);
			else if (!resolution_failed(n, now, errors))
				return;
			break;
		case ND6_LLINFO_REACHABLE:
			n->nd_state = ND6_LLINFO_STALE;
			n->nd_expire = now + uint32_t(nd6_gctimer);
			break;
		// An entry left unused for nd6_gctimer seconds is probed by unicast, and goes only if the
		// probes fail. Its expiry has passed, so nd6_send_ns sends the first probe now.
		case ND6_LLINFO_STALE:
			n->nd_probes = 0;
			n->nd_state = ND6_LLINFO_PROBE;
			nd6_send_ns(n, 1);
			break;
		case ND6_LLINFO_DELAY:
			// Without ND6_IFF_PERFORMNUD on the family, the entry returns to STALE for another
			// nd6_gctimer seconds and no probe is sent.
			if (f != nullptr && (ND_IFF(f)->nd_flags & ND6_IFF_PERFORMNUD)) {
				n->nd_probes = 0;
				n->nd_state = ND6_LLINFO_PROBE;
				nd6_send_ns(n, 1);
			} else {
				n->nd_state = ND6_LLINFO_STALE;
				n->nd_expire = now + uint32_t(nd6_gctimer);
			}
			break;
		case ND6_LLINFO_PROBE:
			if (n->nd_probes < uint32_t(nd6_umaxtries))
				nd6_send_ns(n, 1);
			else if (!resolution_failed(n, now, errors))
				return;
			break;
		default:
			break;
		}
	}
}

} // namespace

void
nd6_slowtimo(void *)
{
	(void)callout_reset(&nd6_slowtimo_ch, 3600 * hz, nd6_slowtimo, nullptr);
	for (in6_ether_iff *e = nd_family_list; e != nullptr; e = e->nd_next) {
		if (e->nd_basereachable == 0)
			continue;
		// Each run takes an hour off nd_recalc: 7200 becomes 3600, and the next run reaches 0,
		// draws a new random reachable time and starts again. The signed type lets values below
		// 3600 go negative and count as due.
		int32_t left = int32_t(e->nd_recalc) - 3600;
		if (left <= 0) {
			e->nd_recalc = uint32_t(nd6_recalc_reachtm_interval);
			e->nd_reachable = nd6_compute_reachable(e->nd_basereachable);
		} else {
			e->nd_recalc = uint32_t(left);
		}
	}
}

// Learns or updates the sender's link address from a neighbour discovery message. The result is 0
// when no usable entry was found or made, or when the driver refused, and 1 otherwise, including
// messages with nothing to learn. A new or changed address makes the entry STALE rather than
// REACHABLE.
int
nd6_cache_lladdr(iff *f, const uint8_t *to, const uint8_t *from, const uint8_t *lladdr,
    int lladdrlen, int type, int code, uint32_t l2idx)
{
	if (f == nullptr) {
		kern_log(LOG_ERR, "%s: iff argument is NULL", "nd6_cache_lladdr");
		return 0;
	}
	if (from == nullptr) {
		kern_log(LOG_ERR, "%s: from argument is NULL", "nd6_cache_lladdr");
		return 0;
	}
	if (in6_is_unspecified(from))
		return 1;
	// Only six-byte link addresses are taken; anything else counts as none.
	if (lladdr != nullptr && lladdrlen != ETHER_ADDR_LEN)
		lladdr = nullptr;
	rtb *t = nd6_family_rtb(f);
	uint32_t iflidx = f->iff_ifl != nullptr ? f->iff_ifl->ifl_index : 0;
	rt *r = ip6_rtmatch(3, from, iflidx, t);
	if (r == nullptr) {
		// A source outside every subnet (a neighbour's link-local address
		// where we have none): learnt through the address it was sent to.
		if (to == nullptr) {
			kern_log(LOG_ERR, "%s: to argument is NULL", "nd6_cache_lladdr");
			return 0;
		}
		// Both lines are per packet, from sources anyone can forge:
		// throttled, so that a flood cannot fill the console.
		if (in6_is_multicast(to)) {
			if (vlx_ratelimit_throttle_allows(&nd6_nosrc_log_throttle))
				kern_log(LOG_ERR,
				    "nd6_cache_lladdr: no route to src %s dst=%s received on ifl %u\n",
				    ip6_sprintf(from), ip6_sprintf(to), iflidx);
			return 0;
		}
		if (lladdr == nullptr || nd6_intf_rtadd(from, lladdr, to, f) == nullptr) {
			if (vlx_ratelimit_throttle_allows(&nd6_nosrc_log_throttle))
				kern_log(LOG_ERR,
				    "nd6_cache_lladdr: NS with no route to source: src=%s received on ifl %u\n",
				    ip6_sprintf(from), iflidx);
			return 0;
		}
		return 1;
	}
	if (r->rt_flags & 0x0001)
		return 0;
	rnh *nh = r->rt_nh;
	if (nh == nullptr || (!nd6_is_nbr_type(nh) && nh->rnh_type != RNH_RESOLVE))
		return 0;
	if (nh->rnh_type != RNH_RESOLVE && !(nh->rnh_flags & ND6F_ND))
		return 0;
	if (lladdr == nullptr)
		return 1;
	bool is_new = false;
	nd6_nh *n;
	// The match is the subnet's resolving route, so the sender has no entry yet. The one made here
	// has no link address, and the update below fills it in like that of any waiting entry.
	if (nh->rnh_type == RNH_RESOLVE) {
		if (!nbr_room(&nd6_bound, nh, nullptr))
			return 0;
		n = nd6_rtclone(nh, from, 0, nullptr, nullptr, 0, 1, l2idx);
		if (n == nullptr) {
			ip6stat.ip6s_odropped++;
			return 0;
		}
		nd6_list_insert(n, ND6_LIST_DYNAMIC);
		is_new = true;
	} else {
		n = ND(nh);
	}
	if (n->base.rnh_type == RNH_DISCARD || (n->base.rnh_flags & ND6F_STATIC))
		return 1;	// configured entries are not learnt over
	// nd_rwlen is zero until a link header is built, and nd_lloff is where the neighbour's address
	// sits in it.
	bool had = n->nd_rwlen != 0;
	bool changed = had && memcmp(n->nd_rewrite + n->nd_lloff, lladdr, ETHER_ADDR_LEN) != 0;
	// On an IRB unit the neighbour may have moved to another layer-2 unit.
	const uint32_t old_l2 = n->base.rnh_iflidx;
	// nd6_rtclone has already recorded l2idx for a new entry.
	if (!is_new)
		nd6_set_underlying_iflindex(&n->base, l2idx);
	const bool l2_changed = n->base.rnh_iflidx != old_l2;
	const in6_link_procs *lp = in6_linkprocs(f);
	// A repeat of the known address skips this block, so it renews neither state nor expiry.
	if (!had || changed || n->nd_state == ND6_LLINFO_RETRY) {
		n->nd_expire = nd6_now() + uint32_t(nd6_gctimer);
		nd6_update_irb_mac(&n->base, lladdr);
		if (lp->setrewrite != nullptr)
			(void)lp->setrewrite(f, &n->base, lladdr, dev_of(f));
		n->nd_state = ND6_LLINFO_STALE;
		// The header is built and the output handler replaced before nd6_flush, which sends the
		// held packets through them.
		nd6_set_type(n, RNH_UNICAST, lp->output);
		nd6_flush(n, 0);
		if (nd6_driver_nh(f, 2, &n->base) != 0)
			return 0;
		rnh_change(&n->base);
	} else if (l2_changed) {
		nd6_update_irb_mac(&n->base, lladdr);
		if (lp->setrewrite != nullptr)
			(void)lp->setrewrite(f, &n->base, lladdr, dev_of(f));
		if (nd6_driver_nh(f, 2, &n->base) != 0)
			return 0;
		rnh_change(&n->base);
	}
	switch (type) {
	case 134:	// router advertisement
		if ((!is_new && had) || lladdr != nullptr)
			n->nd_isrouter = 1;
		break;
	case 137:	// redirect
		if (code == 1)
			n->nd_isrouter = 1;
		else if (is_new)
			n->nd_isrouter = 0;
		break;
	// A neighbour solicitation does not show whether its sender is a router, so a known entry
	// keeps its mark. A router solicitation comes from a host and clears it below.
	case 135:
		if (is_new)
			n->nd_isrouter = 0;
		break;
	case 133:
		n->nd_isrouter = 0;
		break;
	}
	return 1;
}

rt *
nd6_intf_rtadd(const uint8_t *addr, const uint8_t *lladdr, const uint8_t *local, iff *f)
{
	ifa *own = nullptr;
	// The address must have a local next hop; should several match, the last one is used.
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next)
		if (a->ifa_local_nh != nullptr && memcmp(a->ifa_addr, local, 16) == 0)
			own = a;
	if (own == nullptr)
		return nullptr;
	// The neighbour is made as a subnet's would be, on the address the
	// message was sent to; its entry ages like any learnt one.
	// Spoofed sources cost at most the bound of unresolved entries.
	if (nd6_max_unresolved > 0 && nd6_learnt >= uint32_t(nd6_max_unresolved)) {
		nd6_learnt_refused++;
		return nullptr;
	}
	if (!nbr_room(&nd6_bound, nullptr, nullptr))
		return nullptr;
	// A zeroed template on the stack, carrying the family and address that nd6_rtclone copies into
	// the new entry.
	rnh base = {};
	base.rnh_iff = f;
	base.rnh_ifa = own;
	nd6_nh *n = nd6_rtclone(&base, addr, ND6F_LEARNT, lladdr, nullptr, 0, 1, 0);
	if (n == nullptr)
		return nullptr;
	// Counted before registration, because nd6_free on the failure path below lowers the count
	// again for a learnt entry.
	nd6_learnt++;
	// Unregistered, the entry would outlive its address's delete, which
	// finds its neighbours through the registry: it is not learnt.
	if (nd6_intf_add_learntnh(local, n) != 0) {
		kern_log(LOG_ERR, "%s: failed to add learnt next hop", "nd6_intf_rtadd");
		nd6_free(n, 1);
		return nullptr;
	}
	nd6_list_insert(n, ND6_LIST_DYNAMIC);
	return host_route(n);
}

// Marks a resolved neighbour reachable on word from elsewhere, without a probe. With no route
// given, dst is looked up in table 0. Unforced hints are counted in nd_nudhint, and those past
// nd6_maxnudhint change nothing.
void
nd6_nud_hint(rt *r, const uint8_t *dst, int force)
{
	if (r == nullptr) {
		if (dst == nullptr)
			return;
		r = ip6_rtmatch(1, dst, 0, rt_table_find(AF_INET6_RT, 0));
		if (r == nullptr)
			return;
	}
	rnh *nh = r->rt_nh;
	if (nh == nullptr || !nd6_is_nbr_type(nh) || !(nh->rnh_flags & ND6F_ND) ||
	    nh->rnh_iff == nullptr || !nd6_is_ether(nh->rnh_iff))
		return;
	nd6_nh *n = ND(nh);
	if (n->nd_state <= ND6_LLINFO_INCOMPLETE)
		return;
	if (!force) {
		n->nd_nudhint++;
		if (n->nd_nudhint > uint32_t(nd6_maxnudhint))
			return;
	}
	n->nd_state = ND6_LLINFO_REACHABLE;
	n->nd_expire = nd6_now() + ND_IFF(nh->rnh_iff)->nd_reachable;
}

int
nd6_getrewrite(rnh *nh, int kind, void *out)
{
	auto **o = static_cast<const uint8_t **>(out);
	// A label next hop sends with its neighbour's link header.
	if ((nh->rnh_flags & ND6F_LABELLED) && ND(nh)->nd_underlying != nullptr)
		nh = ND(nh)->nd_underlying;
	nd6_nh *n = ND(nh);
	switch (kind) {
	case 0:
	case 2:
		// Both kinds return a pointer into the entry itself, not a copy. Kind 0 gives the length
		// of the whole header, kind 2 only that of an Ethernet address.
		if (nd6_is_nbr_type(nh) && n->nd_state > ND6_LLINFO_INCOMPLETE && n->nd_rwlen != 0) {
			if (o != nullptr)
				*o = n->nd_rewrite;
			return kind == 0 ? n->nd_rwlen : ETHER_ADDR_LEN;
		}
		if (o != nullptr)
			*o = nullptr;
		return 0;
	case IFFP_GETREPLICATION:
		kern_log(LOG_ERR, "%s IFFP_GETREPLICATION not implemented!\n", "nd6_getrewrite");
		if (o != nullptr)
			*o = nullptr;
		return 0;
	}
	return 0;
}

// Takes an entry out of the driver, the list and its other bindings, then releases it. Flag 1 also
// deletes the host route, and flag 2 leaves the learnt registry alone for a caller that is already
// editing it. The entry must not be used afterwards, as release may free it.
void
nd6_free(nd6_nh *n, int flags)
{
	rnh *nh = &n->base;
	iff *f = nh->rnh_iff;
	rtb *t = nd6_family_rtb(f);
	if (t == nullptr)
		panic("nd6_free: rtb is NULL\n");
	(void)nd6_driver_nh(f, 3, nh);
	rt *r = host_route(n);
	// The route is deleted only while it still points at this entry. Its data and MAC flag are
	// read beforehand, since r cannot be relied on after rt_delete.
	if ((flags & 1) && r != nullptr && r->rt_nh == nh) {
		// A proxy entry's route takes its group and MAC filter along.
		rtdata *d = r->rt_data;
		const bool mac = (r->rt_kflags & ND6_RTK_MAC) != 0;
		nh->rnh_link = nullptr;
		rt_delete(t, r);
		if (d != nullptr && d->rtd_kind == RTD_KIND_NH)
			nd6_ndrtd_free(t, f, reinterpret_cast<rtdata_nh *>(d));
		if (mac && n->nd_rwlen != 0)
			(void)nd6_delete_mac(dev_of(f), n->nd_rewrite, f->iff_ifl);
	}
	nd6_list_remove(n);
	free_held(n);
	nd6_irb_unbind(nh);
	release_labels(nh);
	release(nh, (flags & 2) != 0);
}

void
nd6_drop(nd6_nh *n)
{
	nd6_list_remove(n);
	nd6_free(n, 1);
}

void
nd6_nh_free(rnh *nh)
{
	rnh_free(nh);
}

// The family's free slot, reached when the last reference goes.
void
nd6_nhfree(rnh *nh)
{
	nd6_nh *n = ND(nh);
	free_held(n);
	if (nh->rnh_flags & ND6F_LABELLED) {
		// Another holder keeps it: only that reference goes.
		if (nh->rnh_refcnt > 1) {
			nh->rnh_refcnt--;
			return;
		}
		// A label next hop leaves its neighbour before it is released; being on no list, it skips
		// the list removal below.
		if (n->nd_underlying != nullptr)
			rnh_twin_leave(nh, &n->nd_underlying);
		(void)nd6_driver_nh(nh->rnh_iff, 3, nh);
		release(nh);
		return;
	}
	nd6_list_remove(n);
	(void)nd6_driver_nh(nh->rnh_iff, 3, nh);
	nd6_irb_unbind(nh);
	release_labels(nh);
	release(nh);
}

// Callback through which release_labels cuts each label next hop loose: the link to the departing
// neighbour is dropped first, then the next hop is detached.
void
nd6_nhunref(rnh *twin)
{
	nd6_nh *n = ND(twin);
	if (n->nd_underlying != nullptr)
		rnh_twin_let_go(&n->nd_underlying);
	rnh_detach(twin);
}

int
nd6_is_addr_neighbor(const uint8_t *addr, iff *f)
{
	if (addr == nullptr || f == nullptr)
		return 0;
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next)
		if (memcmp(a->ifa_addr, addr, 16) == 0)
			return 1;
	rt *r = ip6_rtmatch(3, addr, f->iff_ifl != nullptr ? f->iff_ifl->ifl_index : 0,
	    nd6_family_rtb(f));
	// A match on a resolving route shows only that the address lies in a subnet, not that a
	// neighbour entry exists, so it gives 0. The interface's own addresses were accepted above.
	return r != nullptr && r->rt_nh != nullptr && r->rt_nh->rnh_type != RNH_RESOLVE;
}

} // namespace kernel
