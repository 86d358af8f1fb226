// The MPLS family on GRE, IP-IP and IPsec services units (and where the
// bindings of the other tunnels are registered): each follows its unit's
// MTU less the headers in front (GRE leaves room for three labels more);
// IP-IP and IPsec families set the unit's MTU from the one they are
// asked for, as the units' IPv4 families do.

#include "nettag/tag_tunnel.h"

#include "nettag/tag_member.h"
#include "nettag/tag_nh.h"
#include "nettag/tag_output.h"
#include "nettag/tag_var.h"

#include "net/if_fambind.h"
#include "net/tunnel/if_gre.h"
#include "net/tunnel/if_ipip.h"
#include "net/tunnel/if_tunnel_unit.h"
#include "net/rnh/rnh.h"
#include "netinet/in_procs.h"
#include "netinet/in_tunnel.h"
#include "netinet/ipsec/in_ipsec.h"
#include "netinet/media/in_wan_config.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

const iff_procs tag_greprocs = {.nh_resolve = tag_gre_nhresolve, .nh_request = tag_gre_nhR,
    .nh_free = tag_gre_nhfree, .getrewrite = tag_gre_getrewrite, .ifchange = tag_gre_ifchange};
const iff_procs tag_ipip_procs = {.nh_resolve = tag_ipip_nhresolve, .nh_request = tag_ipip_nhR,
    .nh_free = tag_ipip_nhfree, .getrewrite = in_ipip_getrewrite,
    .ifchange = tag_ipip_ifchange};
const iff_procs tag_ipsec_procs = {.nh_resolve = tag_ipsec_nhresolve,
    .nh_request = tag_ipsec_nhR, .nh_free = tag_ipsec_nhfree,
    .getrewrite = tag_ipsec_getrewrite, .ifchange = if_ipsec_ifchange};

namespace {

constexpr uint32_t TAG_STACK_ROOM = 12;
// What labelled packets leave with of the GRE recursion count.
constexpr int GRE_RECURSION = 7;

// What differs between the members: the procedures and the MTU a
// request leaves (f: the family on change, null on add).
struct tunnel_member {
	const iff_procs *procs;
	uint32_t (*mtu)(ifl *l, iff *f, const iff_config_req *rq, uint64_t flags);
};

uint32_t
gre_mtu(ifl *l, iff *, const iff_config_req *rq, uint64_t flags)
{
	return tag_gre_config_mtu(l, rq->mtu, flags);
}

uint32_t
ipip_mtu(ifl *l, iff *, const iff_config_req *rq, uint64_t)
{
	return tag_ipip_config_mtu(l, rq->mtu);
}

// The unit's MTU is set once the family exists (it skips the family
// that asks).
uint32_t
ipsec_mtu(ifl *l, iff *f, const iff_config_req *rq, uint64_t)
{
	if (f == nullptr)
		return 0;
	(void)tag_ipsec_config_mtu(l, f, rq->mtu);
	return f->iff_mtu;
}

const tunnel_member gre_member = {&tag_greprocs, gre_mtu};
const tunnel_member ipip_member = {&tag_ipip_procs, ipip_mtu};
const tunnel_member ipsec_member = {&tag_ipsec_procs, ipsec_mtu};

template <const tunnel_member &m>
int
add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	if (tun_family_mtu_refused(rq->mtu))
		return EINVAL;
	const uint64_t flags = in_iff_config_flags(rq->flags, 0);
	// An IP-IP unit takes back its MTU when the family cannot be made.
	tun_unit *u = tun_unit_of(l, &ipip_kind);
	const uint32_t unit_mtu = u != nullptr ? u->cfg_mtu : 0;
	if (int e = in_iff_config_add(l, m.procs, rq, m.mtu(l, nullptr, rq, flags), filter, out,
	    sizeof(iff), AF_TAG_RT)) {
		if (u != nullptr)
			in_tunnel_restore_mtu(l, unit_mtu);
		return e;
	}
	if (m.procs == &tag_ipsec_procs)
		(void)m.mtu(l, *out, rq, flags);
	tag_iffadd(l);
	return 0;
}

template <const tunnel_member &m>
int
change(ifl *l, iff *f, const iff_config_req *rq, void *filter)
{
	if (tun_family_mtu_refused(rq->mtu))
		return EINVAL;
	// The request's flag words replace the family's.
	const uint64_t flags = in_iff_config_flags(rq->flags, 0);
	const uint32_t was = f->iff_mtu;
	const uint32_t mtu = m.mtu(l, f, rq, flags);
	// The IPsec step stored the MTU already; the change is still told.
	return in_wan_config_apply(f, mtu, flags, filter, mtu != was);
}

void
remove(ifl *, iff *f)
{
	tag_wan_family_remove(f, false);
}

template <const tunnel_member &m>
constexpr in_wan_config_ops ops = {add<m>, change<m>, remove, nullptr};

