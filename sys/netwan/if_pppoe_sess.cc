// PPPoE sessions (if_pppoe.h): the records of pp0 units, the session
// frames the engines hand up, the MRU a session offers, and the daemon's
// discovery frames out of a carrying unit. Frames are outside input: every
// header field is read within the bytes received.

#include "netwan/if_pppoe.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "netinet/media/in_pppoe.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t ETHERTYPE_SESSION = 0x8864, ETHERTYPE_TAG = 0x8100;
constexpr uint32_t ETHER_HDR = 14, TAGGED_HDR = 18, SESSION_HDR = 6;
constexpr uint32_t LLC_LEN = WAN_BRIDGED_LLC_LEN;
constexpr uint32_t ATM_MIN_AFTER_VC = 30, ETHER_MIN = 20;
constexpr uint8_t PID_NO_FCS = WAN_BRIDGED_PID_NO_FCS, PID_FCS = 0x01;

// Flag bits that stop a session's input: the unit's down bit, the
// carrier's hard-down and down bits, the device's down bit.
constexpr uint32_t UNIT_DOWN = 0x2, CARRIER_DOWN = 0x3;

// A frame on the pp0 device that is no session frame of its unit.
void
unknown(ifd *d, mbuf *m)
{
	kern_log(LOG_DEBUG, "%s: PPPoE: Unknown packet\n", "pppoe_input");
	ifd_count_odrop(d);
	m_freem(m);
}

bool
carrier_of(const ifl *l, const ifl *under, pppoe_carrier *c)
{
	*c = {};
	const wan_unit *u = wan_unit_of(l);
	if (u == nullptr)
		return false;
	c->session = u->wu_session;
	const wan_kind k = wan_kind_of(under->ifl_ifd);
	if (k == WAN_ATM1 || k == WAN_ATM2) {
		c->atm = true;
		c->vchdr = wan_unit_field(under, &wan_unit::wu_hdrlen);
		if (c->vchdr == 0)
			c->vchdr = k == WAN_ATM2 ? 8 : 4;
	} else if (k != WAN_NONE) {
		kern_log(LOG_WARNING, "%s: l2 encapsulation %d not supported\n", "pppoe_input",
		    int(under->ifl_encaps));
	}
	return true;
}

} // namespace

pppoe_session *
pppoe_session_of(const ifl *l)
{
	if (l == nullptr || wan_kind_of(l->ifl_ifd) != WAN_PPPOE)
		return nullptr;
	const wan_unit *u = wan_unit_of(l);
	return u != nullptr ? u->wu_pppoe : nullptr;
}

ifl *
pppoe_uintf_find_unit(const ifl *l)
{
	if (l == nullptr) {
		kern_log(LOG_ERR, "%s: pifl is NULL, returning\n", "pppoe_uintf_find");
		return nullptr;
	}
	const uint32_t under = wan_unit_field(l, &wan_unit::wu_under);
	ifl *u = under != 0 ? ifl_by_index(under) : nullptr;
	return u != nullptr && u->ifl_ifd != nullptr ? u : nullptr;
}

pppoe_verdict
pppoe_session_decode(const pppoe_carrier &c, const uint8_t *p, uint32_t len, pppoe_frame *out)
{
	*out = {};
	uint32_t at = 0;
	if (c.atm) {
		// The VC header, then RFC 2684's bridged Ethernet with or
		// without the FCS, and its two pad bytes.
		if (c.vchdr > 8)
			return PPPOE_BAD_LLC;	// no VC header is longer
		if (len <= c.vchdr)
			return PPPOE_SHORT;
		at = c.vchdr;
		if (len - at <= ATM_MIN_AFTER_VC)
			return PPPOE_SHORT;
		if (memcmp(p + at, WAN_BRIDGED_LLC, sizeof WAN_BRIDGED_LLC) != 0 || p[at + 6] != 0x00 ||
		    (p[at + 7] != PID_NO_FCS && p[at + 7] != PID_FCS))
			return PPPOE_BAD_LLC;
		at += LLC_LEN;
	} else if (len <= ETHER_MIN) {
		return PPPOE_SHORT;
	}
	if (len < at + ETHER_HDR)
		return PPPOE_SHORT;
	uint32_t eh = ETHER_HDR;
	uint16_t type = be16_get(p + at + 12);
	if (type == ETHERTYPE_TAG) {
		if (len < at + TAGGED_HDR)
			return PPPOE_SHORT;
		eh = TAGGED_HDR;
		type = be16_get(p + at + 16);
	}
	if (type != ETHERTYPE_SESSION)
		return PPPOE_NOT_SESSION;
	at += eh;
	if (len < at + SESSION_HDR)
		return PPPOE_SHORT;
	// RFC 2516 section 4: version and type 1, code 0 for session data,
	// the unit's session, a length within the payload that holds at
	// least the PPP protocol.
	const uint8_t *s = p + at;
	const uint32_t plen = be16_get(s + 4);
	if (s[0] != 0x11 || s[1] != 0x00 || be16_get(s + 2) != c.session || plen < 2 ||
	    plen > len - at - SESSION_HDR)
		return PPPOE_BAD_HEADER;
	out->hdrlen = at + SESSION_HDR;
	out->ppplen = plen;
	return PPPOE_OK;
}

