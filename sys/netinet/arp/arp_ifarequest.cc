// Address requests of the IPv4 families whose neighbours ARP learns:
// around each address the subnet's resolve route, its broadcast and
// network host routes, the local next hop with its host routes, and the
// elections; /32 addresses make the family its own unnumbered donor.

#include "netinet/arp/arp_var.h"
#include "netinet/in_arp.h"

#include "net/if_unnum.h"
#include "net/route/radix.h"
#include "net/rnh/rnh_resolve.h"
#include "net/route/route.h"
#include "netinet/in_caps.h"
#include "netinet/in_pending.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet/in_procs.h"
#include "netinet/in_rtable.h"
#include "netinet/in_var.h"
#include "sys/errno.h"

namespace kernel {


namespace {

constexpr uint8_t RT_IFROUTE = 7;	// a subnet's resolve route
constexpr uint8_t RT_IFHOST = 9;	// a /32 host route on an interface
constexpr uint8_t RT_IFHOST_DOWN = 12;

// The request's pairs as this binding reads them: the routing socket
// hands the link-layer address in the last slot.
struct request {
	ifa_slot local, dst, bcast, lladdr, fifth;
	uint16_t cfglen;
	uint16_t flags;
	const net_request *req;
};

request
decode(const ifa_req *rq)
{
	auto p = [&](int i) { return ifa_req_slot(rq, i); };
	return {p(0), p(1), p(2), p(4), p(3), rq->word, rq->flags, rq->req};
}

uint32_t
unit_index(const iff *f)
{
	return f->iff_ifl != nullptr ? f->iff_ifl->ifl_index : 0;
}

bool
arp_entry_type(uint8_t t)
{
	return t == RNH_UNICAST || t == RNH_HOLD || t == RNH_DISCARD;
}

rt *
owning_route(const rnh *nh)
{
	return nh != nullptr ? static_cast<rt *>(nh->rnh_link) : nullptr;
}

// The subnet next hop's record moves to p: the link, the route layer and
// every neighbour below the subnet on this unit are told.
int
point_subnet_at(rtb *t, iff *f, ifa *a, ifa *p)
{
	rnh *s = a->ifa_remote_nh;
	if (s == nullptr || p == nullptr || s->rnh_ifa == p)
		return 0;
	s->rnh_ifa = p;
	if (auto drv = in_iff_linkprocs(f)->driver_nh)
		if (int e = drv(2, s))
			return e;
	rnh_change(s);
	if (rt *sub = owning_route(s))
		t->rtb_ops->rn_walk(t, sub, 3, unit_index(f), nullptr, 0,
		    reinterpret_cast<rn_walk_fn>(arp_rtchange), p);
	return 0;
}

// The record of the family whose local next hop the local /32 route on
// the unit leads to.
rt *
local_route(rtb *t, iff *f, const uint8_t *local, ifa **out)
{
	*out = nullptr;
	rt *r = ip_rtfind(t, local, unit_index(f));
	if (r == nullptr || r->rt_nh == nullptr || r->rt_nh->rnh_type != RNH_LOCAL ||
	    (r->rt_type != RT_IFHOST && r->rt_type != RT_IFHOST_DOWN))
		return nullptr;
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next)
		if (a->ifa_local_nh == r->rt_nh)
			*out = a;
	return r;
}

void
donor_self(iff *f, int delta)
{
	auto *in = reinterpret_cast<in_iff *>(f);
	if (delta > 0 && in->ii_slash32++ == 0) {
		in->ii_donor = unit_index(f);
		if (iff_unnum_attach(f, arp_handle_donor_ifa_update) != 0)
			in->ii_donor = 0;
	} else if (delta < 0 && in->ii_slash32 > 0 && --in->ii_slash32 == 0) {
		(void)arp_cleanup_iff_unnum_nhs_table(f);
		(void)iff_unnum_detach(f);
	}
}

int
add(iff *f, rtb *t, const request &q, ifa **out)
{
	if (f->iff_flags & IFFF_UNNUMBERED)
		return EOPNOTSUPP;
	if (q.local.len == 0)
		return EINVAL;
	if ((q.flags & IFAF_MASTER_ONLY) && !in_is_master())
		return EOPNOTSUPP;
	uint32_t ifidx = unit_index(f);
	bool slash32 = q.cfglen == 32;

	// A learned neighbour at our own address makes way; anything else
	// already at the address refuses.
	rt *m = ip_rtmatch(3, q.local.addr, ifidx, t);
	rnh *arp_entry = nullptr;
	if (m != nullptr && m->rt_plen == 32) {
		if (m->rt_nh == nullptr || !arp_entry_type(m->rt_nh->rnh_type))
			return EADDRINUSE;
		arp_entry = m->rt_nh;
	}
	ifa *o = m != nullptr && m->rt_nh != nullptr ? m->rt_nh->rnh_ifa : nullptr;
	if (o != nullptr && o->ifa_iff != f)
		o = nullptr;

	uint8_t b[4], n[4];
	if (int e = in_chkaddrs(slash32 ? IN_CLASS_LOCAL : IN_CLASS_SUBNET, o, q.cfglen, q.dst.len,
	    q.dst.addr, q.local.len, q.local.addr, q.bcast.len, q.bcast.addr, b, n))
		return e;
	uint8_t net[4] = {};
	if (q.dst.len != 0)
		be32_put(net, be32_get(q.dst.addr) & in_mask(q.dst.len));

	// A subnet may not swallow a longer one of the family.
	if (!slash32)
		for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next)
			if (a->ifa_remote_nh != nullptr && a->ifa_plen > q.dst.len &&
			    ((be32_get(a->ifa_dest) ^ be32_get(net)) & in_mask(q.dst.len)) == 0)
				return EADDRNOTAVAIL;

