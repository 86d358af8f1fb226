// IPv4 on multilink frame-relay bundle units. The packets go to the
// link-services card behind the bundle's cookie header, which the card
// reads to pick the bundle; every packet and fragment is marked as
// received on index 33 for it. One shared next hop, made on the first
// request, serves every gateway through the family.

#include "netinet/media/in_mfr.h"

#include "net/route_families.h"
#include "netinet/in_caps.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_var.h"
#include "netinet/media/in_media.h"
#include "net/if_wan_media.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

const iff_procs in_mfr_procs = {nullptr, in_mfr_unnum_nexthop, nullptr, in_mfr_moutput,
    in_mfr_ifarequest, in_mfr_nhfree, nullptr, nullptr, in_mfr_ifchange, nullptr};

namespace {

constexpr uint32_t MFR_RCVIDX = 33;
constexpr uint32_t MFR_OVERHEAD = 8;

const in_media_ifa_member mfr_member = {in_mfr_rnhoutput, 0, IFAF_REQUESTED, nullptr, true, true};

ifl *unit_of(const iff *f) { return f->iff_ifl; }

uint32_t
unit_mtu(const ifl *l)
{
	const uint32_t mtu = wan_ifd_mtu(l->ifl_ifd);
	return mtu > MFR_OVERHEAD ? mtu - MFR_OVERHEAD : 0;
}

wan_cookie_fn
builder(const ifl *l)
{
	return wan_lsq_porttype(l->ifl_ifd->ifd_type) ? if_pfe_lsq_add_cookie_header :
	    if_pfe_ls_add_cookie_header;
}

} // namespace

uint32_t
in_mfr_mtu(const ifl *l, uint32_t requested)
{
	const uint32_t limit = unit_mtu(l);
	return requested != 0 && requested < limit ? requested : limit;
}

int
in_mfr_send_packet(iff *f, mbuf *m, int flags, int fragflags)
{
	return in_media_cookie_send(f, m, flags, fragflags, builder(f->iff_ifl), MFR_RCVIDX);
}

int
in_mfr_rnhoutput(rnh *nh, mbuf *m, int flags)
{
	return in_media_rnhoutput(nh, m, flags, in_mfr_send_packet);
}

int
in_mfr_moutput(iff *f, mbuf *m, rnh *)
{
	return in_media_moutput(f, m, in_mfr_send_packet);
}

int
in_mfr_unnum_nexthop(iff *f, int op, int type, uint32_t index, const uint8_t *, rnh **out)
{
	return in_media_unnum_nexthop(f, op, type, index, in_mfr_rnhoutput, out);
}

void
in_mfr_nhfree(rnh *nh)
{
	in_media_nhfree(nh);
}

int
in_mfr_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	return in_media_ifarequest(mfr_member, f, op, rq, out);
}

int
in_mfr_ifchange(iff *f, uint32_t mask, uint32_t)
{
	if (mask & 0x8)
		(void)in_iffchange(f, unit_mtu(unit_of(f)), uint32_t(f->iff_flags),
		    uint32_t(f->iff_flags >> 32));
	return 0;
}

int
in_mfr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr)
		return EINVAL;
	switch (op) {
	case 1:
		if (rq == nullptr)
			return EINVAL;
		return in_iff_config_add(l, &in_mfr_procs, rq, in_mfr_mtu(l, rq->mtu), filter, out);
	case 2: {
		if (f == nullptr || rq == nullptr)
			return ENOENT;
		const uint32_t mtu = in_mfr_mtu(l, rq->mtu);
		if (mtu >= 1 && mtu < IN_MEDIA_MIN_MTU)
			return EINVAL;
		in_iff_config_change(f, rq, mtu, filter);
		if (out != nullptr)
			*out = f;
		return 0;
	}
	case 3:
		if (f == nullptr)
			return ENOENT;
		return in_media_family_delete(f);
	}
	return EOPNOTSUPP;
}

namespace {

void
in_mfr_register(void *)
{
	if (iff_binding_register(IFF_LINK_MFR, AF_INET_RT, in_mfr_iffconfig) != 0)
		panic("in_mfr: binding refused");
}

} // namespace

SYSINIT(in_mfr_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, in_mfr_register, nullptr);

} // namespace kernel
