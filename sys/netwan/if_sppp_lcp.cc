// LCP echo keepalives and the control path to the PPP daemon
// (if_sppp_lcp.h). Echo packets are outside bytes: the LCP length is
// checked against its header and never read past the bytes received.

#include "netwan/if_sppp_lcp.h"

#include "net/agg/if_agg_linkstate.h"
#include "net/ether/if_ether.h"
#include "netwan/if_mlppp.h"
#include "net/if_pointchange.h"
#include "netwan/if_sppp_keepalive.h"
#include "netwan/if_spppsubr.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_ccc_status.h"
#include "net/raw_if.h"
#include "netinet/ip/ip_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "netwan/if_pppoe.h"

namespace kernel {

// Answers LCP echo requests and matches echo replies in the kernel, and passes other accepted
// control packets to the PPP daemon. Received packets enter at uppp_ifl_sendto_daemon, which
// filters by protocol and offers LCP to uppp_ifl_ka_input first. Outgoing packets are framed by
// uppp_cp_send and leave through sppp_send_bytes and the sppp_output hook. Both directions share
// the unit's sppp record: uppp_send_echo stores an identifier and PP_ECHO_OUT, and a reply must
// match them before it can help bring the link up.
uint32_t uppp_proto_stats[UPPP_NSTATS];

namespace {

int
device_output(ifd *d, mbuf *m)
{
	if (d->ifd_m.output == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	return d->ifd_m.output(d, m);
}

// The loop bit goes on the unit and, outside multilink, on its device too. Comparing with the old
// flags matters because this runs with false for each good echo request, which would otherwise
// raise a change event per keepalive.
void
mark_loop(ifl *l, bool looped)
{
	const uint32_t was = l->ifl_flags;
	l->ifl_flags = looped ? was | UPPP_IFL_LOOPED : was & ~UPPP_IFL_LOOPED;
	if (l->ifl_flags != was)
		ifl_change(l, 1);
	if (!is_mp_ppp_ifl(l)) {
		ifd *d = l->ifl_ifd;
		const uint16_t dw = d->ifd_devflags;
		d->ifd_devflags = looped ? uint16_t(dw | UPPP_IFD_LOOPED) : uint16_t(dw & ~UPPP_IFD_LOOPED);
		if (d->ifd_devflags != dw)
			ifd_change(d, 2);
	}
}

bool
linkdown(const ifl *l)
{
	return ((l->ifl_flags | l->ifl_ifd->ifd_ifflags) & UPPP_IFL_LINKDOWN) != 0;
}

} // namespace

int (*sppp_output)(ifd *d, mbuf *m) = device_output;

// Returns 0 without sending when this engine is a backup, the unit or its device is null, or the
// bytes exceed MHLEN, so 0 does not prove that a frame left.
int
sppp_send_bytes(ifl *l, const uint8_t *p, uint32_t len)
{
	if (sppp_is_backup() || l == nullptr || l->ifl_ifd == nullptr || len > uint32_t(MHLEN))
		return 0;
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return ENOBUFS;
	memcpy(m->data, p, len);
	m->len = int(len);
	m_pkthdr(m).len = int(len);
	m_pkthdr(m).rcv_ifl_index = l->ifl_index;
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	m->flags |= M_NETCONTROL;	// link control goes first
	// A PPPoE session's frames go behind its session header.
	if (l->ifl_encaps == UPPP_ENC_PPPOE && (m = pppoe_frame_header(l, m)) == nullptr)
		return ENOBUFS;
	return sppp_output(l->ifl_ifd, m);
}

void
uppp_print_bytes(const uint8_t *p, uint32_t len)
{
	constexpr uint32_t PER_LINE = 20;
	char line[PER_LINE * 3 + 1];
	if (len >= 9)
		kern_log(LOG_DEBUG, "\n");
	for (uint32_t at = 0; at < len; at += PER_LINE) {
		uint32_t n = 0;
		for (uint32_t i = at; i < len && i < at + PER_LINE; i++)
			n += uint32_t(snprintf(line + n, sizeof line - n, " %02x", p[i]));
		kern_log(LOG_DEBUG, "%s%s", line, len >= 9 ? "\n" : "");
	}
}

// Builds the frame in a local buffer. An echo request with its 4-byte magic number over plain PPP
// takes 12 bytes: FF 03, C0 21, code, identifier, 00 08, magic.
int
uppp_cp_send(ifl *l, uint16_t proto, uint8_t code, uint8_t id, const uint8_t *data, uint32_t len)
{
	if (ppp_debug && len != 0)
		uppp_print_bytes(data, len);
	uint8_t f[UPPP_CP_MAX];
	uint32_t at = 0;
	// Address and control go only when ACFC was not negotiated; LCP
	// always carries them (RFC 1661, 6.6); never over PPPoE (RFC 2516,
	// section 7).
	if (l->ifl_encaps != UPPP_ENC_PPPOE && (proto == PPP_LCP || !(l->ifl_flags & UPPP_IFL_ACFC))) {
		f[at++] = 0xff;
		f[at++] = 0x03;
	}
	// Six bytes still precede the data. After FF 03 the data is cut to 204 - 2 - 6 = 196 bytes,
	// otherwise to 198. Cutting before the length field is written keeps that field equal to what
	// is sent.
	if (len > sizeof(f) - at - 6)
		len = uint32_t(sizeof(f) - at - 6);
	f[at++] = uint8_t(proto >> 8);
	f[at++] = uint8_t(proto);
	f[at++] = code;
	f[at++] = id;
	f[at++] = uint8_t((len + 4) >> 8);
	f[at++] = uint8_t(len + 4);
	if (len != 0)
		memcpy(f + at, data, len);
	return sppp_send_bytes(l, f, at + len);
}

void
uppp_send_echo(ifl *l, sppp *sp)
{
	// After 255 the identifier starts again at 128, so the first request, made from 255, carries
	// 128.
	sp->pp_echo_id = sp->pp_echo_id == 255 ? 128 : uint8_t(sp->pp_echo_id + 1);
	// Set before the send, whose result is dropped: a request that could not be sent still counts
	// as outstanding.
	sp->pp_lflags |= PP_ECHO_OUT;
	const uint8_t magic[4] = {uint8_t(sp->pp_magic >> 24), uint8_t(sp->pp_magic >> 16),
	    uint8_t(sp->pp_magic >> 8), uint8_t(sp->pp_magic)};
	(void)uppp_cp_send(l, PPP_LCP, LCP_ECHO_REQ, sp->pp_echo_id, magic, 4);
}

void
uppp_ifl_set_linkup(ifl *l, bool up)
{
	// The link-down bit of the device (point to point) or of the unit;
	// true when the change is to be reported.
	auto flip = [up](uint32_t &flags) {
		const uint32_t was = flags;
		flags = up ? was & ~UPPP_IFL_LINKDOWN : was | UPPP_IFL_LINKDOWN;
		// These bits silence the report, because the link was down already for another reason.
		// Going down, an existing link-down bit silences it too, so repeated calls report once;
		// going up, that bit is expected and not in the mask.
		const uint32_t quiet = up ? (UPPP_IFL_HARDDOWN | UPPP_IFL_DOWN) :
		    (UPPP_IFL_HARDDOWN | UPPP_IFL_DOWN | UPPP_IFL_LINKDOWN);
		return !(was & quiet);
	};
	if (!is_mp_ppp_ifl(l)) {
		ifd *d = l->ifl_ifd;
		if (flip(d->ifd_ifflags)) {
			ifd_change(d, 2);
			agg_linkstate_ifd_change(d);
		}
	} else if (flip(l->ifl_flags)) {
		ifl_change(l, 1);
		agg_linkstate_ifl_change(l);
	}
	// A bundled link's state in its bundle follows.
	(void)uppp_linkstate_op(l, !up);
}

// True covers malformed packets as well as answered ones, and the caller then frees the packet.
// len is what p really holds while lcplen is the peer's claim, so both are tested before the magic
// number is read.
bool
uppp_ifl_ka_input(ifl *l, sppp *sp, const uint8_t *p, uint32_t len)
{
	if (len <= 3) {
		if (ppp_debug)
			kern_log(LOG_DEBUG, "PPPU: %s.%u lcp packet too small (%d)\n", l->ifl_ifd->ifd_name,
			    l->ifl_unit, int(len));
		uppp_proto_stats[3]++;
		return true;
	}
	const uint8_t code = p[0], id = p[1];
	const uint32_t lcplen = be16_get(p + 2);
	switch (code) {
	case LCP_ECHO_REQ: {
		// Before the daemon has told us LCP is open, the request goes
		// to the daemon: the peer's first one follows right behind the
		// Ack that opens its side, ahead of the daemon's report.
		if (sp->pp_lcp != UPPP_ST_OPEN) {
			uppp_proto_stats[4]++;
			return false;
		}
		// The magic number must lie in both the LCP length and the frame.
		if (lcplen < 8 || len < 8) {
			uppp_proto_stats[3]++;
			return true;
		}
		const uint32_t magic = be32_get(p + 4);
		// Our own magic number coming back means the line returns what we send. With pp_magic zero
		// there is nothing to compare and no loop is declared. A looped request gets no reply and
		// leaves pp_rcvd and pp_lastrcvd alone.
		if (sp->pp_magic != 0 && magic == sp->pp_magic) {
			if (!(l->ifl_flags & UPPP_IFL_LOOPED)) {
				kern_log(LOG_WARNING, "PPPU %s.%u: loopback suspected\n",
				    l->ifl_ifd->ifd_name, l->ifl_unit);
				mark_loop(l, true);
			}
			return true;
		}
		mark_loop(l, false);
		// The reply's data: the request's, within the bytes received.
		uint32_t dlen = lcplen - 4;
		// If the header claims 12 bytes but 10 arrived, dlen falls from 8 to 6. The tests for 8
		// above leave at least 4, so the magic number written below lies within the copied data.
		if (dlen > len - 4)
			dlen = len - 4;
		uint8_t data[MHLEN - 8];
		if (dlen > sizeof(data))
			dlen = sizeof(data);
		memcpy(data, p + 4, dlen);
		data[0] = uint8_t(sp->pp_magic >> 24);
		data[1] = uint8_t(sp->pp_magic >> 16);
		data[2] = uint8_t(sp->pp_magic >> 8);
		data[3] = uint8_t(sp->pp_magic);
		(void)uppp_cp_send(l, PPP_LCP, LCP_ECHO_REPLY, id, data, dlen);
		uppp_proto_stats[6]++;
		sp->pp_rcvd++;
		sp->pp_lastrcvd = uint32_t(time_uptime);
		return true;
	}
	case LCP_ECHO_REPLY:
		// Only the answer to our outstanding request on an open link: the
		// identifier alone (255 before the first request) is the peer's
		// to guess.
		if (sp->pp_lcp != UPPP_ST_OPEN || !(sp->pp_lflags & PP_ECHO_OUT) ||
		    id != sp->pp_echo_id || lcplen < 8 || len < 8) {
			uppp_proto_stats[3]++;
			return true;
		}
		// One reply is taken per request: with the flag cleared, a duplicate fails the test above
		// and is counted under 3.
		sp->pp_lflags = uint8_t(sp->pp_lflags & ~PP_ECHO_OUT);
		uppp_proto_stats[5]++;
		sp->pp_unanswered = 0;
		// A dead link needs pp_upcount matching replies to come up. With pp_upcount 3 the first
		// two raise pp_alive_down to 1 and 2, and the third sets the link up. While the link is up
		// the counter does not move.
		if (linkdown(l) && ++sp->pp_alive_down >= sp->pp_upcount) {
			kern_log(LOG_WARNING, "%s.%u up: received keepalive.\n", l->ifl_ifd->ifd_name,
			    l->ifl_unit);
			sp->pp_alive_down = 0;
			sp->pp_yourseq = 0;
			sp->pp_mismatch = 0;
			uppp_ifl_set_linkup(l, true);
		}
		return true;
	default:
		return false;
	}
}

bool
uppp_ifl_is_tcc(const ifl *l)
{
	return l != nullptr && (l->ifl_encaps == UPPP_ENC_TCC || l->ifl_encaps == UPPP_ENC_CHDLC_TCC);
}

bool
sppp_is_tcc_down(const ifl *l)
{
	return uppp_ifl_is_tcc(l) && (l->ifl_flags & UPPP_IFL_TCC_DOWN) &&
	    !(l->ifl_flags & UPPP_IFL_HARDDOWN) && !(l->ifl_ifd->ifd_ifflags & UPPP_IFL_LINKDOWN);
}

// Clearing a unit that is not marked returns without a change event. On going down the peer hears
// out-of-sequence keepalives on Cisco HDLC, or a Terminate-Request with identifier 1 on PPP,
// unless the unit's first family has IFFF_CCC_NO_NOTICE.
void
uppp_ifl_ccc_status_change(ifd *d, ifl *l, bool down)
{
	if (d == nullptr || l == nullptr || (d->ifd_ifflags & UPPP_IFL_DOWN) ||
	    (l->ifl_flags & (UPPP_IFL_HARDDOWN | UPPP_IFL_DOWN)))
		return;
	if (down) {
		kern_log(LOG_WARNING, "IFL %s.%u: Setting the TCC down status\n", d->ifd_name,
		    l->ifl_unit);
		l->ifl_flags |= UPPP_IFL_TCC_DOWN;
		sppp *sp = sppp_of(l->ifl_index);
		const iff *f = l->ifl_families;
		if (sp != nullptr && !(f != nullptr && (f->iff_flags & IFFF_CCC_NO_NOTICE))) {
			if (sp->pp_mode & SPPP_MODE_CISCO)
				sppp_send_ooseq(l, sp);
			else
				(void)uppp_cp_send(l, PPP_LCP, LCP_TERM_REQ, 1, nullptr, 0);
		}
	} else if (l->ifl_flags & UPPP_IFL_TCC_DOWN) {
		kern_log(LOG_WARNING, "IFL %s.%u: Clearing the TCC down status\n", d->ifd_name,
		    l->ifl_unit);
		l->ifl_flags &= ~UPPP_IFL_TCC_DOWN;
	} else {
		return;
	}
	ifl_change(l, 1);
}

namespace {

constexpr if_pfe_ccc_media_ops uppp_ccc_ops = {uppp_ifl_is_tcc, uppp_ifl_ccc_status_change};

} // namespace

// The engines' cross-connect status of a translational cross-connect unit
// reaches it through the engine-interface core.
void
uppp_ccc_boot(void *)
{
	if_pfe_ccc_media[IF_PFE_CCC_UPPP] = &uppp_ccc_ops;
}

SYSINIT(uppp_ccc, SI_SUB_PROTO_DOMAIN, SI_ORDER_ANY, uppp_ccc_boot, nullptr);

void
uppp_ka_rule(ifl *l, sppp *sp)
{
	ifd *d = l->ifl_ifd;
	if ((d->ifd_ifflags & UPPP_IFL_ADMINDOWN) || (sp->ppp_mflags & SPPP_MF_NOKEEPALIVE))
		return;
	if (sp->pp_lcp == UPPP_ST_OPEN) {
		if (!(sp->pp_lflags & PP_ADDED) && !(l->ifl_flags & UPPP_IFL_DOWN) &&
		    !(d->ifd_ifflags & (UPPP_IFL_HARDDOWN | UPPP_IFL_DOWN))) {
			if (ppp_debug)
				kern_log(LOG_DEBUG, "%s.%d, starting keepalives\n", d->ifd_name,
				    int(l->ifl_unit));
			// Runs before the unit joins the list, so the timer cannot reach it ahead of the
			// restart.
			uppp_echo_restart(sp);
			sppp_addifl_to_list(sp, sppp_ka_now());
		}
	} else if (sp->pp_lflags & PP_ADDED) {
		if (ppp_debug)
			kern_log(LOG_DEBUG, "%s.%d, stopping keepalives\n", d->ifd_name, int(l->ifl_unit));
		sppp_delifl_from_list(sp);
	}
}

// Takes over m: each path frees it or hands it to raw_if_input, so the caller must not use it
// afterwards.
void
uppp_ifl_sendto_daemon(ifl *l, mbuf *m)
{
	sppp *sp = sppp_of(l->ifl_index);
	ifd *d = l->ifl_ifd;
	if (sp == nullptr || ((l->ifl_flags | d->ifd_ifflags) & (UPPP_IFL_NONEG | UPPP_IFL_DOWN)) ||
	    (d->ifd_ifflags & UPPP_IFL_HARDDOWN) || !(sp->pp_layer1 & 0x1)) {
		uppp_proto_stats[1]++;
		m_freem(m);
		return;
	}
	const int n = m_pkthdr(m).len;
	if (n <= 1) {
		uppp_proto_stats[3]++;
		m_freem(m);
		return;
	}
	uint8_t hdr[2];
	m_copydata(m, 0, 2, hdr);
	const uint16_t proto = be16_get(hdr);
	switch (proto) {
	case PPP_LCP: {
		if (sppp_is_tcc_down(l)) {
			uppp_proto_stats[4]++;
			m_freem(m);
			return;
		}
		// LCP is examined in a copy, and m keeps its protocol field for the daemon. take is passed
		// as the received length, which bounds the handler's reads to the copy. A packet of just 2
		// bytes gives take 0 and is dropped there as too small.
		uint8_t buf[MHLEN];
		const int take = n - 2 < int(sizeof(buf)) ? n - 2 : int(sizeof(buf));
		m_copydata(m, 2, take, buf);
		if (uppp_ifl_ka_input(l, sp, buf, uint32_t(take))) {
			m_freem(m);
			return;
		}
		break;
	}
	case PPP_PAP:
		if (sp->pp_pap == nullptr) {
			uppp_proto_stats[8]++;
			m_freem(m);
			return;
		}
		break;
	case PPP_CHAP:
		if (sp->pp_chap == nullptr) {
			uppp_proto_stats[7]++;
			m_freem(m);
			return;
		}
		break;
	case 0x8021:
	case 0x8057:
	case 0x8023:
	case 0x8281: {
		// A network control protocol passes only if the unit has the matching family, for example
		// 0x8057 needs family 28. Otherwise it is dropped under a counter of its own.
		const uint8_t af = proto == 0x8021 ? 2 : proto == 0x8057 ? 28 : proto == 0x8023 ? 7 : 37;
		const iff *f = l->ifl_families;
		while (f != nullptr && f->iff_af != af)
			f = f->iff_next;
		if (f == nullptr || (l->ifl_flags & UPPP_IFL_HARDDOWN)) {
			uppp_proto_stats[proto == 0x8021 ? 9 : proto == 0x8057 ? 10 :
			    proto == 0x8023 ? 12 : 11]++;
			m_freem(m);
			return;
		}
		break;
	}
	default:
		uppp_proto_stats[2]++;
		m_freem(m);
		return;
	}
	raw_if_input(m, RAWIF_PROTO_PPP);
}

} // namespace kernel
