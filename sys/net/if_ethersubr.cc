// Ethernet devices: the attach that gives a device its Ethernet defaults
// and input method, the input demultiplexer that finds a frame's logical
// interface and hands it to the protocol input of its type, the table of
// protocol inputs, and the send path to the device's output method.

#include "net/if_ether.h"
#include "net/netisr.h"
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

// LLC frames: ISO on SAP 0xFE with unnumbered information, LLC2 for the
// rest; spanning-tree BPDUs and group or reserved SAPs have no taker.
int
ether_llc_input(ether_ifd *e, ifl *l, mbuf *m, int hdrlen)
{
	if (m->M_dat.mh.hdr.len <= ETHER_LLC_MINLEN)
		return ether_drop(m, 0);
	if (m->len < hdrlen + 3 && (m = m_pullup(m, hdrlen + 3)) == nullptr)
		return 0;
	const uint8_t *llc = reinterpret_cast<const uint8_t *>(m->data) + hdrlen;
	uint8_t dsap = llc[0];
	if (dsap == LLC_SAP_BPDU)
		return ether_unknown(e, m);
	if (dsap == LLC_SAP_ISO) {
		if (llc[1] != LLC_SAP_ISO || llc[2] != LLC_UI || iff_find(l, AF_ISO) == nullptr)
			return ether_unknown(e, m);
		(void)netisr_queue(NETISR_ISO, m);
		return 0;
	}
	if (dsap & 0x3)
		return ether_unknown(e, m);
	(void)netisr_queue(NETISR_SNA, m);
	return 0;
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
ether_ifattach(ifd *d, const uint8_t *lladdr, const uint8_t *hwaddr)
{
	auto *e = static_cast<ether_ifd *>(malloc(sizeof(ether_ifd), M_IFDEVICE, M_WAITOK | M_ZERO));
	if (e == nullptr)
		return ENOMEM;
	ether_sdl_init(&e->ed_lladdr, lladdr);
	ether_sdl_init(&e->ed_hwaddr, hwaddr != nullptr ? hwaddr : lladdr);
	int error = i802_filter_init(&e->ed_filter, lladdr, M_WAITOK);
	if (error != 0) {
		free(e, M_IFDEVICE);
		return error;
	}
	e->ed_hdrlen = ETHER_HDR_LEN;
	d->ifd_media[0] = IFM_ETHER;
	d->ifd_media[1] = uint8_t(IFE_ETHER);
	d->ifd_media[2] = ETHER_HDR_LEN;
	d->ifd_encaps = IFE_ETHER;
	d->ifd_lladdr = &e->ed_lladdr;
	d->ifd_ether = e;
	d->ifd_input = ether_input;
	d->ifd_m.iflconfig = ether_iflconfig;
	d->ifd_m.iffconfig = ether_iffconfig;
	error = ifd_attach(d);
	if (error != 0) {
		d->ifd_input = nullptr;
		d->ifd_m.iflconfig = nullptr;
		d->ifd_m.iffconfig = nullptr;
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

int
ether_input(ifd *d, mbuf *m)
{
	ether_ifd *e = d->ifd_ether;
	if (e == nullptr || (d->ifd_ifflags & IFF_DOWN_BITS))
		return ether_drop(m, 0);
	if (!(m->flags & M_PKTHDR) || m->M_dat.mh.hdr.len < ETHER_HDR_LEN) {
		e->ed_badtag++;
		return ether_drop(m, 0);
	}
	// A pull-up copies into a new buffer even when the first one holds
	// the header already, so only a short first buffer is pulled up.
	if (m->len < ETHER_HDR_LEN && (m = m_pullup(m, ETHER_HDR_LEN)) == nullptr)
		return 0;
	auto *eh = reinterpret_cast<const ether_header *>(m->data);
	uint16_t type = be16_get(eh->ether_type);
	ifl *l = nullptr;
	int hdrlen = ETHER_HDR_LEN;
	uint32_t index = m->M_dat.mh.hdr.rcv_ifl_index;
	if (index != 0) {
		// The sender named the logical interface (a punted frame).
		l = ifl_by_index(index);
		if (l == nullptr) {
			e->ed_noifl++;
			return ether_drop(m, ETHER_INPUT_NOIFL);
		}
		if (l->ifl_flags & IFF_DOWN_BITS)
			return ether_drop(m, 0);
	} else if (e->ed_hdrlen == ETHER_HDR_LEN && type != ETHERTYPE_VLAN) {
		// An untagged device has one unit, unit 0.
		l = ifl_find(d, 0);
		if (l == nullptr)
			return ether_drop(m, 0);
	} else if (e->ed_hdrlen != ETHER_HDR_LEN) {
		// Tagged units are found by VLAN id; this device has none.
		e->ed_noifl++;
		return ether_drop(m, ETHER_INPUT_NOIFL);
	} else {
		e->ed_badtag++;
		return ether_drop(m, 0);
	}
	if (l->ifl_flags & IFF_DOWN_BITS)
		return ether_drop(m, 0);
	if (ether_is_group(eh->ether_dhost))
		m->flags |= M_L2GROUP;
	m->M_dat.mh.hdr.rcv_ifl_index = l->ifl_index;
	if (ether_is_llc(type))
		return ether_llc_input(e, l, m, hdrlen);
	// Unicast MPLS to a group address is not ours to take.
	if (type == ETHERTYPE_MPLS && (m->flags & M_L2GROUP))
		return ether_drop(m, 0);
	const ether_input_reg *r = ether_input_lookup(type);
	if (r == nullptr || (r->af != 0 && iff_find(l, r->af) == nullptr))
		return ether_unknown(e, m);
	return ether_deliver(r, l, m, hdrlen);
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
