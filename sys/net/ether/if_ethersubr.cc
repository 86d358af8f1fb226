// Ethernet devices: the attach that gives a device its Ethernet defaults
// and input method, the input demultiplexer that finds a frame's logical
// interface and hands it to the protocol input of its type, the table of
// protocol inputs, and the send path to the device's output method.

#include "net/ether/if_ether.h"
#include "net/netisr.h"
#include "net/ether/if_ether_hdr.h"
#include "net/ether/if_ether_vlan.h"
#include "net/if_stats.h"
#include "net/rnh/rt_irb_mnh.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Packet flag: the destination is a link-level group address.
constexpr int32_t M_L2GROUP = M_PROTO5;
constexpr int ETHER_LLC_MINLEN = 16;	// shorter LLC frames carry nothing

const ether_input_reg *ether_inputs[ETHER_INPUT_SLOTS];

bool
ether_is_llc(uint16_t type)
{
	return type <= ETHER_MAX_LLC_LEN || type == ETHERTYPE_LLC_JUMBO;
}

int
ether_drop(mbuf *m, int result)
{
	m_freem(m);
	return result;
}

int
ether_unknown(ether_ifd *e, mbuf *m)
{
	e->ed_unknown++;
	return ether_drop(m, 0);
}

// Removes the link header from the front of the packet.
void
ether_strip(mbuf *m, int hdrlen)
{
	if (m->len > hdrlen) {
		m->data += hdrlen;
		m->len -= hdrlen;
		m->M_dat.mh.hdr.len -= hdrlen;
	} else {
		m_adj(m, hdrlen);
	}
}

int
ether_deliver(const ether_input_reg *r, ifl *l, mbuf *m, int hdrlen)
{
	if (r->flags & ETHER_IN_NETISR) {
		m->M_dat.mh.hdr.proto_word1 = uint32_t(hdrlen);
		(void)netisr_queue(r->netisr, m);
		return 0;
	}
	if (r->flags & ETHER_IN_STRIP) {
		ether_strip(m, hdrlen);
		hdrlen = 0;
	}
	(void)r->input(l, m, hdrlen);
	return 0;
}

// A queue that no protocol serves frees the frame: one nobody takes.
int
ether_llc_queue(ether_ifd *e, int isr, mbuf *m)
{
	if (netisr_queue(isr, m) == ENXIO)
		e->ed_unknown++;
	return 0;
}

// LLC frames: ISO on SAP 0xFE with unnumbered information, LLC2 for the
// rest; spanning-tree BPDUs and group or reserved SAPs have no taker. The
// 802.3 length (type is the field; the jumbo type carries none) counts
// the bytes after the link header: one past what arrived is a broken
// frame, and what lies beyond a shorter one is pad.
int
ether_llc_input(ether_ifd *e, ifl *l, mbuf *m, uint16_t type, int hdrlen)
{
	const int pktlen = m->M_dat.mh.hdr.len;
	if (pktlen <= ETHER_LLC_MINLEN)
		return ether_drop(m, 0);
	if (type <= ETHER_MAX_LLC_LEN) {
		const int held = pktlen - hdrlen;
		if (int(type) > held) {
			e->ed_badlen++;
			return ether_drop(m, 0);
		}
		if (int(type) < held)
			m_adj(m, int(type) - held);
	}
	if (m->M_dat.mh.hdr.len < hdrlen + 3)
		return ether_unknown(e, m);
	if (m->len < hdrlen + 3 && (m = m_pullup(m, hdrlen + 3)) == nullptr)
		return 0;
	const uint8_t *llc = reinterpret_cast<const uint8_t *>(m->data) + hdrlen;
	uint8_t dsap = llc[0];
	if (dsap == LLC_SAP_BPDU)
		return ether_unknown(e, m);
	if (dsap == LLC_SAP_ISO) {
		if (llc[1] != LLC_SAP_ISO || llc[2] != LLC_UI || iff_find(l, AF_ISO) == nullptr)
			return ether_unknown(e, m);
		// The frame keeps its link header; the ISO queue names the
		// sender from it and strips it.
		m->M_dat.mh.hdr.proto_word1 = uint32_t(hdrlen);
		return ether_llc_queue(e, NETISR_ISO, m);
	}
	if (dsap & 0x3)
		return ether_unknown(e, m);
	return ether_llc_queue(e, NETISR_SNA, m);
}

} // namespace

