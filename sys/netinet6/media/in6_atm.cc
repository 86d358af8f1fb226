// IPv6 over ATM: the family, its next hops, output and reports.

#include "netinet6/media/in6_atm.h"

#include "net/if_var.h"
#include "net/rnh.h"
#include "net/route.h"
#include "net/route_families.h"
#include "netinet/in_caps.h"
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

const iff_procs in6_atm_procs = {nullptr, in6_atm_nhrequest, in6_atm_rtrequest,
    in6_atm_moutput, in6_atm_ifarequest, in6_atm_nhfree, in6_atm_getrewrite, nullptr,
    in6_atm_ifchange, nullptr};

namespace {

constexpr uint32_t IFL_MULTIPOINT = 0x40;
// Room kept free in front of a packet's rewrite for the ATM link header.
constexpr int atm_max_linkhdr_len = 12;

in6_atm_iff *atm_iff(iff *f) { return reinterpret_cast<in6_atm_iff *>(f); }
in6_atm_nh *atm_nh(rnh *nh) { return reinterpret_cast<in6_atm_nh *>(nh); }

int
cookie_len(const in6_wan_unit &u)
{
	return u.atm_gen2 ? ATM_COOKIE_GEN2 : ATM_COOKIE_GEN1;
}

uint32_t
first_word(const uint8_t *rw)
{
	uint32_t w;
	memcpy(&w, rw, 4);
	return w;
}

const char *
dev_name(const ifl *l)
{
	return l != nullptr && l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "";
}

int
family_mtu(ifl *l, const iff *f, const iff_config_req *rq, uint32_t *mtu)
{
	in6_wan_unit u = in6_wan_unit_of(l);
	// A PPP link's negotiated MTU stands in for an absent request.
	if (f != nullptr && atm_enc_is_ppp(u.encaps) && rq->mtu == 0 &&
	    !(f->iff_flags & 0x800) && u.ppp_mtu != 0) {
		*mtu = u.ppp_mtu;
		return 0;
	}
	atm_mtu_unit mu = {u.ifd_mtu, u.port_type, u.atm_gen2, u.encaps, dev_name(l)};
	return atm_check_inet_mtu(mu, rq->mtu, rq->flags, mtu);
}

bool
starts_down(ifl *l)
{
	return atm_enc_is_ppp(in6_wan_unit_of(l).encaps);
}

int
added(ifl *l, iff *f, const iff_config_req *rq)
{
	in6_wan_unit u = in6_wan_unit_of(l);
	in6_atm_iff *a = atm_iff(f);
	if (!(l->ifl_flags & IFL_MULTIPOINT)) {
		a->ia_rwlen = uint8_t(in6_atm_setrewrite(l, a->ia_rw));
		a->ia_vckey = u.atm_vckey;
	}
	if (atm_enc_is_ppp(u.encaps) && in6_wan_media_ops != nullptr &&
	    in6_wan_media_ops->uppp_iff_add_handle_tlvs != nullptr)
		return in6_wan_media_ops->uppp_iff_add_handle_tlvs(l, f, rq);
	return 0;
}

int
ppp_change(ifl *l, iff *f, const iff_config_req *rq, bool *changed)
{
	*changed = false;
	if (!atm_enc_is_ppp(in6_wan_unit_of(l).encaps) || in6_wan_media_ops == nullptr ||
	    in6_wan_media_ops->uppp_iff_change == nullptr)
		return 0;
	return in6_wan_media_ops->uppp_iff_change(l, f, rq, changed);
}

void
deleting(iff *f)
{
	if (atm_enc_is_ppp(in6_wan_unit_of(f->iff_ifl).encaps) && in6_wan_media_ops != nullptr &&
	    in6_wan_media_ops->uppp_iff_cleanup != nullptr)
		in6_wan_media_ops->uppp_iff_cleanup(f);
}

const in6_media_member atm_member = {&in6_atm_procs, sizeof(in6_atm_iff), family_mtu,
    starts_down, added, ppp_change, deleting, false};

const in6_vc_ops atm_vc = {in6_atm_nhalloc, in6_atm_nhfree, in6_atm_rtdelete};

// Output counters: by the circuit's key on the second generation, by the
// cookie's first word on the first.
void
count(ifl *l, const uint8_t *rw, uint32_t vckey, const in6_media_sent &s)
{
	if (in6_wan_media_ops == nullptr || in6_wan_media_ops->atm_incr_local_output_stats == nullptr)
		return;
	uint32_t key = in6_wan_unit_of(l).atm_gen2 ? vckey : first_word(rw);
	in6_wan_media_ops->atm_incr_local_output_stats(l, key, s.bytes, s.packets);
}

} // namespace

