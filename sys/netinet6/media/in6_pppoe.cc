// IPv6 over PPPoE: the family configuration, its next hops and outputs,
// and the session change that rebuilds the link header. The header rules
// (the session header, the source MAC, the MTU check) are the PPPoE
// layer's, shared with IPv4.

#include "netinet6/media/in6_pppoe.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "netinet/media/in_media.h"
#include "netinet6/media/in6_media_out.h"
#include "netinet6/media/in6_p2p_ifa.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "net/route/route_families.h"

namespace kernel {

const uint8_t pppoe_ip6_header[2] = {0x00, 0x57};

const iff_procs in6_pppoe_procs = {nullptr, in6_pppoe_unnum_nexthop, nullptr, in6_pppoe_moutput,
    in6_pppoe_ifarequest, in6_pppoe_nhfree, in6_pppoe_getrewrite, nullptr, in6_pppoe_ifchange,
    nullptr};

namespace {

in6_pppoe_iff *
fam(iff *f)
{
	return reinterpret_cast<in6_pppoe_iff *>(f);
}

in6_pppoe_nh *
nh_of(rnh *nh)
{
	return reinterpret_cast<in6_pppoe_nh *>(nh);
}

// The PPPoE layer decides the MTU, from the request's and the header's.
int
family_mtu(ifl *l, const iff *, const iff_config_req *rq, uint32_t *mtu)
{
	*mtu = rq->mtu;
	return pppoe_check_inet_mtu(l, mtu, pppoe_getrewrite_len(l), uint32_t(rq->flags),
	    uint32_t(rq->flags >> 32), AF_INET6_RT);
}

// A session always carries PPP: the family waits for IPv6CP.
bool
always(const ifl *)
{
	return true;
}

bool
starts_down(ifl *)
{
	return true;
}

// Without a session yet the header stays empty until the session comes.
int
added(ifl *l, iff *f, const iff_config_req *)
{
	(void)pppoe_setrewrite(l, fam(f)->pf_rw, pppoe_ip6_header, sizeof pppoe_ip6_header, 0);
	return 0;
}

const in6_media_member pppoe_member = {&in6_pppoe_procs, sizeof(in6_pppoe_iff), family_mtu,
    starts_down, added, always, true, false};

// A next hop holding a copy of the family's header, dst cut to plen bits.
in6_pppoe_nh *
make_nh(int type, iff *f, const uint8_t *dst, uint16_t plen, uint32_t index, ifa *a)
{
	rnh *nh = in6_media_nhalloc(sizeof(in6_pppoe_nh), f, type, dst, plen, index,
	    in6_pppoe_rnhoutput);
	if (nh == nullptr)
		return nullptr;
	nh->rnh_ifa = a;
	memcpy(nh_of(nh)->pn_rw, fam(f)->pf_rw, PPPOE_RW_AREA);
	return nh_of(nh);
}

rnh *
shared_nh(const void *, iff *f, uint32_t index)
{
	in6_pppoe_nh *pn = make_nh(RNH_UNICAST, f, nullptr, 0, index, nullptr);
	if (pn == nullptr)
		return nullptr;
	rnh_attach(&pn->base.base);
	return &pn->base.base;
}

// The destination as the route keys it: cut to its prefix.
rnh *
dest_nhalloc(iff *f, const uint8_t *dst, uint16_t plen, uint32_t index)
{
	in6_pppoe_nh *pn = make_nh(RNH_UNICAST, f, dst, plen, index, nullptr);
	return pn != nullptr ? &pn->base.base : nullptr;
}

int
send(iff *f, rnh *nh, mbuf *m, int flags, in6_media_sent *sent)
{
	*sent = {};
	if (int e = in6_media_down(f, m, in6_down_p2p))
		return e;
	uint8_t local[PPPOE_RW_AREA];
	int len = 0;
	const uint8_t *hdr = pppoe_send_header(f->iff_ifl, fam(f)->pf_rw, local, &len);
	if (len == 0) {
		m_freem(m);
		return ENETDOWN;
	}
	return in6_media_send(f, nh, m, flags, hdr, len, 0, sent,
	    pppoe_length_offset(f->iff_ifl, len));
}

// The family's header now into a next hop, told to the engines with its
// labelled twins.
void
republish(iff *f, rnh *nh)
{
	if (nh == nullptr || nh->rnh_type != RNH_UNICAST)
		return;
	memcpy(nh_of(nh)->pn_rw, fam(f)->pf_rw, PPPOE_RW_AREA);
	rnh_change(nh);
	if (rnh_derived != nullptr && rnh_derived->walk != nullptr)
		rnh_derived->walk(nh->rnh_index, rnh_change, 0);
}

} // namespace

int
in6_pppoe_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr || l->ifl_ifd == nullptr)
		return EINVAL;
	if (!pppoe_unit_known(l))
		return ENODEV;
	return in6_media_iffconfig(&pppoe_member, l, f, op, rq, out, filter);
}

int
in6_pppoe_unnum_nexthop(iff *f, int op, int type, uint32_t index, const uint8_t *,
    const void *, rnh **out)
{
	*out = nullptr;
	if (type != RNH_UNICAST)
		return EPFNOSUPPORT;
	return in6_media_shared_nh(f, op, type, index, shared_nh, out);
}

in6_pppoe_nh *
in6_pppoe_nhalloc(int type, iff *f, const uint8_t *dst, uint32_t index, ifa *a)
{
	return make_nh(type, f, dst, 128, index, a);
}

void
in6_pppoe_nhfree(rnh *nh)
{
	in6_media_nhfree(nh);
}

int
in6_pppoe_getrewrite(rnh *nh, int kind, void *out)
{
	return pppoe_rewrite_query(nh, kind, out, [](rnh *h) -> const uint8_t * {
		return nh_of(h)->pn_rw;
	}, "in6_pppoe_getrewrite");
}

int
in6_pppoe_ifchange(iff *f, uint32_t, uint32_t mask2)
{
	if (!(mask2 & 0x2))
		return 0;
	if (int e = pppoe_setrewrite(f->iff_ifl, fam(f)->pf_rw, pppoe_ip6_header,
	    sizeof pppoe_ip6_header, 0))
		return e;
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next)
		republish(f, a->ifa_remote_nh);
	republish(f, in6_iff_of(f)->i6_nh);
	return 0;
}

int
in6_pppoe_rnhoutput(rnh *nh, mbuf *m, int flags)
{
	in6_media_sent s;
	return send(nh->rnh_iff, nh, m, flags, &s);
}

int
in6_pppoe_moutput(iff *f, mbuf *m, rnh *)
{
	in6_media_sent s;
	int e = send(f, nullptr, m, 0, &s);
	if (e == 0)
		in_media_count(f->iff_ifl, s.bytes, s.packets);
	return e;
}

int
in6_pppoe_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	static const in6_p2p_ops ops = {dest_nhalloc};
	return in6_p2p_ifarequest(&ops, f, op, rq, out);
}

} // namespace kernel
