// The IPv4 and IPv6 layers' checks and finds for the interface model.

#include "netinet/in_iff.h"

#include "net/if_famops.h"
#include "net/if_var.h"
#include "net/route/radix.h"
#include "net/route/route.h"
#include "netinet/in6_ifdest.h"
#include "netinet/in_rtable.h"
#include "sys/errno.h"

namespace kernel {

in_mif_rtb_fn in_mif_rtb;
in_mif_rtb_fn in6_mif_rtb;

namespace {

int
mcast_check(in_mif_rtb_fn lookup, int af, iff *f, ifl *l)
{
	if (f->iff_af != af || lookup == nullptr || l == nullptr)
		return 0;
	uint16_t index;
	if (lookup(l->ifl_index, &index) && index != f->iff_rtbindex)
		return EEXIST;
	return 0;
}

constexpr uint8_t RT_TYPE_LOCAL = 9;

} // namespace

int
in_mcast_check_iff(iff *f, ifl *l)
{
	return mcast_check(in_mif_rtb, AF_INET_RT, f, l);
}

int
in6_mcast_check_iff(iff *f, ifl *l)
{
	return mcast_check(in6_mif_rtb, AF_INET6_RT, f, l);
}

rt *
ip6_rtmatch_sraddr(iff *f, const uint8_t *prefix)
{
	rtb *t = rt_table_find(f->iff_af, f->iff_rtbindex);
	if (t == nullptr || t->rtb_ops == nullptr)
		return nullptr;
	// The longest covering interface route; only a local one counts.
	rt *r = t->rtb_ops->rn_match(t, 3, 128, prefix, 0);
	return r != nullptr && r->rt_type == RT_TYPE_LOCAL ? r : nullptr;
}

void
in_iff_register()
{
	static const iff_family_ops in_ops = {in_mcast_check_iff, nullptr, nullptr};
	static const iff_family_ops in6_ops = {in6_mcast_check_iff, ip6_rtmatch_sraddr,
	    in6_rt_ifdest_request_ifa};
	iff_family_register(AF_INET_RT, &in_ops);
	iff_family_register(AF_INET6_RT, &in6_ops);
}

} // namespace kernel