	if (q.lladdr.len != 0)
		return EOPNOTSUPP;	// own link-layer addresses: not taken yet

	in_ifa *a = in_ifa_alloc(f);
	if (a == nullptr)
		return ENOMEM;
	a->ia_plen = q.cfglen;
	a->ia.ifa_flags = q.flags & IFAF_REQUESTED;
	bool priv = f->iff_ifl != nullptr && (f->iff_ifl->ifl_kflags & IFLKF_PRIVATE);
	rnh *bnh = nullptr, *rnh_ = nullptr;
	int error = 0;
	auto undo = [&](rt *localrt) {
		if (localrt != nullptr)
			rt_delete(t, localrt);
		if (a->ia.ifa_local_nh != nullptr)
			(void)in_nhfree(a->ia.ifa_local_nh, f);
		if (rnh_ != nullptr)
			(void)arp_free(AN(rnh_), 1, 1);
		if (bnh != nullptr)
			(void)arp_free(AN(bnh), 1, 1);
		in_ifa_free(&a->ia);
		return error != 0 ? error : ENOMEM;
	};

	if (o != nullptr) {
		a->ia.ifa_remote_nh = o->ifa_remote_nh;
		a->ia.ifa_mcast_nh = o->ifa_mcast_nh;
		a->ia.ifa_nd_nh = o->ifa_nd_nh;
		a->ia.ifa_flags |= o->ifa_flags & IFAF_IFDEST;
		__builtin_memcpy(a->ia.ifa_dest, o->ifa_dest, 4);
		a->ia.ifa_plen = o->ifa_plen;
	} else if (!slash32 && q.dst.len != 31) {
		bnh = arp_nhalloc(RNH_BCAST, f, b, priv);
		rnh_ = arp_nhalloc(RNH_RECEIVE, f, n, priv);
		if (bnh == nullptr || rnh_ == nullptr)
			return undo(nullptr);
		bnh->rnh_ifa = rnh_->rnh_ifa = &a->ia;
		rnh_->rnh_table = t->rtb_index;
		rnh *made[2] = {bnh, rnh_};
		for (rnh *nh : made) {
			rt *r = rt_add(t, 32, nh == bnh ? b : n, 0, RT_IFHOST, ifidx, 0, nh, nullptr);
			if (r == nullptr)
				return undo(nullptr);
			nh->rnh_link = r;	// the host route owns it
		}
		a->ia.ifa_mcast_nh = bnh;
		a->ia.ifa_nd_nh = rnh_;
	}

	rnh *l = nullptr;
	if ((error = in_nhlocal(q.req, q.local.addr, f, &l)) != 0)
		return undo(nullptr);
	a->ia.ifa_local_nh = l;
	__builtin_memcpy(a->ia.ifa_addr, q.local.addr, 4);
	uint8_t htype = (a->ia.ifa_flags & IFAF_IFDEST) ? RT_IFHOST_DOWN : RT_IFHOST;
	rt *localrt = rt_add(t, 32, q.local.addr, 0, htype, ifidx, 0, l, nullptr);
	if (localrt == nullptr)
		return undo(nullptr);

	if (o == nullptr && !slash32) {
		rt *sub = rtr_add(t, q.dst.len, net, RT_IFROUTE, ifidx, 0, &a->ia, &arp_rtr_parms,
		    arp_resolve, nullptr);
		if (sub == nullptr)
			return undo(localrt);
		a->ia.ifa_remote_nh = sub->rt_nh;
		__builtin_memcpy(a->ia.ifa_dest, net, 4);
		a->ia.ifa_plen = uint8_t(q.dst.len);
	}

	if (arp_entry != nullptr)
		(void)arp_free(AN(arp_entry), m->rt_type == RT_DAEMON ? 0 : 1, 1);

	ifa *p = in_ifaadd(f, &a->ia);
	*out = &a->ia;
	arprequest(AN(l), f);
	// The link refusing the record's subnet is told in the log only: the
	// record is in the list and stays.
	(void)point_subnet_at(t, f, &a->ia, p);
	if (slash32)
		donor_self(f, 1);
	return 0;
}

