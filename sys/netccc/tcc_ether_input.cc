// Frames received on a translational cross-connect unit: link OAM frames
// go to the OAM input, ARP for the local address is answered or learnt
// from, and everything else is dropped (the engines carry the data).
// Every length is checked against the frame before it is read.

#include "netccc/tcc_ether.h"

#include "net/ether/if_ether.h"
#include "net/ether/if_ether_oam.h"
#include "net/ether/if_ether_vlan.h"
#include "net/if_stats.h"
#include "net/netisr.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t DEV_STATE_NOTX = 0x200;
constexpr uint32_t DOWN = 0x1 | 0x2;
constexpr uint16_t TYPE_ARP = 0x0806, TYPE_SLOW = 0x8809;
constexpr uint8_t SLOW_SUBTYPE_OAM = 3;
constexpr uint16_t VID_MASK = 0x0fff;

int
drop(mbuf *m)
{
	m_freem(m);
	return 0;
}

// The header length the unit's tagging gives the frame, or -1 when its
// tags are not the unit's. h holds the frame's first 22 bytes (zeros past
// its end).
int
frame_hdrlen(const ifl *l, const uint8_t *h, int len, uint16_t *type)
{
	const ether_vlan_part *v = ether_ifl_vlan(l);
	int hl = ETHER_HDR_LEN;
	if (v != nullptr && ether_vlan_be16(v->ev_tags) > 1) {
		if (memcmp(h + 12, v->ev_outer_tpid, 2) != 0 ||
		    (be16_get(h + 14) & VID_MASK) != (ether_vlan_be16(v->ev_outer) & VID_MASK) ||
		    memcmp(h + 16, v->ev_inner_tpid, 2) != 0 ||
		    (be16_get(h + 18) & VID_MASK) != (ether_vlan_be16(v->ev_inner) & VID_MASK))
			return -1;
		hl = 22;
	} else if (v != nullptr) {
		if (memcmp(h + 12, v->ev_outer_tpid, 2) != 0 || memcmp(h + 14, v->ev_outer, 2) != 0)
			return -1;
		hl = 18;
	}
	if (len < hl)
		return -1;
	*type = be16_get(h + hl - 2);
	return hl;
}

void
oam_input(mbuf *m, int hl)
{
	uint8_t subtype = 0;
	if (m_pkthdr(m).len <= hl || m_copydata_nopanic(m, hl, 1, &subtype) != 0 ||
	    subtype != SLOW_SUBTYPE_OAM) {
		m_freem(m);
		return;
	}
	if (!ifq_enqueue(&ethoam_lfm_intrq, m)) {
		m_freem(m);	// the queue counted the drop
		return;
	}
	schednetisr(NETISR_ETHOAMLFM);
}

// The reply to a request the checks passed, in a buffer of its own (the
// request may be spread over several). 0, or 55 without a buffer.
int
answer(ifl *l, const tcc_arp &a, const uint8_t *req_src)
{
	const uint8_t *mac = tcc_ether_dev_mac(l->ifl_ifd);
	tcc_arp r = a;
	be16_put(r.ar_op, 2);
	memcpy(r.ar_tha, a.ar_sha, 6);
	memcpy(r.ar_tpa, a.ar_spa, 4);
	if (mac != nullptr)
		memcpy(r.ar_sha, mac, 6);
	else
		memset(r.ar_sha, 0, 6);
	memcpy(r.ar_spa, a.ar_tpa, 4);
	mbuf *m = tcc_ether_arp_frame(l, req_src, r);
	if (m == nullptr)
		return ENOBUFS;
	(void)tcc_ether_send(l, m);
	return 0;
}

int
arp_input(ifl *l, mbuf *m, int hl)
{
	iff *f = l->ifl_families;
	if (f == nullptr || f->iff_af != AF_TCC_RT || f->iff_proc != &tcc_ether_procs)
		return drop(m);
	tcc_ether_iff *t = tcc_of(f);
	if (t->tcc_local == 0 || m_pkthdr(m).len < hl + TCC_ARP_LEN)
		return drop(m);
	uint8_t src[6];
	tcc_arp body;
	const bool whole = m_copydata_nopanic(m, 6, 6, src) == 0 &&
	    m_copydata_nopanic(m, hl, TCC_ARP_LEN, &body) == 0;
	m_freem(m);
	if (!whole)
		return 0;
	const tcc_arp *a = &body;
	if (be16_get(a->ar_pro) != 0x0800 || be16_get(a->ar_hrd) != 1 || a->ar_pln != 4 ||
	    a->ar_hln != 6 || be32_get(a->ar_tpa) != t->tcc_local ||
	    (t->tcc_remote != 0 && be32_get(a->ar_spa) != t->tcc_remote) || (a->ar_sha[0] & 1))
		return 0;
	switch (be16_get(a->ar_op)) {
	case 2:
		tcc_ether_arp_recv(f, a);
		return 0;
	case 1:
		if (t->tcc_mac_known && memcmp(a->ar_sha, t->tcc_remote_mac, 6) != 0)
			return 0;
		return answer(l, body, src);
	default:
		return 0;
	}
}

} // namespace

int
tcc_ether_input(ifl *l, mbuf *m)
{
	if (m == nullptr)
		return 0;
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	if ((d->ifd_devflags & DEV_STATE_NOTX) || (d->ifd_ifflags & DOWN) || (l->ifl_flags & DOWN)) {
		ifd_count_odrop(d);
		m_freem(m);
		return (d->ifd_devflags & DEV_STATE_NOTX) ? ENOBUFS : ENETDOWN;
	}
	const int len = m_pkthdr(m).len;
	if (len < ETHER_HDR_LEN)
		return drop(m);
	uint8_t h[22] = {};
	if (m_copydata_nopanic(m, 0, len < int(sizeof(h)) ? len : int(sizeof(h)), h) != 0)
		return drop(m);
	uint16_t type = 0;
	const int hl = frame_hdrlen(l, h, len, &type);
	if (hl < 0)
		return drop(m);
	switch (type) {
	case TYPE_SLOW:
		oam_input(m, hl);
		return 0;
	case TYPE_ARP:
		return arp_input(l, m, hl);
	default:
		return drop(m);
	}
}

} // namespace kernel
