// ISO over multilink PPP and multilink frame-relay bundles (iso_bundle.h).

#include "netiso/iso_bundle.h"

#include "netiso/clnp.h"
#include "netiso/iso_ifaddr.h"
#include "netiso/iso_p2p.h"
#include "netiso/iso_var.h"

#include "net/if_fambind.h"
#include "net/if_wan_media.h"
#include "net/route/route_families.h"
#include "netinet/in_caps.h"
#include "netinet/in_procs.h"
#include "netinet/media/in_media.h"
#include "netinet/media/in_mfr.h"
#include "netinet/media/in_mlppp.h"
#include "netinet/media/in_ppp_state.h"
#include "netinet/media/in_wan_config.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

namespace {

constexpr uint32_t MLPPP_MTU_DEFAULT = 1500;
constexpr uint32_t MLPPP_OVERHEAD = 4, MFR_OVERHEAD = 8;
constexpr uint8_t BUNDLE_MLPPP = 15;

bool
bundle_unit(const ifl *l)
{
	return l->ifl_encaps == WAN_IFLE_MLPPP || l->ifl_encaps == WAN_IFLE_MLFR;
}

bool
ppp_bundle(const ifl *l)
{
	return wan_unit_field(l, &wan_unit::wu_bundle) == BUNDLE_MLPPP;
}

int
frag(mbuf *m, int fragflags, uint32_t mtu, int hdrlen, const uint8_t *hdr, mbuf **chain)
{
	return clnp_fragment(m, fragflags, int(mtu), hdrlen, hdr, chain);
}

} // namespace

int
iso_mlppp_send_packet(ifl *l, mbuf *m, wan_cookie_fn cookie, uint32_t rcvidx, bool services)
{
	int e = 0;
	iff *f = iso_p2p_out_family(l, m, &e);
	if (f == nullptr)
		return e;
	if (!bundle_unit(l)) {
		m_freem(m);
		return EDESTADDRREQ;
	}
	const uint32_t len = uint32_t(m_pkthdr(m).len);
	if (services && len > f->iff_mtu && wan_kind_of(l->ifl_ifd) == WAN_ML) {
		kern_log(LOG_CRIT, "%s: IFL %s.%u: Fragmentation is not supported on the underlying "
		    "multilink services PIC, dropping the packet - iff_mtu %d, packet len %d\n",
		    "iso_mlppp_send_packet", l->ifl_ifd->ifd_name, l->ifl_unit, int(f->iff_mtu),
		    int(len));
		m_freem(m);
		return EOPNOTSUPP;
	}
	return in_media_cookie_out(f, m, AF_ISO_RT, 0, cookie, rcvidx, false, frag);
}

namespace {

void
remove_family(ifl *l, iff *f)
{
	iso_p2p_family_remove(f, ppp_bundle(l));
}

int
nexthop(iff *f, int op, int type, uint32_t index, rnh_output_t output, const void *tag,
    rnh **out)
{
	*out = nullptr;
	if (iff_nh_op_bad(op))
		return EINVAL;
	if (type != RNH_UNICAST)
		return 0;
	return iso_p2p_family_nh(f, index, output, tag, out);
}

// An interface change lowers the MTU to the unit's bound, never raises it.
void
lower_mtu(iff *f, uint32_t mask2, uint32_t overhead)
{
	if (!(mask2 & 0x8) || f->iff_ifl == nullptr)
		return;
	const uint32_t dev = wan_ifd_mtu(f->iff_ifl->ifl_ifd);
	const uint32_t limit = dev > overhead ? dev - overhead : 0;
	if (limit < f->iff_mtu)
		(void)iso_iffchange(f, limit, f->iff_flags, 0);
}

// ----- multilink PPP

uint32_t
mlppp_mtu(iff *f, ifl *l, const iff_config_req *rq, uint64_t *flags)
{
	iff probe = *f;
	ml_set_family_mtu(&probe, l, rq->mtu != 0 ? rq->mtu : MLPPP_MTU_DEFAULT, flags);
	return probe.iff_mtu;
}

int
mlppp_add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	iff *nf = nullptr;
	if (int e = iso_p2p_family_add(l, &iso_mlppp_linkprocs, rq, 0, filter, ppp_bundle(l), &nf))
		return e;
	nf->iff_mtu = mlppp_mtu(nf, l, rq, &nf->iff_flags);
	*out = nf;
	return 0;
}

int
mlppp_change(ifl *l, iff *f, const iff_config_req *rq, void *filter)
{
	uint64_t flags = iso_p2p_change_flags(f, rq);
	const uint32_t mtu = mlppp_mtu(f, l, rq, &flags);
	// The bundle's values are stored and reported every time.
	return in_wan_config_apply(f, mtu, flags, filter, true);
}

