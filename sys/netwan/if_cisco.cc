// Cisco HDLC SLARP: keepalives with their sequence check and loop
// detection, and address replies for the peer's address requests. SLARP
// packets are outside bytes: shorter than 12 bytes they are dropped.

#include "net/if_pointchange.h"
#include "net/if_stats.h"
#include "netwan/if_sppp_keepalive.h"
#include "netwan/if_sppp_lcp.h"
#include "netwan/if_spppsubr.h"
#include "netwan/wan_rx_log.h"
#include "net/if_var.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

namespace {

bool
is_tcc_down(const ifl *l)
{
	return (l->ifl_encaps == UPPP_ENC_TCC || l->ifl_encaps == UPPP_ENC_CHDLC_TCC) &&
	    (l->ifl_flags & 0x1000) && !(l->ifl_flags & UPPP_IFL_HARDDOWN) &&
	    !(l->ifl_ifd->ifd_ifflags & UPPP_IFL_LINKDOWN);
}

// The reply to an address request: the first IPv4 address on a
// point-to-point subnet (host part 1 or 2), preferring flagged ones.
bool
reply_address(const ifl *l, uint32_t *addr, uint32_t *mask)
{
	const iff *f = l->ifl_families;
	while (f != nullptr && f->iff_af != 2)
		f = f->iff_next;
	if (f == nullptr) {
		if (ppp_debug)
			kern_log(LOG_DEBUG, "%s: cisco inp addr req: IP not configured.\n",
			    l->ifl_ifd->ifd_name);
		return false;
	}
	for (int pass = 0; pass < 2; pass++) {
		for (const ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
			if (pass == 0 && !(a->ifa_flags & 0x1))
				continue;
			if (a->ifa_plen == 0 || a->ifa_plen > 32)
				continue;
			const uint32_t m = a->ifa_plen == 32 ? ~0u : ~(~0u >> a->ifa_plen);
			const uint32_t v = be32_get(a->ifa_addr), host = v & ~m;
			if (host == 1 || host == 2) {
				*addr = v;
				*mask = m;
				return true;
			}
		}
	}
	if (ppp_debug)
		kern_log(LOG_DEBUG, "%s: CISCO_ADDR_REQ: no addr configured.\n", l->ifl_ifd->ifd_name);
	return false;
}

constexpr uint16_t PT_SONET_AGG = 30;

} // namespace

int
ciscohdlc_input(ifd *d, mbuf *m)
{
	ifl *l = sppp_input_unit(d, m, false);
	if (l == nullptr)
		return 0;
	const int len = m_pkthdr(m).len;
	if (len < 5 || (m = m_pullup(m, 5)) == nullptr) {
		if (m != nullptr) {
			if (ppp_debug)
				kern_log(LOG_DEBUG, "%s: cisco inp too small (%d)\n", d->ifd_name, len);
			m_freem(m);
		}
		return 0;
	}
	const auto *h = reinterpret_cast<const uint8_t *>(m->data);
	if (h[0] & 0x80)
		m->flags |= M_PROTO5;	// sent to the multicast address
	const uint16_t proto = be16_get(h + 2);
	const bool ok = (h[0] & 0x7f) == 0x0f && h[1] == 0;
	if ((d->ifd_ifflags & UPPP_IFL_LINKDOWN) && !(ok && proto == CHDLC_SLARP)) {
		m_freem(m);
		return 0;
	}
	sppp_action a = SPPP_UNKNOWN;
	uint32_t strip = 4;
	if (ok) {
		switch (proto) {
		case 0x0800:
			a = SPPP_TO_IP;
			break;
		case 0x86dd:
			a = SPPP_TO_IP6;
			break;
		case 0x8847:
		case 0x8848:
			a = SPPP_TO_MPLS;
			break;
		case 0xfefe:
			a = SPPP_TO_ISO;
			strip = 5;
			break;
		case CHDLC_SLARP:
			if (d->ifd_type != PT_SONET_AGG) {
				(void)sppp_enqueue(m);
				return 0;
			}
			break;
		default:
			break;
		}
	}
	if (a == SPPP_UNKNOWN) {
		if (ppp_debug)
			kern_log(LOG_DEBUG, "%s: cisco inp bad protocol <0x%02x 0x%02x 0x%04x>\n",
			    d->ifd_name, h[0], h[1], proto);
		ifd_count_odrop(d);
		m_freem(m);
		return 0;
	}
	if (uint32_t(len) <= strip) {
		m_freem(m);
		return 0;
	}
	sppp_deliver(a, m, strip);
	return 0;
}

