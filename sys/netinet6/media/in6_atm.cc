// IPv6 over ATM: the family, its next hops, output and reports.

#include "netinet6/media/in6_atm.h"

#include "netinet/in_procs.h"
#include "sys/endian.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Room kept free in front of a packet's rewrite for the ATM link header.
constexpr int atm_max_linkhdr_len = 12;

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

bool
ppp_unit(const in6_wan_unit &u)
{
	return atm_enc_is_ppp(u.encaps);
}

bool
ppp_ifl(const ifl *l)
{
	return ppp_unit(in6_wan_unit_of(l));
}

int
family_mtu(ifl *l, const iff *f, const iff_config_req *rq, uint32_t *mtu)
{
	in6_wan_unit u = in6_wan_unit_of(l);
	// A PPP link's negotiated MTU stands in for an absent request.
	if (f != nullptr && ppp_unit(u) && rq->mtu == 0 &&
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
	return ppp_unit(in6_wan_unit_of(l));
}

// The engines build the header themselves from the cookie.
int
engine_len(rnh *nh)
{
	return cookie_len(in6_wan_unit_of(in6_atm_nh_of(nh)->an_ifl));
}

// A static neighbour's link address, its selector carrying the cookie to
// the mirrored engine.
int
replication(rnh *nh, const uint8_t **o)
{
	in6_atm_nh *a = in6_atm_nh_of(nh);
	if ((nh->rnh_type != RNH_UNICAST && nh->rnh_type != RNH_DISCARD) || a->an_lllen == 0)
		return 0;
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

// A point-to-point destination carries the unit's header.
void
nh_made(rnh *nh, iff *f, bool unicast)
{
	in6_atm_nh *a = in6_atm_nh_of(nh);
	a->an_ifl = f->iff_ifl;
	if (!unicast)
		return;
	in6_atm_iff *fa = in6_atm_iff_of(f);
	memcpy(a->an_rw, fa->ia_rw, sizeof a->an_rw);
	a->an_rwlen = fa->ia_rwlen;
	a->an_vckey = fa->ia_vckey;
}

void
unit_hdr(ifl *l, iff *f)
{
	in6_atm_iff *a = in6_atm_iff_of(f);
	a->ia_rwlen = uint8_t(in6_atm_setrewrite(l, a->ia_rw));
	a->ia_vckey = in6_wan_unit_of(l).atm_vckey;
}

in6_vc_hdr
nh_hdr(rnh *nh)
{
	in6_atm_nh *a = in6_atm_nh_of(nh);
	return {a->an_rw, a->an_rwlen, a->an_vckey};
}

in6_vc_hdr
family_hdr(iff *f)
{
	in6_atm_iff *a = in6_atm_iff_of(f);
	return {a->ia_rw, a->ia_rwlen, a->ia_vckey};
}

// Output counters: by the circuit's key on the second generation, by the
// cookie's first word on the first.
void
count(iff *f, const in6_vc_hdr &h, const in6_media_sent &s)
{
	if (in6_wan_media_ops == nullptr || in6_wan_media_ops->atm_incr_local_output_stats == nullptr)
		return;
	ifl *l = f->iff_ifl;
	uint32_t key = in6_wan_unit_of(l).atm_gen2 ? h.key : first_word(h.bytes);
	in6_wan_media_ops->atm_incr_local_output_stats(l, key, s.bytes, s.packets);
}

const in6_vc_medium atm = {
    {in6_media_labelled_resolve, in6_vc_nh_proc, in6_atm_rtrequest, in6_vc_moutput,
	in6_vc_ifa_proc, in6_media_nhfree, in6_vc_getrewrite, nullptr, in6_atm_ifchange, nullptr},
    {&atm.procs, sizeof(in6_atm_iff), family_mtu, starts_down, in6_vc_added, ppp_ifl, true,
	false},
    {in6_vc_nhalloc, in6_media_nhfree, in6_vc_rtdelete}, atm_max_linkhdr_len, nh_hdr,
    family_hdr, unit_hdr, sizeof(in6_atm_nh), nh_made, engine_len, replication, &in6_atm_nbr,
    count};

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
	return in6_media_iffconfig(&atm.member, l, f, op, rq, out, filter);
}

int
in6_atm_ifchange(iff *f, uint32_t mask, uint32_t mask2)
{
	in6_atm_iff *a = in6_atm_iff_of(f);
	if (mask2 & 0x2) {
		// The cookie changed: the family's header is made again from
		// the unit's and its cookie goes to the destination next hops.
		unit_hdr(f->iff_ifl, f);
		const size_t clen = size_t(cookie_len(in6_wan_unit_of(f->iff_ifl)));
		for (ifa *x = f->iff_addrs; x != nullptr; x = x->ifa_next) {
			rnh *nh = x->ifa_remote_nh;
			if (nh == nullptr)
				continue;
			memcpy(in6_atm_nh_of(nh)->an_rw, a->ia_rw, clen);
			in6_atm_nh_of(nh)->an_vckey = a->ia_vckey;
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
	nh->rnh_output = in6_vc_output;
	nh->rnh_type = RNH_UNICAST;
	rnh_change(nh);
	return 0;
}

const iff_procs &in6_atm_procs = atm.procs;

} // namespace kernel
