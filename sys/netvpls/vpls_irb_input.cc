// Frames of an instance for its IRB unit, when the routing engine bridges
// the instance itself: the engines that bridge in hardware hand such
// frames over on the IRB unit, so here the bridge does it. A frame to the
// IRB unit's address goes to it alone; a broadcast ARP request goes to it
// as a copy and is flooded as well. The IRB unit receives the frame
// behind its own Ethernet header, the bridge domain's tags in place of
// those the frame came with (none when the domain has none), as its
// families read it, with the packet tag naming the layer-2 unit it came
// in on, which ARP and neighbour discovery record.

#include "netvpls/vpls_bridge.h"

#include "net/ether/ethernet.h"
#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "net/rnh/rt_irb_mnh.h"
#include "netvpls/vpls_stat.h"
#include "netvpls/vpls_var.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int TYPE_OFF = 12;
constexpr int VLAN_TAG_LEN = 4;

const uint8_t *
irb_address(const ifl *irb)
{
	const ifd *d = irb->ifl_ifd;
	return d->ifd_ether != nullptr ? reinterpret_cast<const uint8_t *>(
	    d->ifd_ether->ed_lladdr.sdl_data) : nullptr;
}

// The frame behind the IRB unit's own header: its tag taken out, the
// bridge domain's tags put after the addresses. Null when memory ran out
// (m is freed).
mbuf *
irb_header(const ifl *irb, mbuf *m)
{
	if (be16_get(mtod<const uint8_t *>(m) + TYPE_OFF) == ETHERTYPE_VLAN &&
	    (m = vpls_frame_untag(m)) == nullptr)
		return nullptr;
	const int hl = irb_get_ether_hdr_len(irb);
	if (hl == ETHER_HDR_LEN)
		return m;
	if ((m = vpls_frame_open(m, hl - ETHER_HDR_LEN)) == nullptr)
		return nullptr;
	uint8_t *p = mtod<uint8_t *>(m);
	(void)irb_nh_retag(irb, p, uint32_t(hl), be16_get(p + hl - 2));
	return m;
}

} // namespace

int
vpls_irb_input(vrtb *t, ifl *rcv, mbuf *m)
{
	ifl *irb = t->vrtb_irb_iflidx != 0 ? ifl_by_index(t->vrtb_irb_iflidx) : nullptr;
	if (!ifl_is_irb(irb) || irb->ifl_ifd->ifd_m.input == nullptr)
		return 0;
	const uint8_t *mac = irb_address(irb);
	const uint8_t *p = mtod<const uint8_t *>(m);
	const uint16_t outer = be16_get(p + TYPE_OFF);
	const uint16_t type = outer == ETHERTYPE_VLAN ? be16_get(p + TYPE_OFF + VLAN_TAG_LEN) : outer;
	const bool to_irb = mac != nullptr && memcmp(p, mac, ETHER_ADDR_LEN) == 0;
	const bool arp_broadcast = (p[0] & 0x01) && type == ETHERTYPE_ARP;
	// Two tags are a core's business, never an IRB neighbour's.
	if ((!to_irb && !arp_broadcast) || type == ETHERTYPE_VLAN)
		return 0;
	// A broadcast goes on to the other units as well: the IRB unit gets a
	// copy of its own, which the untagging may write.
	mbuf *c = to_irb ? m : m_dup(m, M_NOWAIT);
	if (c == nullptr)
		return 0;
	m_tag *tag = m_tag_alloc(0, ETHER_TAG_IRB_L2IFL, sizeof(uint32_t), M_DONTWAIT);
	if (tag == nullptr || (c = irb_header(irb, c)) == nullptr) {
		if (tag != nullptr)
			m_tag_free(tag);
		if (c != nullptr)
			m_freem(c);
		vpls_stat.vs_bridge_drop++;
		return to_irb ? 1 : 0;
	}
	const uint32_t l2 = rcv->ifl_index;
	memcpy(tag + 1, &l2, sizeof(l2));
	m_tag_prepend(c, tag);
	m_pkthdr(c).rcv_ifl_index = irb->ifl_index;
	(void)irb->ifl_ifd->ifd_m.input(irb->ifl_ifd, c);
	return to_irb ? 1 : 0;
}

} // namespace kernel
