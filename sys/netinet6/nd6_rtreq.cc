// Neighbour host routes asked for through the family's route slot: a /128
// of route type 9 or 12 with a link-level gateway makes (or changes) the
// neighbour with that link address; the request's flags make it static
// (0x40: no aging, the static list) and published (0x20, only with 0x40);
// a discard request with both flags makes a proxy entry, whose address
// this router answers solicitations for with the configured link address.
// A delete frees an entry with its route, or only takes the flags back
// while others still hold it.
#include "netinet6/nd6.h"

#include "net/ether/ethernet.h"
#include "net/ether/if_ether.h"
#include "net/route/route.h"
#include "net/rnh/rt_irb_mnh.h"
#include "netinet/in_caps.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/ip6_var.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t RT_HOST = 9, RT_HOST_DOWN = 12;

bool
link_type_ok(uint8_t type)
{
	return type == 6 || type == 7 || type == 8 || type == 9 || type == 15;
}

// A link-level gateway (sockaddr_dl: length, family 18, index, type, name
// length, address length, selector length, name, address): its six-byte
// address.
int
gateway_lladdr(const uint8_t *gw, const uint8_t **lladdr)
{
	if (gw[1] != 18 || !link_type_ok(gw[8]))
		return EADDRNOTAVAIL;
	if (gw[0] < 18 || gw[10] != 6 || gw[0] < gw[9] + 18)
		return EINVAL;
	*lladdr = gw + 12 + gw[9];
	return 0;
}

constexpr uint8_t REQ_FLAGS = ND6F_STATIC | ND6F_PUBLISH;

// A change of an entry told to the link and to the next hop's users.
void
report(iff *f, rnh *nh)
{
	(void)nd6_driver_nh(f, 2, nh);
	rnh_change(nh);
}

