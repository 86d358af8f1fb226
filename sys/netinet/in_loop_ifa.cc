// Address requests of the discard and loopback families: each address is
// its local next hop, and its subnet, when it has one, a discard route.
// Nothing of an add that fails remains. Under Giant.

#include "netinet/in_loop.h"

#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_rtable.h"
#include "netinet/in_special.h"
#include "netinet/in_var.h"
#include "sys/errno.h"
#include "sys/malloc.h"

namespace kernel {

namespace {

// Serves address requests for discard and loopback families, with the two told apart by flags
// passed to one dispatcher. A request is decoded and checked, then add builds the address record,
// its local next hop and, for a subnet, a discard next hop with a route. The record points to both
// next hops, and the subnet's next hop points to its route, which is how a delete finds what to
// take down. The record joins the family only after every other piece exists.
constexpr uint8_t RT_IFROUTE = 7;
constexpr uint16_t IN_LOOP_IFA_FLAGS = 0x503;

using request = in_ifa_request;

request
decode(const ifa_req *rq)
{
	request q = in_ifa_decode(rq);
	// A host address names no subnet of its own.
	if (q.dst.len == 32 && q.local.len == 32 && be32_get(q.dst.addr) == be32_get(q.local.addr))
		q.dst = {};
	return q;
}

uint32_t
unit_index(const iff *f)
{
	return f->iff_ifl != nullptr ? f->iff_ifl->ifl_index : 0;
}

void
release_subnet_nh(rnh *nh)
{
	if (nh == nullptr)
		return;
	if (nh->rnh_addr != nullptr)
		free(nh->rnh_addr, M_IFADDR);
	// Cleared before the detach so that the next hop no longer names freed memory.
	nh->rnh_addr = nullptr;
	rnh_detach(nh);
}

int
add(iff *f, rtb *t, const request &q, bool discard, bool local_only, ifa **out)
{
	if (in_ifaget(f, q.dst.addr, q.dst.len, q.local.addr, q.local.len) != nullptr)
		return EADDRINUSE;
	if (int e = in_chkaddrs(IN_CLASS_LOCAL, nullptr, q.cfglen, q.dst.len, q.dst.addr,
	    q.local.len, q.local.addr, q.bcast.len, q.bcast.addr, nullptr, nullptr))
		return e;
	// A loopback host address is checked against the family's own.
	if (!discard && !local_only && q.cfglen == 32)
		for (ifa *o = f->iff_addrs; o != nullptr; o = o->ifa_next)
			if (o->ifa_local_nh != nullptr && q.local.len == 32 &&
			    be32_get(o->ifa_addr) == be32_get(q.local.addr))
				return EADDRINUSE;
	in_ifa *a = in_ifa_alloc(f);
	if (a == nullptr)
		return ENOMEM;
	rnh *l = nullptr;
	if (int e = in_nhlocal(q.req, q.local.addr, f, &l)) {
		in_ifa_free(&a->ia);
		return e;
	}
	a->ia.ifa_local_nh = l;
	__builtin_memcpy(a->ia.ifa_addr, q.local.addr, 4);
	a->ia_plen = q.cfglen;
	// Bits outside the mask are dropped silently: 0x207 is stored as 0x003.
	a->ia.ifa_flags = q.flags & IN_LOOP_IFA_FLAGS;
	if (q.dst.len != 0) {
		uint8_t net[4];
		be32_put(net, be32_get(q.dst.addr) & in_mask(q.dst.len));
		int error = 0;
		rnh *s = nullptr;
		rt *r = nullptr;
		if (t->rtb_ops->rn_find(t, q.dst.len, net, 0, 0, 0, 0) != nullptr)
			error = EADDRINUSE;
		else if ((error = in_local_nhalloc(0, f, net, 0, &a->ia, &s)) == 0 &&
		    (r = rt_add(t, q.dst.len, net, 0, RT_IFROUTE, unit_index(f), 0, s, nullptr)) ==
			nullptr)
			error = ENOMEM;
		// s is null if the prefix was taken or the next hop failed, and set if only the route
		// failed; release_subnet_nh accepts both. The next hops go before the record they belong
		// to.
		if (error != 0) {
			release_subnet_nh(s);
			(void)in_nhfree(l, f);
			in_ifa_free(&a->ia);
			return error;
		}
		// remove_subnet reaches the route only through this link.
		s->rnh_link = r;
		a->ia.ifa_remote_nh = s;
		__builtin_memcpy(a->ia.ifa_dest, net, 4);
		a->ia.ifa_plen = uint8_t(q.dst.len);
	}
	(void)in_ifaadd(f, &a->ia);
	*out = &a->ia;
	return 0;
}

void
remove_subnet(rtb *t, ifa *a)
{
	rnh *s = a->ifa_remote_nh;
	if (s == nullptr)
		return;
	// The route goes first, since it still uses the next hop released below.
	if (auto *r = static_cast<rt *>(s->rnh_link))
		rt_delete(t, r);
	a->ifa_remote_nh = nullptr;
	release_subnet_nh(s);
}

} // namespace

int
in_local_nhalloc(int flag, iff *f, const uint8_t *addr, uint32_t index, ifa *a, rnh **out)
{
	*out = nullptr;
	if (flag != 0)
		return EINVAL;
	// Once stored in rnh_addr this buffer belongs to the next hop, and release_subnet_nh frees it.
	// It is allocated first, so a failed next hop leaves just the buffer to free.
	auto *sin = static_cast<uint8_t *>(malloc(16, M_IFADDR, M_NOWAIT | M_ZERO));
	if (sin == nullptr)
		return ENOMEM;
	bool priv = f->iff_ifl != nullptr && (f->iff_ifl->ifl_kflags & IFLKF_PRIVATE);
	rnh *nh = rnh_alloc2(sizeof(rnh), index, priv);
	if (nh == nullptr) {
		free(sin, M_IFADDR);
		return ENOMEM;
	}
	// Socket address layout: length, family, two zero bytes, then the address at byte 4; the rest
	// stays zero.
	sin[0] = 16;
	sin[1] = AF_INET_RT;
	__builtin_memcpy(sin + 4, addr, 4);
	nh->rnh_output = ifoutput_discard;
	nh->rnh_type = RNH_DISCARD;
	nh->rnh_iff = f;
	nh->rnh_ifa = a;
	nh->rnh_addr = sin;
	rnh_attach(nh);
	*out = nh;
	return 0;
}

int
in_loop_ifa_request(iff *f, int op, const ifa_req *rq, ifa **out, bool discard,
    bool local_only)
{
	if (out != nullptr)
		*out = nullptr;
	if (rq == nullptr || f == nullptr)
		return EINVAL;
	rtb *t = in_iff_rtb(f);
	request q = decode(rq);
	if (q.fifth.len != 0 || f->iff_af != AF_INET_RT)
		return EINVAL;
	// Get and get-next may come without a local address; the operations that modify may not.
	if (op >= 1 && op <= 3 && q.local.len == 0)
		return EINVAL;
	if (discard && q.bcast.len != 0)
		return EINVAL;
	if (local_only && (q.dst.len != 0 || q.bcast.len != 0))
		return EADDRNOTAVAIL;
	ifa *res = nullptr;
	switch (op) {
	case 1: {
		if (t == nullptr)
			return ENOENT;
		int e = add(f, t, q, discard, local_only, &res);
		if (e != 0)
			return e;
		break;
	}
	case 2: {
		res = in_ifaget(f, q.dst.addr, q.dst.len, q.local.addr, q.local.len);
		if (res == nullptr)
			return ENOENT;
		in_ifa_change_flags(f, res, q.flags, IN_LOOP_IFA_FLAGS);
		break;
	}
	case 3: {
		ifa *a = in_ifaget(f, q.dst.addr, q.dst.len, q.local.addr, q.local.len);
		if (a == nullptr)
			return ENOENT;
		// Unlinked before its subnet is taken down, and freed last because remove_subnet still
		// reads the record.
		in_ifa_unlink(f, a);
		if (t != nullptr)
			remove_subnet(t, a);
		in_ifa_free(a);
		return 0;
	}
	default:
		return in_ifa_get_op(f, op, q.dst, q.local, out);
	}
	if (out != nullptr)
		*out = res;
	return 0;
}

} // namespace kernel
