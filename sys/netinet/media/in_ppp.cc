// IPv4 over PPP and Cisco HDLC: the family configuration, the family
// next hop, the link headers and the outputs. Unicast packets carry the
// header PPP negotiated (RFC 1661 address-and-control and protocol field
// compression); the rewrite the routing socket and the engines see is
// always the full one.

#include "netinet/media/in_ppp.h"

#include "net/route/route_families.h"
#include "netinet/in_caps.h"
#include "netinet/in_special.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_var.h"
#include "netinet/media/in_ppp_state.h"
#include "netinet/media/in_uppp.h"
#include "netinet/media/in_wan_config.h"
#include "netinet/media/in_wan_ifa.h"
#include "netinet/media/in_media.h"
#include "netinet/media/in_wan_send.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

const uint8_t sppp_ip_header[4] = {0xff, 0x03, 0x00, 0x21};
const uint8_t sppp_ip_header_with_acfc[2] = {0x00, 0x21};
const uint8_t sppp_ip_header_with_pfc[3] = {0xff, 0x03, 0x21};
const uint8_t sppp_ip_header_with_acfc_pfc[1] = {0x21};
const uint8_t cisco_ip_header[4] = {0x0f, 0x00, 0x08, 0x00};
const uint8_t cisco_ip_mcast_header[4] = {0x8f, 0x00, 0x08, 0x00};

int ppp_debug;
SYSCTL_DECL(_net_link);
SYSCTL_NODE(_net_link, OID_AUTO, ppp, CTLFLAG_RW, nullptr, "PPP");
SYSCTL_INT(_net_link_ppp, OID_AUTO, debug, CTLFLAG_RW, &ppp_debug, 0, "PPP debug option");

const iff_procs in_sppp_procs = {in_media_labelled_resolve, in_sppp_unnum_nexthop, nullptr, in_sppp_moutput,
    in_sppp_ifarequest, in_sppp_nhfree, in_sppp_getrewrite, nullptr, in_sppp_ifchange, nullptr};

namespace {


bool
on_ppp_device(const ifl *l)
{
	return l != nullptr && l->ifl_ifd != nullptr && l->ifl_ifd->ifd_encaps == IFD_ENCAP_PPP;
}

rnh_output_t
unicast_output(const ifl *l)
{
	return on_ppp_device(l) ? in_sppp_rnhoutput : in_ciscohdlc_rnhoutput;
}

uint32_t
mtu_limit(const ifl *l)
{
	uint32_t dev = in_wan_dev_mtu(l->ifl_ifd);
	return dev > IN_SPPP_OVERHEAD ? dev - IN_SPPP_OVERHEAD : 0;
}

uint32_t
capped(const ifl *l, uint32_t mtu)
{
	uint32_t limit = mtu_limit(l);
	return mtu != 0 && mtu < limit ? mtu : limit;
}

int
add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	if (in_media_mtu_refused(rq->mtu))
		return EINVAL;
	auto *in = static_cast<in_sppp_iff *>(malloc(sizeof(in_sppp_iff), M_IFFAMILY,
	    M_NOWAIT | M_ZERO));
	if (in == nullptr)
		return ENOMEM;
	iff *nf = &in->base.base;
	const bool ppp = on_ppp_device(l);
	const in_uppp_unit st = uppp_unit_state(l);
	nf->iff_flags = in_iff_config_flags(rq->flags, 0);
	if (ppp && !st.dialer && !in_is_state_replica() && !(st.state & UPPP_STATE_NOT_RUN))
		nf->iff_flags |= IFFF_HARDDOWN;
	nf->iff_mtu = capped(l, rq->mtu);
	nf->iff_af = AF_INET_RT;
	nf->iff_proc = &in_sppp_procs;
	nf->iff_rtbindex = rq->rtbindex;
	nf->iff_filterword = -1;
	if (filter != nullptr)
		__builtin_memcpy(nf->iff_filters, filter, sizeof nf->iff_filters);
	if (int e = iff_attach(l, nf)) {
		free(in, M_IFFAMILY);
		return e;
	}
	if (ppp) {
		if (int e = uppp_iff_add_handle_tlvs(l, nf, rq)) {
			iff_detach(nf);
			free(in, M_IFFAMILY);
			return e;
		}
	}
	*out = nf;
	return 0;
}

