// IPv6 over frame relay: the family, its next hops, output and reports.

#include "netinet6/media/in6_fr.h"

#include "net/if_var.h"
#include "net/rnh.h"
#include "net/route.h"
#include "net/route_families.h"
#include "netinet/in_pending.h"
#include "netinet/in_procs.h"
#include "netinet6/in6_var.h"
#include "netinet6/media/in6_media_out.h"
#include "netinet6/media/in6_p2p_ifa.h"
#include "netinet6/media/in6_vc_ifa.h"
#include "netinet6/media/in6_wan_unit.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

const iff_procs in6_frame_procs = {nullptr, in6frame_nhrequest, in6frame_rtrequest,
    in6frame_moutput, in6frame_ifarequest, in6frame_nhfree, in6frame_getrewrite, nullptr,
    in6_fr_ifchange, nullptr};

namespace {

constexpr uint32_t IFL_MULTIPOINT = 0x40;
constexpr uint64_t IFFF_MTU_EXPLICIT = 0x800;

in6_fr_iff *fr_iff(iff *f) { return reinterpret_cast<in6_fr_iff *>(f); }
in6_fr_nh *fr_nh(rnh *nh) { return reinterpret_cast<in6_fr_nh *>(nh); }

bool
ppp_unit(const in6_wan_unit &u)
{
	return u.encaps == FR_ENC_PPP;
}

int
family_mtu(ifl *l, const iff *f, const iff_config_req *rq, uint32_t *mtu)
{
	in6_wan_unit u = in6_wan_unit_of(l);
	const uint32_t hdr = in6frame_mtu_hdrlen(u.fr_addr, u.encaps);
	uint32_t want = rq->mtu;
	// PPP's negotiated MTU stands in for an absent request; the rule
	// below bounds it.
	if (f != nullptr && ppp_unit(u) && want == 0 && !(f->iff_flags & IFFF_MTU_EXPLICIT))
		want = u.ppp_mtu;
	if (want == 0) {
		*mtu = u.ifd_mtu > hdr ? u.ifd_mtu - hdr : 0;
		return 0;
	}
	if (uint64_t(want) + hdr > u.ifd_mtu)
		return E2BIG;
	*mtu = want;
	return 0;
}

bool
starts_down(ifl *l)
{
	return ppp_unit(in6_wan_unit_of(l));
}

int
added(ifl *l, iff *f, const iff_config_req *rq)
{
	in6_wan_unit u = in6_wan_unit_of(l);
	if (!(l->ifl_flags & IFL_MULTIPOINT))
		in6frame_setrewrite(l, &fr_iff(f)->fi_hdr, u.fr_addr);
	(void)rq;
	return 0;
}

int
ppp_change(ifl *l, iff *f, const iff_config_req *rq, bool *changed)
{
	*changed = false;
	if (!ppp_unit(in6_wan_unit_of(l)) || in6_wan_media_ops == nullptr ||
	    in6_wan_media_ops->uppp_iff_change == nullptr)
		return 0;
	return in6_wan_media_ops->uppp_iff_change(l, f, rq, changed);
}

void
deleting(iff *f)
{
	if (ppp_unit(in6_wan_unit_of(f->iff_ifl)) && in6_wan_media_ops != nullptr &&
	    in6_wan_media_ops->uppp_iff_cleanup != nullptr)
		in6_wan_media_ops->uppp_iff_cleanup(f);
}

const in6_media_member fr_member = {&in6_frame_procs, sizeof(in6_fr_iff), family_mtu,
    starts_down, added, ppp_change, deleting, true};

const in6_vc_ops fr_vc = {in6frame_nhalloc, in6frame_nhfree, in6frame_rtdelete};

uint32_t
addr_word(const in6frame_hdr_area &a)
{
	uint32_t w = 0;
	for (int i = 0; i < 4 && i < a.fh_len; i++)
		w |= uint32_t(a.fh_hdr[i]) << (8 * i);
	return w;
}

int
send(iff *f, rnh *nh, mbuf *m, int flags, const in6frame_hdr_area &h)
{
	if (int e = in6_media_down(f, m, in6_down_vc))
		return e;
	in6_media_sent s;
	int e = in6_media_send(f, nh, m, flags, h.fh_hdr, h.fh_len, 0, &s);
	if (e == 0 && s.packets != 0 && in6_wan_media_ops != nullptr &&
	    in6_wan_media_ops->fr_incr_local_output_stats != nullptr)
		in6_wan_media_ops->fr_incr_local_output_stats(f, addr_word(h), s.bytes, s.packets);
	return e;
}

} // namespace