// ----- multilink frame relay

int
mfr_add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	return iso_p2p_family_add(l, &iso_mfr_linkprocs, rq, in_mfr_mtu(l, rq->mtu), filter, false,
	    out);
}

int
mfr_change(ifl *l, iff *f, const iff_config_req *rq, void *filter)
{
	const uint64_t flags = in_iff_config_flags(rq->flags, f->iff_flags);
	return in_wan_config_apply(f, in_mfr_mtu(l, rq->mtu), flags, filter, false);
}

} // namespace

const iso_link_procs iso_mlppp_linkprocs = {
    {nullptr, iso_mlppp_unnum_nexthop, iso_rtrequest, nullptr, iso_ifarequest, iso_mlppp_nhfree,
	nullptr, iso_mfilter, iso_mlppp_ifchange, nullptr},
    iso_mlppp_output, nullptr,
};

const iso_link_procs iso_mfr_linkprocs = {
    {nullptr, iso_mfr_unnum_nexthop, iso_rtrequest, nullptr, iso_ifarequest, iso_mfr_nhfree,
	nullptr, iso_mfilter, iso_mfr_ifchange, nullptr},
    iso_mfr_output, nullptr,
};

int
iso_mlppp_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	static constexpr in_wan_config_ops ops = {mlppp_add, mlppp_change, remove_family,
	    ppp_bundle};
	return iso_p2p_iffconfig(ops, l, f, op, rq, out, filter);
}

int
iso_mfr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	static constexpr in_wan_config_ops ops = {mfr_add, mfr_change, remove_family, nullptr};
	return iso_p2p_iffconfig(ops, l, f, op, rq, out, filter);
}

int
iso_mlppp_unnum_nexthop(iff *f, int op, int type, uint32_t index, const uint8_t *,
    const void *tag, rnh **out)
{
	return nexthop(f, op, type, index, iso_mlppp_rnhoutput, tag, out);
}

int
iso_mfr_unnum_nexthop(iff *f, int op, int type, uint32_t index, const uint8_t *,
    const void *tag, rnh **out)
{
	return nexthop(f, op, type, index, iso_mfr_rnhoutput, tag, out);
}

// A bundle's family next hop is the family's alone: nothing else holds
// it, so its release is the plain one.
void
iso_mlppp_nhfree(rnh *nh)
{
	rnh_free(nh);
}

void
iso_mfr_nhfree(rnh *nh)
{
	rnh_free(nh);
}

// The bundle's family next hop sends as every point-to-point one does:
// down checks, forwarding of received PDUs, then the bundle's output.
int
iso_mlppp_rnhoutput(rnh *nh, mbuf *m, int flags)
{
	return iso_p2p_rnhoutput(nh, m, flags);
}

int
iso_mfr_rnhoutput(rnh *nh, mbuf *m, int flags)
{
	return iso_p2p_rnhoutput(nh, m, flags);
}

// As the multilink PPP send, with no multilink-services card and every
// packet marked for the bundle.
int
iso_mfr_send_packet(ifl *l, mbuf *m)
{
	return iso_mlppp_send_packet(l, m, l != nullptr ? in_mfr_cookie_builder(l) : nullptr,
	    ISO_MFR_RCVIDX, false);
}

int
iso_mlppp_output(ifl *l, mbuf *m, const iso_link_address *)
{
	return iso_mlppp_send_packet(l, m, l != nullptr ? in_mlppp_cookie_builder(l) : nullptr, 0,
	    true);
}

int
iso_mfr_output(ifl *l, mbuf *m, const iso_link_address *)
{
	return iso_mfr_send_packet(l, m);
}

int
iso_mlppp_ifchange(iff *f, uint32_t, uint32_t mask2)
{
	lower_mtu(f, mask2, MLPPP_OVERHEAD);
	return 0;
}

int
iso_mfr_ifchange(iff *f, uint32_t, uint32_t mask2)
{
	lower_mtu(f, mask2, MFR_OVERHEAD);
	return 0;
}

namespace {

void
iso_bundle_register(void *)
{
	iff_binding_register_boot(IFF_LINK_MLPPP, AF_ISO_RT, iso_mlppp_iffconfig, "iso_bundle");
	iff_binding_register_boot(IFF_LINK_MFR, AF_ISO_RT, iso_mfr_iffconfig, "iso_bundle");
}

} // namespace

SYSINIT(iso_bundle_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, iso_bundle_register, nullptr);

} // namespace kernel
