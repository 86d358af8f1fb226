// Address requests of ATM families. A point-to-point unit's subnet is
// reached through an ATM unicast next hop with the family's rewrite; a
// multipoint unit's subnet is a reject route whose hosts are VC maps of
// their own, removed with the subnet. PPP-over-ATM units may register
// destination profiles.

#include "netinet/media/in_atm.h"

#include "net/route/radix.h"
#include "net/route/route.h"
#include "netinet/media/in_atm_list.h"
#include "netinet/media/in_wan_ifa.h"

namespace kernel {

namespace {

bool
multipoint(const iff *f)
{
	return f->iff_ifl != nullptr && (f->iff_ifl->ifl_flags & ATM_IFL_MULTIPOINT);
}

rnh *
nhalloc(int kind, iff *f, const uint8_t *dst, ifa *a)
{
	in_atm_nh *an = in_atm_nhalloc(kind, f, dst, 0);
	if (an == nullptr)
		return nullptr;
	an->base.rnh_ifa = a;
	if (kind == RNH_UNICAST) {
		auto *in = reinterpret_cast<in_atm_iff *>(f);
		an->base.rnh_flags |= RNHF_FORWARD;
		an->an_rw = in->ai_rw;
		an->an_vckey = in->ai_vckey;
	}
	return &an->base;
}

int
subnet_kind(const iff *f)
{
	return multipoint(f) ? RNH_REJECT : RNH_UNICAST;
}

int
bcast_kind(const iff *)
{
	return RNH_BCAST;
}

bool
ppp(const iff *f)
{
	const uint8_t e = f->iff_ifl != nullptr ? f->iff_ifl->ifl_encaps : 0;
	return e == ATM_ENCAP_PPP_VCMUX || e == ATM_ENCAP_PPP_LLC || e == ATM_ENCAP_PPP_OTHER;
}

int
change_ok(iff *)
{
	return 0;
}

void
subnet_gone(iff *f, rtb *t, rt *subnet)
{
	if (!multipoint(f))
		return;
	t->rtb_ops->rn_walk(t, subnet, 4, 0, nullptr, 0, in_atm_rtdelete, f);
}

constexpr in_wan_ifa_ops ops = {nhalloc, subnet_kind, bcast_kind, ppp, change_ok, subnet_gone,
    nullptr, in_atm_rtchange};

} // namespace

int
in_atm_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	return in_wan_ifa_request(&ops, f, op, rq, out);
}

} // namespace kernel
