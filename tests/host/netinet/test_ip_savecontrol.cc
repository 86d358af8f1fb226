// Control data of received datagrams: which receive options give which
// messages, in their fixed order, and none when nothing was asked for.

#include "options_fixture.h"

#include "sys/socket.h"

namespace ip_savecontrol_t {

using namespace optstest;

struct want_msg {
	uint32_t len, level, type;
};

TEST(IpSaveControl, MessagesFollowTheReceiveOptions)
{
	icmp_link L;
	const std::vector<uint8_t> opts = {1, 131, 11, 4, 1, 1, 1, 1, 2, 2, 2, 2};
	struct {
		const char *what;
		uint32_t flags;
		bool stamp, with_opts;
		std::vector<want_msg> want;
	} cases[] = {
	    {"nothing asked", 0, false, true, {}},
	    {"options asked, none carried", INP_RECVOPTS | INP_RECVRETOPTS, false, false, {}},
	    {"arrival interface", INP_RECVIF, false, false, {{20, 0, 20}}},
	    {"destination", INP_RECVDSTADDR, false, false, {{16, 0, 7}}},
	    {"table index", INP_RECVRTBLIDX, false, false, {{16, 0, 109}}},
	    {"type of service", INP_RECVTOS, false, false, {{16, 0, 115}}},
	    {"engine tag value, none on the packet", INP_RECVFETAG, false, false, {}},
	    {"raw options", INP_RECVOPTS, false, true, {{24, 0, 5}}},
	    {"both option forms", INP_RECVOPTS | INP_RECVRETOPTS, false, true,
		{{24, 0, 5}, {28, 0, 5}}},
	    {"time stamp", 0, true, false, {{20, 0xffff, 2}}},
	    {"everything, in order",
		INP_RECVIF | INP_RECVDSTADDR | INP_RECVRTBLIDX | INP_RECVTOS | INP_RECVOPTS |
		    INP_RECVRETOPTS, true, true,
		{{20, 0, 20}, {16, 0, 7}, {16, 0, 109}, {16, 0, 115}, {24, 0, 5}, {28, 0, 5},
		    {20, 0xffff, 2}}},
	};
	for (const auto &c : cases) {
		test_pcb P;
		P.inp.inp_flags = c.flags;
		if (c.stamp)
			P.so.so_options |= SO_TIMESTAMP;
		ip_pkt p = from_peer();
		p.tos = 0x28;
		if (c.with_opts) {
			p.options = opts;
			p.vhl = 0x48;
		}
		mbuf *m = L.rx(p);
		mbuf *ctl = reinterpret_cast<mbuf *>(1);
		ip_savecontrol(&P.inp, &ctl, mtod<const uint8_t *>(m), m);
		auto seen = cmsgs_of(ctl);
		ASSERT_EQ(seen.size(), c.want.size()) << c.what;
		// Asking for the engine tag value always gives a buffer, empty
		// when the packet has no value.
		if (c.want.empty())
			EXPECT_EQ(ctl == nullptr, c.flags != INP_RECVFETAG) << c.what;
		for (size_t i = 0; i < seen.size(); i++) {
			EXPECT_EQ(seen[i].len, c.want[i].len) << c.what << " #" << i;
			EXPECT_EQ(seen[i].level, c.want[i].level) << c.what << " #" << i;
			EXPECT_EQ(seen[i].type, c.want[i].type) << c.what << " #" << i;
			const auto &d = seen[i].data;
			switch (c.want[i].type) {
			case 20: {
				EXPECT_EQ(d[0], 8);
				EXPECT_EQ(d[1], 18);
				uint32_t idx;
				std::memcpy(&idx, &d[4], 4);
				EXPECT_EQ(idx, L.ifl());
				break;
			}
			case 7: EXPECT_EQ(std::memcmp(d.data(), p.dst, 4), 0); break;
			case 109: {
				uint32_t v;
				std::memcpy(&v, d.data(), 4);
				EXPECT_EQ(v, 50u) << "the arrival family's table";
				break;
			}
			case 115: EXPECT_EQ(d[0], 0x28); break;
			case 5:
				if (seen[i].len == 24) {
					EXPECT_EQ(d, opts);
				} else {
					// The reversed record: the route's final address at X.
					uint16_t h[2];
					std::memcpy(h, d.data(), 4);
					EXPECT_EQ(h[0], 12);
					EXPECT_EQ(h[1], 8);
					EXPECT_EQ(d[4 + 3], 4);
				}
				break;
			}
		}
		if (ctl != nullptr)
			m_free(ctl);
		m_freem(m);
	}
}

TEST(IpSaveControl, TableIndexAndTagValueEdges)
{
	icmp_link L;
	test_pcb P;
	P.inp.inp_flags = INP_RECVRTBLIDX | INP_RECVFETAG;
	ip_pkt p = from_peer();
	// Arrived on a unit without an IPv4 family: 0xffff.
	mbuf *m = make_mbuf(p.bytes(), 9999);
	m_tag *t = m_tag_alloc(0, 32, 4, M_DONTWAIT);
	uint32_t v = 0x4242;
	std::memcpy(t + 1, &v, 4);
	m_tag_prepend(m, t);
	mbuf *ctl = nullptr;
	ip_savecontrol(&P.inp, &ctl, mtod<const uint8_t *>(m), m);
	auto seen = cmsgs_of(ctl);
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[0].type, 117u);
	uint32_t idx;
	std::memcpy(&idx, &seen[0].data[4], 4);
	EXPECT_EQ(idx, 0x4242u);
	EXPECT_EQ(seen[1].type, 109u);
	std::memcpy(&idx, seen[1].data.data(), 4);
	EXPECT_EQ(idx, 0xffffu);
	m_free(ctl);
	m_freem(m);
}

} // namespace ip_savecontrol_t
