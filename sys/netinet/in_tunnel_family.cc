// IPv4 on GRE, IP-IP, PIM encapsulation and multicast-tunnel units: the family, its one
// next hop, the point-to-point address request of the media without
// neighbours, and the output that puts the unit's outer header (and GRE
// or Register header) in front of every packet or fragment before the
// tunnel layer sends it. Input
// needs nothing here: the tunnel layer hands decapsulated packets to IPv4
// receive once the unit has this family. Under Giant.

#include "net/tunnel/if_gre.h"
#include "net/tunnel/if_ipip.h"
#include "net/tunnel/if_mt.h"
#include "net/tunnel/if_pimd.h"
#include "net/tunnel/if_pime.h"
#include "net/route/route_ifdest.h"
#include "netinet/in_procs.h"
#include "netinet/in_mt.h"
#include "netinet/in_pime.h"
#include "netinet/in_tunnel.h"
#include "netinet/in_special.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_var.h"
#include "netinet/media/in_media.h"
#include "netinet/media/in_wan_config.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

static_assert(TUN_IFFF_OWN_MTU == IFFF_MTU_SET);

namespace {

constexpr uint16_t TUN_RT_FLAGS = 0x200;
constexpr uint16_t TUN_IFA_FLAGS = 0x513;
constexpr int GRE_RECURSION = 7;
constexpr int TUN_HDR_MAX = 20 + GRE_HDR_MAX;
constexpr uint32_t IF_TUNNEL_MTU_CHANGED = 0x8000;
// The flag a multicast tunnel's receive routes are asked with and carry.
constexpr uint8_t TUN_RT_RECV_FLAG = 0x8;

int own_getrewrite(rnh *nh, int path, void *out, bool rx_only);
int own_nhrequest(iff *f, int op, int type, uint32_t index, rnh_output_t output, bool rx_only,
    rnh **out);

bool gre_bcast_routes(iff *f, const ifa_req *rq);

// A GRE unit's subnet of /1 to /30 gets next hops on its broadcast and
// network addresses when the request names a broadcast address.
const in_media_ifa_member tun_member = {in_tunnel_nhoutput, TUN_RT_FLAGS, TUN_IFA_FLAGS, nullptr,
    false, false, nullptr, nullptr, gre_bcast_routes};

tun_unit *
unit_of(const iff *f)
{
	if (f == nullptr || f->iff_ifl == nullptr)
		return nullptr;
	if (tun_unit *u = tun_unit_of(f->iff_ifl, &gre_kind))
		return u;
	if (tun_unit *u = tun_unit_of(f->iff_ifl, &pime_kind))
		return u;
	if (tun_unit *u = tun_unit_of(f->iff_ifl, &mt_kind))
		return u;
	return tun_unit_of(f->iff_ifl, &ipip_kind);
}

// A unit whose packets carry a GRE header.
bool
is_gre(const tun_unit *u)
{
	return u->kind == &gre_kind || u->kind == &mt_kind;
}

// IPv6 takes no link below 1280 bytes (RFC 8200 5): behind a narrower
// path or configuration its family keeps 1280 and the outer packet is
// fragmented instead (RFC 4213 3.2).
uint32_t
floored(uint32_t mtu, int af)
{
	const uint32_t floor = af == AF_INET6_RT ? tun_inner_floor(af) : 0;
	return mtu != IF_TUNNEL_NO_MTU && mtu < floor ? floor : mtu;
}

// The unit's MTU less its headers.
uint32_t
family_mtu(const ifl *l, int af)
{
	return floored(tun_family_mtu(tun_of(const_cast<ifl *>(l))), af);
}

// The outer header and the GRE header as the unit's template holds them;
// the tunnel layer fills the lengths, identifier and sums.
int
template_of(const tun_unit *u, int af, uint8_t *hdr)
{
	memcpy(hdr, u->enc.ip, 20);
	memcpy(hdr + 20, u->enc.gre, u->enc.gre_len);
	if (is_gre(u))
		be16_put(hdr + 22, af == AF_INET6_RT ? GRE_PROTO_IPV6 :
		    af == AF_ISO_RT ? GRE_PROTO_CLNP : af == AF_TAG_RT ? GRE_PROTO_MPLS : GRE_PROTO_IP);
	else if (u->kind == &ipip_kind)
		hdr[9] = af == AF_INET6_RT ? 41 : 4;
	return int(tun_hdr_len(u));
}

int
ipv4_fragment(mbuf *m, int fragflags, uint32_t mtu, int hdrlen, const uint8_t *hdr,
    mbuf **chain)
{
	return ip_fragment(m, fragflags, int(mtu), hdrlen, hdr, chain);
}

} // namespace

