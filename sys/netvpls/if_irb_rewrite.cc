// The layer-2 rewrite the engine packet path puts in front of a packet
// leaving by an IRB unit: a group packet gets its instance's flood
// cookie, a unicast one the rewrite of the layer-2 unit its neighbour was
// learnt on.

#include "netvpls/if_irb_var.h"

#include "net/agg/if_agg_ae.h"
#include "net/if_stats.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netvpls/vpls_socket.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int32_t M_L2GROUP = M_PROTO5;	// a link-level group destination
constexpr uint16_t IFD_FLAG16_ENOBUFS = 0x200;	// drops report "no buffers"
constexpr uint32_t L2_UNIT_DOWN = 0x3;

int
drop(mbuf **mp, int error)
{
	m_freem(*mp);
	*mp = nullptr;
	return error;
}

// The unit of the same number on an up member link of its bundle.
ifl *
member_unit(ifl *l2)
{
	ifd *bundle = l2->ifl_ifd;
	ifd *member = ae_output_member != nullptr ? ae_output_member(bundle) : nullptr;
	return member != nullptr ? ifl_find(member, l2->ifl_unit) : nullptr;
}

} // namespace

int
irb_append_rewrite_info(mbuf **mp, ifl *irb)
{
	if (mp == nullptr || *mp == nullptr)
		return EINVAL;
	mbuf *m = *mp;
	irb_unit *u = irb_unit_get(irb);
	const uint32_t l2idx = m_pkthdr(m).rcv_ifl_index;
	ifl *l2 = l2idx != 0 ? ifl_by_index(l2idx) : nullptr;
	if (u == nullptr || l2 == nullptr || l2->ifl_ifd == nullptr)
		return drop(mp, ENOENT);
	if (m->flags & M_L2GROUP) {
		vrtb *t = u->iu_rtb_index != IRB_RTB_NONE ? vrtb_find(u->iu_rtb_index) : nullptr;
		// Group packets leave only by a unit with layer-2 members.
		KASSERT(t != nullptr, ("vrtb"));
		m = vpls_prepend_mcast_cookie(m, t, 1, nullptr);
		*mp = m;
		return m != nullptr ? 0 : ENOBUFS;
	}
	ifd *d2 = l2->ifl_ifd;
	if ((d2->ifd_devflags & (IFD_DOWN | IFD_HARDDOWN)) || (l2->ifl_flags & L2_UNIT_DOWN)) {
		ifd *irbd = irb->ifl_ifd;
		ifd_count_odrop(irbd);
		return drop(mp, (irbd->ifd_devflags & IFD_FLAG16_ENOBUFS) ? ENOBUFS : ENETDOWN);
	}
	if (d2->ifd_ae != nullptr) {
		l2 = member_unit(l2);
		if (l2 == nullptr)
			return drop(mp, ENETDOWN);
		d2 = l2->ifl_ifd;
	}
	// The medium's cookie of the unit, in the form the engine output
	// calls it (its own storage; null: none).
	const uint8_t *bytes = nullptr;
	uint8_t len = 0;
	if (d2->ifd_m.getrewrite != nullptr)
		bytes = ttp_method_of<ttp_getrewrite_t>(d2->ifd_m.getrewrite)(l2, &len);
	if (len == 0 || bytes == nullptr)
		return 0;
	if (len > uint32_t(MHLEN))
		return drop(mp, EINVAL);
	if (m_leadingspace(m) >= int(len)) {
		m->data -= len;
		m->len += int(len);
	} else {
		const int32_t total = m_pkthdr(m).len;
		m = m_prepend(m, int(len), M_NOWAIT);
		*mp = m;
		if (m == nullptr)
			return ENOBUFS;
		m_pkthdr(m).len = total;
	}
	m_pkthdr(m).len += int32_t(len);
	memcpy(mtod<uint8_t *>(m), bytes, len);
	*mp = m;
	return 0;
}

} // namespace kernel
