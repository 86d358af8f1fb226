// The 802.1p priority of frames leaving VLAN units: from IP precedence,
// the IPv6 traffic class, the top MPLS label or the loss priority, into
// the outer tag only when the frame carries the unit's tag without a
// priority of its own.

#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "machine/host_mbuf.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_vlan.h"
#include "sys/endian.h"
#include "sys/mbuf.h"

namespace kernel {
namespace {

// One row is one frame. The loop writes bytes 12 to 20 from these fields over a 0x11 fill, and
// want14 is byte 14 as it must read after the call.
struct frame_case {
	const char *what;
	uint32_t unit;
	uint16_t first;		// bytes 12-13
	uint8_t tci_hi;		// byte 14
	uint16_t inner;		// bytes 16-17
	uint8_t b18, b19, b20;
	int len;
	int32_t flags;
	uint8_t want14;
};

TEST(EtherPrio, OuterTagPriorityFromThePacket)
{
	host_mbuf_boot();
	// A single-tagged unit, VLAN 10 behind 0x8100.
	uint8_t cfg[ETHER_VLAN_CFG_MINLEN] = {ETHER_VLAN_CFG_MINLEN};
	auto *v = reinterpret_cast<ether_vlan_part *>(cfg + ETHER_VLAN_PART_OFF);
	be16_put(v->ev_outer, 10);
	// The wildcard inner id goes with a single tag; the frames below carry VLAN 10 in bytes 14-15.
	be16_put(v->ev_inner, ETHER_VLAN_ANY_INNER);
	be16_put(v->ev_outer_tpid, 0x8100);
	be16_put(v->ev_tags, 1);
	ifl l = {};
	l.ifl_vlan_cfg = cfg;
	// The priority sits in the top three bits of byte 14. Behind one tag the payload starts at
	// byte 18, so IPv4 needs 18 + 20 = 38 bytes and IPv6 18 + 40 = 58; 37 and 57 fall one short.
	// The IPv6 class straddles bytes 18 and 19: 0x6e, 0x00 gives 0xe0. In MPLS byte 20, 0x07 holds
	// EXP 3 above the bottom-of-stack bit, and 3 << 5 is 0x60.
	const frame_case cases[] = {
		{"IPv4 precedence 5", 1, 0x8100, 0x00, 0x0800, 0x45, 0xa0, 0, 60, 0, 0xa0},
		{"IPv4 precedence 0", 1, 0x8100, 0x00, 0x0800, 0x45, 0x10, 0, 60, 0, 0x00},
		{"IPv4 too short", 1, 0x8100, 0x00, 0x0800, 0x45, 0xa0, 0, 37, 0, 0x00},
		{"not IPv4 behind 0x0800", 1, 0x8100, 0x00, 0x0800, 0x65, 0xa0, 0, 60, 0, 0x00},
		{"IPv6 class 0xe0", 1, 0x8100, 0x00, 0x86dd, 0x6e, 0x00, 0, 80, 0, 0xe0},
		{"IPv6 too short", 1, 0x8100, 0x00, 0x86dd, 0x6e, 0x00, 0, 57, 0, 0x00},
		{"MPLS EXP 3", 1, 0x8100, 0x00, 0x8847, 0x00, 0x00, 0x07, 40, 0, 0x60},
		{"loss priority", 1, 0x8100, 0x00, 0x86dd, 0x60, 0x00, 0, 80, 0x200, 0xc0},
		{"priority already set", 1, 0x8100, 0x20, 0x0800, 0x45, 0xe0, 0, 60, 0, 0x20},
		{"CFM inside", 1, 0x8100, 0x00, 0x8902, 0, 0, 0, 60, 0x200, 0x00},
		{"length-coded inside", 1, 0x8100, 0x00, 0x0040, 0, 0, 0, 60, 0x200, 0xc0},
		{"the control unit", 32767, 0x8100, 0x00, 0x0800, 0x45, 0xa0, 0, 60, 0, 0x00},
		{"untagged IPv4", 1, 0x0800, 0x45, 0x0000, 0xc0, 0xa8, 0, 60, 0x200, 0x45},
		{"untagged ARP", 1, 0x0806, 0x00, 0x0800, 0x06, 0x04, 0, 60, 0x200, 0x00},
		{"another TPID", 1, 0x88a8, 0x00, 0x0800, 0x45, 0xa0, 0, 60, 0, 0x00},
		{"slow protocols", 1, 0x8809, 0x00, 0x0800, 0x45, 0xa0, 0, 60, 0x200, 0x00},
	};
	for (const auto &c : cases) {
		l.ifl_unit = c.unit;
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		ASSERT_NE(m, nullptr);
		auto *p = reinterpret_cast<uint8_t *>(m->data);
		memset(p, 0x11, size_t(c.len));
		be16_put(p + 12, c.first);
		p[14] = c.tci_hi;
		p[15] = 10;
		be16_put(p + 16, c.inner);
		p[18] = c.b18;
		p[19] = c.b19;
		p[20] = c.b20;
		m->len = c.len;
		m_pkthdr(m).len = c.len;
		m->flags |= c.flags;
		// Taken before the call, so that a write to any other byte shows up in the comparison
		// below.
		std::vector<uint8_t> before(p, p + c.len);
		m = ether_set_vlan_user_prior(&l, m);
		ASSERT_NE(m, nullptr) << c.what;
		// The call hands back the mbuf to go on with, so the data pointer is read again from it.
		p = reinterpret_cast<uint8_t *>(m->data);
		EXPECT_EQ(p[14], c.want14) << c.what;
		before[14] = c.want14;
		EXPECT_EQ(std::vector<uint8_t>(p, p + c.len), before) << c.what << ": only byte 14";
		m_freem(m);
	}
	// An untagged unit's frames are never touched.
	l.ifl_unit = 1;
	// Without a configuration record the unit has no tag of its own. The frame would otherwise
	// earn 0xe0 from its precedence, so a zero byte 14 shows that the unit decides.
	l.ifl_vlan_cfg = nullptr;
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	auto *p = reinterpret_cast<uint8_t *>(m->data);
	memset(p, 0, 60);
	be16_put(p + 12, 0x8100);
	be16_put(p + 16, 0x0800);
	p[18] = 0x45;
	p[19] = 0xe0;
	m->len = m_pkthdr(m).len = 60;
	m = ether_set_vlan_user_prior(&l, m);
	EXPECT_EQ(reinterpret_cast<uint8_t *>(m->data)[14], 0);
	m_freem(m);
}

} // namespace
} // namespace kernel