void
ether_sdl_init(sockaddr_dl *sdl, const uint8_t *addr)
{
	memset(sdl, 0, sizeof(*sdl));
	sdl->sdl_len = sizeof(*sdl);
	sdl->sdl_family = AF_LINK_SDL;
	sdl->sdl_type = IFT_ETHER;
	sdl->sdl_alen = ETHER_ADDR_LEN;
	if (addr != nullptr)
		memcpy(sdl->sdl_data, addr, ETHER_ADDR_LEN);
}

int
ether_ifd_new(const uint8_t *lladdr, const uint8_t *hwaddr, ether_ifd **out)
{
	auto *e = static_cast<ether_ifd *>(malloc(sizeof(ether_ifd), M_IFDEVICE, M_WAITOK | M_ZERO));
	if (e == nullptr)
		return ENOMEM;
	ether_sdl_init(&e->ed_lladdr, lladdr);
	ether_sdl_init(&e->ed_hwaddr, hwaddr != nullptr ? hwaddr : lladdr);
	if (int error = i802_filter_init(&e->ed_filter, lladdr, M_WAITOK)) {
		free(e, M_IFDEVICE);
		return error;
	}
	e->ed_hdrlen = ETHER_HDR_LEN;
	*out = e;
	return 0;
}

int
ether_ifattach(ifd *d, const uint8_t *lladdr, const uint8_t *hwaddr)
{
	ether_ifd *e;
	int error = ether_ifd_new(lladdr, hwaddr, &e);
	if (error != 0)
		return error;
	d->ifd_media[0] = IFM_ETHER;
	d->ifd_media[1] = uint8_t(IFE_ETHER);
	d->ifd_media[2] = ETHER_HDR_LEN;
	d->ifd_encaps = IFE_ETHER;
	d->ifd_lladdr = &e->ed_lladdr;
	d->ifd_ether = e;
	d->ifd_input = ether_input;
	d->ifd_m.iflconfig = ether_iflconfig;
	d->ifd_m.iflpointchange = ether_iflpointchange;
	d->ifd_m.iffconfig = ether_iffconfig;
	d->ifd_m.iffpointchange = ether_iffpointchange;
	error = ifd_attach(d);
	if (error != 0) {
		d->ifd_input = nullptr;
		d->ifd_m.iflconfig = nullptr;
		d->ifd_m.iflpointchange = nullptr;
		d->ifd_m.iffconfig = nullptr;
		d->ifd_m.iffpointchange = nullptr;
		d->ifd_ether = nullptr;
		d->ifd_lladdr = nullptr;
		i802_filter_free(&e->ed_filter);
		free(e, M_IFDEVICE);
	}
	return error;
}

void
ether_ifdetach(ifd *d)
{
	ether_ifd *e = d->ifd_ether;
	if (e == nullptr)
		return;
	d->ifd_input = nullptr;
	d->ifd_m.iflconfig = nullptr;
	d->ifd_m.iffconfig = nullptr;
	d->ifd_ether = nullptr;
	d->ifd_lladdr = nullptr;
	i802_filter_free(&e->ed_filter);
	free(e, M_IFDEVICE);
}