int
change(ifl *l, iff *f, const iff_config_req *rq, void *filter)
{
	if (in_media_mtu_refused(rq->mtu))
		return EINVAL;
	uint32_t mtu = rq->mtu;
	const in_uppp_unit st = uppp_unit_state(l);
	if (mtu == 0 && !(rq->flags & IFFF_MTU_SET) && !st.aggregate)
		mtu = uppp_mtu(l);
	mtu = capped(l, mtu);
	return in_wan_config_apply(f, mtu, in_iff_config_flags(rq->flags, f->iff_flags), filter,
	    rq->change != 0);
}

void
remove(ifl *l, iff *f)
{
	in_media_family_nh_drop(f);
	in_wan_profiles_release(f);
	if (on_ppp_device(l))
		uppp_iff_cleanup(f);
	iff_detach(f);
	free(f, M_IFFAMILY);
}

} // namespace

int
in_sppp_send(iff *f, rnh *nh, mbuf *m, int flags, in_wan_hdr h, uint32_t *bytes,
    uint32_t *packets)
{
	if (nh == nullptr) {
		flags = 0;
		m->flags |= M_LINK_BMCAST;
	}
	if (int e = 0; !in_media_out_ready(f, nh, m, flags, true, &e))
		return e;
	if (nh != nullptr && (m->flags & M_PFE_L3OUT))
		h.len = 0;
	return in_wan_send(f, m, nh != nullptr ? flags : 2, h, bytes, packets);
}

void
in_sppp_ppp_header_of(uint32_t negotiated, const uint8_t **hdr, int *len)
{
	const bool acfc = negotiated & UPPP_ACFC, pfc = negotiated & UPPP_PFC;
	if (acfc && pfc)
		*hdr = sppp_ip_header_with_acfc_pfc, *len = 1;
	else if (acfc)
		*hdr = sppp_ip_header_with_acfc, *len = 2;
	else if (pfc)
		*hdr = sppp_ip_header_with_pfc, *len = 3;
	else
		*hdr = sppp_ip_header, *len = 4;
}

void
in_sppp_get_ppp_header(const ifl *l, const uint8_t **hdr, int *len)
{
	in_sppp_ppp_header_of(uppp_unit_state(l).negotiated, hdr, len);
}

int
in_sppp_unnum_nexthop(iff *f, int op, int type, uint32_t index, const uint8_t *,
    const void *tag, rnh **out)
{
	if (tag != nullptr)
		return in_media_labelled_request(in_sppp_unnum_nexthop, f, op, type, index, nullptr,
		    tag, out);
	return in_media_unnum_nexthop(f, op, type, index, unicast_output(f->iff_ifl), out);
}

in_sppp_nh *
in_sppp_nhalloc_with(int kind, iff *f, const uint8_t *dst, uint32_t index, ifa *a,
    rnh_output_t unicast, const uint8_t *rw)
{
	rnh_output_t out;
	switch (kind) {
	case RNH_UNICAST:
		out = unicast;
		break;
	case RNH_RECEIVE:
		out = in_recv_output;
		break;
	case RNH_BCAST:
		out = in_bmcast_output;
		break;
	default:
		return nullptr;
	}
	ifl *l = f->iff_ifl;
	auto *sn = reinterpret_cast<in_sppp_nh *>(rnh_alloc2(sizeof(in_sppp_nh), index,
	    l != nullptr && (l->ifl_kflags & IFLKF_PRIVATE)));
	if (sn == nullptr)
		return nullptr;
	rnh *nh = &sn->base;
	nh->rnh_type = uint8_t(kind);
	nh->rnh_output = out;
	nh->rnh_iff = f;
	nh->rnh_ifa = a;
	sn->sn_sin[0] = sizeof sn->sn_sin;
	sn->sn_sin[1] = AF_INET_RT;
	if (dst != nullptr)
		__builtin_memcpy(sn->sn_sin + 4, dst, 4);
	nh->rnh_addr = sn->sn_sin;
	if (kind == RNH_UNICAST && rw != nullptr)
		__builtin_memcpy(sn->sn_rw, rw, sizeof sn->sn_rw);
	rnh_attach(nh);
	return sn;
}

