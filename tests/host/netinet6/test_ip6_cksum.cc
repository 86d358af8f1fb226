// The upper-layer checksum across buffer layouts, and the identifier and
// flow-label generators' cycles.

#include "inet6_fixture.h"

#include <set>

#include "netinet6/ip6_id.h"
#include "sys/time.h"

namespace {

using namespace kernel;
using namespace inet6test;

// A UDP datagram with its checksum filled by an independent sum.
std::vector<uint8_t>
udp_datagram(size_t datalen)
{
	ip6_pkt p;
	p.payload.assign(8 + datalen, 0);
	for (size_t i = 0; i < datalen; i++)
		p.payload[8 + i] = uint8_t(i * 7 + 3);
	uint16_t ulen = uint16_t(8 + datalen);
	p.payload[0] = 0x12;
	p.payload[1] = 0x34;
	p.payload[2] = 0x00;
	p.payload[3] = 0x35;
	p.payload[4] = uint8_t(ulen >> 8);
	p.payload[5] = uint8_t(ulen);
	std::vector<uint8_t> pseudo(p.src.begin(), p.src.end());
	pseudo.insert(pseudo.end(), p.dst.begin(), p.dst.end());
	pseudo.insert(pseudo.end(), {0, 0, uint8_t(ulen >> 8), uint8_t(ulen), 0, 0, 0, 17});
	pseudo.insert(pseudo.end(), p.payload.begin(), p.payload.end());
	if (pseudo.size() % 2)
		pseudo.push_back(0);
	uint64_t s = 0;
	for (size_t i = 0; i < pseudo.size(); i += 2)
		s += uint32_t(pseudo[i] << 8 | pseudo[i + 1]);
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	uint16_t c = uint16_t(~s);
	p.payload[6] = uint8_t(c >> 8);
	p.payload[7] = uint8_t(c);
	return p.bytes();
}

TEST(In6Cksum, CorrectSegmentSumsToZeroInEveryLayout)
{
	for (size_t datalen : {0, 1, 7, 32, 101}) {
		auto b = udp_datagram(datalen);
		for (int split : {0, 40, 41, 43, 47, int(b.size()) - 1}) {
			SCOPED_TRACE(testing::Message() << datalen << " bytes, split " << split);
			mbuf *m = make_mbuf(b, 0, split);
			EXPECT_EQ(in6_cksum(m, 17, 40, uint32_t(b.size() - 40)), 0);
			m_freem(m);
			// One flipped data bit is seen.
			auto flipped = b;
			flipped.back() ^= 0x01;
			m = make_mbuf(flipped, 0, split);
			EXPECT_NE(in6_cksum(m, 17, 40, uint32_t(b.size() - 40)), 0);
			m_freem(m);
		}
	}
}

TEST(In6Cksum, LengthPastThePacketSumsWhatIsThere)
{
	auto b = udp_datagram(10);
	mbuf *m = make_mbuf(b, 0);
	uint16_t whole = in6_cksum(m, 17, 40, 18);
	EXPECT_EQ(whole, 0);
	// Four more bytes than held: the pseudo-header length differs, the
	// data summed is the same.
	uint16_t over = in6_cksum(m, 17, 40, 22);
	EXPECT_NE(over, 0);
	m_freem(m);
}

TEST(Ip6RandomId, CyclesFlipTheTopBit)
{
	struct {
		randomtab *tab;
		uint32_t top;
	} gens[] = {{&randomtab_32, 0x80000000u}, {&randomtab_20, 0x80000u}};
	for (auto &g : gens) {
		initid(g.tab);
		uint32_t first = randomid(g.tab) & g.top;
		std::set<uint32_t> seen;
		for (int i = 0; i < 1000; i++) {
			uint32_t v = randomid(g.tab);
			EXPECT_EQ(v & g.top, first);
			seen.insert(v);
		}
		// Values of one cycle do not repeat.
		EXPECT_EQ(seen.size(), 1000u);
		// A cycle ends by count...
		g.tab->ru_counter = g.tab->ru_max;
		EXPECT_EQ(randomid(g.tab) & g.top, first ^ g.top);
		// ... or by time.
		g.tab->ru_reseed = time_second - 1;
		EXPECT_EQ(randomid(g.tab) & g.top, first);
		EXPECT_GE(g.tab->ru_reseed, time_second + 179);
	}
	for (int i = 0; i < 5000; i++)
		ASSERT_LE(ip6_randomflowlabel(), 0xfffffu);
	EXPECT_EQ(pmod(2, 10, 1000), 24u);
	EXPECT_EQ(pmod(7, 0, 13), 1u);
	EXPECT_EQ(pmod(2147483628u, 2, 2147483629u), 1u);
}

} // namespace
