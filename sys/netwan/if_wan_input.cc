// Frames the engines hand up for WAN units.

#include "netwan/if_wan.h"

#include "netwan/if_spppsubr.h"

#include "net/if_stats.h"
#include "net/route/route_families.h"
#include "netinet/ip/ip_var.h"
#include "netinet6/ip6_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Input errors of the device: the drop word of its counter block.
void
count_drop(ifd *d)
{
	uint32_t drops;
	memcpy(&drops, d->ifd_counters + offsetof(if_traffic, iftr_odrops), 4);
	drops++;
	memcpy(d->ifd_counters + offsetof(if_traffic, iftr_odrops), &drops, 4);
}

} // namespace

wan_frame_unit
wan_frame_unit_of(const ifl *l)
{
	wan_frame_unit c = {};
	c.kind = wan_kind_of(l->ifl_ifd);
	c.encaps = l->ifl_encaps;
	c.unit = uint16_t(l->ifl_index);
	if (const wan_unit *u = wan_unit_of(l)) {
		c.vchdr = u->wu_hdrlen;
		c.session = u->wu_session;
	}
	return c;
}

int
wan_input(ifd *d, mbuf *m)
{
	ifl *l = ifl_by_index(m_pkthdr(m).rcv_ifl_index);
	if (l == nullptr || l->ifl_ifd != d || (m = m_pullup(m, m_pkthdr(m).len < 64 ?
	    m_pkthdr(m).len : 64)) == nullptr) {
		if (m != nullptr)
			m_freem(m);
		count_drop(d);
		return 0;
	}
	// PPP data waits for its control protocol: the PPP input decides.
	if (wan_kind_of(d) == WAN_PPP)
		return sppp_input(d, m);
	uint32_t hdrlen = 0;
	// Every link header lies in the pulled-up bytes; a length field in it
	// (PPPoE) counts the whole frame.
	const int af = wan_frame_decode(wan_frame_unit_of(l), reinterpret_cast<const uint8_t *>(m->data),
	    uint32_t(m_pkthdr(m).len), &hdrlen);
	if (af == 0 && wan_kind_of(d) == WAN_CHDLC)
		// SLARP and the data protocols the Cisco HDLC layer serves.
		return ciscohdlc_input(d, m);
	if (af == 0 || int32_t(hdrlen) >= m_pkthdr(m).len) {
		m_freem(m);
		count_drop(d);
		return 0;
	}
	m_adj(m, int(hdrlen));
	if (af == 2)
		ip_recv_input(m);
	else
		ip6_recv_input(m);
	return 0;
}

} // namespace kernel