in_sppp_nh *
in_sppp_nhalloc(int kind, iff *f, const uint8_t *dst, uint32_t index, ifa *a)
{
	return in_sppp_nhalloc_with(kind, f, dst, index, a, unicast_output(f->iff_ifl), nullptr);
}

void
in_sppp_nhfree(rnh *nh)
{
	if (auto *in = reinterpret_cast<in_iff *>(nh->rnh_iff); in != nullptr && in->ii_nh == nh)
		in->ii_nh = nullptr;
	rnh_free(nh);
}

int
in_sppp_getrewrite(rnh *nh, int kind, void *out)
{
	auto **o = static_cast<const uint8_t **>(out);
	if (o != nullptr)
		*o = nullptr;
	if (kind != 0 || nh->rnh_type != RNH_UNICAST || nh->rnh_iff == nullptr)
		return 0;
	if (o != nullptr)
		*o = on_ppp_device(nh->rnh_iff->iff_ifl) ? sppp_ip_header : cisco_ip_header;
	return 4;
}

int
in_sppp_ifchange(iff *f, uint32_t mask, uint32_t)
{
	if (!(mask & 0x4) || f->iff_ifl == nullptr)
		return 0;
	uint32_t limit = mtu_limit(f->iff_ifl);
	if (f->iff_mtu > limit)
		(void)in_iffchange(f, limit, uint32_t(f->iff_flags), uint32_t(f->iff_flags >> 32));
	return 0;
}

int
in_sppp_rnhoutput(rnh *nh, mbuf *m, int flags)
{
	const uint8_t *hdr;
	int len;
	in_sppp_get_ppp_header(nh->rnh_iff != nullptr ? nh->rnh_iff->iff_ifl : nullptr, &hdr, &len);
	return in_sppp_send(nh->rnh_iff, nh, m, flags, {hdr, len, 0, -1}, nullptr, nullptr);
}

int
in_ciscohdlc_rnhoutput(rnh *nh, mbuf *m, int flags)
{
	return in_sppp_send(nh->rnh_iff, nh, m, flags, {cisco_ip_header, 4, 0, -1}, nullptr,
	    nullptr);
}

int
in_sppp_moutput(iff *f, mbuf *m, rnh *)
{
	const uint8_t *hdr = cisco_ip_mcast_header;
	int len = sizeof cisco_ip_mcast_header;
	if (f != nullptr && on_ppp_device(f->iff_ifl))
		in_sppp_get_ppp_header(f->iff_ifl, &hdr, &len);
	return in_sppp_send(f, nullptr, m, 0, {hdr, len, 0, -1}, nullptr, nullptr);
}

int
in_sppp_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr || l->ifl_ifd == nullptr || rq == nullptr)
		return EINVAL;
	static constexpr in_wan_config_ops ops = {add, change, remove, on_ppp_device};
	return in_wan_iffconfig(ops, l, f, op, rq, out, filter);
}

namespace {

rnh *
ifa_nhalloc(int kind, iff *f, const uint8_t *dst, ifa *a)
{
	in_sppp_nh *sn = in_sppp_nhalloc(kind, f, dst, 0, a);
	return sn != nullptr ? &sn->base : nullptr;
}

} // namespace

int
in_sppp_ifa_subnet_kind(const iff *)
{
	return RNH_UNICAST;
}

int
in_sppp_ifa_bcast_kind(const iff *)
{
	return RNH_BCAST;
}

bool
in_sppp_ifa_ppp(const iff *f)
{
	return !uppp_unit_state(f->iff_ifl).aggregate;
}

int
in_sppp_ifa_change_ok(iff *f)
{
	ifl *l = f->iff_ifl;
	const in_uppp_unit st = uppp_unit_state(l);
	if (st.aggregate || !on_ppp_device(l) || (st.state & UPPP_STATE_NOT_RUN) || !is_ppp_runnable(l))
		return EOPNOTSUPP;
	return 0;
}

int
in_sppp_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	static constexpr in_wan_ifa_ops ops = {ifa_nhalloc, in_sppp_ifa_subnet_kind,
	    in_sppp_ifa_bcast_kind, in_sppp_ifa_ppp, in_sppp_ifa_change_ok, nullptr, &ppp_debug};
	return in_wan_ifa_request(&ops, f, op, rq, out);
}

} // namespace kernel