int
in6_atm_setrewrite(ifl *l, uint8_t *area)
{
	in6_wan_unit u = in6_wan_unit_of(l);
	atm_cookie c = {{u.atm_cookie[0], u.atm_cookie[1]}, uint8_t(cookie_len(u)),
	    u.atm_gen2 && !u.atm_full_cookie};
	int len = in6_atm_rewrite(c, u.encaps, area);
	if (len < 0) {
		kern_log(LOG_WARNING, "%s: l2 encapsulation %d not supported\n", "in6_atm_setrewrite",
		    int(u.encaps));
		return 0;
	}
	kern_log(LOG_DEBUG,
	    "%s: rwlen=%d rwdata= %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x cookie_len=%d\n",
	    "in6_atm_setrewrite", len, area[0], area[1], area[2], area[3], area[4], area[5],
	    area[6], area[7], cookie_len(u));
	return len;
}

int
in6_atm_getrewrite_len(ifl *l)
{
	in6_wan_unit u = in6_wan_unit_of(l);
	uint8_t hdr[8];
	if (in6_atm_encap_hdr(u.encaps, hdr) < 0)
		kern_log(LOG_WARNING, "%s: l2 encapsulation %d not supported\n",
		    "in6_atm_getrewrite_len", int(u.encaps));
	return in6_atm_rewrite_len(cookie_len(u), u.encaps);
}

int
in6_atm_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return in6_media_iffconfig(&atm_member, l, f, op, rq, out, filter);
}

rnh *
in6_atm_nhalloc(int type, iff *f, const uint8_t *dst, uint16_t plen, uint32_t index)
{
	rnh *nh = in6_media_nhalloc(sizeof(in6_atm_nh), f, type, dst, plen, index,
	    in6_atm_output);
	if (nh == nullptr)
		return nullptr;
	in6_atm_nh *a = atm_nh(nh);
	a->an_ifl = f->iff_ifl;
	if (type == RNH_UNICAST) {
		// A point-to-point destination carries the unit's header.
		in6_atm_iff *fa = atm_iff(f);
		memcpy(a->an_rw, fa->ia_rw, sizeof a->an_rw);
		a->an_rwlen = fa->ia_rwlen;
		a->an_vckey = fa->ia_vckey;
		nh->rnh_flags |= RNHF_FORWARD;
	}
	rnh_attach(nh);
	return nh;
}

void
in6_atm_nhfree(rnh *nh)
{
	in6_media_nhfree(nh);
}

int
in6_atm_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw, rnh **out)
{
	return in6_vc_nhrequest(&atm_vc, f, op, type, index, gw, out);
}

int
in6_atm_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	return in6_vc_ifarequest(&atm_vc, f, op, rq, out);
}

int
in6_atm_output(rnh *nh, mbuf *m, int flags)
{
	iff *f = nh->rnh_iff;
	if (int e = in6_media_down(f, m, in6_down_vc))
		return e;
	in6_atm_nh *a = atm_nh(nh);
	in6_media_sent s;
	int e = in6_media_send(f, nh, m, flags, a->an_rw, a->an_rwlen, atm_max_linkhdr_len, &s);
	if (e == 0 && s.packets != 0)
		count(f->iff_ifl, a->an_rw, a->an_vckey, s);
	return e;
}

