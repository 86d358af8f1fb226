// The IPv6 family of loopback units and its address request. Nothing of
// an add that fails remains. Under Giant.

#include "netinet6/in6_loop.h"

#include "net/if_pseudo.h"
#include "net/route/route_families.h"
#include "netinet/in_procs.h"
#include "netinet6/in6_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

// Address requests are decoded into one flat record, checked, then carried out on the family's
// sorted address list; configuration requests make, alter or delete the family itself. An add
// takes a counted local next hop from in6_nhlocal, and a delete gives it back through
// in6_ifa_release once the record is off the list. The boot hook at the end ties the configuration
// entry to loopback links, and each family it makes carries in6_loop_procs, which names the
// address request handler.
MALLOC_DECLARE(M_IFFAMILY);

const iff_procs in6_loop_procs = {nullptr, nullptr, nullptr, nullptr, in6_loop_ifarequest,
    nullptr, nullptr, nullptr, nullptr, nullptr};

namespace {

constexpr uint32_t IN6_LOOP_MTU = 0xffffffff;
constexpr uint16_t FLAGS = in6::IFAF_REQUESTABLE;

// The request's pairs as the family reads them; the mask slot must be
// empty.
struct request {
	ifa_slot local, dst, bcast, mbz;
	uint16_t subnetlen, flags;
};

request
decode(const ifa_req *rq)
{
	auto p = [&](int i) { return ifa_req_slot(rq, i); };
	return request{p(0), p(1), p(2), p(3), rq->word, rq->flags};
}

bool
on_loopback_device(const iff *f)
{
	return f->iff_ifl != nullptr && f->iff_ifl->ifl_ifd != nullptr &&
	    f->iff_ifl->ifl_ifd == lodev;
}

int
add(iff *f, const request &q, ifa **out)
{
	if (in6_ifaget(f, q.dst.addr, q.dst.len, q.local.addr, q.local.len) != nullptr)
		return EADDRINUSE;
	if (int e = in6_chkaddrs(IN6_IFCLASS_LOOPBACK, f->iff_addrs, q.subnetlen, q.dst.len,
	    q.dst.addr, q.local.len, q.local.addr, on_loopback_device(f)))
		return e;
	in6_ifa *a = in6_ifa_alloc();
	if (a == nullptr)
		return ENOMEM;
	rnh *l = nullptr;
	// The pointer decides, not e: a null next hop fails even when e is 0, and then reads as
	// ENOMEM. The record is not listed yet, so freeing it undoes everything.
	if (int e = in6_nhlocal(q.local.addr, f, &l); l == nullptr) {
		in6_ifa_free(&a->ia);
		return e != 0 ? e : ENOMEM;
	}
	a->ia.ifa_iff = f;
	// The list order takes a null ifa_local_nh for an absent local address, so this must be set
	// before in6_ifaadd places the record.
	a->ia.ifa_local_nh = l;
	memcpy(a->ia.ifa_addr, q.local.addr, 16);
	a->ia.ifa_flags = q.flags & FLAGS;
	a->ia6_subnetlen = q.subnetlen;
	(void)in6_ifaadd(f, &a->ia);
	*out = &a->ia;
	return 0;
}

} // namespace

int
in6_loop_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (rq == nullptr || f == nullptr)
		return EINVAL;
	const request q = decode(rq);
	if (q.mbz.len != 0 || f->iff_af != AF_INET6_RT)
		return EINVAL;
	// Add, change and delete need a local address, and a destination must have its length: local
	// 128 with destination 64 is EINVAL. Get and get-next skip this test and may search without a
	// local address.
	if (op >= 1 && op <= 3 &&
	    (q.local.len == 0 || (q.dst.len != 0 && q.dst.len != q.local.len) || q.bcast.len != 0))
		return EINVAL;
	ifa *res = nullptr;
	switch (op) {
	case 1:
		if (int e = add(f, q, &res); e != 0)
			return e;
		break;
	case 2:
		res = in6_ifaget(f, q.dst.addr, q.dst.len, q.local.addr, q.local.len);
		if (res == nullptr)
			return ENOENT;
		// The request's flags as given: bits outside the requestable ones
		// publish the record even when its own bits stay.
		if (q.flags != (res->ifa_flags & FLAGS)) {
			// Stored before in6_ifachangef, whose elections read the new flags; bits outside FLAGS
			// survive.
			res->ifa_flags = uint16_t((res->ifa_flags & ~FLAGS) | (q.flags & FLAGS));
			(void)in6_ifachangef(f, res);
			ifa_changed(res);
		}
		break;
	case 3: {
		ifa *a = in6_ifaget(f, q.dst.addr, q.dst.len, q.local.addr, q.local.len);
		if (a == nullptr)
			return ENOENT;
		(void)in6_ifadelete(f, a);
		// This frees the record, so it must be unlinked first. *out stays null, leaving the caller
		// no pointer to it.
		in6_ifa_release(f, a);
		return 0;
	}
	default:
		return in6_ifa_get_op(f, op, q.dst.addr, q.dst.len, q.local.addr, q.local.len, out);
	}
	if (out != nullptr)
		*out = res;
	return 0;
}

int
in6_loop_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	switch (op) {
	case 1: {
		if (l == nullptr || rq == nullptr || in6_iff_mtu_refused(rq->mtu))
			return EINVAL;
		auto *nf = static_cast<iff *>(malloc(sizeof(iff), M_IFFAMILY, M_NOWAIT | M_ZERO));
		if (nf == nullptr)
			return ENOMEM;
		nf->iff_proc = &in6_loop_procs;
		nf->iff_flags = in_iff_config_flags(rq->flags, 0);
		nf->iff_mtu = rq->mtu != 0 ? rq->mtu : IN6_LOOP_MTU;
		nf->iff_af = AF_INET6_RT;
		nf->iff_rtbindex = rq->rtbindex;
		nf->iff_filterword = -1;
		if (filter != nullptr)
			memcpy(nf->iff_filters, filter, sizeof nf->iff_filters);
		// A family that fails to attach is still ours to free.
		if (int e = iff_attach(l, nf)) {
			free(nf, M_IFFAMILY);
			return e;
		}
		if (out != nullptr)
			*out = nf;
		return 0;
	}
	case 2: {
		if (f == nullptr || rq == nullptr)
			return ENOENT;
		if (in6_iff_mtu_refused(rq->mtu))
			return EINVAL;
		if (out != nullptr)
			*out = f;
		// Zero keeps the present MTU here, while an add turns it into IN6_LOOP_MTU.
		const uint32_t mtu = rq->mtu != 0 ? rq->mtu : f->iff_mtu;
		const uint64_t flags = in_iff_config_flags(rq->flags, f->iff_flags);
		// The filter call stands first so that it runs even when flags or MTU differ.
		if (in_iff_config_filters(f, filter) && flags == f->iff_flags && mtu == f->iff_mtu)
			return 0;
		f->iff_flags = flags;
		f->iff_mtu = mtu;
		iff_change(f);
		return 0;
	}
	case 3:
		return iff_config_delete(f);
	}
	return EOPNOTSUPP;
}

namespace {

void
in6_loop_register(void *)
{
	iff_binding_register_boot(IFF_LINK_LOOP, AF_INET6_RT, in6_loop_iffconfig, "in6_loop");
}

} // namespace

SYSINIT(in6_loop_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, in6_loop_register, nullptr);

} // namespace kernel
