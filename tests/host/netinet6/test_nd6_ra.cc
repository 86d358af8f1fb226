// What a router advertisement changes of the family that receives it: on
// a router nothing (RFC 4861 6.2.7), on a host the hop limit, reachable
// time and retransmission interval it specifies, each within its bounds,
// so that no neighbour can make our packets die at the next hop or stop
// unreachability detection.

#include "nd6_fixture.h"

// Named, so that the fixtures' names stay out of the sources compiled
// with this one.
namespace nd6_ra_test {
namespace {

using namespace kernel;
using namespace nd6test;

std::vector<uint8_t>
ra_fields(uint8_t chlim, uint32_t reachable, uint32_t retrans)
{
	std::vector<uint8_t> f(12, 0);
	f[0] = chlim;
	for (int i = 0; i < 4; i++) {
		f[4 + i] = uint8_t(reachable >> (24 - 8 * i));
		f[8 + i] = uint8_t(retrans >> (24 - 8 * i));
	}
	return f;
}

TEST(Nd6RouterAdvert, RoutersKeepTheirParametersHostsTakeThemWithinBounds)
{
	constexpr uint32_t MAX = 3600000;
	struct {
		const char *what;
		int forwarding;
		uint8_t chlim;
		uint32_t reachable, retrans;
		// The family after: hop limit, base reachable time, retransmission.
		uint8_t want_chlim;
		uint32_t want_base, want_retrans;
	} cases[] = {
	    {"router: a sane advertisement", 1, 128, 40000, 2000, 64, 30000, 1000},
	    {"router: hop limit 1, endless retransmission", 1, 1, 0, 0xffffffff, 64, 30000, 1000},
	    {"host: a sane advertisement", 0, 128, 40000, 2000, 128, 40000, 2000},
	    {"host: nothing specified", 0, 0, 0, 0, 64, 30000, 1000},
	    {"host: hop limit 1", 0, 1, 0, 0, 64, 30000, 1000},
	    {"host: hop limit just below the default", 0, 63, 0, 0, 64, 30000, 1000},
	    {"host: hop limit the default", 0, 64, 0, 0, 64, 30000, 1000},
	    {"host: hop limit 255", 0, 255, 0, 0, 255, 30000, 1000},
	    {"host: retransmission 0xffffffff", 0, 0, 0, 0xffffffff, 64, 30000, 1000},
	    {"host: retransmission at the bound", 0, 0, 0, MAX, 64, 30000, MAX},
	    {"host: retransmission past the bound", 0, 0, 0, MAX + 1, 64, 30000, 1000},
	    {"host: reachable time at the bound", 0, 0, MAX, 0, 64, MAX, 1000},
	    {"host: reachable time past the bound", 0, 0, MAX + 1, 0, 64, 30000, 1000},
	};
	const int saved = ip6_forwarding;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		nd_link l;
		ip6_forwarding = c.forwarding;
		const uint32_t reachable = l.fam.nd_reachable;
		nd_msg ra;
		ra.type = ND_ROUTER_ADVERT;
		ra.body = 16;
		ra.src = a6({0xfe80, 0, 0, 0, 0, 0, 0, 2});
		ra.dst = a6({0xff02, 0, 0, 0, 0, 0, 0, 1});
		ra.ra = ra_fields(c.chlim, c.reachable, c.retrans);
		nd6_ra_input(ra.packet(l.iflidx()), 40, 16);
		EXPECT_EQ(l.fam.nd_chlim, c.want_chlim);
		EXPECT_EQ(l.fam.nd_basereachable, c.want_base);
		EXPECT_EQ(l.fam.nd_retrans, c.want_retrans);
		if (c.want_base == 30000) {
			EXPECT_EQ(l.fam.nd_reachable, reachable) << "not drawn again";
		} else {
			// Drawn again around the new base: half to one and a half times.
			EXPECT_GE(l.fam.nd_reachable, c.want_base / 2000 - 1);
			EXPECT_LE(l.fam.nd_reachable, c.want_base * 3 / 2000);
		}
		ip6_forwarding = saved;
	}
}

} // namespace
} // namespace nd6_ra_test
