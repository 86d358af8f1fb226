// Resolve and hold next hops: the subnet's stand-in for addresses not
// resolved yet, and the host routes that hold packets meanwhile.

#include "net/if_var.h"
#include "net/net_report.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh_resolve.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "vlx/vlx_caps.h"

namespace kernel {

static constexpr unsigned RTR_MAX_ADDR = 20;	// the longest family address

rtr_extract_t rtr_prefix_extract[RT_NAF];
rnh_hold *rtr_timeout_list;
uint32_t rtr_timeout_time;
uint32_t rtr_hold_discard;
int enable_iri_arp;
static callout rtr_thandle;
static bool rtr_thandle_ready;

SYSCTL_INT(_debug, OID_AUTO, enable_iri_arp, CTLFLAG_RW, &enable_iri_arp, 0,
    "Enable ARP on IRI");

static rnh_resolve *
resolve_of(rnh *nh)
{
	return reinterpret_cast<rnh_resolve *>(nh);
}

static rnh_hold *
hold_of(rnh *nh)
{
	return reinterpret_cast<rnh_hold *>(nh);
}

// Every packet dropped here is counted.
static int
rtr_drop(mbuf *m, int error)
{
	if (m != nullptr) {
		m_freem(m);
		rtr_hold_discard++;
	}
	return error;
}

// ----- time-outs

static void
rtr_timeout_unlink(rnh_hold *h)
{
	if (h->rh_prev != nullptr)
		h->rh_prev->rh_next = h->rh_next;
	else if (rtr_timeout_list == h)
		rtr_timeout_list = h->rh_next;
	else
		return;	// not on the list
	if (h->rh_next != nullptr)
		h->rh_next->rh_prev = h->rh_prev;
	h->rh_prev = h->rh_next = nullptr;
}

static void
rtr_timeout_fire(void *)
{
	rtr_do_timeout();
}

static void
rtr_arm(uint32_t seconds, uint32_t expiry)
{
	if (!rtr_thandle_ready) {
		callout_init(&rtr_thandle, 0);
		rtr_thandle_ready = true;
	}
	(void)callout_reset(&rtr_thandle, int(seconds) * hz, rtr_timeout_fire, nullptr);
	rtr_timeout_time = expiry;
}

void
rtr_timeout(rnh_hold *h, uint32_t seconds)
{
	h->rh_expiry = uint32_t(time_uptime) + seconds;
	rnh_hold *after = nullptr;
	for (rnh_hold *e = rtr_timeout_list; e != nullptr && e->rh_expiry <= h->rh_expiry;
	    e = e->rh_next)
		after = e;
	h->rh_prev = after;
	h->rh_next = after != nullptr ? after->rh_next : rtr_timeout_list;
	if (h->rh_next != nullptr)
		h->rh_next->rh_prev = h;
	if (after != nullptr) {
		after->rh_next = h;
		return;
	}
	rtr_timeout_list = h;
	if (rtr_timeout_time != 0 && rtr_timeout_time <= h->rh_expiry + 1)
		return;
	rtr_arm(seconds, h->rh_expiry);
}

static void
rtr_hold_release_packets(rnh_hold *h)
{
	while (mbuf *m = h->rh_head) {
		h->rh_head = m->nextpkt;
		m->nextpkt = nullptr;
		(void)rtr_drop(m, 0);
	}
	h->rh_tail = nullptr;
	h->rh_count = 0;
}

void
rtr_do_timeout()
{
	while (rnh_hold *h = rtr_timeout_list) {
		if (h->rh_expiry > uint32_t(time_uptime))
			break;
		rtr_timeout_unlink(h);
		if (rt *host = static_cast<rt *>(h->base.rnh_link))
			rt_delete(h->rh_table, host);
		rtr_hold_release_packets(h);
		rnh_detach(&h->base);
	}
	if (rnh_hold *h = rtr_timeout_list) {
		uint32_t now = uint32_t(time_uptime);
		uint32_t secs = h->rh_expiry > now ? h->rh_expiry - now : 1;
		rtr_arm(secs, now + secs);
	} else {
		rtr_timeout_time = 0;
	}
}

// ----- hold next hops

static void
rtr_hold_free(rnh *nh)
{
	rnh_free(nh);
}

int
rtr_hold_output(rnh *nh, mbuf *m, int)
{
	rnh_hold *h = hold_of(nh);
	if (m == nullptr)
		return 0;
	m->nextpkt = nullptr;
	if (h->rh_count > 0) {
		h->rh_tail->nextpkt = m;
		h->rh_tail = m;
		if (h->rh_count == h->rh_limit) {
			mbuf *old = h->rh_head;
			h->rh_head = old->nextpkt;
			old->nextpkt = nullptr;
			(void)rtr_drop(old, 0);
		} else {
			h->rh_count++;
		}
		return 0;
	}
	if (h->rh_limit == 0)
		return rtr_drop(m, 0);
	h->rh_head = h->rh_tail = m;
	h->rh_count = 1;
	return 0;
}

// A hold next hop and its host route for addr, holding m when given (m is
// consumed either way); null when the route cannot be added.
static rt *
rtr_hold_new(rnh_resolve *r, const uint8_t *addr, uint32_t ifindex, mbuf *m)
{
	rtb *t = r->rr_table;
	bool priv = rnh_is_private(&r->base);
	auto *h = static_cast<rnh_hold *>(malloc(sizeof(rnh_hold), M_RTNEXTHOP,
	    M_NOWAIT | M_ZERO));
	if (h == nullptr) {
		(void)rtr_drop(m, 0);
		return nullptr;
	}
	if (rnh_index_alloc(&h->base, 0, priv ? NHID_PRIVATE : NHID_REGULAR) != 0) {
		free(h, M_RTNEXTHOP);
		(void)rtr_drop(m, 0);
		return nullptr;
	}
	rnh *nh = &h->base;
	nh->rnh_type = RNH_HOLD;
	nh->rnh_flags = RNHF_DISCARD;
	nh->rnh_output = rtr_hold_output;
	nh->rnh_freefn = rtr_hold_free;
	nh->rnh_iff = iff_by_index(0, t->rtb_af);
	nh->rnh_table = t->rtb_index;
	if (priv)
		nh->rnh_kflags |= RNHKF_PRIVATE;
	h->rh_resolve = r;
	h->rh_table = t;
	h->rh_limit = r->rr_params.rtp_hold_limit;
	if (m != nullptr)
		(void)rtr_hold_output(nh, m, 0);
	rnh_attach(nh);
	h->rh_data.rtd_change = rtr_clone_change;
	h->rh_data.rtd_kind = RTR_DATA_KIND;
	rt *host = rt_add(t, r->rr_params.rtp_host_plen, addr, 0, RT_CLONE, ifindex, 0, nh,
	    &h->rh_data);
	if (host == nullptr) {
		rtr_hold_release_packets(h);
		rnh_detach(nh);
		return nullptr;
	}
	nh->rnh_link = host;
	rtr_timeout(h, r->rr_params.rtp_hold_time);
	return host;
}

// The route layer re-wiring a clone passes it its parent's next hop (or
// the table's reject when it has none): that is no resolution.
static bool
rtr_wiring_nh(rtb *t, rt *host, rnh *nh)
{
	if (nh->rnh_type == RNH_RESOLVE || nh == t->rtb_nh_reject)
		return true;
	rt *p = t->rtb_ops->rn_match(t, 2, host->rt_plen, host->rt_key, 0);
	return p != nullptr && p != host && p->rt_nh == nh;
}

int
rtr_clone_change(rtb *t, int, rt *host, rnh *nh)
{
	if (nh == host->rt_nh)
		return 1;
	if (nh != nullptr && rtr_wiring_nh(t, host, nh))
		return 1;
	if (host->rt_nh == nullptr || host->rt_nh->rnh_type != RNH_HOLD)
		return 0;
	rnh_hold *h = hold_of(host->rt_nh);
	mbuf *held = h->rh_head;
	h->rh_head = h->rh_tail = nullptr;
	h->rh_count = 0;
	rt_delete(t, host);
	rtr_timeout_unlink(h);
	// In arrival order.
	while (mbuf *m = held) {
		held = m->nextpkt;
		m->nextpkt = nullptr;
		if (nh == nullptr || nh->rnh_output == nullptr) {
			(void)rtr_drop(m, 0);
			continue;
		}
		(void)nh->rnh_output(nh, m, m_pkthdr(m).rcv_ifl_index != 0 ? 5 : 2);
	}
	rnh_detach(&h->base);
	return 2;
}

// ----- resolve next hops

static void
rtr_nh_free(rnh *nh)
{
	// Hold next hops outlive their resolve next hop only until they
	// expire or resolve; they must not reach it after this.
	for (rnh_hold *h = rtr_timeout_list; h != nullptr; h = h->rh_next)
		if (h->rh_resolve == resolve_of(nh))
			h->rh_resolve = nullptr;
	rnh_free(nh);
}

rnh *
rtr_nhalloc(rtb *t, iff *f, ifa *addr, uint32_t index, uint8_t flags,
    const rtr_params *params, rtr_resolver_t resolver, void *arg)
{
	if (t == nullptr || params == nullptr)
		return nullptr;
	auto *r = static_cast<rnh_resolve *>(malloc(sizeof(rnh_resolve), M_RTNEXTHOP,
	    M_NOWAIT | M_ZERO));
	if (r == nullptr)
		return nullptr;
	bool priv = f != nullptr && f->iff_ifl != nullptr && f->iff_ifl->ifl_ifd != nullptr &&
	    ifd_check_if_private(f->iff_ifl->ifl_ifd);
	if (rnh_index_alloc(&r->base, index, priv ? NHID_PRIVATE : NHID_REGULAR) != 0) {
		free(r, M_RTNEXTHOP);
		return nullptr;
	}
	r->rr_params = *params;
	if (r->rr_params.rtp_hold_time == 0)
		r->rr_params.rtp_hold_time = RTR_DEFAULT_HOLD_TIME;
	r->rr_resolver = resolver;
	r->rr_arg = arg;
	r->rr_table = t;
	rnh *nh = &r->base;
	nh->rnh_type = RNH_RESOLVE;
	nh->rnh_flags = flags;
	nh->rnh_output = rtr_output;
	nh->rnh_freefn = rtr_nh_free;
	nh->rnh_iff = f;
	nh->rnh_ifa = addr;
	nh->rnh_table = t->rtb_index;
	if (priv)
		nh->rnh_kflags |= RNHKF_PRIVATE;
	rnh_attach(nh);
	return nh;
}

// Gives up a resolve next hop no route took.
static void
rtr_nh_release(rnh *nh)
{
	if (nh->rnh_flags & RNHF_REFCOUNTED) {
		rnh_ref(nh);
		rnh_unref(nh);
	} else {
		rnh_detach(nh);
	}
}

rt *
rtr_add(rtb *t, uint16_t plen, const uint8_t *prefix, uint8_t rtype, uint32_t ifindex,
    uint8_t nhflags, ifa *addr, const rtr_params *params, rtr_resolver_t resolver, void *arg)
{
	if (t == nullptr || params == nullptr || plen >= params->rtp_host_plen)
		return nullptr;
	iff *f = iff_by_index(ifindex, t->rtb_af);
	if (f == nullptr)
		return nullptr;
	// A backup takes the master's index, which arrives with the request's
	// replication information; without it a public index is refused.
	rnh *nh = rtr_nhalloc(t, f, addr, 0, nhflags, params, resolver, arg);
	if (nh == nullptr)
		return nullptr;
	rt *route = rt_add(t, plen, prefix, 0, rtype, ifindex, 0, nh, nullptr);
	if (route == nullptr) {
		rtr_nh_release(nh);
		return nullptr;
	}
	nh->rnh_link = route;
	if (!(nh->rnh_flags & RNHF_REFCOUNTED))
		rnh_change(nh);
	return route;
}

int
rtr_nhrequest(rtb *t, uint16_t plen, uint8_t type, uint32_t index, int kind,
    const rtr_nhblock *blk, rnh **result)
{
	*result = nullptr;
	if (t == nullptr || kind != 2 || blk == nullptr || plen >= blk->params.rtp_host_plen ||
	    blk->params.rtp_host_plen > RTR_MAX_ADDR * 8)
		return EINVAL;
	iff *f = iff_find(iflocal_find(t->rtb_index), t->rtb_af);
	if (f == nullptr)
		return ENOPROTOOPT;
	if (vlx_cap_p->is_state_replica && index != 0) {
		rnh *x = rnh_lookup(index);
		if (x != nullptr && x->rnh_type == type && x->rnh_table == t->rtb_index) {
			*result = x;
			return 0;
		}
	}
	rnh *nh = rtr_nhalloc(t, f, nullptr, index, RNHF_REFCOUNTED, &blk->params,
	    blk->resolver, blk->arg);
	if (nh == nullptr)
		return ENOMEM;
	*result = nh;
	return 0;
}

void
rtr_delete(rtb *t, rt *subnet)
{
	rnh *nh = subnet->rt_nh;
	bool detach = nh != nullptr && nh->rnh_type == RNH_RESOLVE &&
	    !(nh->rnh_flags & RNHF_REFCOUNTED);
	rt_delete(t, subnet);
	if (detach)
		rnh_detach(nh);
}

void
rtr_user_delete(rt *route)
{
	rnh *nh = route != nullptr ? route->rt_nh : nullptr;
	if (nh == nullptr || nh->rnh_type != RNH_RESOLVE || resolve_of(nh)->rr_resolver == nullptr)
		return;
	// The route goes in the host-route place, so that a resolver keeping
	// a list of the routes it serves can forget this one before it is
	// freed.
	rt *going = route;
	(void)resolve_of(nh)->rr_resolver(resolve_of(nh)->rr_arg, nh, 0, 0, nullptr, &going);
}

// ----- the routing socket's resolution entries

namespace {

int
rtr_socket_delete(rtb *t, void *object)
{
	if (t == nullptr || object == nullptr)
		return EINVAL;
	rtr_delete(t, static_cast<rt *>(object));
	return 0;
}

void
rtr_socket_detach_ident(void *object)
{
	rtr_detach_nh_ident(static_cast<rt *>(object));
}

bool
rtr_socket_is_private(void *object)
{
	return rt_is_private(static_cast<rt *>(object));
}

const rtr_hooks rtr_socket_hooks = {rtr_socket_delete, rtr_socket_detach_ident,
    rtr_socket_is_private};

} // namespace

const rtr_hooks *rts_rtr_hooks;

void
rtr_init(void *)
{
	rts_rtr_hooks = &rtr_socket_hooks;
}
SYSINIT(rtr_init, SI_SUB_PROTO_IF, SI_ORDER_ANY, rtr_init, nullptr);

void
rtr_detach_nh_ident(rt *route)
{
	rnh *nh = route != nullptr ? route->rt_nh : nullptr;
	if (vlx_cap_p->is_state_replica && nh != nullptr && nh->rnh_type == RNH_RESOLVE)
		resolve_of(nh)->rr_arg = nullptr;
}

rt *
rtr_resolve(rnh *nh, const uint8_t *addr, uint16_t plen, uint32_t ifindex)
{
	if (nh == nullptr || nh->rnh_type != RNH_RESOLVE || addr == nullptr)
		return nullptr;
	rnh_resolve *r = resolve_of(nh);
	rtb *t = r->rr_table;
	// Nothing is resolved on the master of a line-card chassis.
	if (plen != r->rr_params.rtp_host_plen || vlx_cap_p->is_lcc_master_mc)
		return nullptr;
	rt *subnet = static_cast<rt *>(nh->rnh_link);
	if (t->rtb_ops->rn_match(t, 1, plen, addr, 0) != subnet || subnet == nullptr)
		return nullptr;
	rt *host = nullptr;
	if (r->rr_resolver != nullptr &&
	    r->rr_resolver(r->rr_arg, nh, ifindex, plen, addr, &host) != 0)
		return nullptr;
	if (host != nullptr)
		return host;
	return rtr_hold_new(r, addr, subnet->rt_ifindex, nullptr);
}

int
rtr_output(rnh *nh, mbuf *m, int flags)
{
	rnh_resolve *r = resolve_of(nh);
	rtb *t = r->rr_table;
	if (t == nullptr || t->rtb_af >= RT_NAF || rtr_prefix_extract[t->rtb_af] == nullptr)
		return rtr_drop(m, ENOPROTOOPT);
	if (t->rtb_index == 1 && !enable_iri_arp)
		return rtr_drop(m, EHOSTUNREACH);
	uint16_t plen = r->rr_params.rtp_host_plen;
	uint8_t addr[RTR_MAX_ADDR] = {};
	if (m == nullptr || plen > RTR_MAX_ADDR * 8)
		return rtr_drop(m, EINVAL);
	if (int error = rtr_prefix_extract[t->rtb_af](t, m, plen, addr))
		return rtr_drop(m, error);
	uint32_t rcv = m_pkthdr(m).rcv_ifl_index;
	rt *subnet = static_cast<rt *>(nh->rnh_link);
	rt *host = nullptr;
	// Packets this system sends are resolved too: held without asking
	// the resolver, they would wait for an address no one ever requests.
	{
		// A host route still leading back here (a socket's cached clone
		// of the subnet) resolves nothing: following it would loop.
		rt *found = t->rtb_ops->rn_match(t, 1, plen, addr, 0);
		if (found == nullptr || found == subnet || found->rt_nh == nh) {
			if (r->rr_resolver != nullptr) {
				int error = r->rr_resolver(r->rr_arg, nh, rcv, plen, addr, &host);
				if (error != 0)
					return rtr_drop(m, error);
			}
		} else {
			host = found;
		}
	}
	if (host != nullptr) {
		// Only a received packet has an arrival interface to check.
		if (!(flags & 2) && (host->rt_flags & RTF_IFCHECK) && rcv != host->rt_ifindex)
			return rtr_drop(m, 0);
		rnh *out = host->rt_nh;
		if (out == nullptr || out->rnh_output == nullptr)
			return rtr_drop(m, EHOSTUNREACH);
		return out->rnh_output(out, m, flags);
	}
	if (rtr_hold_new(r, addr, subnet != nullptr ? subnet->rt_ifindex : 0, m) == nullptr)
		return ENOMEM;
	return 0;
}

} // namespace kernel
