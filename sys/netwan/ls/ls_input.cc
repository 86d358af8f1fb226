// Bundle packets from link-services PICs (ls_input.h).

#include "netwan/ls/ls_input.h"

#include "net/ml/if_mlops.h"
#include "net/if_var.h"
#include "net/netisr.h"
#include "netinet/ip/ip_var.h"
#include "net/if_stats.h"
#include "netinet6/ip6_var.h"
#include "nettag/tag_input.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp.h"
#include "netwan/ls/ls_bid.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_cookie.h"
#include "netwan/ls/ls_rlsq_dev.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t IFD_DOWN_INPUT = 0x8;	// the device takes no input
constexpr uint32_t PULLUP = 4;			// framing bytes looked at

// Dropped for a family not configured or a protocol not known: counted
// on the bundle's block.
int
count_drop(ifl *l, mbuf *m, int result)
{
	if (l != nullptr && ls_bundle_of(l) != nullptr && l->ifl_counters != nullptr)
		static_cast<uint64_t *>(l->ifl_counters)[LS_BN_UNKNOWN_PROTO]++;
	m_freem(m);
	return result;
}

// The first open MLPPP member of the bundle.
ifl *
open_member(ifl *l)
{
	ml_bundle *b = ml_bundle_of != nullptr ? ml_bundle_of(l) : nullptr;
	if (b == nullptr)
		return nullptr;
	for (const ml_link_slot &s : b->mb_slots) {
		ml_member mm;
		if (s.mls_ifl == 0 || ml_member_of == nullptr || !ml_member_of(s.mls_ifl, &mm) ||
		    mm.mm_kind != ML_MEMBER_MLPPP)
			continue;
		const sppp *sp = sppp_of(s.mls_ifl);
		if (sp != nullptr && sp->pp_lcp == UPPP_ST_OPEN && ifl_by_index(s.mls_ifl) != nullptr)
			return ifl_by_index(s.mls_ifl);
	}
	return nullptr;
}

} // namespace

bool
ls_pic_header(uint8_t fmt, const uint8_t *p, uint32_t len, uint16_t *bid, uint32_t *hdrlen)
{
	if (fmt == LS_FMT_ML) {
		if (len <= 4)
			return false;
		*bid = p[0];
		*hdrlen = 2;
		return true;
	}
	if (fmt != LS_FMT_LSQ) {
		if (len <= 6)
			return false;
		*bid = p[3];
		*hdrlen = 4;
		return true;
	}
	if (len <= 8)
		return false;
	*bid = (p[1] & 0x80) ? uint16_t(be16_get(p + 6) >> 4) : be16_get(p + 2);
	*hdrlen = 8;
	return true;
}

ls_rx
ls_input_classify(const uint8_t *p, uint32_t len, bool ml)
{
	if (len == 0 || (ml && len < 2))
		return {LS_RX_DROP, 0};
	const uint8_t b0 = p[0], b1 = len > 1 ? p[1] : 0;
	if (ml) {
		if (b0 == 0x03 && b1 == 0x83)
			return {LS_RX_ISO, 1};	// ES-IS: its NLPID stays
		if ((b0 == 0x03 && b1 >= 0x81 && b1 <= 0x83) || be16_get(p) == 0xfefe)
			return {LS_RX_DROP, 0};
	}
	// One-byte (compressed) PPP protocol fields.
	switch (ml ? 0 : b0) {
	case 0x21: return {LS_RX_INET, 1};
	case 0x57: return {LS_RX_INET6, 1};
	case 0x23: return {LS_RX_ISO, 1};
	}
	if (len < 2)
		return {LS_RX_DROP, 0};
	switch (be16_get(p)) {
	case 0x0021: case 0x03cc: return {LS_RX_INET, 2};
	case 0x0057: case 0x038e: return {LS_RX_INET6, 2};
	case 0x0281: case 0x0283: return {LS_RX_MPLS, 2};
	case 0x8021: case 0x8057: case 0x8023: case 0x8281: return {LS_RX_NCP, 0};
	case 0x0023: case 0x0003: case 0x0300: return {LS_RX_ISO, 2};
	case 0xfefe: return len >= 3 ? ls_rx{LS_RX_ISO, 3} : ls_rx{LS_RX_DROP, 0};
	}
	// Frame-relay UI and the NLPID of CLNP, ES-IS, IS-IS: the NLPID stays.
	if (b0 == 0x03 && b1 >= 0x81 && b1 <= 0x83)
		return {LS_RX_ISO, 1};
	return {LS_RX_DROP, 0};
}

