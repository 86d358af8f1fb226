// Cookie headers of link-services bundles (ls_cookie.h).

#include "netwan/ls/ls_cookie.h"

#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "net/route/rt_cos.h"
#include "netwan/fr/mfr_link.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_mfr.h"
#include "netwan/ls/ls_pathmap.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

static_assert(LS_M_PRIORITY == M_MFR_KEEPALIVE, "one priority flag for every bundle medium");

namespace {

int
family_index(uint8_t family)
{
	switch (family) {
	case 2: return 0;
	case 28: return 1;
	case 7: return 2;
	case 37: return 3;
	}
	return -1;
}

int
encaps_index(uint8_t encaps)
{
	switch (encaps) {
	case 28: return 0;
	case 29: return 1;
	case 48: return 2;
	}
	return -1;
}

// The payload's framing in the ls format, by family and encapsulation.
struct proto {
	uint8_t len;
	uint8_t b[3];
};
constexpr proto LS_PROTO[4][3] = {
	{{2, {0x00, 0x21}}, {2, {0x03, 0xcc}}, {2, {0x03, 0xcc}}},
	{{2, {0x00, 0x57}}, {2, {0x03, 0x8e}}, {2, {0x03, 0x8e}}},
	{{2, {0x00, 0x23}}, {2, {0x03, 0x00}}, {3, {0xfe, 0xfe, 0x00}}},
	{{2, {0x02, 0x81}}, {2, {0x03, 0x81}}, {2, {0x03, 0x81}}},
};
constexpr uint8_t LSQ_FAMILY[4] = {0x00, 0x10, 0x30, 0x20};
// The ml format differs in ISO on MLFR: the NLPID is the packet's own.
constexpr proto ML_ISO_MLFR = {2, {0x00, 0x03}};

// The priority flag before the queue is chosen: d demote, c clear, -
// leave, r refused; by family, encapsulation, then ls in place, ls
// template, lsq in place, lsq template.
constexpr char PRIO_RULE[4][3][5] = {
	{"dddd", "dddd", "cc--"},
	{"-d--", "-d--", "cc--"},
	{"ccd-", "ddd-", "cc--"},
	{"rdrd", "rdrd", "rcr-"},
};

} // namespace

int
ls_cookie_len(uint8_t fmt, uint8_t family, uint8_t encaps)
{
	const int f = family_index(family), e = encaps_index(encaps);
	if (f < 0 || e < 0)
		return 0;
	if (fmt == LS_FMT_LSQ)
		return 8;
	if (fmt == LS_FMT_ML)
		return e == 2 ? 0 : 4;
	return (e == 2 ? 6 : 4) + LS_PROTO[f][e].len;
}