// A configured entry's link address told to the link: an unsolicited
// advertisement to all nodes of the link (an interface-local group never
// leaves the system), override set, with the address as its target.
void
announce(iff *f, nd6_nh *n)
{
	static const uint8_t all_nodes[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	uint8_t sdl[76];
	uint8_t target[16];
	memcpy(target, nd6_addr(n), 16);
	nd6_na_output(f, all_nodes, target, ip6_forwarding ? 0xa0 : 0x20, 1,
	    nd6_mac_sdl(n->nd_rewrite, sdl));
}

// A proxy entry for an address no route of its own covers yet: its host
// route carries the group of the address, and the device receives the
// configured MAC.
int
new_proxy(rtb *t, iff *f, rt *sub, const uint8_t *dst, uint8_t flags, const uint8_t *lladdr,
    rt **out)
{
	rtdata_nh *d = nd6_ndrtd_alloc(t, f, dst);
	if (d == nullptr)
		return ENOMEM;
	nd6_nh *n = nd6_rtclone(sub->rt_nh, dst, flags, lladdr, nullptr, 1, 0, 0);
	if (n == nullptr) {
		nd6_ndrtd_free(t, f, d);
		return ENOMEM;
	}
	rnh *nh = &n->base;
	ifl *l = f->iff_ifl;
	const ifa *a = sub->rt_nh->rnh_ifa;
	uint8_t type = a != nullptr && (a->ifa_flags & in6::IFAF_DEST_DOWN) ? RT_HOST_DOWN : RT_HOST;
	rt *r = nullptr;
	int error = nd6_driver_nh(f, 1, nh);
	if (error == 0) {
		r = rt_add(t, 128, dst, 0, type, l->ifl_index, in6_is_linklocal(dst) ? ND6_RTF_LINKLOCAL : 0,
		    nh, reinterpret_cast<rtdata *>(d));
		if (r == nullptr)
			error = ENOMEM;
	}
	if (error == 0)
		error = nd6_add_mac(l->ifl_ifd, lladdr, l);
	if (error != 0) {
		if (r != nullptr) {
			nh->rnh_link = nullptr;
			rt_delete(t, r);
		}
		nd6_ndrtd_free(t, f, d);
		nd6_free(n, 0);
		return error;
	}
	d->rtd_route = r;
	nh->rnh_link = r;
	r->rt_kflags |= ND6_RTK_MAC | ND6_RTK_PROXY;
	nd6_list_insert(n, ND6_LIST_STATIC);
	announce(f, n);
	if (out != nullptr)
		*out = r;
	return 0;
}

// An existing entry takes the request's flags and link address.
int
update_entry(iff *f, nd6_nh *n, uint8_t nhtype, uint8_t flags, const uint8_t *lladdr,
    uint32_t l2idx)
{
	rnh *nh = &n->base;
	const uint8_t differ = uint8_t((nh->rnh_flags ^ flags) & REQ_FLAGS);
	if (lladdr == nullptr && (differ & ND6F_STATIC) == 0) {
		nh->rnh_flags = uint8_t((nh->rnh_flags & ~REQ_FLAGS) | flags);
		return 0;
	}
	nd6_list_remove(n);
	nd6_update_irb_mac(nh, nullptr);
	const in6_link_procs *lp = in6_linkprocs(f);
	if (lladdr != nullptr) {
		nd6_set_underlying_iflindex(nh, l2idx);
		if (lp->setrewrite != nullptr)
			(void)lp->setrewrite(f, nh, lladdr, f->iff_ifl->ifl_ifd);
		if (nh->rnh_type != RNH_UNICAST)
			nd6_set_type(n, RNH_UNICAST, lp->output);
	}
	nd6_flush(n, 0);
	nh->rnh_flags = uint8_t((nh->rnh_flags & ~REQ_FLAGS) | flags);
	if (lladdr != nullptr)
		nd6_update_irb_mac(nh, lladdr);
	if (flags & ND6F_STATIC) {
		n->nd_state = ND6_LLINFO_REACHABLE;
		n->nd_expire = 0;
		nd6_list_insert(n, ND6_LIST_STATIC);
	} else if (lladdr == nullptr || nhtype == RNH_REJECT) {
		// Made static before and given back to discovery: it must be
		// learnt again.
		n->nd_state = ND6_LLINFO_RETRY;
		n->nd_probes = 0;
		n->nd_expire = 0;
		nd6_send_ns(n, 0);
		nd6_list_insert(n, ND6_LIST_DYNAMIC);
	} else {
		n->nd_state = ND6_LLINFO_REACHABLE;
		n->nd_expire = nd6_now() + ND_IFF(f)->nd_reachable;
		nd6_list_insert(n, ND6_LIST_DYNAMIC);
	}
	report(f, nh);
	return 0;
}

} // namespace