int
pppoe_input(ifd *d, mbuf *m)
{
	ifl *l = ifl_by_index(m_pkthdr(m).rcv_ifl_index);
	if (l == nullptr || l->ifl_ifd != d || pppoe_session_of(l) == nullptr) {
		unknown(d, m);
		return 0;
	}
	ifl *under = pppoe_uintf_find_unit(l);
	if (under == nullptr) {
		m_freem(m);
		return 0;
	}
	if ((l->ifl_flags & UNIT_DOWN) || (under->ifl_flags & CARRIER_DOWN) ||
	    (d->ifd_ifflags & UNIT_DOWN) || (under->ifl_ifd->ifd_ifflags & CARRIER_DOWN)) {
		unknown(d, m);
		return 0;
	}
	pppoe_carrier c;
	(void)carrier_of(l, under, &c);
	const int32_t len = m_pkthdr(m).len;
	if ((m = m_pullup(m, len < int32_t(PPPOE_HEADS) ? len : int32_t(PPPOE_HEADS))) == nullptr)
		return 0;
	pppoe_frame f;
	const pppoe_verdict v = pppoe_session_decode(c, mtod<const uint8_t *>(m), uint32_t(len), &f);
	if (v != PPPOE_OK) {
		if (v == PPPOE_SHORT && !c.atm)
			kern_log(LOG_DEBUG, "%s: PPPoE: Wrong packet length %u\n", "pppoe_input",
			    unsigned(len));
		unknown(d, m);
		return 0;
	}
	// The PPP frame alone: the headers off the front, the carrier's pad
	// off the end.
	m_adj(m, int(f.hdrlen));
	if (uint32_t(m_pkthdr(m).len) > f.ppplen)
		m_adj(m, -int(uint32_t(m_pkthdr(m).len) - f.ppplen));
	const uint32_t bytes = uint32_t(m_pkthdr(m).len);
	// Data only once the daemon has reported LCP and the family's NCP
	// open; control packets wait for the daemon.
	const int e = sppp_unit_input(d, l, m, false);
	if (e == 0) {
		ifl_count_input(l, bytes, 1);
		pppoe_session_of(l)->ps_to_re++;
	}
	return e;
}

mbuf *
pppoe_frame_header(ifl *l, mbuf *m)
{
	uint8_t rw[PPPOE_RW_AREA], local[PPPOE_RW_AREA];
	int n = 0;
	const uint8_t *hdr = pppoe_setrewrite(l, rw, local, 0, 0) == 0 ?
	    pppoe_send_header(l, rw, local, &n) : nullptr;
	if (hdr == nullptr || n < int(SESSION_HDR)) {
		m_freem(m);
		return nullptr;
	}
	if ((m = wan_hdr_prepend(m, hdr, n, 0)) == nullptr)
		return nullptr;
	wan_hdr_set_length(m, n - 2);
	return m;
}

uint32_t
pppoe_get_mru(ifl *l)
{
	const pppoe_session *s = pppoe_session_of(l);
	in_pppoe_unit u = {};
	if (s == nullptr || in_pppoe_module == nullptr || !in_pppoe_module->unit(l, &u) ||
	    u.devmtu == 0 || s->ps_rwlen == 0)
		return PPPOE_MAX_MRU;
	if (s->ps_mru != 0 && s->ps_mru < u.devmtu && s->ps_mode == 1)
		return s->ps_mru;
	const uint32_t room = u.devmtu > s->ps_rwlen + 2u ? u.devmtu - s->ps_rwlen - 2u : 0;
	return room < PPPOE_MAX_MRU ? room : PPPOE_MAX_MRU;
}

int
pppoe_proto_output(mbuf *m)
{
	if (m == nullptr)
		return ENOBUFS;
	ifl *under = ifl_by_index(m_pkthdr(m).lookup_ifl_index);
	if (under == nullptr || under->ifl_ifd == nullptr) {
		m_freem(m);
		return ENOENT;
	}
	uint8_t hdr[PPPOE_RW_MAX];
	int n = 0;
	if (int e = wan_pppoe_carrier_header(under, WAN_PPPOE_DISCOVERY, hdr, int(sizeof hdr), &n)) {
		m_freem(m);
		return e;
	}
	if ((m = wan_hdr_prepend(m, hdr, n, 0)) == nullptr)
		return ENOBUFS;
	ifd *d = under->ifl_ifd;
	const uint32_t bytes = uint32_t(m_pkthdr(m).len);
	const int e = wan_device_output(d, m);
	if (e == 0)
		ifl_count_output(under, bytes, 1);
	return e;
}

int
pppoe_rawif_output(mbuf *m, socket *)
{
	return pppoe_proto_output(m);
}

} // namespace kernel