int
ls_cookie_build(const ls_cookie_in &in, ls_cookie_out *out)
{
	const int f = family_index(in.family), e = encaps_index(in.encaps);
	if (f < 0 || e < 0 || in.fmt > LS_FMT_ML)
		return EINVAL;
	uint8_t *h = out->hdr;
	memset(h, 0, sizeof out->hdr);
	if (in.fmt == LS_FMT_ML) {
		// MLPPP and MLFR only; ISO is only put in front, MPLS only
		// returned; the priority flag is left as it is.
		if (e == 2 || (f == 2 && !in.in_place) || (f == 3 && in.in_place))
			return EINVAL;
		const proto &p = f == 2 && e == 1 ? ML_ISO_MLFR : LS_PROTO[f][e];
		h[0] = uint8_t(in.bid);
		memcpy(h + 2, p.b, 2);
		out->len = 4;
		out->prio = in.prio;
		return 0;
	}
	const char rule = PRIO_RULE[f][e][in.fmt * 2 + (in.in_place ? 0 : 1)];
	if (rule == 'r')
		return EINVAL;
	if (in.fmt == LS_FMT_LSQ && in.no_child && !in.in_place && f == 1 && e != 2)
		return ENETDOWN;
	bool prio = in.prio;
	if (rule == 'c' || (rule == 'd' && in.opt10 != 0 && in.pktlen > 128))
		prio = false;
	const bool v4_mlppp = f == 0 && e == 0;
	if (in.fmt == LS_FMT_LS) {
		uint8_t q = in.tq != -1 ? uint8_t(in.tq) : prio ? 12 : 0;
		if (v4_mlppp && ml_debug(ML_DEBUG_PRIO_ALL))
			q = in.tq != -1 ? uint8_t(in.tq) : 12;
		h[0] = 0x54;
		h[1] = q;
		h[2] = uint8_t(e << 4);
		h[3] = uint8_t(in.bid);
		int at = 4;
		proto p = LS_PROTO[f][e];
		if (e == 2) {
			h[4] = uint8_t(in.dlci);
			h[5] = uint8_t(in.dlci >> 8);
			at = 6;
			if (f == 0 && ml_debug(ML_DEBUG_MFR_ETHERTYPE))
				p = {2, {0x08, 0x00}};
		}
		memcpy(h + at, p.b, p.len);
		out->len = at + p.len;
	} else {
		h[0] = 0x47;
		h[1] = f == 3 ? 0x42 : 0xc2;
		h[3] = in.no_child ? 0 : in.qpath;
		h[4] = in.tq != -1 ? uint8_t(in.tq << 5) : prio ? 0x60 : 0;
		h[5] = uint8_t(LSQ_FAMILY[f] + e);
		const uint16_t w = in.no_child ? 0 : uint16_t(in.bid << 4);
		h[6] = uint8_t(w >> 8);
		h[7] = uint8_t(w);
		if (v4_mlppp && ml_debug(ML_DEBUG_PRIO_ALL))
			prio = true;
		out->len = 8;
	}
	out->prio = prio;
	return 0;
}

namespace {

// What the header takes of the bundle unit; lsq builders other than
// MPLS use the active child of a redundant bundle.
void
bundle_fields(ifl *l, ls_cookie_in *in)
{
	ifl *r = l;
	if (in->fmt == LS_FMT_LSQ && in->family != 37) {
		r = if_pfe_rlsq_get_active_child_ifl(l);
		if (r == nullptr) {
			kern_log(LOG_ERR, "%s: missing %s\n", "if_pfe_lsq_get_qpath", "ifl");
			in->no_child = true;
			return;
		}
	}
	const uint16_t bid = ls_bundle_bid(r);
	in->bid = bid == LS_BID_NONE ? 0 : bid;
	if (in->fmt == LS_FMT_LSQ)
		in->qpath = if_pfe_lsq_get_qpath(r);
	if (in->fmt == LS_FMT_ML)
		return;
	if (in->encaps == 48)
		in->dlci = ls_mfr_dlci(r);
	const ml_bundle *mb = ml_bundle_of != nullptr ? ml_bundle_of(l) : nullptr;
	in->opt10 = mb != nullptr ? mb->mb_opts.mo_opt10 : 0;
}

} // namespace

