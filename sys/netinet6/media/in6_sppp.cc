// IPv6 over PPP and Cisco HDLC.

#include "netinet6/media/in6_sppp.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route_families.h"
#include "netinet/in_pending.h"
#include "netinet/in_procs.h"
#include "netinet6/media/in6_media_nh.h"
#include "netinet6/media/in6_media_out.h"
#include "netinet6/media/in6_p2p_ifa.h"
#include "netinet6/media/in6_wan_hdr.h"
#include "netinet6/media/in6_wan_unit.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

const iff_procs in6_sppp_procs = {in6_media_labelled_resolve, in6_sppp_unnum_nexthop, nullptr,
    in6_sppp_moutput, in6_sppp_ifarequest, in6_sppp_nhfree, in6_sppp_getrewrite, nullptr,
    in6_sppp_ifchange, nullptr};

namespace {

constexpr uint8_t IFD_ENC_PPP = 4;
constexpr uint32_t PPP_HDR_OVERHEAD = 4;
constexpr uint64_t IFFF_MTU_EXPLICIT = 0x800;

bool
ppp_device(const ifl *l)
{
	return l != nullptr && l->ifl_ifd != nullptr && l->ifl_ifd->ifd_encaps == IFD_ENC_PPP;
}

uint32_t
ceiling(const in6_wan_unit &u)
{
	return u.ifd_mtu > PPP_HDR_OVERHEAD ? u.ifd_mtu - PPP_HDR_OVERHEAD : 0;
}

int
family_mtu(ifl *l, const iff *f, const iff_config_req *rq, uint32_t *mtu)
{
	in6_wan_unit u = in6_wan_unit_of(l);
	const uint32_t top = ceiling(u);
	if (f == nullptr) {
		*mtu = rq->mtu != 0 && rq->mtu < top ? rq->mtu : top;
		return 0;
	}
	uint32_t want = rq->mtu;
	if (want == 0 && !(f->iff_flags & IFFF_MTU_EXPLICIT) && !u.aggregated)
		want = u.ppp_mtu;
	*mtu = want == 0 || want > top ? top : want;
	return 0;
}

bool
starts_down(ifl *l)
{
	in6_wan_unit u = in6_wan_unit_of(l);
	return u.ppp && !u.ppp_ctl_open;
}

bool
ppp_unit(const ifl *l)
{
	return in6_wan_unit_of(l).ppp;
}

const in6_media_member sppp_member = {&in6_sppp_procs, sizeof(in6_iff), family_mtu,
    starts_down, nullptr, ppp_unit, true, false};

rnh_output_t
output_of(const iff *f)
{
	return ppp_device(f->iff_ifl) ? in6_sppp_rnhoutput : in6_ciscohdlc_rnhoutput;
}

rnh *
dest_nhalloc(iff *f, const uint8_t *dst, uint16_t plen, uint32_t index)
{
	return in6_media_nhalloc(sizeof(in6_media_nh), f, RNH_UNICAST, dst, plen, index,
	    output_of(f));
}

rnh *
shared_nh(const void *, iff *f, uint32_t index)
{
	rnh *nh = in6_media_nhalloc(sizeof(rnh), f, RNH_UNICAST, nullptr, 0, index, output_of(f));
	if (nh != nullptr)
		rnh_attach(nh);
	return nh;
}

int
send(iff *f, rnh *nh, mbuf *m, int flags, const uint8_t *hdr, int hdrlen)
{
	if (int e = in6_media_down(f, m, in6_down_p2p))
		return e;
	in6_media_sent s;
	return in6_media_send(f, nh, m, flags, hdr, hdrlen, 0, &s);
}

} // namespace

int
in6_sppp_get_ppp_header(const ifl *l, const uint8_t **hdr)
{
	in6_wan_unit u = in6_wan_unit_of(l);
	return in6_ppp_hdr(u.ppp_acfc, u.ppp_pfc, hdr);
}

int
in6_sppp_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return in6_media_iffconfig(&sppp_member, l, f, op, rq, out, filter);
}

int
in6_sppp_unnum_nexthop(iff *f, int op, int type, uint32_t index, const uint8_t *,
    const void *tag, rnh **out)
{
	return in6_media_with_twin(in6_media_shared_nh(f, op, type, index, shared_nh, out), f, tag,
	    out);
}

int
in6_sppp_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	static const in6_p2p_ops ops = {dest_nhalloc};
	return in6_p2p_ifarequest(&ops, f, op, rq, out);
}

int
in6_sppp_rnhoutput(rnh *nh, mbuf *m, int flags)
{
	const uint8_t *hdr;
	int len = in6_sppp_get_ppp_header(nh->rnh_iff != nullptr ? nh->rnh_iff->iff_ifl : nullptr,
	    &hdr);
	return send(nh->rnh_iff, nh, m, flags, hdr, len);
}

int
in6_ciscohdlc_rnhoutput(rnh *nh, mbuf *m, int flags)
{
	return send(nh->rnh_iff, nh, m, flags, in6_cisco_hdr, 4);
}

int
in6_sppp_moutput(iff *f, mbuf *m, rnh *)
{
	if (!ppp_device(f != nullptr ? f->iff_ifl : nullptr))
		return send(f, nullptr, m, 0, in6_cisco_mcast_hdr, 4);
	const uint8_t *hdr;
	int len = in6_sppp_get_ppp_header(f->iff_ifl, &hdr);
	return send(f, nullptr, m, 0, hdr, len);
}

void
in6_sppp_nhfree(rnh *nh)
{
	in6_media_nhfree(nh);
}

int
in6_sppp_getrewrite(rnh *nh, int kind, void *out)
{
	auto **o = static_cast<const uint8_t **>(out);
	if (o != nullptr)
		*o = nullptr;
	if (kind != 0 || nh == nullptr || nh->rnh_type != RNH_UNICAST || nh->rnh_iff == nullptr)
		return 0;
	// Reports show the whole header, whatever was negotiated.
	if (o != nullptr)
		*o = ppp_device(nh->rnh_iff->iff_ifl) ? in6_ppp_full_hdr : in6_cisco_hdr;
	return 4;
}

int
in6_sppp_ifchange(iff *f, uint32_t mask, uint32_t)
{
	if (!(mask & 0x4))
		return 0;
	const uint32_t top = ceiling(in6_wan_unit_of(f->iff_ifl));
	if (top < f->iff_mtu)
		(void)in_iffchange(f, top, uint32_t(f->iff_flags), uint32_t(f->iff_flags >> 32));
	return 0;
}

} // namespace kernel
