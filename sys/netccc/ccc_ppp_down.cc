// A PPP or Cisco HDLC cross-connect unit whose circuit goes down: its
// circuit-down state, and the far end told, by the device's link alarm
// where the device can raise one, else by control frames that take the
// far end's link down (RFC 1661 Terminate-Request; a Cisco HDLC keepalive
// that reflects no sequence the far end sent).

#include "netccc/ccc_ppp.h"

#include "net/agg/if_802_3ad.h"
#include "net/ether/if_ether.h"
#include "net/if_pointchange.h"
#include "sys/endian.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

namespace {

constexpr uint32_t IFF_DOWN_ANY = 0x1 | 0x2;
constexpr uint32_t IFD_LINK_DOWN = 0x1, IFD_ADMIN_DOWN = 0x2;
constexpr int CP_REPEAT = 5;

// PPP: address, control, LCP, Terminate-Request, identifier 0, length 4.
constexpr uint8_t lcp_term_req[8] = {0xff, 0x03, 0xc0, 0x21, 0x05, 0x00, 0x00, 0x04};
// Cisco HDLC: multicast address, control, SLARP, keepalive (code 2).
constexpr uint8_t slarp_head[8] = {0x8f, 0x00, 0x80, 0x35, 0x00, 0x00, 0x00, 0x02};

void
set_down(ifd *d, ifl *l, bool alarm)
{
	if (l->ifl_flags & CCC_DOWN)
		return;
	kern_log(LOG_WARNING, "IFL %s.%u: Setting the CCC down status\n", d->ifd_name, l->ifl_unit);
	l->ifl_flags |= CCC_DOWN;
	ifl_change(l, 1);
	if (l->ifl_families != nullptr && (l->ifl_families->iff_flags & IFFF_CCC_NO_NOTICE))
		return;
	if (alarm) {
		d->ifd_ifflags |= CCC_DOWN;
		ifd_change(d, 2);
		return;
	}
	for (int i = 0; i < CP_REPEAT; i++)
		ccc_ppp_cp_send(l);
}

void
clear_down(ifd *d, ifl *l, bool alarm)
{
	if (!(l->ifl_flags & CCC_DOWN))
		return;
	kern_log(LOG_WARNING, "IFL %s.%u: Clearing the CCC down status\n", d->ifd_name,
	    l->ifl_unit);
	l->ifl_flags &= ~CCC_DOWN;
	ifl_change(l, 1);
	if (alarm) {
		d->ifd_ifflags &= ~CCC_DOWN;
		ifd_change(d, 2);
	}
}

} // namespace

bool
ccc_alarm_capable(const ifl *l)
{
	if (l == nullptr || l->ifl_encaps != CCC_ENC_CHDLC || l->ifl_ifd == nullptr)
		return false;
	ifd *d = l->ifl_ifd;
	return d->ifd_m.down_link != nullptr && uint8_t(d->ifd_m.down_link(d, nullptr, 0, 0)) != 0;
}

void
ccc_ppp_ifl_ccc_status_change(ifd *d, ifl *l, bool down)
{
	if (d == nullptr || l == nullptr)
		return;
	const bool alarm = ccc_alarm_capable(l);
	// A unit or device that is down has no circuit state to change.
	if ((alarm && (d->ifd_ifflags & IFD_LINK_DOWN)) || (d->ifd_ifflags & IFD_ADMIN_DOWN) ||
	    (l->ifl_flags & IFF_DOWN_ANY))
		return;
	if (down)
		set_down(d, l, alarm);
	else
		clear_down(d, l, alarm);
}

uint32_t
ccc_ppp_cp_frame(uint8_t encaps, uint32_t uptime_s, uint8_t *out)
{
	if (encaps == CCC_ENC_OTHER)
		return 0;
	if (encaps == CCC_ENC_PPP) {
		memcpy(out, lcp_term_req, sizeof lcp_term_req);
		return sizeof lcp_term_req;
	}
	memcpy(out, slarp_head, sizeof slarp_head);
	be32_put(out + 8, 0);		// my sequence
	be32_put(out + 12, 0xffffffffu);	// your sequence: none of the far end's
	out[16] = 0xff;			// reliability
	out[17] = 0xff;
	be32_put(out + 18, uptime_s * 1000u);
	return CCC_PPP_CP_MAX;
}

void
ccc_ppp_cp_send(ifl *l)
{
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr || d->ifd_m.output == nullptr)
		return;
	uint8_t frame[CCC_PPP_CP_MAX];
	const uint32_t len = ccc_ppp_cp_frame(l->ifl_encaps, uint32_t(time_uptime), frame);
	if (len == 0)
		return;
	// The allocator counts a failure; the circuit stays down without it.
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return;
	memcpy(m->data, frame, len);
	m->len = int(len);
	m_pkthdr(m).len = int(len);
	m->flags |= M_LINKCTL;	// link control goes first
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	(void)d->ifd_m.output(d, m);
}

} // namespace kernel
