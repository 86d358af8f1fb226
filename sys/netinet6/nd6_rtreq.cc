// Neighbour host routes asked for through the family's route slot: a /128
// of route type 9 or 12 with a link-level gateway makes (or changes) the
// neighbour with that link address; a delete frees it with its route.
// The request's flags are not taken yet: the entries age like learnt ones.

#include "netinet6/nd6.h"

#include "net/route.h"
#include "netinet6/ip6_lookup.h"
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
	(void)flags;
	// Proxy entries are not made yet.
	if (nhtype == RNH_DISCARD)
		return EINVAL;
	if (t == nullptr)
		t = nd6_family_rtb(f);
	rt *r = ip6_rtfind(dst, RT_HOST << 4 | RT_HOST_DOWN, iflidx, 0, 0, t);
	rnh *nh = r != nullptr ? r->rt_nh : nullptr;
	bool is_entry = nh != nullptr && nd6_is_nbr_type(nh) && (nh->rnh_flags & ND6F_ND);
	switch (op) {
	case 1:
	case 2: {
		const uint8_t *lladdr = nullptr;
		if (gw != nullptr)
			if (int e = gateway_lladdr(gw, &lladdr))
				return e;
		if (r != nullptr) {
			if (!is_entry)
				return EADDRNOTAVAIL;
			nd6_nh *n = ND(nh);
			if (lladdr != nullptr) {
				const in6_link_procs *lp = in6_linkprocs(f);
				if (lp->setrewrite != nullptr)
					(void)lp->setrewrite(f, nh, lladdr, f->iff_ifl->ifl_ifd);
				n->nd_state = ND6_LLINFO_REACHABLE;
				n->nd_expire = nd6_now() + ND_IFF(f)->nd_reachable;
				if (nh->rnh_type != RNH_UNICAST)
					nd6_set_type(n, RNH_UNICAST, lp->output);
				nd6_flush(n, 0);
				if (int e = nd6_driver_nh(f, 2, nh))
					return e;
				rnh_change(nh);
			}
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
		nd6_nh *n = nd6_rtclone(sub->rt_nh, dst, 0, lladdr, nullptr, 0, 1, 0);
		if (n == nullptr)
			return ENOMEM;
		nd6_list_insert(n, ND6_LIST_DYNAMIC);
		if (out != nullptr)
			*out = static_cast<rt *>(n->base.rnh_link);
		return 0;
	}
	case 3:
		if (!is_entry)
			return EADDRNOTAVAIL;
		nd6_free(ND(nh), 1);
		return 0;
	}
	return EOPNOTSUPP;
}

} // namespace kernel
