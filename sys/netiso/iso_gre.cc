// ISO over GRE units. ES-IS and IS-IS PDUs are never segmented: one
// above the family MTU leaves whole with the outer don't-fragment bit
// cleared; CLNP PDUs above it are segmented, each behind the tunnel's
// headers.

#include "netiso/iso_gre.h"

#include "netiso/clnp.h"
#include "netiso/iso_ifaddr.h"
#include "netiso/iso_p2p.h"
#include "netiso/iso_var.h"

#include "net/if_fambind.h"
#include "net/tunnel/if_gre.h"
#include "net/tunnel/if_tunnel_ip.h"
#include "net/tunnel/if_tunnel_unit.h"
#include "net/if_wan_media.h"
#include "netinet/in_tunnel.h"
#include "net/route/route_families.h"
#include "netinet/in_procs.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

namespace {

constexpr uint32_t GRE_ISO_MTU_MIN = 68;
constexpr int OUTER_LEN = 20;
constexpr int TEMPLATE_MAX = OUTER_LEN + GRE_HDR_MAX;

// The outer and GRE headers the unit's packets begin with: the length.
int
template_of(ifl *l, uint8_t *out)
{
	const tunnel_encap *e = tun_encap_of(l);
	if (e == nullptr)
		return -1;
	memcpy(out, e->ip, OUTER_LEN);
	memcpy(out + OUTER_LEN, e->gre, e->gre_len);
	return OUTER_LEN + e->gre_len;
}

uint32_t
family_mtu(ifl *l, uint64_t flags, uint32_t asked)
{
	return asked != 0 && (flags & ISO_IFF_MTU_SET) ? asked : iso_gre_config_mtu(l);
}

int
send_chain(void *unit, mbuf *m)
{
	return gre_ifoutput(static_cast<ifl *>(unit), m, GRE_PROTO_CLNP, 0, 0);
}

} // namespace

const iso_link_procs iso_gre_linkprocs = {
    {nullptr, isogre_nhrequest, iso_rtrequest, nullptr, iso_ifarequest, isogre_nhfree,
	isogre_getrewrite, iso_mfilter, iso_gre_ifchange, nullptr},
    iso_gre_output, nullptr,
};

uint32_t
iso_gre_config_mtu(ifl *l)
{
	tun_unit *u = l != nullptr ? tun_unit_of(l, &gre_kind) : nullptr;
	if (u == nullptr || u->mtu == IF_TUNNEL_NO_MTU)
		return IF_TUNNEL_NO_MTU;
	const uint32_t hdr = OUTER_LEN + u->enc.gre_len;
	return u->mtu > hdr ? u->mtu - hdr : 0;
}

int
iso_gre_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr || (rq == nullptr && op != 3))
		return EINVAL;
	if (op != 3 && rq->mtu != 0 && rq->mtu < GRE_ISO_MTU_MIN)
		return EINVAL;
	switch (op) {
	case 1: {
		if (tun_unit_of(l, &gre_kind) == nullptr)
			return EINVAL;
		auto *nf = static_cast<iff *>(malloc(sizeof(iso_p2p_iff), M_IFFAMILY,
		    M_NOWAIT | M_ZERO));
		if (nf == nullptr)
			return ENOMEM;
		nf->iff_ifl = l;
		nf->iff_proc = &iso_gre_linkprocs.base;
		nf->iff_flags = in_iff_config_flags(rq->flags, 0);
		nf->iff_mtu = family_mtu(l, nf->iff_flags, rq->mtu);
		nf->iff_af = AF_ISO_RT;
		nf->iff_rtbindex = rq->rtbindex;
		if (filter != nullptr)
			memcpy(nf->iff_filters, filter, sizeof nf->iff_filters);
		if (int e = iff_attach(l, nf); e != 0) {
			free(nf, M_IFFAMILY);
			return e;
		}
		if (out != nullptr)
			*out = nf;
		return 0;
	}
	case 2: {
		if (f == nullptr)
			return ENOENT;
		const uint64_t flags = in_iff_config_flags(rq->flags, f->iff_flags);
		const uint32_t mtu = family_mtu(l, flags, rq->mtu);
		if (filter != nullptr)
			memcpy(f->iff_filters, filter, sizeof f->iff_filters);
		f->iff_mtu = mtu;
		f->iff_flags = flags;
		iff_change(f);
		if (out != nullptr)
			*out = f;
		return 0;
	}
	case 3:
		if (f == nullptr)
			return ENOENT;
		iso_p2p_family_nh_drop(f);
		iff_detach(f);
		free(f, M_IFFAMILY);
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

int
isogre_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *tag,
    rnh **out)
{
	if (out == nullptr)
		return EINVAL;
	*out = nullptr;
	if (f == nullptr || iff_nh_op_bad(op))
		return EINVAL;
	if (type != RNH_UNICAST)
		return EPFNOSUPPORT;
	return iso_p2p_family_nh(f, index, isogre_rnhoutput, tag, out);
}

void
isogre_nhfree(rnh *nh)
{
	rnh_free(nh);
}

int
isogre_getrewrite(rnh *nh, int kind, void *out)
{
	return gre_rnh_getrewrite(nh, kind, out, GRE_PROTO_CLNP);
}

int
isogre_rnhoutput(rnh *nh, mbuf *m, int flags)
{
	return iso_p2p_rnhoutput(nh, m, flags);
}

int
iso_gre_output(ifl *l, mbuf *m, const iso_link_address *)
{
	iff *f = l != nullptr ? iff_find(l, AF_ISO_RT) : nullptr;
	if (f == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	if (l->ifl_flags & TUN_IFL_DOWN) {
		m_freem(m);
		return EHOSTDOWN;
	}
	uint8_t hdr[TEMPLATE_MAX];
	const int hlen = template_of(l, hdr);
	if (hlen < 0 || m_pkthdr(m).len < 1) {
		m_freem(m);
		return ENETDOWN;
	}
	uint8_t id = 0;
	m_copydata(m, 0, 1, &id);
	if (id == ISO9542_ESIS || id == ISO10589_ISIS) {
		// Routing PDUs leave whole: the outer layer may fragment them.
		if (uint32_t(m_pkthdr(m).len) > f->iff_mtu)
			hdr[6] &= ~0x40;
		if ((m = wan_hdr_prepend(m, hdr, hlen, 0)) == nullptr) {
			clnp_stat.cns_odropped++;
			return ENOBUFS;
		}
		m_pkthdr(m).lookup_ifl_index = l->ifl_index;
		return send_chain(l, m);
	}
	return iso_p2p_send(f, m, hdr, hlen, send_chain, l);
}

int
iso_gre_ifchange(iff *f, uint32_t, uint32_t mask2)
{
	if (!(mask2 & 0x8000) || (f->iff_flags & ISO_IFF_MTU_SET))
		return 0;
	const uint32_t mtu = iso_gre_config_mtu(f->iff_ifl);
	if (mtu != f->iff_mtu) {
		f->iff_mtu = mtu;
		iff_change(f);
	}
	return 0;
}

int
iso_gre_input(mbuf *m)
{
	return iso_p2p_input(m);
}

namespace {

void
iso_gre_register(void *)
{
	if (iff_binding_register(IFF_LINK_TUNNEL, AF_ISO_RT, iso_gre_iffconfig) != 0)
		panic("iso_gre: binding refused");
	if_tunnel_iso_input = iso_gre_input;
}

} // namespace

SYSINIT(iso_gre_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, iso_gre_register, nullptr);

} // namespace kernel
