// Frames out of a unit of an instance, tagged as the unit expects, the
// flood step over an instance's units, and the forwarding of packets
// through the interface next hop of a VE.

#include "netvpls/vpls_bridge.h"

#include "net/ether/ethernet.h"
#include "net/ether/if_ether_vlan.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "netvpls/vpls_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int VLAN_TAG_LEN = 4;
constexpr int MACS_LEN = 12;
constexpr int TAGGED_HDR_LEN = ETHER_HDR_LEN + VLAN_TAG_LEN;
constexpr uint32_t IFD_FLAG_DOWN = 0x1;

// The first len bytes contiguous and the buffer holding them this
// frame's alone, so that the header may be rewritten in place.
mbuf *
private_head(mbuf *m, int len)
{
	if (m_pkthdr(m).len < len) {
		m_freem(m);
		return nullptr;
	}
	if (!m_writable(m)) {
		mbuf *copy = m_dup(m, M_NOWAIT);
		m_freem(m);
		if (copy == nullptr)
			return nullptr;
		m = copy;
	}
	return m->len >= len ? m : m_pullup(m, len);
}

// destination, source, 0x8100, tag, type.
mbuf *
insert_tag(mbuf *m, const uint8_t tci[2])
{
	if ((m = vpls_frame_open(m, VLAN_TAG_LEN)) == nullptr)
		return nullptr;
	uint8_t *p = mtod<uint8_t *>(m);
	p[MACS_LEN] = uint8_t(ETHERTYPE_VLAN >> 8);
	p[MACS_LEN + 1] = uint8_t(ETHERTYPE_VLAN);
	memcpy(p + MACS_LEN + 2, tci, 2);
	return m;
}

} // namespace

mbuf *
vpls_frame_open(mbuf *m, int len)
{
	if (m_writable(m) && m_leadingspace(m) >= len) {
		m->data -= len;
		m->len += len;
	} else if ((m = m_prepend(m, len, M_NOWAIT)) == nullptr) {
		return nullptr;
	}
	m_pkthdr(m).len += len;
	if (m->len < ETHER_HDR_LEN + len && (m = m_pullup(m, ETHER_HDR_LEN + len)) == nullptr)
		return nullptr;
	uint8_t *p = mtod<uint8_t *>(m);
	memmove(p, p + len, MACS_LEN);
	return m;
}

// The addresses move over the tag; the inner type takes 0x8100's place.
mbuf *
vpls_frame_untag(mbuf *m)
{
	if ((m = private_head(m, TAGGED_HDR_LEN)) == nullptr)
		return nullptr;
	uint8_t *p = mtod<uint8_t *>(m);
	memmove(p + VLAN_TAG_LEN, p, MACS_LEN);
	m_adj(m, VLAN_TAG_LEN);
	return m->len >= ETHER_HDR_LEN ? m : m_pullup(m, ETHER_HDR_LEN);
}

int
bridge_ifl_send(ifl *l, mbuf *m)
{
	if (m == nullptr)
		return 0;
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	// A VE's frames leave through the engine of its pseudowire's core
	// port, never out of that port as they are.
	const bool ve = vpls_ifl_is_ve(l);
	ifd *out = ve ? vpls_ve_port(l) : d;
	if (out == nullptr || (out->ifd_ifflags & IFD_FLAG_DOWN) ||
	    (out->ifd_devflags & IFD_XMIT_BLOCKED) || (!ve && d->ifd_m.output == nullptr)) {
		ifd_count_odrop(out != nullptr ? out : d);
		m_freem(m);
		return ENETDOWN;
	}
	const ether_vlan_part *v = ether_ifl_vlan(l);
	const int tags = v != nullptr ? ether_vlan_be16(v->ev_tags) : 0;
	if (m->len < ETHER_HDR_LEN && (m = m_pullup(m, ETHER_HDR_LEN)) == nullptr) {
		ifd_count_odrop(out);
		return ENOBUFS;
	}
	const bool tagged = be16_get(mtod<uint8_t *>(m) + MACS_LEN) == ETHERTYPE_VLAN;
	if (tags == 1 && !tagged) {
		if ((m = insert_tag(m, v->ev_outer)) == nullptr) {
			ifd_count_odrop(out);
			return ENOBUFS;
		}
	} else if (tags == 0 && tagged) {
		if ((m = vpls_frame_untag(m)) == nullptr) {
			ifd_count_odrop(out);
			return ENOBUFS;
		}
	} else if (tags > 2) {
		kern_log(LOG_ERR, "Interface has %d tags\n", tags);
	}
	int error;
	if (ve) {
		error = vpls_ve_output(l, out, m);
	} else {
		m_pkthdr(m).lookup_ifl_index = l->ifl_index;
		error = d->ifd_m.output(d, m);
	}
	if (error != 0)
		kern_log(LOG_ERR, "Error in sending on %s\n", d->ifd_name);
	return error;
}

int
bridge_broadcast(ifl *l, void *frame)
{
	auto *m = static_cast<mbuf *>(frame);
	if (l != nullptr && m_pkthdr(m).rcv_ifl_index != l->ifl_index)
		(void)bridge_ifl_send(l, m_dup(m, M_NOWAIT));
	return 0;
}

int
vpls_iff_ve_interface_fwd(uint32_t ifl_index, mbuf *chain, int flags, uint32_t value)
{
	rnh *nh = nullptr;
	int error = vpls_iff_get_interface_nh(ifl_index, nullptr, &nh);
	if (error == 0 && nh->rnh_output == nullptr)
		error = ENETDOWN;
	int result = error;
	while (chain != nullptr) {
		mbuf *m = chain;
		chain = m->nextpkt;
		m->nextpkt = nullptr;
		if (error != 0) {
			m_freem(m);
			continue;
		}
		m_tag *tag = m_tag_alloc(0, VPLS_INGRESS_TAG, sizeof(value), M_NOWAIT);
		if (tag == nullptr) {
			m_freem(m);
			result = ENOBUFS;
			continue;
		}
		memcpy(tag + 1, &value, sizeof(value));
		m_tag_prepend(m, tag);
		result = nh->rnh_output(nh, m, flags);
	}
	return result;
}

} // namespace kernel
