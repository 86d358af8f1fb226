// The address request of the IPv6 circuit media.

#include "netinet6/media/in6_vc_ifa.h"

#include "net/if_var.h"
#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/media/in_media.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/media/in6_media_nh.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/socket.h"
#include "sys/systm.h"
#include "net/route/route_families.h"

namespace kernel {

namespace {

// Carries out address requests on IPv6 circuit units. in6_ifa_request checks the request, finds
// the family's table and hands an add or a delete to the medium's functions, here add and remove,
// with the in6_vc_ops as untyped context. Addresses of one subnet can share a destination next
// hop, whose rnh_link leads to the subnet's route and whose rnh_ifa names the owning address. Both
// functions move that ownership when the address list changes, and remove takes down the route and
// next hop once no address needs them.
constexpr uint8_t RT_IFROUTE = 7;
constexpr int MATCH_EXACT_UNIT = 0xa7;
constexpr uint8_t RTS_MSG_IFA = 8;
constexpr uint32_t REP_IFA_DEST = 2;	// the destination next hop's item


rt *
owning_route(const rnh *nh)
{
	return nh != nullptr ? static_cast<rt *>(nh->rnh_link) : nullptr;
}

void
walk_subnet(rtb *t, iff *f, rt *sub, rn_walk_fn fn, void *arg)
{
	if (sub != nullptr && t->rtb_ops != nullptr && t->rtb_ops->rn_walk != nullptr)
		t->rtb_ops->rn_walk(t, sub, 3, in6_iff_unit_index(f), nullptr, 0, fn, arg);
}

bool
shared(const iff *f, const ifa *a, const rnh *nh)
{
	for (const ifa *x = f->iff_addrs; x != nullptr; x = x->ifa_next)
		if (x != a && x->ifa_remote_nh == nh)
			return true;
	return false;
}

int
add(const void *ctx, iff *f, rtb *t, const ifa_req *rq, ifa **out)
{
	const auto *ops = static_cast<const in6_vc_ops *>(ctx);
	const in6_ifa_addr local = in6_ifa_slot(rq, 0), dst = in6_ifa_slot(rq, 1);
	const uint32_t ifidx = in6_iff_unit_index(f);
	const bool p2p = in6_vc_is_p2p(f);
	if (dst.len == 128 && ip6_rtfind(dst.addr(), MATCH_EXACT_UNIT, ifidx, 0, 0, t) != nullptr)
		return EADDRINUSE;
	ifa *owner = nullptr;
	rt *neighbour = nullptr;
	if (local.len != 0 && dst.len != 0) {
		rt *m = ip6_rtmatch(3, local.addr(), ifidx, t);
		if (m != nullptr && m->rt_plen == 128) {
			if (m->rt_nh == nullptr || m->rt_nh->rnh_type != RNH_UNICAST)
				return EADDRINUSE;
			// A unicast host route at the local address is a static neighbour that the new address
			// replaces. It is only remembered here, because later steps can still fail.
			neighbour = m;
		} else if (m != nullptr && m->rt_nh != nullptr) {
			// A shorter match means the local address falls inside a subnet that already has a
			// route. The address behind that route becomes the owner only if it belongs to this
			// family.
			owner = m->rt_nh->rnh_ifa;
			if (owner != nullptr && owner->ifa_iff != f)
				owner = nullptr;
			for (ifa *x = f->iff_addrs; owner != nullptr && x != nullptr; x = x->ifa_next)
				if (x->ifa_remote_nh == owner->ifa_remote_nh && x->ifa_local_nh != nullptr &&
				    memcmp(x->ifa_addr, local.addr(), 16) == 0)
					return EADDRINUSE;
		}
	}
	if (int e = in6_chkaddrs(p2p ? IN6_IFCLASS_P2P : IN6_IFCLASS_MULTI, owner, rq->word,
	    dst.len, dst.addr(), local.len, local.addr(), in6_iff_on_loopback(f)))
		return e;
	in6_ifa *a6 = in6_ifa_for_request(f, rq);
	if (a6 == nullptr)
		return ENOMEM;
	ifa *a = &a6->ia;
	if (local.len != 0) {
		memcpy(a->ifa_addr, local.addr(), 16);
		if (int e = in6_nhlocal(local.addr(), f, &a->ifa_local_nh)) {
			in6_ifa_free(a);
			return e;
		}
	}
	rnh *nh = nullptr;
	if (owner != nullptr) {
		// An address inside an existing subnet adds no route. It takes the owner's next hop,
		// destination and prefix length, not those of the request.
		a->ifa_remote_nh = owner->ifa_remote_nh;
		a->ifa_flags |= owner->ifa_flags & in6::IFAF_DEST_DOWN;
		memcpy(a->ifa_dest, owner->ifa_dest, 16);
		a->ifa_plen = owner->ifa_plen;
	} else if (dst.len != 0) {
		nh = ops->nhalloc(p2p ? RNH_UNICAST : RNH_REJECT, f, dst.addr(), dst.len,
		    in6_ifa_dest_nhindex(rq));
		rt *r = nullptr;
		if (nh != nullptr) {
			nh->rnh_ifa = a;
			r = rt_add(t, dst.len, static_cast<const uint8_t *>(nh->rnh_addr) + 8, 0,
			    RT_IFROUTE, ifidx, 0, nh, nullptr);
		}
		if (r == nullptr) {
			if (nh != nullptr)
				ops->nhfree(nh);
			in6_ifa_release(f, a);
			return ENOMEM;
		}
		nh->rnh_link = r;
		a->ifa_remote_nh = nh;
		memcpy(a->ifa_dest, static_cast<const uint8_t *>(nh->rnh_addr) + 8, 16);
		a->ifa_plen = uint8_t(dst.len);
	}
	// The neighbour goes only now, when nothing further can fail, so a refused request leaves it
	// in place.
	if (neighbour != nullptr)
		(void)ops->rtdelete(f->iff_ifl, neighbour);
	// The result is the address that should own the next hop, which need not be the new one. If
	// ownership changes on a multipoint unit, the routes under the subnet are walked as well.
	ifa *p = in6_ifaadd(f, a);
	rnh *s = a->ifa_remote_nh;
	if (p != nullptr && s != nullptr && s->rnh_ifa != p) {
		if (!p2p)
			walk_subnet(t, f, owning_route(s), in6_atm_rtchange, p);
		s->rnh_ifa = p;
		rnh_change(s);
	}
	*out = a;
	return 0;
}

int
remove(const void *ctx, iff *f, rtb *t, ifa *a)
{
	const auto *ops = static_cast<const in6_vc_ops *>(ctx);
	ifa *p = in6_ifadelete(f, a);
	if (rnh *s = a->ifa_remote_nh) {
		const bool p2p = in6_vc_is_p2p(f);
		// Teardown needs both no successor and no other address on the family still holding this
		// next hop.
		if (p == nullptr && !shared(f, a, s)) {
			rt *sub = owning_route(s);
			// The neighbours go first, while the subnet's route that the walk starts from still
			// exists. That route was read from rnh_link before the link is cleared below.
			if (!p2p)
				walk_subnet(t, f, sub, ops->rtdelete, f->iff_ifl);
			s->rnh_link = nullptr;
			if (sub != nullptr)
				rt_delete(t, sub);
			ops->nhfree(s);
		} else if (p != nullptr && s->rnh_ifa != p) {
			if (!p2p)
				walk_subnet(t, f, owning_route(s), in6_atm_rtchange, p);
			s->rnh_ifa = p;
			rnh_change(s);
		}
		// The next hop may just have been freed, so the record must not carry the pointer into
		// in6_ifa_release.
		a->ifa_remote_nh = nullptr;
	}
	in6_ifa_release(f, a);
	return 0;
}

} // namespace

in6_ifa_addr
in6_ifa_slot(const ifa_req *rq, int i)
{
	in6_ifa_addr a = {};
	if (rq->a[i].addr == nullptr || rq->a[i].len == 0)
		return a;
	a.len = rq->a[i].len;
	// The words the length needs, as the request holds them.
	const unsigned bits = a.len < 128 ? a.len : 128;
	// Whole words are copied: 33 bits give (33 + 31) / 32 = 2 words, or 8 bytes, and the rest of
	// buf stays zero. The cap at 128 keeps the copy within 16 bytes, while len keeps the given
	// value so that in6_ifa_request can refuse it.
	memcpy(a.buf, rq->a[i].addr, 4 * ((bits + 31) / 32));
	return a;
}

uint32_t
in6_iff_unit_index(const iff *f)
{
	return f->iff_ifl != nullptr ? f->iff_ifl->ifl_index : 0;
}

bool
in6_iff_on_loopback(const iff *f)
{
	return f->iff_ifl != nullptr && f->iff_ifl->ifl_ifd != nullptr &&
	    (f->iff_ifl->ifl_ifd->ifd_devflags & IFD_LOOPBACK);
}

bool
in6_vc_is_p2p(const iff *f)
{
	return f->iff_ifl != nullptr && (f->iff_ifl->ifl_flags & IFF_POINTOPOINT);
}

rtb *
in6_iff_rtb(const iff *f)
{
	return rt_table_find(AF_INET6_RT, f->iff_rtbindex);
}

uint32_t
in6_ifa_dest_nhindex(const ifa_req *rq)
{
	return in_media_nhindex(rq->req, RTS_MSG_IFA, REP_IFA_DEST);
}

int
in6_ifa_request(const in6_ifa_medium &m, const void *ctx, iff *f, int op, const ifa_req *rq,
    ifa **out)
{
	if (out != nullptr)
		*out = nullptr;
	// The mask slot must be empty.
	if (f == nullptr || rq == nullptr || in6_ifa_slot(rq, 3).len != 0)
		return EINVAL;
	rtb *t = in6_iff_rtb(f);
	if (t == nullptr)
		return ENOENT;
	const in6_ifa_addr local = in6_ifa_slot(rq, 0), dst = in6_ifa_slot(rq, 1);
	// A local address must be a full host address, while a destination may be any prefix up to 128
	// bits. Length 0 counts as absent for both.
	if ((local.len != 0 && local.len != 128) || dst.len > 128)
		return EINVAL;
	ifa *res = nullptr;
	switch (op) {
	case 1:
		if (int e = m.add(ctx, f, t, rq, &res))
			return e;
		break;
	case 3: {
		ifa *a = in6_ifaget(f, dst.addr(), dst.len, local.addr(), local.len);
		return a != nullptr ? m.remove(ctx, f, t, a) : m.missing;
	}
	default:
		return in6_ifa_get_op(f, op, dst.addr(), dst.len, local.addr(), local.len, out);
	}
	if (out != nullptr)
		*out = res;
	return 0;
}

int
in6_vc_ifarequest(const in6_vc_ops *ops, iff *f, int op, const ifa_req *rq, ifa **out)
{
	static const in6_ifa_medium vc = {add, remove, EINVAL};
	return in6_ifa_request(vc, ops, f, op, rq, out);
}

int
in6_vc_nhrequest(const in6_vc_ops *ops, iff *f, int op, int type, uint32_t index,
    const uint8_t *gw, rnh **out)
{
	*out = nullptr;
	if (op != 1 || type != RNH_UNICAST || gw != nullptr || !in6_vc_is_p2p(f))
		return EOPNOTSUPP;
	// The lambda captures nothing, so ops has to reach it through the context argument. It passes
	// no prefix, since this next hop stands for the unit and not for an address.
	auto make = [](const void *ctx, iff *fam, uint32_t idx) {
		return static_cast<const in6_vc_ops *>(ctx)->nhalloc(RNH_UNICAST, fam, nullptr, 0, idx);
	};
	return in6_media_own_nh(f, index, make, ops, out);
}

} // namespace kernel