void
sppp_cisco_send(ifl *l, sppp *sp, uint32_t type, uint32_t first, uint32_t second)
{
	if (type == SLARP_KEEPALIVE && first == 0 && second == 0) {
		first = sp->pp_myseq;
		second = sp->pp_yourseq;
	}
	uint8_t f[4 + SLARP_LEN] = {0x8f, 0x00, 0x80, 0x35};
	be32_put(f + 4, type);
	be32_put(f + 8, first);
	be32_put(f + 12, second);
	const uint32_t ms = uint32_t(time_uptime) * 1000;
	f[16] = 0xff;
	f[17] = 0xff;
	be32_put(f + 18, ms);
	if (ppp_debug)
		kern_log(LOG_DEBUG, "%s: cisco out <%xh %lxh %lxh %xh %xh-%xh>\n", l->ifl_ifd->ifd_name,
		    unsigned(type), (unsigned long)first, (unsigned long)second, 0xffffu,
		    unsigned(ms >> 16), unsigned(ms & 0xffff));
	(void)sppp_send_bytes(l, f, sizeof(f));
}

void
sppp_send_ooseq(ifl *l, sppp *sp)
{
	if (sp->ppp_mflags & SPPP_MF_NOKEEPALIVE)
		return;
	for (int i = 0; i < 5; i++)
		sppp_cisco_send(l, sp, SLARP_KEEPALIVE, 0, 0xffffffffu);
}

bool
sppp_seq_ge(sppp *sp, uint32_t reflected)
{
	if (sp->pp_myseq == 0 || sp->pp_myseq - reflected <= 2) {
		sp->pp_mismatch = 0;
		return true;
	}
	return sp->pp_mismatch++ < sp->pp_downcount;
}

void
sppp_cisco_input(ifl *l, sppp *sp, const uint8_t *p, uint32_t len)
{
	ifd *d = l->ifl_ifd;
	if (is_tcc_down(l))
		return;
	if (len < SLARP_MIN) {
		if (ppp_debug)
			kern_log(LOG_ERR, "%s: cisco inp bad packet length (%d).\n", d->ifd_name, int(len));
		return;
	}
	const uint32_t type = be32_get(p), a = be32_get(p + 4), b = be32_get(p + 8);
	if (ppp_debug)
		kern_log(LOG_DEBUG, "%s: cisco inp <len:%d %08xh %08lxh %08lxh>\n", d->ifd_name,
		    int(len), unsigned(type), (unsigned long)a, (unsigned long)b);
	switch (type) {
	case SLARP_REPLY:
		return;
	case SLARP_REQUEST: {
		sp->pp_yourseq = 0;
		uint32_t addr = 0, mask = 0;
		if (reply_address(l, &addr, &mask))
			sppp_cisco_send(l, sp, SLARP_REPLY, addr, mask);
		return;
	}
	case SLARP_KEEPALIVE:
		break;
	default:
		if (ppp_debug)
			kern_log(LOG_ERR, "%s: cisco inp unknown packet type: 0x%08x\n", d->ifd_name,
			    unsigned(type));
		return;
	}
	sp->pp_unanswered = 0;
	sp->pp_yourseq = a;
	sp->pp_rcvd++;
	sp->pp_lastrcvd = uint32_t(time_uptime);
	const bool down = ((l->ifl_flags | d->ifd_ifflags) & UPPP_IFL_LINKDOWN) != 0;
	if (sp->ppp_mflags & SPPP_MF_NOKEEPALIVE) {
		d->ifd_devflags &= uint16_t(~UPPP_IFD_LOOPED);
		sp->pp_loops = 0;
		if (down)
			sppp_up(l, SPPP_R_LINK);
		return;
	}
	const bool seq_ok = sppp_seq_ge(sp, b);
	if (!seq_ok && !(d->ifd_ifflags & UPPP_IFL_ADMINDOWN)) {
		// Every keepalive of a peer that keeps its sequence wrong lands here.
		if (wan_rx_log_allows())
			kern_log(LOG_WARNING,
			    "%s down: send=0x%08x/reflected=0x%08x sequence numbers differ by %d or more\n",
			    d->ifd_name, unsigned(sp->pp_myseq), unsigned(b), 3);
		sppp_down(l, SPPP_R_LINK);
	}
	if (a == sp->pp_myseq) {
		if (sp->pp_loops >= sppp_max_loop_cnt) {
			if (!(d->ifd_ifflags & UPPP_IFL_ADMINDOWN) && !(d->ifd_devflags & UPPP_IFD_LOOPED))
				kern_log(LOG_ERR, "%s: loopback suspected: shutting down\n", d->ifd_name);
			d->ifd_devflags |= UPPP_IFD_LOOPED;
			sp->pp_loops = 0;
			sppp_down(l, SPPP_R_LINK);
		}
		sp->pp_loops++;
		timeval tv;
		getmicrouptime(&tv);
		sp->pp_myseq ^= uint32_t(tv.tv_sec) ^ uint32_t(tv.tv_usec);
		return;
	}
	d->ifd_devflags &= uint16_t(~UPPP_IFD_LOOPED);
	sp->pp_loops = 0;
	if (((l->ifl_flags | d->ifd_ifflags) & UPPP_IFL_LINKDOWN) && seq_ok &&
	    ++sp->pp_alive_down >= sp->pp_upcount) {
		kern_log(LOG_WARNING, "%s.%u up: received keepalive\n", d->ifd_name, l->ifl_unit);
		sppp_up(l, SPPP_R_LINK);
	}
}

} // namespace kernel