int
in_tunnel_down(const iff *f, mbuf *m)
{
	tun_unit *u = unit_of(f);
	if (u != nullptr && !(f->iff_ifl->ifl_flags & (uint32_t(IFF_DOWN_BITS) | TUN_IFL_LOOP)))
		return 0;
	m_freem(m);
	return u != nullptr && is_gre(u) ? EHOSTDOWN : ENETDOWN;
}

int
in_tunnel_send(iff *f, mbuf *m, int af, int fragflags, in_media_frag_fn frag, bool clear_df)
{
	tun_unit *u = unit_of(f);
	if (u == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	ifl *l = f->iff_ifl;
	const int inner_min = af == AF_INET6_RT ? 40 : 20;
	if (m->len < inner_min && (m = m_pullup(m, inner_min)) == nullptr)
		return ENOBUFS;
	const uint8_t *in = mtod<const uint8_t *>(m);
	// IPv6 leaves its traffic class inside; IPv4's TOS may be copied out.
	const uint8_t tos = af == AF_INET_RT ? in[1] : 0;
	int recursion = GRE_RECURSION;
	// A GRE packet inside takes one less of the recursion count it carries.
	if (af == AF_INET_RT && is_gre(u) && in[9] == 47) {
		const int hl = (in[0] & 0xf) * 4;
		if (m->len < hl + 1 && (m = m_pullup(m, hl + 1)) == nullptr)
			return ENOBUFS;
		const int inner = mtod<const uint8_t *>(m)[hl] & 7;
		if (inner == 0) {
			m_freem(m);
			return ETOOMANYREFS;
		}
		recursion = inner - 1;
	}
	uint8_t hdr[TUN_HDR_MAX];
	const int hlen = template_of(u, af, hdr);
	// An IPv6 packet of at most 1280 bytes that the path cannot carry
	// whole is carried in fragments of the outer packet (RFC 4213 3.2).
	const uint32_t len = uint32_t(m_pkthdr(m).len);
	if (clear_df || (af == AF_INET6_RT && len <= tun_inner_floor(af) && len + uint32_t(hlen) > u->mtu))
		hdr[6] &= ~0x40;
	mbuf *chain = nullptr;
	if (uint32_t(m_pkthdr(m).len) <= f->iff_mtu) {
		if (m_leadingspace(m) >= hlen) {
			m->data -= hlen;
			m->len += hlen;
		} else if ((m = m_prepend(m, hlen, M_DONTWAIT)) == nullptr) {
			return ENOBUFS;
		}
		m_pkthdr(m).len += hlen;
		memcpy(m->data, hdr, size_t(hlen));
		m->nextpkt = nullptr;
		chain = m;
	} else if (int e = frag(m, fragflags, f->iff_mtu, hlen, hdr, &chain)) {
		return e;
	}
	if (u->kind == &gre_kind)
		return gre_ifoutput(l, chain, af == AF_INET6_RT ? GRE_PROTO_IPV6 : GRE_PROTO_IP,
		    recursion, tos);
	if (u->kind == &pime_kind)
		return pime_ifoutput(l, chain, tos);
	if (u->kind == &mt_kind)
		return mt_ifoutput(l, chain, af == AF_INET6_RT ? GRE_PROTO_IPV6 : GRE_PROTO_IP,
		    recursion, tos);
	return ipip_ifoutput(l, chain, hdr[9], tos);
}

uint32_t
in_tunnel_config_mtu(ifl *l, uint32_t requested, uint64_t flags, const iff *f, int af)
{
	tun_unit *u = tun_of(l);
	if (u->kind == &gre_kind)
		return (flags & IFFF_MTU_SET) && requested != 0 ? floored(requested, af) :
		    family_mtu(l, af);
	if (u->kind == &mt_kind)
		return mt_update_mtu(requested, l, nullptr);
	const uint32_t want = requested != 0 ? tun_unit_mtu_for(u, requested) : 0;
	if (u->kind == &pime_kind) {
		(void)pime_set_mtu(l, nullptr, want);
		return family_mtu(l, af);
	}
	// An IP-IP family without an MTU takes the limit off the unit.
	if (ipip_set_mtu(l, f, want != 0 ? want : IF_TUNNEL_NO_MTU) != 0)
		tun_report_kern(u);
	return family_mtu(l, af);
}

int
in_tunnel_ifchange(iff *f, uint32_t, uint32_t change)
{
	// Only a GRE family keeps an MTU of its own; the others always
	// follow the unit's.
	if ((change & IF_TUNNEL_MTU_CHANGED) && f->iff_ifl != nullptr &&
	    (!(f->iff_flags & IFFF_MTU_SET) || tun_unit_of(f->iff_ifl, &gre_kind) == nullptr))
		f->iff_mtu = family_mtu(f->iff_ifl, f->iff_af);
	return 0;
}

void
in_tunnel_dest_types(iff *f)
{
	rtb *t = rt_table_find(f->iff_af, f->iff_rtbindex);
	if (t == nullptr)
		return;
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
		rt *r = ifa_dest_route(a);
		if (r == nullptr)
			continue;
		const bool down = (f->iff_flags & TUN_IFFF_DEST_DOWN) || (a->ifa_flags & IFA_DEST_DOWN);
		rt_retype(t, r, down ? RT_IFDEST_DOWN : RT_IFDEST);
	}
}

