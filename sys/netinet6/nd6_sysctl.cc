// The neighbour cache as user programs read it: net.inet6.nd6_nbrinfo,
// one 48-byte record per entry (static list first), and the per-family
// retransmission timer and base reachable time, read and set through
// 8-byte records {logical-interface index, value}.

#include "netinet6/nd6.h"

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

struct nd6_nbrinfo_rec {
	uint32_t nbr_nhidx;
	uint32_t nbr_iflidx;
	uint8_t nbr_addr[28];
	uint32_t nbr_probes;
	uint32_t nbr_expire;	// seconds from now, 0 when past
	int16_t nbr_state;
	uint8_t nbr_isrouter;
	uint8_t nbr_pad;
};
static_assert(sizeof(nd6_nbrinfo_rec) == 48);
static_assert(offsetof(nd6_nbrinfo_rec, nbr_probes) == 36);
static_assert(offsetof(nd6_nbrinfo_rec, nbr_state) == 44);

namespace {

struct nd6_param_rec {
	uint32_t iflidx;
	uint32_t value;
};
static_assert(sizeof(nd6_param_rec) == 8);

int
sysctl_nbrinfo(sysctl_oid *, void *, int, sysctl_req *req)
{
	uint32_t now = nd6_now();
	for (uint8_t list = ND6_LIST_STATIC; list <= ND6_LIST_DYNAMIC; list++) {
		for (nd6_nh *n = nd6_list_first(list); n != nullptr; n = nd6_list_next(n)) {
			nd6_nbrinfo_rec r = {};
			r.nbr_nhidx = n->base.rnh_index;
			iff *f = n->base.rnh_iff;
			r.nbr_iflidx = f != nullptr && f->iff_ifl != nullptr ? f->iff_ifl->ifl_index : 0;
			memcpy(r.nbr_addr, n->nd_sin6, sizeof r.nbr_addr);
			r.nbr_probes = n->nd_probes;
			r.nbr_expire = n->nd_expire > now ? n->nd_expire - now : 0;
			r.nbr_state = n->nd_state;
			r.nbr_isrouter = n->nd_isrouter;
			if (int error = SYSCTL_OUT(req, &r, sizeof r))
				return error;
		}
	}
	return 0;
}

// The family of a record's unit: an IPv6 family on an Ethernet device.
in6_ether_iff *
param_family(const nd6_param_rec &r)
{
	iff *f = iff_by_index(r.iflidx, AF_INET6_RT);
	if (f == nullptr || !nd6_is_ether(f) || f->iff_proc == nullptr)
		return nullptr;
	return ND_IFF(f);
}

// Moves the expiry of the family's dynamic entries in the given states
// by delta seconds (never below now).
void
shift_expiry(iff *f, int64_t delta, bool (*pick)(int16_t state))
{
	uint32_t now = nd6_now();
	for (nd6_nh *n = nd6_list_first(ND6_LIST_DYNAMIC); n != nullptr; n = nd6_list_next(n)) {
		if (n->base.rnh_iff != f || !pick(n->nd_state))
			continue;
		int64_t e = int64_t(n->nd_expire) + delta;
		n->nd_expire = uint32_t(e < int64_t(now) ? now : e);
	}
}

int
param_request(sysctl_req *req, bool retrans)
{
	nd6_param_rec r = {};
	if (req->newptr == nullptr) {
		// A read names the unit in the old buffer's first word.
		if (req->oldptr == nullptr)
			return SYSCTL_OUT(req, &r, sizeof r);
		return EINVAL;
	}
	if (req->newlen != sizeof r)
		return EINVAL;
	if (int error = SYSCTL_IN(req, &r, sizeof r))
		return error;
	in6_ether_iff *e = param_family(r);
	if (e == nullptr)
		return EINVAL;
	nd6_param_rec old = {r.iflidx, retrans ? e->nd_retrans : e->nd_basereachable};
	if (int error = SYSCTL_OUT(req, &old, sizeof old))
		return error;
	if (r.value == 0)
		return 0;
	if (retrans) {
		int64_t delta = (int64_t(r.value) - int64_t(e->nd_retrans)) / 1000;
		e->nd_retrans = r.value;
		shift_expiry(&e->base, delta, [](int16_t s) {
			return s != ND6_LLINFO_REACHABLE && s != ND6_LLINFO_STALE &&
			    s != ND6_LLINFO_RETRY;
		});
	} else {
		uint32_t before = e->nd_reachable;
		e->nd_basereachable = r.value;
		e->nd_reachable = nd6_compute_reachable(r.value);
		shift_expiry(&e->base, int64_t(e->nd_reachable) - int64_t(before),
		    [](int16_t s) { return s == ND6_LLINFO_REACHABLE; });
	}
	return 0;
}

int
sysctl_retrans(sysctl_oid *, void *, int, sysctl_req *req)
{
	return param_request(req, true);
}

int
sysctl_basereachable(sysctl_oid *, void *, int, sysctl_req *req)
{
	return param_request(req, false);
}

} // namespace

SYSCTL_DECL(_net_inet6);
SYSCTL_PROC(_net_inet6, OID_AUTO, nd6_nbrinfo, CTLTYPE_OPAQUE | CTLFLAG_RD, nullptr, 0,
    sysctl_nbrinfo, "S", "");
SYSCTL_PROC(_net_inet6, OID_AUTO, nd6_retrans, CTLTYPE_OPAQUE | CTLFLAG_RW, nullptr, 0,
    sysctl_retrans, "S", "");
SYSCTL_PROC(_net_inet6, OID_AUTO, nd6_basereachable, CTLTYPE_OPAQUE | CTLFLAG_RW, nullptr, 0,
    sysctl_basereachable, "S", "");

} // namespace kernel
