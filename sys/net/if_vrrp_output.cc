// The VRRP daemon's frames, handed down a raw interface socket, leave by
// the unit the socket names. A logical-tunnel unit's frames carry the
// tunnel's link header in front, and an IRB unit's carry its bridge
// domain's VLAN tags after the MAC addresses, as every frame of those
// units does.

#include "net/raw_if.h"
#include "net/lt/if_lt.h"
#include "net/if_stats.h"
#include "net/tunnel/if_tunnel.h"
#include "net/if_var.h"
#include "net/rnh/rt_irb_mnh.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int MAC_PAIR_LEN = 12;	// destination and source addresses

// Opens n bytes at the head of the packet, in its leading space or in a
// buffer put in front; 0 or ENOBUFS (the packet is then gone).
int
open_head(mbuf **mp, int n)
{
	mbuf *m = *mp;
	if (m_leadingspace(m) >= n) {
		m->data -= n;
		m->len += n;
	} else if ((m = m_prepend(m, n, M_DONTWAIT)) == nullptr) {
		*mp = nullptr;
		return ENOBUFS;
	}
	m_pkthdr(m).len += n;
	*mp = m;
	return 0;
}

// Puts the logical tunnel's link header in front.
int
prepend_lt_header(ifl *l, mbuf **mp)
{
	uint8_t hdr[LT_HDR_LEN];
	const int n = lt_ifl_l2hdr_compute(l, false, nullptr, 0, hdr);
	if (int error = open_head(mp, n))
		return error;
	memcpy((*mp)->data, hdr, size_t(n));
	return 0;
}

// Inserts the bridge domain's tags after the MAC addresses.
int
insert_irb_tags(const ifl *l, mbuf **mp)
{
	uint8_t hdr[IRB_ETHER_HDR_MAX];
	const uint8_t none[ETHER_ADDR_LEN] = {};
	// The header builder gives addresses, tags and a type: keep the tags.
	const int tag_bytes = irb_ether_header(l, none, none, 0, hdr) - ETHER_HDR_LEN;
	if (tag_bytes == 0)
		return 0;
	if ((*mp = m_pullup(*mp, MAC_PAIR_LEN)) == nullptr)
		return ENOBUFS;
	// Take the addresses off and put them back with the tags behind.
	mbuf *m = *mp;
	uint8_t macs[MAC_PAIR_LEN];
	memcpy(macs, m->data, MAC_PAIR_LEN);
	m->data += MAC_PAIR_LEN;
	m->len -= MAC_PAIR_LEN;
	m_pkthdr(m).len -= MAC_PAIR_LEN;
	if (int error = open_head(mp, MAC_PAIR_LEN + tag_bytes))
		return error;
	m = *mp;
	memcpy(m->data, macs, MAC_PAIR_LEN);
	memcpy(m->data + MAC_PAIR_LEN, hdr + MAC_PAIR_LEN, size_t(tag_bytes));
	return 0;
}

} // namespace

int
vrrp_proto_output(mbuf *m, socket *)
{
	if (m == nullptr)
		return ENOBUFS;
	const uint32_t index = m_pkthdr(m).lookup_ifl_index;
	ifl *l = ifl_by_index(index);
	if (l == nullptr || l->ifl_ifd == nullptr) {
		m_freem(m);
		kern_log(LOG_ERR, "%s: Invalid ifl index %d\n", "vrrp_proto_output", int(index));
		return ENOENT;
	}
	ifd *d = l->ifl_ifd;
	if (l->ifl_linkkind == IFT_LINK_LT)
		if (int error = prepend_lt_header(l, &m))
			return error;
	if (d->ifd_type == IFD_TYPE_IRB) {
		m->flags |= M_PROTO5;	// an IRB unit's own frame
		if (int error = insert_irb_tags(l, &m))
			return error;
	}
	if (d->ifd_m.output == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	const uint32_t bytes = uint32_t(m_pkthdr(m).len);
	if (int error = d->ifd_m.output(d, m))
		return error;
	if (l->ifl_counters != nullptr) {
		auto *c = static_cast<if_traffic *>(l->ifl_counters);
		c->iftr_opackets++;
		c->iftr_obytes += bytes;
	}
	return 0;
}

} // namespace kernel
