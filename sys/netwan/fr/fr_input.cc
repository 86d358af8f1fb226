// Frames a frame-relay device receives (RFC 2427): the DLCI finds the
// unit; DLCI 0 goes to the LMI queue; cross-connect and PPP-over-frame-
// relay units (RFC 1973) take their frames whole; the others' frames go
// to their protocol's input by NLPID, SNAP or Ethertype, and inverse ARP
// (RFC 2390) is answered here.

#include "netwan/fr/fr_var.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/netisr.h"
#include "netinet/ip/ip_var.h"
#include "netinet6/ip6_var.h"
#include "netccc/ccc_media.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_wan.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

namespace {

constexpr uint8_t FR_UI = 0x03, NLPID_PAD = 0x00, NLPID_SNAP = 0x80, NLPID_IP = 0xcc,
    NLPID_IP6 = 0x8e, NLPID_PPP = 0xcf;
constexpr uint32_t PULL = 16;	// every header's bytes lie within these

bool
iso_nlpid(uint8_t b)
{
	return b >= 0x81 && b <= 0x83;
}

fr_proto
by_type(uint16_t t)
{
	switch (t) {
	case 0x0800:
		return FR_P_IP;
	case 0x86dd:
		return FR_P_IP6;
	case 0x0806:
		return FR_P_ARP;
	case 0x8847:
	case 0x8848:
		return FR_P_MPLS;
	default:
		return FR_P_UNKNOWN;
	}
}

// The unit's input counters: a frame counts its length and 3.
void
count_input(ifl *l, fr_dlci *n, uint32_t len, int sign)
{
	const uint64_t bytes = uint64_t(len) + 3;
	if (auto *c = static_cast<if_traffic *>(l->ifl_counters)) {
		c->iftr_ibytes += sign > 0 ? bytes : -bytes;
		c->iftr_ipackets += sign > 0 ? 1 : uint64_t(-1);
	}
	if (ifvc_statblk *s = n != nullptr ? ifvc_local_stats(&n->dn_vc) : nullptr) {
		s->c[IFVC_C_IBYTES] += sign > 0 ? bytes : -bytes;
		s->c[IFVC_C_IPACKETS] += sign > 0 ? 1 : uint64_t(-1);
	}
}

int
lmi_enqueue(ifd *d, mbuf *m)
{
	fr_lmi_q_init();
	return netisr_enqueue_marked(&fr_lmi_q, NETISR_LMI, m, &pkthdr::proto_word1, d->ifd_index);
}

int
ppp_input(ifl *l, mbuf *m, const uint8_t *p, uint32_t avail, uint32_t hlen)
{
	ifd *d = l->ifl_ifd;
	if (avail < 2 || p[0] != FR_UI || p[1] != NLPID_PPP) {
		if (avail >= 2 && p[1] != 0x00 && ppp_debug)
			kern_log(LOG_ERR, "%s: %s.%u header 0x%02x%02x not supported\n", "fr_ppp_input",
			    d->ifd_name, unsigned(l->ifl_unit), p[0], p[1]);
		m_freem(m);
		return EPROTONOSUPPORT;
	}
	const uint16_t proto = avail >= 4 ? be16_get(p + 2) : 0;
	if ((d->ifd_ifflags & FR_IFD_LMIDOWN) ||
	    ((l->ifl_flags & (FR_IFL_HARDDOWN | FR_IFL_LINKDOWN)) && proto != 0xc021)) {
		sppp_intrq.ifq_drops++;
		m_freem(m);
		return 0;
	}
	m_adj(m, int(hlen));
	// As on every PPP medium: data only with LCP and the family's NCP
	// open, control packets for the daemon.
	const int e = sppp_unit_input(d, l, m, false);
	if (e == ENOBUFS && ppp_debug)
		kern_log(LOG_ERR, "%s: %s.%u QUEUE FULL\n", "fr_ppp_input", d->ifd_name,
		    unsigned(l->ifl_unit));
	return e;
}

} // namespace