namespace {

constexpr uint16_t ENCAPS_LT = 44;	// device encapsulation of a logical tunnel
constexpr uint32_t ETHER_CTL_UNIT = 32767;
constexpr uint16_t ETHER_AGG_PORTTYPE = 24;
constexpr uint16_t ETHER_AGG_SLOW_VLAN = 4094;
constexpr uint8_t SLOW_SUBTYPE_OAM = 3;
constexpr int ETHER_VLAN_HDR_LEN = 18;
constexpr int ETHER_QINQ_HDR_LEN = 22;
constexpr uint32_t IFL_LT_DOWN_BITS = 0xB;	// a logical tunnel's unit: 0x8 too

// The frame's header bytes in the first buffer: up to 22 of them, fewer
// only when the frame is shorter. Null when the pull-up failed (m gone).
mbuf *
ether_pull_header(mbuf *m)
{
	int want = m->M_dat.mh.hdr.len < ETHER_QINQ_HDR_LEN ? m->M_dat.mh.hdr.len
	    : ETHER_QINQ_HDR_LEN;
	if (m->len < want)
		m = m_pullup(m, want);
	return m;
}

// Where the ether type stands for a header length: 14 -> 12, 18 -> 16,
// 22 -> 20.
uint16_t
type_at(const uint8_t *p, int hdrlen)
{
	return be16_get(p + hdrlen - 2);
}

// The unit an ifl-tagged frame takes by its own VLAN framing; an IRB
// unit's frames come behind its bridge domain's tags.
int
ifl_hdrlen(const ifl *l, uint16_t type)
{
	if (type > ETHER_MAX_LLC_LEN && ifl_is_irb(l))
		return ether_unit_wire_hdrlen(l);
	const ether_vlan_part *v = ether_ifl_vlan(l);
	if (type <= ETHER_MAX_LLC_LEN || v == nullptr)
		return ETHER_HDR_LEN;
	switch (ether_vlan_be16(v->ev_tags)) {
	case 1:
		return ETHER_VLAN_HDR_LEN;
	case 2:
		return ETHER_QINQ_HDR_LEN;
	default:
		return ETHER_HDR_LEN;
	}
}

// The unit of a tagged frame on a VLAN-tagging device, or null.
ifl *
ether_vlan_ifl(ifd *d, const uint8_t *p, int hdrlen)
{
	uint16_t outer = be16_get(p + 14) & 0xFFF;
	if (hdrlen == ETHER_VLAN_HDR_LEN) {
		const vlan_node *n = ether_vid_lookup(d, outer | uint32_t(ETHER_VLAN_ANY_INNER) << 16);
		if (n == nullptr || n->vn_ifl == nullptr || (n->vn_vid & 0xFFFF) != outer)
			return nullptr;
		const ether_vlan_part *v = ether_ifl_vlan(n->vn_ifl);
		if (v == nullptr || ether_vlan_be16(v->ev_outer_tpid) != be16_get(p + 12))
			return nullptr;
		return n->vn_ifl;
	}
	uint16_t inner = be16_get(p + 18) & 0xFFF;
	uint32_t key = outer | uint32_t(inner) << 16;
	const vlan_node *n = ether_vid_lookup(d, key);
	if (n == nullptr || n->vn_ifl == nullptr || n->vn_vid != key)
		return nullptr;
	const ether_vlan_part *v = ether_ifl_vlan(n->vn_ifl);
	if (v == nullptr || ether_vlan_be16(v->ev_outer_tpid) != be16_get(p + 12) ||
	    ether_vlan_be16(v->ev_inner_tpid) != be16_get(p + 16))
		return nullptr;
	return n->vn_ifl;
}

int
ether_noifl(ether_ifd *e, mbuf *m)
{
	e->ed_noifl++;
	return ether_drop(m, ETHER_INPUT_NOIFL);
}

int
ether_badtag(ether_ifd *e, mbuf *m)
{
	e->ed_badtag++;
	return ether_drop(m, 0);
}

bool
clusters_short()
{
	if (nmbclusters <= 0)
		return false;
	int64_t free_clusters = int64_t(nmbclusters) - int64_t(mbstat.m_mclusts);
	return free_clusters < int64_t(m_ncl_sys_thresh_low);
}

// The cross-connect and VPLS hand-off by unit encapsulation. Returns -1
// when the frame goes on to the protocol inputs, else the result (the
// frame is gone).
int
ether_service_input(ifl *l, mbuf **mp, uint16_t type, ifl *irb)
{
	const ether_service_hooks *h = ether_services;
	switch (l->ifl_encaps) {
	case 27:
	case 39:
	case 42:
		if (l->ifl_encaps != 27 && type == ETHERTYPE_SLOW)
			return -1;
		if (h == nullptr || h->ccc_input == nullptr)
			return ether_drop(*mp, ETHER_INPUT_NOIFL);
		return h->ccc_input(l, *mp);
	case 45:
	case 46:
	case 47:
		if (type == ETHERTYPE_SLOW)
			return -1;
		if (h == nullptr || h->tcc_input == nullptr)
			return ether_drop(*mp, ETHER_INPUT_NOIFL);
		return h->tcc_input(l, *mp);
	case 49:
	case 50:
	case 51:
		if (type == ETHERTYPE_SLOW || type == ETHERTYPE_CFM || is_packet_stp_bpdu(nullptr, type))
			return -1;
		if (h == nullptr || h->vpls_input == nullptr)
			return ether_drop(*mp, ETHER_INPUT_NOIFL);
		if (h->vpls_input(l, mp, irb != nullptr) == 0)
			return ETHER_INPUT_NOIFL;
		return -1;
	default:
		return -1;
	}
}

} // namespace

