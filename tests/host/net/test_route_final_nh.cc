// The final next hop of a route: indirect next hops are replaced by what
// they forward through, at any depth; a route through an indirect next
// hop resolves it only when the caller picks the first next hop.

#include "net_fixture.h"
#include "net/rnh/rnh_kinds.h"

namespace nettest {
namespace {

TEST(FinalNextHop, IndirectNextHopsGiveWhatTheyForwardThrough)
{
	rnh unicast{};
	unicast.rnh_type = RNH_UNICAST;
	rnhindr inner{}, outer{};
	inner.base.rnh_type = RNH_INDIRECT;
	inner.ind_fwd = &unicast;
	outer.base.rnh_type = RNH_INDIRECT;
	outer.ind_fwd = &inner.base;
	rt r{};
	r.rt_plen = 0;
	struct {
		const char *what;
		rnh *nh;
		int pick_first;
		rnh *want_nh;		// rnh_get_final_nh
		rnh *want_route;	// rt_get_final_nexthop with nh as the route's
	} cases[] = {
		{"unicast", &unicast, 1, &unicast, &unicast},
		{"one indirect", &inner.base, 1, &unicast, &unicast},
		{"indirect over indirect", &outer.base, 1, &unicast, &unicast},
		{"indirect, first not picked", &inner.base, 0, &unicast, &inner.base},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		r.rt_nh = c.nh;
		EXPECT_EQ(rnh_get_final_nh(&r, c.nh, c.pick_first), c.want_nh);
		EXPECT_EQ(rt_get_final_nexthop(&r, c.pick_first), c.want_route);
	}
	r.rt_nh = nullptr;
	EXPECT_EQ(rt_get_final_nexthop(&r, 1), nullptr);
}

} // namespace
} // namespace nettest