namespace {

// The rewrite of unit u for inner family af into the buffers every family
// shares, one per form (each holds until the next call of its form, under
// the network lock):
// with cookies the encapsulation and decapsulation cookie indexes first;
// a GRE protocol other than 0 replaces the one af gives.
int
tunnel_rewrite(const tun_unit *u, int af, bool cookies, uint16_t gre_proto, void *out)
{
	static uint8_t cookie_form[4 + TUN_HDR_MAX];
	static uint8_t plain_form[TUN_HDR_MAX];
	uint8_t *const buf = cookies ? cookie_form : plain_form;
	uint8_t *hdr = buf;
	if (cookies) {
		be16_put(buf, u->t.cookie.tc_encap_cookie);
		be16_put(buf + 2, u->t.cookie.tc_decap_cookie);
		hdr += 4;
	}
	const int len = template_of(u, af, hdr);
	if (gre_proto != 0 && is_gre(u))
		be16_put(hdr + 22, gre_proto);
	if (auto **o = static_cast<const uint8_t **>(out); o != nullptr)
		*o = buf;
	return int(hdr - buf) + len;
}

void
clear_out(void *out)
{
	if (auto **o = static_cast<const uint8_t **>(out); o != nullptr)
		*o = nullptr;
}

} // namespace

int
in_tunnel_getrewrite(rnh *nh, int af, int path, void *out)
{
	clear_out(out);
	tun_unit *u = nh != nullptr ? unit_of(nh->rnh_iff) : nullptr;
	if (u == nullptr || (path != 0 && path != 2))
		return 0;
	return tunnel_rewrite(u, af, path == 2, 0, out);
}