int
nd6_rtrequest(rtb *t, int op, uint16_t plen, const uint8_t *dst, uint8_t rttype,
    uint32_t iflidx, uint8_t nhtype, uint8_t flags, const uint8_t *gw, rt **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (dst == nullptr || plen != 128 || (rttype != RT_HOST && rttype != RT_HOST_DOWN))
		return EADDRNOTAVAIL;
	if (nhtype != RNH_DISCARD && nhtype != RNH_REJECT && nhtype != RNH_UNICAST)
		return EADDRNOTAVAIL;
	auto *f = static_cast<iff *>(itable32_lookup(iftable[AF_INET6_RT], iflidx));
	if (f == nullptr) {
		kern_log(LOG_ERR, "%s: could not find iff corresponding to ifindex %u", "nd6_rtrequest",
		    iflidx);
		return EINVAL;
	}
	if (!nd6_is_ether(f))
		return EOPNOTSUPP;
	const bool proxy = nhtype == RNH_DISCARD;
	// A replica deletes what its master made, whatever the flags say.
	if (proxy && (flags & REQ_FLAGS) != REQ_FLAGS && !(op == 3 && in_is_state_replica()))
		return EINVAL;
	if (t == nullptr)
		t = nd6_family_rtb(f);
	// A proxy entry's route is the one with the group's route data.
	rt *r = nullptr;
	if (proxy)
		r = ip6_rtfind(dst, RT_HOST << 4 | RT_HOST_DOWN, iflidx, RTD_KIND_NH, 0, t);
	if (r == nullptr)
		r = ip6_rtfind(dst, RT_HOST << 4 | RT_HOST_DOWN, iflidx, 0, 0, t);
	rnh *nh = r != nullptr ? r->rt_nh : nullptr;
	bool is_entry = nh != nullptr && nd6_is_nbr_type(nh) && (nh->rnh_flags & ND6F_ND);
	switch (op) {
	case 1:
	case 2: {
		const uint8_t *lladdr = nullptr;
		if (gw != nullptr)
			if (int e = gateway_lladdr(gw, &lladdr))
				return e;
		// On an IRB unit the gateway also names the layer-2 unit.
		const uint32_t l2idx = irb_nh_l2idx_of(f, gw);
		if (lladdr == nullptr && (flags & ND6F_STATIC) &&
		    (!is_entry || nh->rnh_type == RNH_HOLD))
			return EDESTADDRREQ;
		flags &= REQ_FLAGS;
		if (flags == ND6F_PUBLISH)
			return EINVAL;
		if (r != nullptr) {
			if (!is_entry)
				return EADDRNOTAVAIL;
			if (proxy || nh->rnh_type == RNH_DISCARD) {
				// An entry held by nothing but its route gives way to the
				// new proxy; a proxy entry becomes an ordinary one only by
				// a delete and an add.
				if (!proxy || nh->rnh_refcnt > 1 || nh->rnh_kflags != 0)
					return EADDRNOTAVAIL;
				if (lladdr == nullptr)
					return EDESTADDRREQ;
				rt *sub = ip6_rtmatch(3, dst, iflidx, t);
				if (sub == nullptr || sub->rt_nh == nullptr ||
				    sub->rt_nh->rnh_type != RNH_RESOLVE)
					return EADDRNOTAVAIL;
				nd6_free(ND(nh), 1);
				return new_proxy(t, f, sub, dst, flags, lladdr, out);
			}
			if (int e = update_entry(f, ND(nh), nhtype, flags, lladdr, l2idx))
				return e;
			if (out != nullptr)
				*out = r;
			return 0;
		}
		// A new entry needs the subnet's resolve route on the unit and its
		// link address.
		rt *sub = ip6_rtmatch(3, dst, iflidx, t);
		if (sub == nullptr || sub->rt_nh == nullptr || sub->rt_nh->rnh_type != RNH_RESOLVE)
			return EADDRNOTAVAIL;
		if (lladdr == nullptr)
			return EDESTADDRREQ;
		if (proxy) {
			// Not for an address a route of its own already covers.
			rt *exact = ip6_rtmatch(1, dst, 0, t);
			if (exact != nullptr && exact->rt_plen == 128)
				return EADDRNOTAVAIL;
			return new_proxy(t, f, sub, dst, flags, lladdr, out);
		}
		nd6_nh *n = nd6_rtclone(sub->rt_nh, dst, flags, lladdr, nullptr, 0, 1, l2idx);
		if (n == nullptr)
			return ENOMEM;
		if (flags & ND6F_STATIC) {
			n->nd_state = ND6_LLINFO_REACHABLE;
			n->nd_expire = 0;
			nd6_list_insert(n, ND6_LIST_STATIC);
		} else {
			// Configured but not static: asked once whether it answers.
			uint8_t target[16];
			memcpy(target, dst, 16);
			nd6_ns_output(f, &n->base, nullptr, target, 0);
			nd6_list_insert(n, ND6_LIST_DYNAMIC);
		}
		if (out != nullptr)
			*out = static_cast<rt *>(n->base.rnh_link);
		return 0;
	}
	case 3: {
		if (!is_entry)
			return EADDRNOTAVAIL;
		nd6_nh *n = ND(nh);
		if (nh->rnh_refcnt <= 1) {
			nd6_free(n, 1);
			return 0;
		}
		// Others still hold it: it only stops being configured, and is
		// learnt again.
		const uint8_t had = uint8_t(nh->rnh_flags & REQ_FLAGS);
		nd6_irb_unbind(nh);
		nh->rnh_flags &= uint8_t(~REQ_FLAGS);
		nd6_list_remove(n);
		n->nd_probes = 0;
		n->nd_expire = 0;
		nd6_send_ns(n, 0);
		nd6_list_insert(n, ND6_LIST_DYNAMIC);
		if (had)
			report(f, nh);
		return 0;
	}
	}
	return EOPNOTSUPP;
}

} // namespace kernel