void
tag_tunnel_register(void *)
{
	iff_binding_register_boot(IFF_LINK_TUNNEL, AF_TAG_RT, tag_tunnel_iffconfig, "tag_tunnel");
	iff_binding_register_boot(IFF_LINK_IPSEC, AF_TAG_RT, tag_ipsec_iffconfig, "tag_ipsec");
	iff_binding_register_boot(IFF_LINK_VT, AF_TAG_RT, tag_vt_iffconfig, "tag_vt");
	iff_binding_register_boot(IFF_LINK_LSI, AF_TAG_RT, tag_lsi_iffconfig, "tag_lsi");
}

} // namespace

uint32_t
tag_gre_config_mtu(ifl *l, uint32_t requested, uint64_t flags)
{
	if ((flags & IFFF_MTU_SET) && requested != 0)
		return requested;
	tun_unit *u = tun_unit_of(l, &gre_kind);
	const uint32_t fam = u != nullptr ? tun_family_mtu(u) : 0;
	if (fam == IF_TUNNEL_NO_MTU)
		return fam;
	return fam > TAG_STACK_ROOM ? fam - TAG_STACK_ROOM : 0;
}

uint32_t
tag_ipip_config_mtu(ifl *l, uint32_t requested)
{
	return in_tunnel_config_mtu(l, requested, 0);
}

int
tag_ipsec_config_mtu(ifl *l, iff *f, uint32_t requested)
{
	return in_ipsec_set_family_mtu(l, f, requested);
}

int
tag_gre_ifchange(iff *f, uint32_t, uint32_t change)
{
	if (!(change & 0x8000) || f->iff_ifl == nullptr || (f->iff_flags & IFFF_MTU_SET))
		return 0;
	const uint32_t mtu = tag_gre_config_mtu(f->iff_ifl, 0, 0);
	if (mtu != f->iff_mtu) {
		f->iff_mtu = mtu;
		iff_change(f);
	}
	return 0;
}

int
tag_gre_getrewrite(rnh *nh, int path, void *out)
{
	const tagt *d = nh != nullptr ? tag_nh_desc(nh) : nullptr;
	if (nh == nullptr || (path != 0 && d != nullptr && d->tagt_op == TAGOP_IP) ||
	    (path == 2 && nh->rnh_type != RNH_UNICAST)) {
		if (out != nullptr)
			*static_cast<const uint8_t **>(out) = nullptr;
		return 0;
	}
	return in_tunnel_getrewrite(nh, AF_TAG_RT, path, out);
}

int
tag_gre_nhalloc(rnh *parent, const uint8_t *tag, const uint8_t *gw, uint32_t index, rnh **out)
{
	return tag_member_nhalloc(parent, tag, AF_INET, gw, index, tag_gre_output, out);
}

int
tag_gre_output(rnh *nh, mbuf *m, int flags)
{
	iff *f = nh->rnh_iff;
	ifl *l = f != nullptr ? f->iff_ifl : nullptr;
	if (l == nullptr || iff_by_index(l->ifl_index, AF_TAG_RT) == nullptr) {
		m_freem(m);
		return ENOPROTOOPT;
	}
	uint8_t op = TAGOP_NONE;
	if ((m = tag_generic_output(nh, m, flags, &op)) == nullptr)
		return 0;
	if (int e = in_tunnel_down(f, m))
		return e;
	if (uint32_t(m_pkthdr(m).len) > f->iff_mtu) {
		tagstat.tags_dropped++;
		m_freem(m);
		return E2BIG;
	}
	const uint8_t *hdr = nullptr;
	const int hlen = in_tunnel_getrewrite(nh, AF_TAG_RT, 0, &hdr);
	if (hdr == nullptr || (m = tag_prepend(m, hlen)) == nullptr) {
		tagstat.tags_dropped++;
		if (hdr == nullptr)
			m_freem(m);
		return ENOBUFS;
	}
	memcpy(m->data, hdr, size_t(hlen));
	m->nextpkt = nullptr;
	return gre_ifoutput(l, m, op == TAGOP_IP ? GRE_PROTO_IP : GRE_PROTO_MPLS, GRE_RECURSION, 0);
}

const iff_config_fn tag_gre_iffconfig = in_wan_binding<ops<gre_member>>;
const iff_config_fn tag_ipip_iffconfig = in_wan_binding<ops<ipip_member>>;

int
tag_ipsec_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (!ipsec_ifl_is(l))
		return EINVAL;
	return in_wan_iffconfig(ops<ipsec_member>, l, f, op, rq, out, filter);
}

int
tag_tunnel_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (tun_unit_of(l, &gre_kind) != nullptr)
		return tag_gre_iffconfig(l, f, op, rq, out, filter);
	if (tun_unit_of(l, &ipip_kind) != nullptr)
		return tag_ipip_iffconfig(l, f, op, rq, out, filter);
	return EINVAL;
}

SYSINIT(tag_tunnel_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, tag_tunnel_register, nullptr);

} // namespace kernel