namespace {

int
input_common(ifd *d, ifl *l, mbuf *m, bool ml)
{
	if (m_pkthdr(m).rcv_ifl_index == 0) {
		m_freem(m);
		return 0;
	}
	const uint32_t want = m_pkthdr(m).len < int32_t(PULLUP) ? uint32_t(m_pkthdr(m).len) : PULLUP;
	if (want == 0) {
		m_freem(m);
		return 0;
	}
	if (uint32_t(m->len) < want && (m = m_pullup(m, int(want))) == nullptr)
		return 0;
	const ls_rx rx = ls_input_classify(mtod<const uint8_t *>(m), want, ml);
	ifl *rcv = ifl_by_index(m_pkthdr(m).rcv_ifl_index);
	const bool down = d != nullptr && (d->ifd_ifflags & IFD_DOWN_INPUT);
	int af = 0;
	void (*in)(mbuf *) = nullptr;
	switch (rx.kind) {
	case LS_RX_INET: af = 2; in = ip_recv_input; break;
	case LS_RX_INET6: af = 28; in = ip6_recv_input; break;
	case LS_RX_MPLS: af = 37; in = tag_recv_input; break;
	case LS_RX_ISO: af = 7; break;
	case LS_RX_NCP: {
		ifl *member = l != nullptr ? open_member(l) : nullptr;
		if (member == nullptr) {
			m_freem(m);
			return 0;
		}
		m_pkthdr(m).rcv_ifl_index = member->ifl_index;
		(void)sppp_enqueue(m);
		return 0;
	}
	case LS_RX_DROP:
		return count_drop(l, m, 0);
	}
	if (rcv == nullptr || iff_find(rcv, af) == nullptr)
		return count_drop(l, m, EPROTONOSUPPORT);
	if (down) {
		m_freem(m);
		return 0;
	}
	m_adj(m, rx.strip);
	ls_bundle_count_local(l, false, uint32_t(m_pkthdr(m).len));
	if (in == nullptr)
		return netisr_queue(NETISR_ISO, m) == 0 ? 0 : ENOBUFS;
	in(m);
	return 0;
}

// The PIC's header read and the bundle found among the ids of lookup
// (the receiving device, or a redundant device's active child); null:
// the packet is freed or dropped, *result says which.
ifl *
bundle_of_packet(ifd *d, ifd *lookup, uint8_t fmt, mbuf **mp, int *result)
{
	static const char fn[] = "if_pfe_ls_input";
	mbuf *m = *mp;
	*result = 0;
	const uint32_t len = uint32_t(m_pkthdr(m).len);
	const uint32_t need = fmt == LS_FMT_LSQ ? 8 : 4;
	if (len > need && uint32_t(m->len) < need && (m = *mp = m_pullup(m, int(need))) == nullptr)
		return nullptr;
	uint16_t bid = 0;
	uint32_t hdrlen = 0;
	if (!ls_pic_header(fmt, mtod<const uint8_t *>(m), len, &bid, &hdrlen)) {
		kern_log(LOG_DEBUG, "%s: packet too small (%d)\n", d->ifd_name, int(len));
		if (bdl_cb *cb = if_pfe_ls_get_bdl_cb_list(d->ifd_fpc, d->ifd_picslot))
			cb->cb_short++;
		m_freem(m);
		return nullptr;
	}
	ifl *l = fmt == LS_FMT_ML ? if_pfe_ml_bid2ifl(lookup, bid) : if_pfe_ls_bid2ifl(lookup, bid);
	if (l == nullptr) {
		if (fmt == LS_FMT_LS)
			kern_log(LOG_DEBUG, "%s: %s failed to retrive bundle ifl from bid(%d)\n", fn,
			    d->ifd_name, int(bid));
		m_freem(m);
		*result = fmt == LS_FMT_ML ? ENETDOWN : EINVAL;
		return nullptr;
	}
	// A child bundle stands for its redundant bundle, which receives.
	if (fmt == LS_FMT_LSQ)
		l = if_pfe_rlsq_get_parent_ifl(l);
	m_pkthdr(m).rcv_ifl_index = l->ifl_index;
	m_adj(m, int(hdrlen));
	return l;
}

int
bundle_input(ifd *d, ifd *lookup, mbuf *m, uint8_t fmt)
{
	int result;
	ifl *l = bundle_of_packet(d, lookup, fmt, &m, &result);
	return l != nullptr ? input_common(d, l, m, fmt == LS_FMT_ML) : result;
}

} // namespace

