// IPv4 over PPPoE: the family configuration, its next hops and outputs,
// and the session change that rebuilds the link header. Both outputs
// read the family's header, rebuilt per packet when the session asks for
// the carrier's source MAC.

#include "netinet/media/in_pppoe.h"

#include "net/route/route_families.h"
#include "netinet/in_caps.h"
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
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

const uint8_t pppoe_ip_header[2] = {0x00, 0x21};

const iff_procs in_pppoe_procs = {in_media_labelled_resolve, in_pppoe_unnum_nexthop, nullptr,
    in_pppoe_moutput, in_pppoe_ifarequest, in_pppoe_nhfree, in_pppoe_getrewrite, nullptr,
    in_pppoe_ifchange, nullptr};

namespace {

in_sppp_iff *
fam(iff *f)
{
	return reinterpret_cast<in_sppp_iff *>(f);
}

int
send(iff *f, rnh *nh, mbuf *m, int flags, uint32_t *bytes, uint32_t *packets)
{
	uint8_t local[PPPOE_RW_AREA];
	int len = 0;
	const uint8_t *hdr = f != nullptr ? pppoe_send_header(f->iff_ifl, fam(f)->sp_rw, local, &len) :
	    nullptr;
	if (len == 0) {
		m_freem(m);
		return ENETDOWN;
	}
	return in_sppp_send(f, nh, m, flags, {hdr, len, 0, pppoe_length_offset(f->iff_ifl, len)},
	    bytes, packets);
}

int
add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	uint32_t mtu = rq->mtu;
	if (int e = pppoe_check_inet_mtu(l, &mtu, pppoe_getrewrite_len(l), uint32_t(rq->flags),
	    uint32_t(rq->flags >> 32), AF_INET_RT)) {
		kern_log(LOG_ERR, "%s: Check MTU failed %u", "in_pppoe_iffconfig", unsigned(e));
		return e;
	}
	auto *in = static_cast<in_sppp_iff *>(malloc(sizeof(in_sppp_iff), M_IFFAMILY,
	    M_NOWAIT | M_ZERO));
	if (in == nullptr)
		return ENOMEM;
	iff *nf = &in->base.base;
	nf->iff_flags = in_iff_config_flags(rq->flags, 0);
	if (!in_is_state_replica())
		nf->iff_flags |= IFFF_HARDDOWN;
	nf->iff_mtu = mtu;
	nf->iff_af = AF_INET_RT;
	nf->iff_proc = &in_pppoe_procs;
	nf->iff_rtbindex = rq->rtbindex;
	nf->iff_filterword = -1;
	if (filter != nullptr)
		__builtin_memcpy(nf->iff_filters, filter, sizeof nf->iff_filters);
	// Without a session yet the header stays empty until the session comes.
	(void)pppoe_setrewrite(l, in->sp_rw, pppoe_ip_header, sizeof pppoe_ip_header, 0);
	if (int e = iff_attach(l, nf)) {
		free(in, M_IFFAMILY);
		return e;
	}
	// The session carries PPP: the new family's PPP data goes to the PPP
	// layer as on the other PPP media.
	if (int e = uppp_iff_add_handle_tlvs(l, nf, rq)) {
		iff_detach(nf);
		free(in, M_IFFAMILY);
		return e;
	}
	*out = nf;
	return 0;
}

int
change(ifl *l, iff *f, const iff_config_req *rq, void *filter)
{
	uint32_t mtu = rq->mtu;
	if (int e = pppoe_check_inet_mtu(l, &mtu, pppoe_getrewrite_len(l), uint32_t(rq->flags),
	    uint32_t(rq->flags >> 32), AF_INET_RT))
		return e;
	return in_wan_config_apply(f, mtu, in_iff_config_flags(rq->flags, f->iff_flags), filter,
	    false);
}

// A session always carries PPP.
bool
always(const ifl *)
{
	return true;
}

void
remove(ifl *, iff *f)
{
	in_media_family_nh_drop(f);
	in_wan_profiles_release(f);
	uppp_iff_cleanup(f);
	iff_detach(f);
	free(f, M_IFFAMILY);
}

} // namespace