void
in6frame_setrewrite(ifl *l, in6frame_hdr_area *area, uint32_t addr)
{
	area->fh_len = uint8_t(in6frame_hdr(addr, in6_wan_unit_of(l).encaps, area->fh_hdr));
	area->fh_valid = 1;
}

int
in6_fr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return in6_media_iffconfig(&fr_member, l, f, op, rq, out, filter);
}

rnh *
in6frame_nhalloc(int type, iff *f, const uint8_t *dst, uint16_t plen, uint32_t index)
{
	rnh *nh = in6_media_nhalloc(sizeof(in6_fr_nh), f, type, dst, plen, index,
	    in6frame_output);
	if (nh == nullptr)
		return nullptr;
	if (type == RNH_UNICAST) {
		// A point-to-point destination sends on the unit's own DLCI.
		fr_nh(nh)->fn_hdr = fr_iff(f)->fi_hdr;
		fr_nh(nh)->fn_addr = addr_word(fr_iff(f)->fi_hdr);
		nh->rnh_flags |= RNHF_FORWARD;
	}
	rnh_attach(nh);
	return nh;
}

void
in6frame_nhfree(rnh *nh)
{
	in6_media_nhfree(nh);
}

int
in6frame_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw, rnh **out)
{
	return in6_vc_nhrequest(&fr_vc, f, op, type, index, gw, out);
}

int
in6frame_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	return in6_vc_ifarequest(&fr_vc, f, op, rq, out);
}

int
in6frame_output(rnh *nh, mbuf *m, int flags)
{
	return send(nh->rnh_iff, nh, m, flags, fr_nh(nh)->fn_hdr);
}

int
in6frame_moutput(iff *f, mbuf *m, rnh *)
{
	if (!in6_vc_is_p2p(f)) {
		m_freem(m);
		return EPROTONOSUPPORT;
	}
	return send(f, nullptr, m, 0, fr_iff(f)->fi_hdr);
}

int
in6frame_getrewrite(rnh *nh, int kind, void *out)
{
	auto **o = static_cast<const uint8_t **>(out);
	if (o != nullptr)
		*o = nullptr;
	if (nh == nullptr || nh->rnh_type != RNH_UNICAST)
		return 0;
	in6_fr_nh *n = fr_nh(nh);
	const in6frame_hdr_area &h = n->fn_hdr;
	const int alen = q922_addr_len(addr_word(h));
	switch (kind) {
	case 0:
	case 2:
		if (o != nullptr)
			*o = h.fh_hdr;
		// The engines take only the Q.922 address.
		return kind == 0 ? h.fh_len : alen;
	case IFFP_GETREPLICATION: {
		uint8_t *r = n->fn_repl;
		memset(r, 0, sizeof n->fn_repl);
		r[1] = 18;
		r[8] = 32;
		r[10] = uint8_t(alen);
		memcpy(r + 12, h.fh_hdr, size_t(alen));
		uint16_t chan = 0;
		ifl *l = nh->rnh_iff != nullptr ? nh->rnh_iff->iff_ifl : nullptr;
		if (l != nullptr && in6_wan_media_ops != nullptr &&
		    in6_wan_media_ops->fr_dlci_chan != nullptr) {
			if (in6_wan_media_ops->fr_dlci_chan(l, addr_word(h), &chan) == 0) {
				r[11] = 2;
				be16_put(r + 12 + alen, chan);
			} else {
				kern_log(LOG_WARNING, "%s: Couldn't find channel for dlci %x",
				    "in6frame_getrewrite", unsigned(addr_word(h)));
			}
		}
		r[0] = uint8_t(12 + alen + r[11]);
		if (o != nullptr)
			*o = r;
		return r[0];
	}
	}
	return 0;
}

int
in6_fr_ifchange(iff *f, uint32_t mask, uint32_t)
{
	if (!(mask & 0x4))
		return 0;
	in6_wan_unit u = in6_wan_unit_of(f->iff_ifl);
	const uint32_t hdr = in6frame_mtu_hdrlen(u.fr_addr, u.encaps);
	const uint32_t ceiling = u.ifd_mtu > hdr ? u.ifd_mtu - hdr : 0;
	if (f->iff_mtu > ceiling)
		(void)in_iffchange(f, ceiling, uint32_t(f->iff_flags), uint32_t(f->iff_flags >> 32));
	return 0;
}

namespace {

void
in6_fr_register(void *)
{
	if (iff_binding_register(IFF_LINK_FRAME, AF_INET6_RT, in6_fr_iffconfig) != 0)
		panic("in6_fr: binding refused");
}

} // namespace

SYSINIT(in6_fr_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, in6_fr_register, nullptr);

} // namespace kernel
