// The address request of the IPv6 point-to-point media.

#include "netinet6/media/in6_p2p_ifa.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/media/in6_vc_ifa.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "net/route/route_families.h"

namespace kernel {

namespace {

constexpr uint8_t RT_IFROUTE = 7;
constexpr int MATCH_EXACT_UNIT = 0xa7;

void
drop_dest(rtb *t, rnh *nh)
{
	if (rt *r = static_cast<rt *>(nh->rnh_link)) {
		nh->rnh_link = nullptr;
		rt_delete(t, r);
	}
	in6_media_nhrelease(nh);
}

int
add(const void *ctx, iff *f, rtb *t, const ifa_req *rq, ifa **out)
{
	const in6_p2p_nhalloc_fn nhalloc = static_cast<const in6_p2p_ops *>(ctx)->nhalloc;
	const in6_ifa_addr local = in6_ifa_slot(rq, 0), dst = in6_ifa_slot(rq, 1);
	if (in6_ifaget(f, dst.addr(), dst.len, local.addr(), local.len) != nullptr)
		return EEXIST;
	if (int e = in6_chkaddrs(IN6_IFCLASS_P2P, nullptr, rq->word, dst.len, dst.addr(), local.len,
	    local.addr(), in6_iff_on_loopback(f)))
		return e;
	if (dst.len != 0 && ip6_rtfind(dst.addr(), MATCH_EXACT_UNIT, in6_iff_unit_index(f), 0, 0, t) != nullptr)
		return EADDRINUSE;
	in6_ifa *a6 = in6_ifa_for_request(f, rq);
	if (a6 == nullptr)
		return ENOMEM;
	ifa *a = &a6->ia;
	auto undo = [&](int error) {
		in6_ifa_release(f, a);
		return error;
	};
	if (local.len != 0) {
		memcpy(a->ifa_addr, local.addr(), 16);
		if (int e = in6_nhlocal(local.addr(), f, &a->ifa_local_nh))
			return undo(e);
	}
	if (dst.len != 0) {
		rnh *nh = nhalloc(f, dst.addr(), dst.len, in6_ifa_dest_nhindex(rq));
		if (nh == nullptr)
			return undo(ENOMEM);
		nh->rnh_ifa = a;
		const uint8_t *key = static_cast<const uint8_t *>(nh->rnh_addr) + 8;
		rt *r = rt_add(t, dst.len, key, 0, RT_IFROUTE, in6_iff_unit_index(f), 0, nh, nullptr);
		if (r == nullptr) {
			rnh_free(nh);
			return undo(ENOMEM);
		}
		nh->rnh_link = r;
		rnh_attach(nh);
		a->ifa_remote_nh = nh;
		memcpy(a->ifa_dest, key, 16);
		a->ifa_plen = uint8_t(dst.len);
	}
	(void)in6_ifaadd(f, a);
	*out = a;
	return 0;
}

int
remove(const void *, iff *f, rtb *t, ifa *a)
{
	(void)in6_ifadelete(f, a);
	if (a->ifa_local_nh != nullptr)
		(void)in6_nhfree(a->ifa_local_nh, f);
	a->ifa_local_nh = nullptr;
	if (rnh *nh = a->ifa_remote_nh) {
		a->ifa_remote_nh = nullptr;
		drop_dest(t, nh);
	}
	in6_ifa_free(a);
	return 0;
}

} // namespace

void
in6_media_nhrelease(rnh *nh)
{
	nh->rnh_iff = nullptr;
	if (nh->rnh_refcnt == 0)
		rnh_free(nh);
	else
		rnh_detach(nh);
}

int
in6_p2p_ifarequest(const in6_p2p_ops *ops, iff *f, int op, const ifa_req *rq, ifa **out)
{
	static const in6_ifa_medium p2p = {add, remove, ENOENT};
	return in6_ifa_request(p2p, ops, f, op, rq, out);
}

} // namespace kernel
