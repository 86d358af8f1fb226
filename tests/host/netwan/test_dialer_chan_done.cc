// The completion of a dialer unit's channel on its subordinate: the unit
// is found again by its index, a set-up starts PPP on a carrying
// subordinate, a removal only clears the channel.

#include <gtest/gtest.h>

#include "dialer_world.h"

namespace {

using namespace dialerworld;

TEST(DialerChanDone, TheUnitIsFoundByItsIndex)
{
	world w;
	ifl *l = w.unit();
	ASSERT_NE(l, nullptr);
	family inet(l, 2, 4);
	dialer_ifl *u = dialer_ifl_of(l);
	// Without a subordinate in its options the channel is only marked.
	dialer_chan_update_done(l->ifl_index, 1);
	EXPECT_EQ(u->dl_chan_added, 1u);
	EXPECT_EQ(u->dl_connected, 0u);
	dialer_chan_update_done(l->ifl_index, 3);
	EXPECT_EQ(u->dl_chan_added, 0u);
	// With its subordinate carrying, a set-up starts PPP at its speed.
	owner_unit = l;
	w.sub.ifl_flags |= 0x1;	// down while the options arrive
	ASSERT_EQ(w.set_options(l, options("bc-0/0/0", 60)), 0);
	w.sub.ifl_flags &= ~0x1u;
	w.bc->ifd_speed = 64000;
	dialer_chan_update_done(l->ifl_index, 1);
	EXPECT_EQ(u->dl_chan_added, 1u);
	EXPECT_EQ(u->dl_connected, 1u);
	EXPECT_EQ(l->ifl_bandwidth, 64000u);
	// A unit gone, or an operation neither set-up nor removal: nothing.
	dialer_chan_update_done(l->ifl_index + 1000, 1);
	dialer_chan_update_done(l->ifl_index + 1000, 3);
	dialer_chan_update_done(l->ifl_index, 2);
	EXPECT_EQ(u->dl_chan_added, 1u);
	owner_unit = nullptr;
}

TEST(DialerChanDone, ADialerDeviceHasNoDeviceInformation)
{
	world w;
	ASSERT_NE(w.dl, nullptr);
	ASSERT_NE(w.dl->ifd_m.devinfo, nullptr);
	EXPECT_EQ(w.dl->ifd_m.devinfo(w.dl, nullptr), 0);
}

} // namespace