const ether_service_hooks *ether_services;

bool
is_packet_stp_bpdu(const uint8_t *frame, uint16_t type)
{
	(void)frame;
	(void)type;
	return false;
}

int
ether_input(ifd *d, mbuf *m)
{
	ether_ifd *e = d->ifd_ether;
	if (e == nullptr || (d->ifd_ifflags & IFF_DOWN_BITS))
		return ether_drop(m, 0);
	if (!(m->flags & M_PKTHDR) || m->M_dat.mh.hdr.len < ETHER_HDR_LEN)
		return ether_badtag(e, m);
	if ((m = ether_pull_header(m)) == nullptr)
		return 0;
	const int pktlen = m->M_dat.mh.hdr.len;
	auto *p = reinterpret_cast<const uint8_t *>(m->data);
	ifl *l = nullptr;
	ifl *irb = nullptr;
	int hdrlen = ETHER_HDR_LEN;
	uint16_t type = be16_get(p + 12);
	const uint32_t index = m->M_dat.mh.hdr.rcv_ifl_index;

	if (d->ifd_encaps == ENCAPS_LT) {
		// A logical tunnel names its unit; the unit's framing says where
		// the type stands.
		l = index != 0 ? ifl_by_index(index) : nullptr;
		if (l == nullptr)
			return ether_noifl(e, m);
		if (l->ifl_flags & IFL_LT_DOWN_BITS)
			return ether_drop(m, ETHER_INPUT_NOIFL);
		switch (l->ifl_encaps) {
		case 14: case 39: case 45: case 49:
			hdrlen = ETHER_HDR_LEN;
			break;
		case 27: case 46: case 50: case 57:
			hdrlen = ETHER_VLAN_HDR_LEN;
			break;
		default:
			return ether_drop(m, 0);
		}
		if (pktlen < hdrlen)
			return ether_badtag(e, m);
		type = type_at(p, hdrlen);
	} else if (type == ETHERTYPE_SLOW && e->ed_hdrlen == ETHER_VLAN_HDR_LEN) {
		// Untagged slow protocols on a VLAN-tagging device: OAM, or any
		// subtype on an aggregate member.
		l = index != 0 ? ifl_by_index(index) : ifl_find(d, ETHER_CTL_UNIT);
		if (l == nullptr || pktlen <= ETHER_HDR_LEN)
			return ether_drop(m, 0);
		if (p[14] != SLOW_SUBTYPE_OAM && d->ifd_bundle == nullptr)
			return ether_drop(m, 0);
	} else if (type == ETHERTYPE_VLAN && pktlen >= ETHER_VLAN_HDR_LEN &&
	    be16_get(p + 16) == ETHERTYPE_SLOW && d->ifd_bundle != nullptr &&
	    d->ifd_type == ETHER_AGG_PORTTYPE && e->ed_hdrlen == ETHER_VLAN_HDR_LEN) {
		// Tagged slow protocols of an aggregate member ride VLAN 4094.
		l = reinterpret_cast<ifl *>(d->ifd_units.root);
		if (l == nullptr || (be16_get(p + 14) & 0xFFF) != ETHER_AGG_SLOW_VLAN)
			return ether_drop(m, 0);
		hdrlen = ETHER_VLAN_HDR_LEN;
		type = ETHERTYPE_SLOW;
	} else if (index != 0) {
		// The sender named the logical interface (a punted frame).
		l = ifl_by_index(index);
		if (l == nullptr)
			return ether_noifl(e, m);
		if (l->ifl_flags & IFF_DOWN_BITS)
			return ether_drop(m, 0);
		int implicit = 0;
		const ether_service_hooks *h = ether_services;
		if (!is_packet_stp_bpdu(p, type) && h != nullptr && h->vpls_hdrlen != nullptr &&
		    (implicit = h->vpls_hdrlen(l)) >= 0) {
			if (implicit != 0) {
				if (pktlen < implicit)
					return ether_badtag(e, m);
				type = type_at(p, implicit);
			}
			if (ether_irb_ifl_swap(l, &m, type, implicit, &irb) == 0)
				return ETHER_INPUT_NOIFL;
			p = reinterpret_cast<const uint8_t *>(m->data);
			hdrlen = implicit;
		} else {
			hdrlen = 0;
		}
		if (hdrlen == 0) {
			hdrlen = ifl_hdrlen(l, type);
			if (pktlen < hdrlen)
				return ether_badtag(e, m);
			type = type_at(p, hdrlen);
		}
	} else if (e->ed_hdrlen == ETHER_VLAN_HDR_LEN || e->ed_hdrlen == ETHER_QINQ_HDR_LEN) {
		hdrlen = e->ed_hdrlen;
		if (pktlen < hdrlen)
			return ether_badtag(e, m);
		l = ether_vlan_ifl(d, p, hdrlen);
		if (l == nullptr)
			return ether_noifl(e, m);
		type = type_at(p, hdrlen);
	} else if (e->ed_hdrlen == ETHER_HDR_LEN && type != ETHERTYPE_VLAN) {
		// An untagged device has one unit, its root unit.
		l = reinterpret_cast<ifl *>(d->ifd_units.root);
		if (l == nullptr)
			return ether_drop(m, 0);
	} else {
		return ether_badtag(e, m);
	}

	// Common path.
	if (l->ifl_flags & IFF_DOWN_BITS)
		return ether_drop(m, 0);
	pkthdr &ph = m->M_dat.mh.hdr;
	ph.rcv_nh_index = 0;
	if (ether_is_group(p))
		m->flags |= M_L2GROUP;
	ph.rcv_ifl_index = l->ifl_index;
	if (l->ifl_counters != nullptr) {
		auto *c = static_cast<if_traffic *>(l->ifl_counters);
		c->iftr_ibytes += uint64_t(pktlen);
		c->iftr_ipackets++;
	}
	if (int r = ether_service_input(l, &m, type, irb); r >= 0)
		return r;
	if (irb != nullptr) {
		if (!irb_tag_l2ifl(m, l->ifl_index))
			return ether_drop(m, ETHER_INPUT_NOIFL);
		l = irb;
		ph.rcv_ifl_index = l->ifl_index;
	}
	if (ether_is_llc(type))
		return ether_llc_input(e, l, m, type, hdrlen);
	if (clusters_short() && type != ETHERTYPE_TNP) {
		mbstat.m_drops_eth++;
		return ether_drop(m, 0);
	}
	// Unicast MPLS to a group address is not ours to take.
	if (type == ETHERTYPE_MPLS && (m->flags & M_L2GROUP))
		return ether_drop(m, 0);
	const ether_input_reg *r = ether_input_lookup(type);
	if (r == nullptr || (r->af != 0 && iff_find(l, r->af) == nullptr))
		return ether_unknown(e, m);
	return ether_deliver(r, l, m, hdrlen);
}