int
gre_rnh_getrewrite(rnh *nh, int kind, void *out, uint16_t proto)
{
	clear_out(out);
	if (nh == nullptr || kind == 1 || kind == 3 || (kind == 2 && nh->rnh_type != RNH_UNICAST))
		return 0;
	tun_unit *u = unit_of(nh->rnh_iff);
	if (u == nullptr || !is_gre(u) || tun_hdr_len(u) == 0)
		return 0;
	return tunnel_rewrite(u, AF_INET_RT, kind == 2, proto, out);
}

namespace {

// A forwarded packet to the tunnel's own far end would come back to us
// through the tunnel: it goes no further (counted, no error report).
bool
forwarded_loop(const iff *f, mbuf **mp)
{
	tun_unit *u = unit_of(f);
	if (u == nullptr || m_pkthdr(*mp).len < 20)
		return false;
	if ((*mp)->len < 20 && (*mp = m_pullup(*mp, 20)) == nullptr)
		return true;
	if (memcmp(mtod<const uint8_t *>(*mp) + 16, u->enc.ip + 16, 4) != 0)
		return false;
	u->st.out_loop++;
	m_freem(*mp);
	return true;
}

} // namespace

int
in_tunnel_nhoutput(rnh *nh, mbuf *m, int flags)
{
	iff *f = nh->rnh_iff;
	if (int e = in_tunnel_down(f, m))
		return e;
	if ((flags & 1) && forwarded_loop(f, &m))
		return 0;
	if (int e = 0; !in_media_out_ready(f, nh, m, flags, true, &e))
		return e;
	return in_tunnel_send(f, m, AF_INET_RT, flags, ipv4_fragment);
}

int
in_tunnel_moutput(iff *f, mbuf *m, rnh *)
{
	if (int e = in_tunnel_down(f, m))
		return e;
	if (int e = 0; !in_media_out_ready(f, nullptr, m, 0, true, &e))
		return e;
	return in_tunnel_send(f, m, AF_INET_RT, 2, ipv4_fragment);
}

int
in_tunnel_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	const int e = in_media_ifarequest(tun_member, f, op, rq, out);
	if (e == 0 && op == 1)
		in_tunnel_dest_types(f);
	return e;
}

namespace {

bool
gre_bcast_routes(iff *f, const ifa_req *rq)
{
	const tun_unit *u = unit_of(f);
	return u != nullptr && u->kind == &gre_kind && in_media_bcast_requested(f, rq);
}

// The family's own next hop, sending through output: IPv4 only, and a
// receive-only unit (when rx_only counts) has nothing to send through
// (46 for either).
int
own_nhrequest(iff *f, int op, int type, uint32_t index, rnh_output_t output, bool rx_only,
    rnh **out)
{
	*out = nullptr;
	if (f->iff_af != AF_INET_RT || (rx_only && (f->iff_ifl->ifl_flags & TUN_IFL_RX_ONLY)))
		return EPFNOSUPPORT;
	return in_media_unnum_nexthop(f, op, type, index, output, out);
}

// The engines' form (path 2) belongs to the family's own next hop; a
// receive-only unit (when rx_only counts) has none.
int
own_getrewrite(rnh *nh, int path, void *out, bool rx_only)
{
	const bool none = nh != nullptr && ((path == 2 && nh->rnh_type != RNH_UNICAST) ||
	    (rx_only && nh->rnh_iff != nullptr && nh->rnh_iff->iff_ifl != nullptr &&
	    (nh->rnh_iff->iff_ifl->ifl_flags & TUN_IFL_RX_ONLY)));
	if (none) {
		if (out != nullptr)
			*static_cast<const uint8_t **>(out) = nullptr;
		return 0;
	}
	return in_tunnel_getrewrite(nh, AF_INET_RT, path, out);
}

// A PIM unit takes any family MTU, raised to its own floor.
bool
mtu_refused(ifl *l, uint32_t mtu)
{
	return tun_unit_of(l, &pime_kind) == nullptr && tun_family_mtu_refused(mtu);
}

int
add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	if (mtu_refused(l, rq->mtu))
		return EINVAL;
	tun_unit *u = tun_of(l);
	const uint32_t unit_mtu = u->cfg_mtu;
	const uint32_t mtu = in_tunnel_config_mtu(l, rq->mtu, in_iff_config_flags(rq->flags, 0));
	const iff_procs *procs = u->kind == &pime_kind ? &pime_iffprocs :
	    u->kind == &mt_kind ? &mt_iffprocs : u->kind == &ipip_kind ? &in_ipip_iffprocs :
	    &ingre_iffprocs;
	int e = in_iff_config_add(l, procs, rq, mtu, filter, out);
	// Each IP-IP family holds its own decapsulation route.
	if (e == 0 && u->kind == &ipip_kind && (e = ipip_decaps_add(l, AF_INET_RT)) > 0) {
		(void)in_media_family_delete(*out);
		*out = nullptr;
	}
	if (e <= 0)
		return 0;
	in_tunnel_restore_mtu(l, unit_mtu);
	return e;
}

