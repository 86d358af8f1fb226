// The MPLS family on multilink bundle units (multilink PPP and
// link-services bundles, multilink frame relay): their MTU rules, the
// hold-down of user-space PPP bundles until MPLSCP opens, and the MTU
// followed on unit changes. Next-hop requests in the family go to the
// unit's IPv4 family with their labels; labelled output leaves behind the
// bundle's cookie header.

#include "nettag/tag_bundle.h"
#include "nettag/tag_sppp.h"
#include "nettag/tag_var.h"

#include "net/if_fambind.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "netinet/in_procs.h"
#include "netinet/media/in_media.h"
#include "netinet/media/in_mfr.h"
#include "netinet/media/in_mlppp.h"
#include "netinet/media/in_wan_config.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

const iff_procs tag_mlpppprocs = {.nh_resolve = tag_mlppp_nhresolve,
    .nh_request = tag_mlppp_nhR, .nh_free = tag_mlppp_nhfree, .ifchange = tag_mlppp_ifchange};
const iff_procs tag_mfrprocs = {.nh_resolve = tag_mfr_nhresolve, .nh_request = tag_mfr_nhR,
    .nh_free = tag_mfr_nhfree, .ifchange = tag_mfr_ifchange};

namespace {

constexpr uint32_t MLPPP_DEFAULT_MTU = 1488;
constexpr uint32_t MLPPP_CHANGE_ROOM = 16;
constexpr uint32_t MFR_OVERHEAD = 8, MFR_ROOM = 20, TAG_STACK_ROOM = 12, MFR_MAX_MTU = 4458;
constexpr uint8_t BUNDLE_UPPP = 15;	// a bundle user-space PPP runs
constexpr uint32_t MLFR_RCV_MPLS = 0x8281;

uint32_t
unit_mtu(const ifl *l)
{
	return wan_ifd_mtu(l->ifl_ifd);
}

bool
ppp_bundle(const ifl *l)
{
	return wan_unit_field(l, &wan_unit::wu_bundle) == BUNDLE_UPPP;
}

uint32_t
mlppp_requested(const iff_config_req *rq)
{
	return rq->mtu != 0 ? rq->mtu : MLPPP_DEFAULT_MTU;
}

int
mlppp_add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	iff *f = nullptr;
	if (int e = tag_wan_family_add(l, &tag_mlpppprocs, rq, 0, filter, ppp_bundle(l), true, &f))
		return e;
	ml_set_family_mtu(f, l, mlppp_requested(rq), &f->iff_flags);
	*out = f;
	return 0;
}

int
mlppp_change(ifl *l, iff *f, const iff_config_req *rq, void *filter)
{
	if (in_media_mtu_refused(rq->mtu))
		return EINVAL;
	uint64_t flags;
	const uint32_t mtu = ml_family_change_mtu(f, l, mlppp_requested(rq), rq->flags, &flags);
	return in_wan_config_apply(f, mtu, flags, filter, false);
}

void
mlppp_remove(ifl *l, iff *f)
{
	tag_wan_family_remove(f, ppp_bundle(l));
}

int
mfr_add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	return tag_wan_family_add(l, &tag_mfrprocs, rq, tag_mfr_mtu(unit_mtu(l), rq->mtu), filter,
	    false, false, out);
}

int
mfr_change(ifl *l, iff *f, const iff_config_req *rq, void *filter)
{
	if (in_media_mtu_refused(rq->mtu))
		return EINVAL;
	return in_wan_config_apply(f, tag_mfr_mtu(unit_mtu(l), rq->mtu),
	    in_iff_config_flags(rq->flags, f->iff_flags), filter, false);
}

void
mfr_remove(ifl *, iff *f)
{
	tag_wan_family_remove(f, false);
}

void
store(iff *f, uint32_t mtu)
{
	f->iff_mtu = mtu;
	iff_change(f);
}

