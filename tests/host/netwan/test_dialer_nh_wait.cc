// A next hop on a dialer unit stands for the engines as a discard next
// hop until the unit names a subordinate: the engines' next-hop layer
// asks the dialer for the unit below.

#include <gtest/gtest.h>

#include "dialer_world.h"
#include "net/rnh/rnh.h"
#include "netpfe/rt/rt_pfe_nh.h"

namespace {

using namespace kernel;
using dialerworld::options;
using dialerworld::world;

TEST(DialerNextHop, ANextHopTakesTheSubordinatesUnitOnceOneIsNamed)
{
	world w;
	ifl *l = w.unit();
	ASSERT_NE(l, nullptr);
	ASSERT_NE(w.bc, nullptr);
	iff f = {};
	f.iff_af = 2;
	f.iff_ifl = l;
	rnh nh = {};
	nh.rnh_iff = &f;
	EXPECT_EQ(rt_pfe_nh_pseudo_ifstate_pre_op(1, &nh), 0);
	EXPECT_FALSE(is_pseudo_resolved(&nh)) << "no subordinate named yet";
	ASSERT_EQ(w.set_options(l, options("bc-0/0/0", 60)), 0);
	EXPECT_EQ(rt_pfe_nh_pseudo_ifstate_pre_op(2, &nh), 0);
	EXPECT_EQ(nh.rnh_iflidx, w.sub.ifl_index);
	EXPECT_TRUE(is_pseudo_resolved(&nh));
	// Naming a dialer as the subordinate leaves the next hop waiting again.
	ASSERT_EQ(w.set_options(l, options("dl0", 60)), 0);
	EXPECT_EQ(rt_pfe_nh_pseudo_ifstate_pre_op(2, &nh), 0);
	EXPECT_FALSE(is_pseudo_resolved(&nh));
	(void)w.set_options(l, options(nullptr, 0));
}

} // namespace