fr_proto
fr_classify(uint8_t encaps, const uint8_t *p, uint32_t len, uint32_t alen, uint32_t *hdrlen)
{
	uint32_t h = alen + 2;
	*hdrlen = 0;
	if (len < h)
		return FR_P_UNKNOWN;
	const uint8_t *q = p + alen;
	fr_proto r = FR_P_UNKNOWN;
	if (q[0] == FR_UI && q[1] != NLPID_PAD && q[1] != NLPID_SNAP) {
		r = q[1] == NLPID_IP ? FR_P_IP : q[1] == NLPID_IP6 ? FR_P_IP6 :
		    iso_nlpid(q[1]) ? FR_P_ISO : FR_P_UNKNOWN;
		if (r == FR_P_UNKNOWN && encaps == WAN_IFLE_FR_ETHER)
			r = by_type(be16_get(q));
	} else if (q[0] == FR_UI) {
		uint32_t at = alen + 1;		// the NLPID
		if (q[1] == NLPID_PAD) {
			h++;
			at++;
			if (len < at + 1)
				return FR_P_UNKNOWN;
			const uint8_t b = p[at];
			if (b != NLPID_SNAP) {
				r = iso_nlpid(b) ? FR_P_ISO : b == NLPID_IP ? FR_P_IP :
				    b == NLPID_IP6 ? FR_P_IP6 : FR_P_UNKNOWN;
				if (r != FR_P_UNKNOWN)
					*hdrlen = h;
				return r;
			}
		}
		// SNAP: the OUI must be 0; the Ethertype follows.
		if (len < at + 6 || p[at + 1] != 0 || p[at + 2] != 0 || p[at + 3] != 0)
			return FR_P_UNKNOWN;
		h += 5;
		r = by_type(be16_get(p + at + 4));
	} else if (encaps == WAN_IFLE_FR_ETHER) {
		const uint16_t t = be16_get(q);
		if (t == 0xfefe)
			r = len >= alen + 4 && iso_nlpid(p[alen + 3]) ? FR_P_ISO : FR_P_UNKNOWN;
		else
			r = by_type(t);
	}
	if (r != FR_P_UNKNOWN)
		*hdrlen = h;
	return r;
}

int
fr_input(ifd *d, mbuf *m)
{
	const uint32_t len = uint32_t(m_pkthdr(m).len);
	if (len < 2 || (m = m_pullup(m, int(len < PULL ? len : PULL))) == nullptr) {
		if (m != nullptr)
			m_freem(m);
		if (fr_dev *fd = fr_dev_of(d))
			fd->fd_unknown++;
		return ENETDOWN;
	}
	const auto *p = reinterpret_cast<const uint8_t *>(m->data);
	const uint32_t avail = uint32_t(m->len);
	uint32_t w = 0;
	memcpy(&w, p, avail < 4 ? avail : 4);
	const uint32_t key = fr_dlci_key(w);
	const uint32_t alen = uint32_t(fr_key_len(key));
	if (key == FR_LMI_KEY)
		return lmi_enqueue(d, m);
	fr_dlci *n = nullptr;
	ifl *l = avail >= alen ? fr_dlci_find(d, w, &n) : nullptr;
	if (l == nullptr || (l->ifl_flags & (FR_IFL_HARDDOWN | FR_IFL_DOWN)) ||
	    (l->ifl_encaps != WAN_IFLE_PPP_FR && (l->ifl_flags & FR_IFL_LINKDOWN))) {
		if (l == nullptr)
			if (fr_dev *fd = fr_dev_of(d))
				fd->fd_unknown++;
		m_freem(m);
		return ENETDOWN;
	}
	m_pkthdr(m).rcv_ifl_index = l->ifl_index;
	count_input(l, n, len, 1);
	if (l->ifl_encaps == WAN_IFLE_PPP_FR)
		return ppp_input(l, m, p + alen, avail - alen, alen + 2);
	// Cross-connect units: the circuit takes the frame whole.
	if (fr_ifl_is_ccc_tcc(l))
		return ccc_fr_input(l, m);
	uint32_t h = 0;
	fr_proto pr = fr_classify(l->ifl_encaps, p, avail, alen, &h);
	if ((pr == FR_P_IP && iff_find(l, 2) == nullptr) ||
	    (pr == FR_P_IP6 && iff_find(l, 28) == nullptr) ||
	    (pr == FR_P_ISO && iff_find(l, 7) == nullptr) || h > len)
		pr = FR_P_UNKNOWN;
	switch (pr) {
	case FR_P_IP:
	case FR_P_IP6:
		m_adj(m, int(h));
		(pr == FR_P_IP ? ip_recv_input : ip6_recv_input)(m);
		return 0;
	case FR_P_MPLS:
		m_adj(m, int(h));
		if (sppp_mpls_input != nullptr)
			sppp_mpls_input(m);
		else
			m_freem(m);
		return 0;
	case FR_P_ARP:
		m_adj(m, int(h));
		fr_arp(m, l, w);
		return 0;
	case FR_P_ISO: {
		// The whole header stays: the ISO family's link procedures read
		// the address and strip it.
		m->data[0] = char(p[0] & ~0x02);
		m->data[1] = char(p[1] & ~0x0e);
		if (int e = netisr_queue(NETISR_ISO, m)) {
			count_input(l, n, len, -1);
			return e == ENOBUFS ? ENOBUFS : ENETDOWN;
		}
		return 0;
	}
	case FR_P_UNKNOWN:
		break;
	}
	if (fr_unit *fu = fr_unit_of(l))
		fu->fu_unknown++;
	count_input(l, n, len, -1);
	m_freem(m);
	return EPROTONOSUPPORT;
}

} // namespace kernel
