// What a PPPoE session unit shows outward: its header handed to the
// carrier, the routing engine's own frames sent through the carrier with
// the header's length field set, and the session in the unit information.

#include "netpfe/if/if_pfe_pppoe.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t DEV_DOWN = 0x1 | 0x2;
constexpr uint32_t ENCAP_STATS_LEN = 24;
constexpr uint32_t GENERIC_ROOM = 24;

void
put_tlv(uint8_t *at, uint16_t type, uint16_t len, const void *value, uint32_t vlen,
    uint32_t padded)
{
	const if_tlv h = {type, len};
	memset(at, 0, padded);
	memcpy(at, &h, sizeof h);
	memcpy(at + sizeof h, value, vlen);
}

} // namespace

int
if_pfe_pppoe_set_cookie(ifl *l, ifl *under)
{
	static const char fn[] = "if_pfe_pppoe_set_cookie";
	if_pfe_pppoe_sess *s = if_pfe_pppoe_sess_of(l, false);
	if (l == nullptr || under == nullptr || s == nullptr) {
		kern_log(LOG_ERR, "%s: pppoe set cookie failed (pppoe ifl(%p) or underlying ifl(%p) "
		    "invalid\n", fn, static_cast<void *>(l), static_cast<void *>(under));
		return EINVAL;
	}
	ifd *ud = under->ifl_ifd;
	if (ud == nullptr || ud->ifd_m.setrewrite == nullptr)
		return 0;
	const int e = ud->ifd_m.setrewrite(under, s->ps_rewrite, s->ps_rwlen, 0);
	if (e != 0)
		kern_log(LOG_ERR, "%s: failed to set rewrite for pppoe ifl %s.%d (%d)\n", fn,
		    l->ifl_ifd->ifd_name, int(l->ifl_unit), e);
	return e;
}

const uint8_t *
if_pfe_pppoe_getrewrite(ifl *l, uint8_t *len)
{
	KASSERT(l != nullptr, ("ifl != NULL"));
	const if_pfe_pppoe_sess *s = if_pfe_pppoe_sess_of(l, false);
	if (len != nullptr)
		*len = s != nullptr ? s->ps_rwlen : 0;
	return s != nullptr && s->ps_rwlen != 0 ? s->ps_rewrite : nullptr;
}

int
if_pfe_pppoe_frame_length(const if_pfe_pppoe_sess *s, mbuf *m)
{
	if (s == nullptr || m == nullptr)
		return ENETDOWN;
	const int len = m_pkthdr(m).len;
	// The frame must hold the whole header, the length field inside it.
	if (s->ps_hdrlen == 0 || s->ps_lenoff + 2u > s->ps_hdrlen || len < int(s->ps_hdrlen))
		return ENETDOWN;
	uint8_t field[2];
	be16_put(field, uint16_t(len - int(s->ps_hdrlen)));
	m_copyback(m, s->ps_lenoff, 2, field);
	return 0;
}

int
if_pfe_pppoe_output(ifd *d, mbuf *m)
{
	if (m == nullptr)
		return EINVAL;
	ifl *l = d != nullptr ? ifl_by_index(m_pkthdr(m).lookup_ifl_index) : nullptr;
	if_pfe_pppoe_sess *s = l != nullptr && l->ifl_ifd == d ? if_pfe_pppoe_sess_of(l, false) :
	    nullptr;
	ifd *ud = if_pfe_pppoe_uifd(s);
	const int len = m_pkthdr(m).len;
	if (ud == nullptr || if_pfe_pppoe_frame_length(s, m) != 0 ||
	    (ud->ifd_ifflags & DEV_DOWN) != 0) {
		m_freem(m);
		return ENETDOWN;
	}
	const int e = if_pfe_ttp_output(ud, m);
	if (e == 0)
		ifl_count_output(l, uint64_t(len), 1);
	return e;
}

int
if_pfe_pppoe_linfo(int op, ifl *l, uint8_t *buf, uint32_t room)
{
	const if_pfe_pppoe_sess *s = if_pfe_pppoe_sess_of(l, false);
	const int base = if_pfe_linfo(op, l, nullptr, 0);
	if (l == nullptr || l->ifl_ifd == nullptr || l->ifl_ifd->ifd_type != PPPOE_PORTTYPE)
		return if_pfe_linfo(op, l, buf, room);
	if (op == 3)
		return buf == nullptr ? base : if_pfe_linfo(op, l, buf, room);
	if (buf == nullptr)
		return base + int(PPPOE_LINFO_LEN);
	if (base < 0 || room < uint32_t(base) + PPPOE_LINFO_LEN)
		return 0;
	const int n = if_pfe_linfo(op, l, buf, room - PPPOE_LINFO_LEN);
	if (n < 0 || (n == 0 && base != 0))
		return n;
	// A unit the daemon has told nothing yet reports an empty session.
	static const if_pfe_pppoe_sess none = {};
	if (s == nullptr)
		s = &none;
	pppoe_opts_rec o = {};
	memcpy(o.po_uifd_name, s->ps_uifd_name, sizeof o.po_uifd_name);
	o.po_uifl_unit = s->ps_uifl_unit;
	o.po_mode = s->ps_mode;
	memcpy(o.po_text2, s->ps_text2, sizeof o.po_text2);
	memcpy(o.po_text3, s->ps_text3, sizeof o.po_text3);
	o.po_idle_timeout = s->ps_idle_timeout;
	o.po_timer2 = s->ps_timer2;
	uint8_t stats[ENCAP_STATS_LEN] = {};
	if (pfe_pppoe_wan != nullptr && pfe_pppoe_wan->encap_stats != nullptr)
		pfe_pppoe_wan->encap_stats(l, stats);
	pppoe_state_rec st = {};
	st.pt_up = s->ps_up != 0;
	st.pt_session_id = s->ps_session_id;
	memcpy(st.pt_block, s->ps_block, sizeof st.pt_block);
	memcpy(st.pt_peer, s->ps_peer, sizeof st.pt_peer);
	uint8_t *p = buf + n;
	put_tlv(p, PPPOE_TLV_OPTIONS, 208, &o, sizeof o, 208);
	put_tlv(p + 208, PPPOE_TLV_ENCAP_STATS, 28, stats, sizeof stats, 28);
	put_tlv(p + 236, PPPOE_TLV_STATE, 78, &st, sizeof st, 80);
	return n + int(PPPOE_LINFO_LEN);
}

int
if_pfe_pppoe_ifl_linfo(ifl *l, void *buf, int)
{
	return if_pfe_pppoe_linfo(2, l, static_cast<uint8_t *>(buf),
	    buf != nullptr ? GENERIC_ROOM + PPPOE_LINFO_LEN : 0);
}

} // namespace kernel
