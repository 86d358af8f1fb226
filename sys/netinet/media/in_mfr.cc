// IPv4 on multilink frame-relay bundle units. The packets go to the
// link-services card behind the bundle's cookie header, which the card
// reads to pick the bundle; every packet and fragment is marked as
// received on index 33 for it. One shared next hop, made on the first
// request, serves every gateway through the family.

#include "netinet/media/in_mfr.h"

#include "net/route/route_families.h"
#include "netinet/in_var.h"
#include "netinet/media/in_wan_config.h"
#include "net/if_wan_media.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t MFR_RCVIDX = 33;
constexpr uint32_t MFR_OVERHEAD = 8;

uint32_t
unit_mtu(const ifl *l)
{
	const uint32_t mtu = wan_ifd_mtu(l->ifl_ifd);
	return mtu > MFR_OVERHEAD ? mtu - MFR_OVERHEAD : 0;
}


const in_bundle_kind mfr = {
    {in_media_labelled_resolve, in_bundle_unnum_nexthop, nullptr, in_bundle_moutput,
	in_bundle_ifarequest, in_media_nhfree, nullptr, nullptr, in_mfr_ifchange, nullptr},
    in_mfr_cookie_builder, MFR_RCVIDX,
    {in_bundle_rnhoutput, 0, IFAF_REQUESTED, nullptr, true, true}};

int
add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	return in_iff_config_add(l, &mfr.procs, rq, in_mfr_mtu(l, rq->mtu), filter, out);
}

int
change(ifl *l, iff *f, const iff_config_req *rq, void *filter)
{
	const uint32_t mtu = in_mfr_mtu(l, rq->mtu);
	if (in_media_mtu_refused(mtu))
		return EINVAL;
	in_iff_config_change(f, rq, mtu, filter);
	return 0;
}

void
remove(ifl *, iff *f)
{
	(void)in_media_family_delete(f);
}

} // namespace

wan_cookie_fn
in_mfr_cookie_builder(const ifl *l)
{
	return wan_lsq_porttype(l->ifl_ifd->ifd_type) ? if_pfe_lsq_add_cookie_header :
	    if_pfe_ls_add_cookie_header;
}

const iff_procs &in_mfr_procs = mfr.procs;

uint32_t
in_mfr_mtu(const ifl *l, uint32_t requested)
{
	const uint32_t limit = unit_mtu(l);
	return requested != 0 && requested < limit ? requested : limit;
}

int
in_mfr_ifchange(iff *f, uint32_t, uint32_t change)
{
	// The unit's change flags (the third argument) say its MTU moved.
	if (change & 0x8)
		(void)in_iffchange(f, unit_mtu(f->iff_ifl), uint32_t(f->iff_flags),
		    uint32_t(f->iff_flags >> 32));
	return 0;
}

int
in_mfr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	static constexpr in_wan_config_ops ops = {add, change, remove};
	return in_wan_iffconfig(ops, l, f, op, rq, out, filter);
}

} // namespace kernel