int
ls_cookie_add(const char *who, uint8_t fmt, mbuf **mp, ifl *l, int af, uint8_t encaps,
    int prepend, uint8_t *hdr, int *len)
{
	mbuf *m = mp != nullptr ? *mp : nullptr;
	int e = 0;
	ls_cookie_in in = {};
	ls_cookie_out o = {};
	const uint32_t payload = m != nullptr ? uint32_t(m_pkthdr(m).len) : 0;
	if (m == nullptr || l == nullptr || (!prepend && (hdr == nullptr || len == nullptr))) {
		e = EINVAL;
	} else {
		in.fmt = fmt;
		in.family = uint8_t(af);
		in.encaps = encaps;
		in.in_place = prepend != 0;
		in.prio = (m->flags & LS_M_PRIORITY) != 0;
		in.tq = rt_cos_get_local_output_traffic_queue(m);
		const int n = ls_cookie_len(fmt, in.family, encaps);
		in.pktlen = uint32_t(m_pkthdr(m).len) + uint32_t(in.in_place ? n : 0);
		bundle_fields(l, &in);
		e = ls_cookie_build(in, &o);
	}
	if (e == 0 && in.in_place) {
		if (m_leadingspace(m) >= o.len) {
			m->data -= o.len;
			m->len += o.len;
		} else if ((m = m_prepend(m, o.len, M_DONTWAIT)) == nullptr) {
			e = ENOBUFS;
		}
		if (m != nullptr) {
			m_pkthdr(m).len += o.len;
			memcpy(m->data, o.hdr, size_t(o.len));
		}
	} else if (e == 0) {
		memcpy(hdr, o.hdr, size_t(o.len));
		*len = o.len;
	}
	if (e == 0) {
		m->flags = o.prio ? m->flags | LS_M_PRIORITY : m->flags & ~LS_M_PRIORITY;
		*mp = m;
		ls_bundle_count_local(l, true, payload);
		return 0;
	}
	m_freem(m);	// null when the prepend freed it
	if (mp != nullptr)
		*mp = nullptr;
	kern_log(LOG_CRIT,
	    "%s: IFL %s.%u: Adding the cookie header failed - family %d, bifl_encap %d, error %d\n",
	    who, l != nullptr && l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "",
	    l != nullptr ? l->ifl_unit : 0, af, encaps, e);
	return e;
}

namespace {

constexpr char ML_WHO[] = "if_pfe_ml_add_cookie_header";

template <int AF, uint8_t ENCAPS>
int
ml_build(mbuf **mp, ifl *l, int prepend, uint8_t *hdr, int *len)
{
	return ls_cookie_add(ML_WHO, LS_FMT_ML, mp, l, AF, ENCAPS, prepend, hdr, len);
}

} // namespace

constexpr ml_cookie_builder
    if_pfe_ml_add_inet_mlppp_cookie_header = ml_build<2, 28>,
    if_pfe_ml_add_inet_mlfr_cookie_header = ml_build<2, 29>,
    if_pfe_ml_add_inet6_mlppp_cookie_header = ml_build<28, 28>,
    if_pfe_ml_add_inet6_mlfr_cookie_header = ml_build<28, 29>,
    if_pfe_ml_add_iso_mlppp_cookie_header = ml_build<7, 28>,
    if_pfe_ml_add_iso_mlfr_cookie_header = ml_build<7, 29>,
    if_pfe_ml_add_mpls_mlppp_cookie_header = ml_build<37, 28>,
    if_pfe_ml_add_mpls_mlfr_cookie_header = ml_build<37, 29>;

ml_cookie_builder
ml_cookie_builder_of(int af, uint8_t encaps)
{
	if (encaps != 28 && encaps != 29)
		return nullptr;
	const bool ppp = encaps == 28;
	switch (af) {
	case 2:
		return ppp ? if_pfe_ml_add_inet_mlppp_cookie_header :
		    if_pfe_ml_add_inet_mlfr_cookie_header;
	case 28:
		return ppp ? if_pfe_ml_add_inet6_mlppp_cookie_header :
		    if_pfe_ml_add_inet6_mlfr_cookie_header;
	case 7:
		return ppp ? if_pfe_ml_add_iso_mlppp_cookie_header :
		    if_pfe_ml_add_iso_mlfr_cookie_header;
	case 37:
		return ppp ? if_pfe_ml_add_mpls_mlppp_cookie_header :
		    if_pfe_ml_add_mpls_mlfr_cookie_header;
	}
	return nullptr;
}

int
ml_add_cookie_header(mbuf **mp, ifl *l, int af, uint8_t encaps, int prepend, uint8_t *hdr,
    int *len)
{
	// Any other pair is refused by the shared path: freed, logged, 22.
	if (ml_cookie_builder b = ml_cookie_builder_of(af, encaps))
		return b(mp, l, prepend, hdr, len);
	return ls_cookie_add(ML_WHO, LS_FMT_ML, mp, l, af, encaps, prepend, hdr, len);
}

} // namespace kernel