int
change(iff *f, rtb *t, const request &q, ifa **out)
{
	if (q.local.len != 32)
		return EDESTADDRREQ;
	ifa *a;
	rt *r = local_route(t, f, q.local.addr, &a);
	if (r == nullptr || a == nullptr)
		return ENOENT;	// a local route without its record is refused too
	if (a->ifa_remote_nh == nullptr)
		return EOPNOTSUPP;
	*out = a;
	uint8_t b[4], n[4];
	rt *sub = owning_route(a->ifa_remote_nh);
	uint16_t dlen = q.dst.len != 0 ? q.dst.len : a->ifa_plen;
	const uint8_t *dst = q.dst.len != 0 ? q.dst.addr : a->ifa_dest;
	if (int e = in_chkaddrs(IN_CLASS_SUBNET, a, in_ifa_of(a)->ia_plen, dlen, dst, q.local.len,
	    q.local.addr, q.bcast.len, q.bcast.addr, b, n))
		return e;
	(void)sub;
	bool changed = false;
	rnh *bnh = a->ifa_mcast_nh, *rcv = a->ifa_nd_nh;
	rt *brt = owning_route(bnh);
	if (bnh != nullptr && rcv != nullptr && brt != nullptr &&
	    __builtin_memcmp(brt->rt_key, b, 4) != 0) {
		// The two next hops exchange roles and keep their indexes.
		rcv->rnh_type = RNH_BCAST;
		rcv->rnh_output = in_bmcast_output;
		bnh->rnh_type = RNH_RECEIVE;
		bnh->rnh_output = in_recv_output;
		bnh->rnh_table = t->rtb_index;
		for (ifa *x = f->iff_addrs; x != nullptr; x = x->ifa_next)
			if (x->ifa_mcast_nh == bnh) {
				x->ifa_mcast_nh = rcv;
				x->ifa_nd_nh = bnh;
			}
		auto drv = in_iff_linkprocs(f)->driver_nh;
		rnh *swapped[2] = {rcv, bnh};
		for (rnh *nh : swapped) {
			if (drv != nullptr)
				if (int e = drv(2, nh))
					return e;
			rnh_change(nh);
		}
		changed = true;
	}
	uint16_t req = q.flags & IFAF_REQUESTED;
	if ((req & IFAF_MASTER_ONLY) && !in_is_master())
		return EOPNOTSUPP;
	if (req != (a->ifa_flags & IFAF_REQUESTED)) {
		a->ifa_flags = uint16_t((a->ifa_flags & ~IFAF_REQUESTED) | req);
		ifa *p = in_ifachangef(f, a);
		if (int e = point_subnet_at(t, f, a, p))
			return e;
		changed = true;
	}
	if (changed)
		ifa_changed(a);
	return 0;
}

int
remove(iff *f, rtb *t, const request &q)
{
	if (q.local.len != 32)
		return EINVAL;
	ifa *a;
	rt *r = local_route(t, f, q.local.addr, &a);
	if (r == nullptr || a == nullptr)
		return EINVAL;	// a local route without its record is refused too
	rt_delete(t, r);
	ifa *p = in_ifadelete(f, a);
	if (rnh *s = a->ifa_remote_nh) {
		if (p != nullptr) {
			(void)point_subnet_at(t, f, a, p);
		} else {
			ifa *plain = nullptr, *last_ll = nullptr;
			for (ifa *x = f->iff_addrs; x != nullptr; x = x->ifa_next)
				if (x->ifa_remote_nh == s) {
					if (x->ifa_flags & IFAF_OWN_LLADDR)
						last_ll = x;
					else
						plain = x;
				}
			if (plain == nullptr && last_ll != nullptr) {
				(void)point_subnet_at(t, f, a, last_ll);
			} else if (plain == nullptr) {
				// The subnet's last address: its neighbours, broadcast and
				// network routes go, then the subnet route.
				if (rt *sub = owning_route(s)) {
					t->rtb_ops->rn_walk(t, sub, 3, unit_index(f), nullptr, 0,
					    arp_rtdelete, nullptr);
					rtr_delete(t, sub);
				}
			} else if (s->rnh_ifa == a) {
				(void)point_subnet_at(t, f, a, plain);
			}
		}
	}
	if (a->ifa_local_nh != nullptr)
		(void)in_nhfree(a->ifa_local_nh, f);
	a->ifa_local_nh = nullptr;
	if (in_ifa_of(a)->ia_plen == 32)
		donor_self(f, -1);
	in_ifa_free(a);
	return 0;
}

} // namespace

int
arp_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (rq == nullptr)
		return EINVAL;
	request q = decode(rq);
	if (q.fifth.len != 0)
		return EINVAL;
	rtb *t = in_iff_rtb(f);
	if (t == nullptr)
		return ENOENT;
	ifa *res = nullptr;
	int error;
	switch (op) {
	case 1:
		error = add(f, t, q, &res);
		break;
	case 2:
		error = change(f, t, q, &res);
		break;
	case 3:
		error = remove(f, t, q);
		break;
	case 4:
	case 5:
		res = (op == 4 ? in_ifaget : in_ifagetnext)(f, q.dst.addr, q.dst.len, q.local.addr,
		    q.local.len, 0, 0);
		error = res != nullptr ? 0 : ENOENT;
		break;
	default:
		return EOPNOTSUPP;
	}
	if (error == 0 && out != nullptr)
		*out = res;
	return error;
}

} // namespace kernel