int
change(ifl *l, iff *f, const iff_config_req *rq, void *filter)
{
	if (mtu_refused(l, rq->mtu))
		return EINVAL;
	const uint64_t was = f->iff_flags;
	const uint64_t flags = in_iff_config_flags(rq->flags, was);
	const int e = in_wan_config_apply(f, in_tunnel_config_mtu(l, rq->mtu, flags, f), flags, filter,
	    rq->change != 0);
	if (e == 0 && ((was ^ f->iff_flags) & TUN_IFFF_DEST_DOWN))
		in_tunnel_dest_types(f);
	return e;
}

void
remove(ifl *l, iff *f)
{
	if (tun_unit_of(l, &ipip_kind) != nullptr)
		ipip_decaps_delete(l, AF_INET_RT);
	(void)in_media_family_delete(f);
	if (tun_unit_of(l, &mt_kind) != nullptr)
		mt_remove_rt(l);
}

} // namespace

int
in_tunnel_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *,
    const void *tag, rnh **out)
{
	// An IP-IP unit's labelled next hops only pop toward the customer.
	if (tag != nullptr)
		return in_media_labelled_request(in_tunnel_nhrequest, f, op, type, index, nullptr, tag,
		    out, unit_of(f) != nullptr && unit_of(f)->kind == &ipip_kind);
	return in_media_unnum_nexthop(f, op, type, index, in_tunnel_nhoutput, out);
}

int
in_tunnel_nhgetrewrite(rnh *nh, int path, void *out)
{
	return in_tunnel_getrewrite(nh, AF_INET_RT, path, out);
}

int
in_tunnel_input(iff *f, mbuf *m)
{
	tun_unit *u = unit_of(f);
	if (u == nullptr) {
		m_freem(m);
		return EINVAL;
	}
	return tun_deliver(u, m, f->iff_af);
}

int
in_tunnel_family_mtu(ifl *l, iff *f, uint32_t requested)
{
	const uint32_t mtu = in_tunnel_config_mtu(l, requested, f->iff_flags, f, f->iff_af);
	if (mtu == f->iff_mtu)
		return 0;
	f->iff_mtu = mtu;
	return 1;
}

extern const iff_procs ingre_iffprocs = {in_media_labelled_resolve, in_tunnel_nhrequest, nullptr,
    in_tunnel_moutput, in_tunnel_ifarequest, in_media_nhfree, ingre_getrewrite, nullptr,
    in_tunnel_ifchange, nullptr};
extern const iff_procs in_ipip_iffprocs = {in_media_pe_ce_resolve, in_tunnel_nhrequest, nullptr,
    in_tunnel_moutput, in_tunnel_ifarequest, in_media_nhfree, in_tunnel_nhgetrewrite, nullptr,
    in_tunnel_ifchange, nullptr};

int
in_tunnel_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	static constexpr in_wan_config_ops ops = {add, change, remove};
	return in_wan_iffconfig_inet(ops, l, f, op, rq, out, filter);
}

