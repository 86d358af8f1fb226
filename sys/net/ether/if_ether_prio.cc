// The 802.1p priority of frames leaving VLAN units (see if_ether.h).

#include "net/ether/if_ether.h"

#include "net/ether/ethernet.h"
#include "net/ether/if_ether_hdr.h"
#include "sys/endian.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t ETHER_CTL_UNIT = 32767;
constexpr int32_t M_PLP = 0x200;	// the packet's loss priority
constexpr uint16_t ETHERTYPE_MIN = 1500;	// below: an 802.3 length

// The TPID of the unit's one header tag, or 0 for an untagged unit.
uint16_t
unit_tpid(const ifl *l)
{
	uint8_t tag[4];
	return ether_unit_tag(l, tag) ? be16_get(tag) : 0;
}

} // namespace

mbuf *
ether_set_vlan_user_prior(ifl *l, mbuf *m)
{
	if (l == nullptr || m == nullptr || l->ifl_unit == ETHER_CTL_UNIT ||
	    m_pkthdr(m).len <= 17)
		return m;
	const int len = m_pkthdr(m).len;
	const int want = len < 58 ? len : 58;
	if (m->len < want && (m = m_pullup(m, want)) == nullptr)
		return nullptr;
	auto *p = reinterpret_cast<uint8_t *>(m->data);
	// Only a frame that carries the unit's tag has an outer tag to fill.
	const uint16_t tpid = unit_tpid(l);
	const uint16_t first = be16_get(p + 12);
	if (tpid == 0 || first != tpid || first == ETHERTYPE_SLOW || (p[14] & 0xe0) != 0)
		return m;
	const uint16_t inner = be16_get(p + 16);
	if (inner == ETHERTYPE_CFM)
		return m;
	uint8_t prio = 0;
	if (m->flags & M_PLP) {
		prio = 6;
	} else if (inner < ETHERTYPE_MIN || inner == ETHERTYPE_LLC_JUMBO) {
		prio = 0;
	} else if (inner == ETHERTYPE_IP) {
		if (len <= 37 || (p[18] >> 4) != 4)
			return m;
		prio = uint8_t(p[19] >> 5);
	} else if (inner == ETHERTYPE_IPV6) {
		if (len <= 57 || (p[18] >> 4) != 6)
			return m;
		// The traffic class spans the two bytes after the version.
		prio = uint8_t((p[18] & 0x0f) >> 1);
	} else if (inner == ETHERTYPE_MPLS || inner == ETHERTYPE_MPLS_MCAST) {
		if (len <= 21)
			return m;
		prio = uint8_t((p[20] >> 1) & 7);
	}
	if (prio != 0)
		p[14] = uint8_t(p[14] | prio << 5);
	return m;
}

} // namespace kernel