int
if_pfe_ls_input_common(ifd *d, ifl *l, mbuf *m)
{
	return input_common(d, l, m, false);
}

int
if_pfe_lsq_vsp_input(ifd *d, mbuf *m)
{
	// A redundant device's ids live on the lsq PIC that carries its
	// bundles now; with neither child active nothing is delivered.
	ifd *lookup = d;
	if (d->ifd_type == LS_PT_RLSQ && (lookup = ls_rlsq_active_child(d)) == nullptr) {
		m_freem(m);
		return 0;
	}
	return bundle_input(d, lookup, m, LS_FMT_LSQ);
}

int
if_pfe_ls_input(ifd *d, mbuf *m)
{
	if (ls_porttype_lsq(d->ifd_type) || d->ifd_type == LS_PT_RLSQ)
		return if_pfe_lsq_vsp_input(d, m);
	return bundle_input(d, d, m, LS_FMT_LS);
}

int
if_pfe_ml_input(ifd *d, mbuf *m)
{
	return bundle_input(d, d, m, LS_FMT_ML);
}

namespace {

// The device's counters are not aligned for their words.
void
add_counter(uint8_t *at, uint64_t n)
{
	uint64_t v;
	memcpy(&v, at, sizeof v);
	v += n;
	memcpy(at, &v, sizeof v);
}

} // namespace

uint32_t
if_pfe_ls_mfr_get_min_pkt_len()
{
	return LS_MFR_MIN_PKT_LEN;
}

uint32_t
ls_mfr_cookie_len(uint16_t porttype)
{
	return ls_porttype_lsq(porttype) || porttype == LS_PT_RLSQ ? 8 : 6;
}

uint16_t
if_pfe_ls_mfr_get_bid_from_cookie(uint16_t porttype, const uint8_t *p)
{
	return ls_porttype_lsq(porttype) ? p[7] : p[3];
}

int
if_pfe_ls_mfr_bifl_input(ifd *d, mbuf *m)
{
	if (ml_replicated()) {
		m_freem(m);
		return 0;
	}
	const uint32_t len = uint32_t(m_pkthdr(m).len);
	if (len <= LS_MFR_MIN_PKT_LEN) {
		kern_log(LOG_DEBUG, "%s: packet too small (%d)\n", d->ifd_name, int(len));
		m_freem(m);
		return 0;
	}
	if (uint32_t(m->len) < LS_MFR_MIN_PKT_LEN &&
	    (m = m_pullup(m, int(LS_MFR_MIN_PKT_LEN))) == nullptr)
		return 0;
	ifl *l = if_pfe_ls_bid2ifl(d,
	    if_pfe_ls_mfr_get_bid_from_cookie(d->ifd_type, mtod<const uint8_t *>(m)));
	if ((d->ifd_ifflags & 0x0b) == 0) {
		add_counter(d->ifd_counters + offsetof(if_traffic, iftr_ibytes), len);
		add_counter(d->ifd_counters + offsetof(if_traffic, iftr_ipackets), 1);
		if (l != nullptr) {
			m_pkthdr(m).rcv_ifl_index = l->ifl_index;
			m_adj(m, int(ls_mfr_cookie_len(d->ifd_type)));
			return if_pfe_ls_input_common(d, l, m);
		}
	}
	if (bdl_cb *cb = if_pfe_ls_get_bdl_cb_list(d->ifd_fpc, d->ifd_picslot))
		cb->cb_dropped++;
	m_freem(m);
	return ENETDOWN;
}

} // namespace kernel