uint32_t
pime_set_mtu(ifl *l, iff *f, uint32_t mtu)
{
	tun_unit *u = tun_unit_of(l, &pime_kind);
	if (u == nullptr || mtu == 0)
		return 0;
	// A family's MTU is what fits behind the 28 bytes of headers.
	if (f != nullptr)
		mtu = tun_unit_mtu_for(u, mtu);
	const uint32_t bits = tun_set_mtu(u, mtu);
	if (bits != 0)
		tun_report_families(u);
	return bits;
}

int
pime_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *,
    rnh **out)
{
	return own_nhrequest(f, op, type, index, pime_nhoutput, false, out);
}

int
pime_getrewrite(rnh *nh, int path, void *out)
{
	return own_getrewrite(nh, path, out, false);
}

int
inmt_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *,
    rnh **out)
{
	return own_nhrequest(f, op, type, index, inmt_output, true, out);
}

int
inmt_getrewrite(rnh *nh, int path, void *out)
{
	return own_getrewrite(nh, path, out, true);
}

int
inmt_moutput(iff *f, mbuf *m, rnh *)
{
	if (int e = in_tunnel_down(f, m))
		return e;
	if (int e = 0; !in_media_out_ready(f, nullptr, m, 0, true, &e))
		return e;
	// A receive-only unit's own group packets come back to it as if they
	// had arrived through the tunnel.
	if (tun_unit *u = unit_of(f); f->iff_ifl->ifl_flags & TUN_IFL_RX_ONLY) {
		tun_count_in(u, m);
		return inmt_input(f, m);
	}
	// The far end's routers may cut what we send to the group.
	return in_tunnel_send(f, m, AF_INET_RT, 2, ipv4_fragment, true);
}

int
inmt_rtrequest(rtb *t, int op, uint16_t plen, const uint8_t *key, uint8_t type,
    uint32_t ifindex, uint8_t nhtype, uint8_t flags, const uint8_t *extra, rt **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (extra != nullptr || t == nullptr || key == nullptr)
		return EINVAL;
	if (nhtype != RNH_LOCAL || !tun_route_type_ok(type))
		return EADDRNOTAVAIL;
	if (!(flags & TUN_RT_RECV_FLAG))
		return EINVAL;
	iff *f = static_cast<iff *>(itable32_lookup(iftable[AF_INET_RT], ifindex));
	tun_unit *u = f != nullptr ? tun_unit_of(f->iff_ifl, &mt_kind) : nullptr;
	if (u == nullptr || u->decap_nh == nullptr)
		return EINVAL;
	return tun_route_request(&u->routes, t, op, plen, key, ifindex, TUN_RT_RECV_FLAG,
	    u->decap_nh, out);
}

extern const iff_procs mt_iffprocs = {nullptr, inmt_nhrequest, inmt_rtrequest, inmt_moutput,
    nullptr, inmt_nhfree, inmt_getrewrite, nullptr, in_tunnel_ifchange, nullptr};

// What a PIM encapsulation family differs in is its unit's (the Register
// header, the MTU floor): its procedures are the tunnel family's under
// their own names.
extern const iff_procs pime_iffprocs = {nullptr, pime_nhrequest, nullptr, pime_moutput,
    pime_ifarequest, pime_nhfree, pime_getrewrite, nullptr, in_tunnel_ifchange, nullptr};

void
in_tunnel_restore_mtu(ifl *l, uint32_t cfg_mtu)
{
	if (tun_unit *u = tun_unit_of(l, &ipip_kind); u != nullptr && ipip_set_mtu(l, nullptr, cfg_mtu) != 0)
		tun_report_kern(u);
}

namespace {

void
in_tunnel_register(void *)
{
	iff_binding_register_boot(IFF_LINK_TUNNEL, AF_INET_RT, in_tunnel_iffconfig, "in_tunnel");
	pimd_inet_procs = &pimd_iffprocs_v4;
}

} // namespace

SYSINIT(in_tunnel_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, in_tunnel_register, nullptr);

} // namespace kernel