void
tag_bundle_register(void *)
{
	if (iff_binding_register(IFF_LINK_MLPPP, AF_TAG_RT, tag_mlppp_iffconfig) != 0 ||
	    iff_binding_register(IFF_LINK_MFR, AF_TAG_RT, tag_mfr_iffconfig) != 0)
		panic("tag_bundle: binding refused");
}

} // namespace

uint32_t
tag_mfr_mtu(uint32_t unit, uint32_t requested)
{
	const uint32_t room = unit > MFR_OVERHEAD ? unit - MFR_OVERHEAD : 0;
	uint32_t mtu;
	if (requested != 0)
		mtu = requested < room ? requested : room;
	else
		mtu = room > TAG_STACK_ROOM && unit > MFR_ROOM ? unit - MFR_ROOM : room;
	return mtu < MFR_MAX_MTU ? mtu : MFR_MAX_MTU;
}

int
tag_mlppp_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	static constexpr in_wan_config_ops ops = {mlppp_add, mlppp_change, mlppp_remove,
	    ppp_bundle};
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr || l->ifl_ifd == nullptr)
		return EINVAL;
	return in_wan_iffconfig(ops, l, f, op, rq, out, filter);
}

int
tag_mfr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	static constexpr in_wan_config_ops ops = {mfr_add, mfr_change, mfr_remove, nullptr};
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr || l->ifl_ifd == nullptr)
		return EINVAL;
	return in_wan_iffconfig(ops, l, f, op, rq, out, filter);
}

int
tag_mlppp_ifchange(iff *f, uint32_t, uint32_t mask2)
{
	if (!(mask2 & 0x8) || f->iff_ifl == nullptr)
		return 0;
	const uint32_t u = unit_mtu(f->iff_ifl);
	const uint32_t mtu = u > MLPPP_CHANGE_ROOM ? u - MLPPP_CHANGE_ROOM : 0;
	if (mtu < f->iff_mtu)
		store(f, mtu);
	return 0;
}

int
tag_mfr_ifchange(iff *f, uint32_t, uint32_t mask2)
{
	if (!(mask2 & 0x8) || f->iff_ifl == nullptr)
		return 0;
	const uint32_t u = unit_mtu(f->iff_ifl);
	store(f, u > MFR_OVERHEAD && u < MFR_ROOM ? u - MFR_OVERHEAD :
	    u >= MFR_ROOM ? u - MFR_ROOM : 0);
	return 0;
}

bool
tag_bundle_family(const iff *f, wan_cookie_fn *builder, uint32_t *rcvidx)
{
	if (f == nullptr || f->iff_ifl == nullptr ||
	    (f->iff_proc != &tag_mlpppprocs && f->iff_proc != &tag_mfrprocs))
		return false;
	const bool mfr = f->iff_proc == &tag_mfrprocs;
	*builder = mfr ? in_mfr_cookie_builder(f->iff_ifl) : in_mlppp_cookie_builder(f->iff_ifl);
	*rcvidx = mfr ? MLFR_RCV_MPLS : 0;
	return true;
}

int
tag_bundle_send(ifl *l, mbuf *m, bool ipv4)
{
	const iff *f = iff_find(l, AF_TAG_RT);
	wan_cookie_fn add = nullptr;
	uint32_t rcvidx = 0;
	if (!tag_bundle_family(f, &add, &rcvidx) || (f->iff_flags & IFFF_HARDDOWN)) {
		ifd_count_odrop(l->ifl_ifd);
		m_freem(m);
		return ENETDOWN;
	}
	uint8_t hdr[WAN_COOKIE_MAX];
	int len = 0;
	if (int e = add(&m, l, ipv4 ? AF_INET_RT : AF_TAG_RT, l->ifl_encaps, 0, hdr, &len)) {
		m_freem(m);
		return e;
	}
	if (rcvidx != 0)
		m_pkthdr(m).rcv_ifl_index = rcvidx;
	return tag_wan_frame_send(l, m, hdr, len, 0, 3);
}

SYSINIT(tag_bundle_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, tag_bundle_register, nullptr);

} // namespace kernel