int
in_pppoe_unnum_nexthop(iff *f, int op, int type, uint32_t index, const uint8_t *,
    const void *tag, rnh **out)
{
	if (tag != nullptr)
		return in_media_labelled_request(in_pppoe_unnum_nexthop, f, op, type, index, nullptr,
		    tag, out);
	return in_media_unnum_nexthop(f, op, type, index, in_pppoe_rnhoutput, out);
}

in_sppp_nh *
in_pppoe_nhalloc(int kind, iff *f, const uint8_t *dst, uint32_t index, ifa *a)
{
	return in_sppp_nhalloc_with(kind, f, dst, index, a, in_pppoe_rnhoutput, fam(f)->sp_rw);
}

void
in_pppoe_nhfree(rnh *nh)
{
	in_sppp_nhfree(nh);
}

int
in_pppoe_getrewrite(rnh *nh, int kind, void *out)
{
	// The family next hop answers with the family's header itself; the
	// address next hops with their copies.
	return pppoe_rewrite_query(nh, kind, out, [](rnh *h) -> const uint8_t * {
		iff *f = h->rnh_iff;
		return reinterpret_cast<in_iff *>(f)->ii_nh == h ? fam(f)->sp_rw :
		    reinterpret_cast<in_sppp_nh *>(h)->sn_rw;
	}, "in_pppoe_getrewrite");
}

int
in_pppoe_ifchange(iff *f, uint32_t, uint32_t mask2)
{
	if (!(mask2 & 0x2))
		return 0;
	in_sppp_iff *in = fam(f);
	if (int e = pppoe_setrewrite(f->iff_ifl, in->sp_rw, pppoe_ip_header, sizeof pppoe_ip_header,
	    0)) {
		kern_log(LOG_ERR, "%s: Setrewrite failed err %u", "in_pppoe_ifchange", unsigned(e));
		return e;
	}
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
		rnh *s = a->ifa_remote_nh;
		if (s == nullptr || s->rnh_type != RNH_UNICAST)
			continue;
		__builtin_memcpy(reinterpret_cast<in_sppp_nh *>(s)->sn_rw, in->sp_rw, PPPOE_RW_AREA);
		rnh_change(s);
	}
	// The family next hop reads the family's header: it is told too.
	if (rnh *nh = in->base.ii_nh)
		rnh_change(nh);
	return 0;
}

int
in_pppoe_rnhoutput(rnh *nh, mbuf *m, int flags)
{
	return send(nh->rnh_iff, nh, m, flags, nullptr, nullptr);
}

int
in_pppoe_moutput(iff *f, mbuf *m, rnh *)
{
	uint32_t bytes = 0, packets = 0;
	int e = send(f, nullptr, m, 0, &bytes, &packets);
	if (e == 0)
		in_media_count(f->iff_ifl, bytes, packets);
	return e;
}

namespace {

rnh *
ifa_nhalloc(int kind, iff *f, const uint8_t *dst, ifa *a)
{
	in_sppp_nh *sn = in_pppoe_nhalloc(kind, f, dst, 0, a);
	return sn != nullptr ? &sn->base : nullptr;
}

int
no_changes(iff *)
{
	return EOPNOTSUPP;
}

} // namespace

int
in_pppoe_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	static constexpr in_wan_ifa_ops ops = {ifa_nhalloc, in_sppp_ifa_subnet_kind,
	    in_sppp_ifa_bcast_kind, in_sppp_ifa_ppp, no_changes, nullptr, &ppp_debug};
	return in_wan_ifa_request(&ops, f, op, rq, out);
}

int
in_pppoe_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr || l->ifl_ifd == nullptr || rq == nullptr)
		return EINVAL;
	if (!pppoe_unit_known(l))
		return ENODEV;
	static constexpr in_wan_config_ops ops = {add, change, remove, always};
	return in_wan_iffconfig(ops, l, f, op, rq, out, filter);
}

} // namespace kernel
