// Packets of member links that reach the routing engine on the member's
// own device: control traffic stays with the link's protocol (PPP, or
// frame relay and its LMI); the network-layer packets of a link that has
// joined its bundle are received on the bundle unit through the same
// framing step as the link-services PIC's own.

#include "netwan/atm/atm_input.h"
#include "netwan/fr/fr_var.h"
#include "netwan/fr/mlfr_link.h"
#include "netwan/if_mlppp.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp.h"
#include "netwan/ls/ls_input.h"

#include "net/ml/if_mlops.h"
#include "net/ml/if_mlsubr.h"
#include "net/if_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/mbuf.h"

namespace kernel {

namespace {

// PPP over frame relay carries its own multilink framing: its member
// links' packets stay with the PPP layer.
constexpr uint8_t ENC_PPP_OVER_FR = 12;

// The bundle unit of a PPP member link that has joined its bundle
// (PP_BUNDLED, the bundle there), else null.
ifl *
mlppp_joined_bundle(ifl *member)
{
	const sppp *sp = member != nullptr ? sppp_of(member->ifl_index) : nullptr;
	ml_bundle *b = sp != nullptr && (sp->pp_lflags & PP_BUNDLED) ?
	    uppp_ifl_get_mlppp_bundle(member) : nullptr;
	return b != nullptr ? b->mb_ifl : nullptr;
}

// The bundle unit of a frame-relay member link that has joined its
// bundle, else null.
ifl *
mlfr_joined_bundle(ifl *member)
{
	ml_member mm = {};
	if (!mlfr_member_of(member->ifl_index, &mm) || !mm.mm_bundled || mm.mm_bundle == nullptr)
		return nullptr;
	return mm.mm_bundle->mb_ifl;
}

// The first n bytes of the packet (fewer when it is shorter) in its first
// buffer; false when the pull-up failed (the packet is gone).
bool
pull(mbuf **m, uint32_t n)
{
	const uint32_t len = uint32_t(m_pkthdr(*m).len);
	const uint32_t want = len < n ? len : n;
	return uint32_t((*m)->len) >= want || (*m = m_pullup(*m, int(want))) != nullptr;
}

// The member unit the engine's header names, if it lies on the device
// the packet came in on: another device's unit is no member of this link.
ifl *
member_on(ifd *d, mbuf *m)
{
	ifl *l = ifl_by_index(m_pkthdr(m).rcv_ifl_index);
	return l != nullptr && l->ifl_ifd == d ? l : nullptr;
}

int
to_bundle(ifd *d, ifl *bundle, mbuf *m, int strip)
{
	m_pkthdr(m).rcv_ifl_index = bundle->ifl_index;
	if (strip != 0)
		m_adj(m, strip);
	return if_pfe_ls_input_common(d, bundle, m);
}

} // namespace

int
if_pfe_ls_mlppp_bl_input(ifd *d, mbuf *m)
{
	if (!pull(&m, 4))
		return 0;
	const auto *p = mtod<const uint8_t *>(m);
	const uint32_t len = uint32_t(m_pkthdr(m).len);
	const uint32_t ac = len >= 2 && p[0] == 0xff && p[1] == 0x03 ? 2 : 0;
	// A protocol field with its low bit set is one byte (field
	// compression); a missing one is no network protocol.
	uint32_t proto = 0xffff;
	if (ac < len)
		proto = (p[ac] & 1) ? p[ac] : ac + 1 < len ? be16_get(p + ac) : 0xffff;
	if (proto >= 0x8000)
		return sppp_input(d, m);
	ifl *member = member_on(d, m);
	if (member == nullptr) {
		m_freem(m);
		return ENOENT;
	}
	ifl *bundle = mlppp_joined_bundle(member);
	if (bundle == nullptr)
		return sppp_input(d, m);
	return to_bundle(d, bundle, m, int(ac));
}

int
if_pfe_ls_mlppp_atm_bl_input(ifl *member, mbuf *m)
{
	// Only a link that joined its bundle may hand the bundle its packets.
	ifl *bundle = mlppp_joined_bundle(member);
	if (bundle == nullptr) {
		m_freem(m);
		return ENOENT;
	}
	return to_bundle(member->ifl_ifd, bundle, m, 0);
}

int
if_pfe_ls_mlfr_bl_input(ifd *d, mbuf *m)
{
	if (!pull(&m, 3))
		return 0;
	const auto *p = mtod<const uint8_t *>(m);
	// DLCI 0's UI frames are the link's signalling.
	if (m_pkthdr(m).len >= 3 && p[0] == 0x00 && p[1] == 0x01 && p[2] == 0x03)
		return fr_input(d, m);
	ifl *member = member_on(d, m);
	if (member == nullptr) {
		m_freem(m);
		return ENOENT;
	}
	ifl *bundle = member->ifl_encaps != ENC_PPP_OVER_FR ? mlfr_joined_bundle(member) : nullptr;
	if (bundle == nullptr)
		return fr_input(d, m);
	// The two-byte frame-relay address goes; the UI and NLPID stay for
	// the framing step.
	return to_bundle(d, bundle, m, 2);
}

} // namespace kernel