bool (*ether_implicit_vlan_platform)();

bool
ether_vt_lsi_absorb_packet(const ifl *l, const mbuf *)
{
	constexpr uint8_t VPLS_FAMILY = 50;
	if (l == nullptr)
		return false;
	if (l->ifl_irb_iflidx != 0)
		return true;
	return iff_find(const_cast<ifl *>(l), VPLS_FAMILY) != nullptr &&
	    ether_implicit_vlan_platform != nullptr && ether_implicit_vlan_platform();
}

int
ether_vt_lsi_input(ifd *d, mbuf *m, uint32_t *drops)
{
	ifl *l = ifl_by_index(m_pkthdr(m).rcv_ifl_index);
	if (l != nullptr && l->ifl_ifd == d && ether_vt_lsi_absorb_packet(l, m))
		return ether_input(d, m);
	(*drops)++;
	m_freem(m);
	return 0;
}

int
ether_irb_ifl_swap(ifl *l2, mbuf **mp, uint16_t type, int hdrlen, ifl **irb_ifl)
{
	*irb_ifl = nullptr;
	ifl *irb = nullptr;
	if (irb_get_irb_ifl_from_l2_ifl(l2, &irb) != 0 || irb == nullptr)
		return 1;
	mbuf *m = *mp;
	if (m->M_dat.mh.hdr.len < ETHER_VLAN_HDR_LEN)
		return 1;
	if (m->len < ETHER_VLAN_HDR_LEN && (m = m_pullup(m, ETHER_VLAN_HDR_LEN)) == nullptr) {
		*mp = nullptr;
		return 0;
	}
	*mp = m;
	auto *p = reinterpret_cast<const uint8_t *>(m->data);
	const ifd *irbd = irb->ifl_ifd;
	const uint8_t *mac = irbd != nullptr && irbd->ifd_ether != nullptr
	    ? irbd->ifd_ether->ed_lladdr.sdl_data : nullptr;
	if ((mac != nullptr && memcmp(p, mac, ETHER_ADDR_LEN) == 0) || type == ETHERTYPE_IP ||
	    type == ETHERTYPE_ARP || type == ETHERTYPE_IPV6) {
		*irb_ifl = irb;
		return 1;
	}
	if (hdrlen == 0 || (type > ETHER_MAX_LLC_LEN && type != ETHERTYPE_LLC_JUMBO))
		return 1;
	if (m->M_dat.mh.hdr.len < hdrlen + 3 || m->len < hdrlen + 3)
		return 1;
	const uint8_t *llc = p + hdrlen;
	if (llc[0] == LLC_SAP_ISO && llc[1] == LLC_SAP_ISO && llc[2] == LLC_UI &&
	    iff_find(l2, AF_VPLS) != nullptr)
		*irb_ifl = irb;
	return 1;
}