int
in6_atm_moutput(iff *f, mbuf *m, rnh *)
{
	if (!in6_vc_is_p2p(f)) {
		m_freem(m);
		return EPROTONOSUPPORT;
	}
	if (int e = in6_media_down(f, m, in6_down_vc))
		return e;
	in6_atm_iff *a = atm_iff(f);
	in6_media_sent s;
	int e = in6_media_send(f, nullptr, m, 0, a->ia_rw, a->ia_rwlen, atm_max_linkhdr_len, &s);
	if (e == 0 && s.packets != 0)
		count(f->iff_ifl, a->ia_rw, a->ia_vckey, s);
	return e;
}

int
in6_atm_getrewrite(rnh *nh, int kind, void *out)
{
	auto **o = static_cast<const uint8_t **>(out);
	if (o != nullptr)
		*o = nullptr;
	if (nh == nullptr)
		return 0;
	in6_atm_nh *a = atm_nh(nh);
	switch (kind) {
	case 0:
	case 2:
		if (nh->rnh_type != RNH_UNICAST)
			return 0;
		if (o != nullptr)
			*o = a->an_rw;
		// The engines build the header themselves from the cookie.
		return kind == 0 ? a->an_rwlen : cookie_len(in6_wan_unit_of(a->an_ifl));
	case IFFP_GETREPLICATION: {
		if ((nh->rnh_type != RNH_UNICAST && nh->rnh_type != RNH_DISCARD) || a->an_lllen == 0)
			return 0;
		// The selector carries the cookie to the mirrored engine.
		uint8_t *sel = a->an_lladdr + a->an_lllen - 8;
		memset(sel, 0, 8);
		if (in6_wan_unit_of(a->an_ifl).atm_gen2) {
			be16_put(sel, uint16_t(a->an_vckey >> 16));
			be16_put(sel + 2, nh->rnh_type == RNH_UNICAST ? 1 : 0);
			be32_put(sel + 4, first_word(a->an_rw));
		} else {
			sel[0] = uint8_t(a->an_rw[0] & 0x1f);
			sel[1] = a->an_rw[1];
		}
		if (o != nullptr)
			*o = a->an_lladdr;
		return a->an_lllen;
	}
	}
	return 0;
}

int
in6_atm_ifchange(iff *f, uint32_t mask, uint32_t mask2)
{
	in6_atm_iff *a = atm_iff(f);
	if (mask2 & 0x2) {
		// The cookie changed: the family's first word goes to the
		// destination next hops.
		for (ifa *x = f->iff_addrs; x != nullptr; x = x->ifa_next) {
			rnh *nh = x->ifa_remote_nh;
			if (nh == nullptr)
				continue;
			memcpy(atm_nh(nh)->an_rw, a->ia_rw, 4);
			kern_log(LOG_DEBUG, "%s: NH: a6nh_rw=0x%x ifa=0x%p rnh=%p\n", "in6_atm_ifchange",
			    unsigned(first_word(a->ia_rw)), static_cast<void *>(x),
			    static_cast<void *>(nh));
			rnh_change(nh);
		}
	}
	if (mask & 0x4) {
		in6_wan_unit u = in6_wan_unit_of(f->iff_ifl);
		uint32_t over = uint32_t(a->ia_rwlen) - uint32_t(cookie_len(u));
		uint32_t ceiling = u.ifd_mtu > over ? u.ifd_mtu - over : 0;
		if (f->iff_mtu > ceiling)
			(void)in_iffchange(f, ceiling, uint32_t(f->iff_flags),
			    uint32_t(f->iff_flags >> 32));
	}
	return 0;
}

int
in6_atm_nhchange(rnh *nh, int type)
{
	if (type != RNH_UNICAST)
		return EINVAL;
	nh->rnh_output = in6_atm_output;
	nh->rnh_type = RNH_UNICAST;
	rnh_change(nh);
	return 0;
}

namespace {

void
in6_atm_register(void *)
{
	if (iff_binding_register(IFF_LINK_ATM, AF_INET6_RT, in6_atm_iffconfig) != 0)
		panic("in6_atm: binding refused");
}

} // namespace

SYSINIT(in6_atm_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, in6_atm_register, nullptr);

} // namespace kernel