// ----- protocol inputs

const ether_input_reg *
ether_input_lookup(uint16_t type)
{
	for (const ether_input_reg *r : ether_inputs)
		if (r != nullptr && r->type == type)
			return r;
	return nullptr;
}

int
ether_register_input(const ether_input_reg *r)
{
	if (r == nullptr || ether_is_llc(r->type) || r->type == ETHERTYPE_VLAN ||
	    r->af >= AF_MAX)
		return EINVAL;
	bool queued = r->flags & ETHER_IN_NETISR;
	if (queued ? (r->netisr < 0 || r->netisr >= NETISR_MAX) : r->input == nullptr)
		return EINVAL;
	if (ether_input_lookup(r->type) != nullptr)
		return EEXIST;
	for (const ether_input_reg *&slot : ether_inputs) {
		if (slot == nullptr) {
			slot = r;
			return 0;
		}
	}
	return ENOSPC;
}

int
ether_unregister_input(uint16_t type)
{
	for (const ether_input_reg *&slot : ether_inputs) {
		if (slot != nullptr && slot->type == type) {
			slot = nullptr;
			return 0;
		}
	}
	return ENOENT;
}

// ----- sending

int
ether_output_frame(ifd *d, mbuf *m)
{
	if (d->ifd_ether == nullptr || d->ifd_m.output == nullptr)
		return ether_drop(m, ENXIO);
	if (!(m->flags & M_PKTHDR) || m->M_dat.mh.hdr.len < ETHER_HDR_LEN ||
	    m->M_dat.mh.hdr.len > ETHER_MAX_FRAME)
		return ether_drop(m, EINVAL);
	return d->ifd_m.output(d, m);
}

int
ether_send(ifd *d, const uint8_t *dst, uint16_t type, mbuf *m)
{
	ether_ifd *e = d->ifd_ether;
	if (e == nullptr || !(m->flags & M_PKTHDR))
		return ether_drop(m, e == nullptr ? ENXIO : EINVAL);
	if (m_leadingspace(m) >= ETHER_HDR_LEN) {
		m->data -= ETHER_HDR_LEN;
		m->len += ETHER_HDR_LEN;
	} else {
		m = m_prepend(m, ETHER_HDR_LEN, M_DONTWAIT);
		if (m == nullptr)
			return ENOBUFS;
	}
	m->M_dat.mh.hdr.len += ETHER_HDR_LEN;
	auto *eh = reinterpret_cast<ether_header *>(m->data);
	memcpy(eh->ether_dhost, dst, ETHER_ADDR_LEN);
	memcpy(eh->ether_shost, e->ed_lladdr.sdl_data, ETHER_ADDR_LEN);
	be16_put(eh->ether_type, type);
	return ether_output_frame(d, m);
}

} // namespace kernel
